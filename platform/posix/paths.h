// paths.h - internal to the Linux layer: turning Windows paths into host
// paths. A Windows path is parsed and normalised as Windows does it (both
// separators, "." and "..", trailing dots and spaces of a component
// dropped, never above a drive's root), resolved against the process-wide
// current folder kept here (C:\ when the program starts, as if it had been
// started from there), and then mapped onto the host: drive C: is the
// folder drive_c of the prefix, Z: the host's root, another letter X: the
// folder drive_x of the prefix when it exists. Each component is matched
// against what exists without regard to letter case, and a name that
// matches two or more host names is matched to none (folder_names.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Posix {

// A normalised absolute Windows path: drive letter (upper case) and
// components in Windows-1252.
struct WinPath {
    char Drive = 'C';
    std::vector<std::string> Components;
};

// A Windows path mapped onto the host.
struct HostPath {
    std::string Host;        // UTF-8 host path (components matched to what exists)
    size_t MissingFrom = 0;  // index of the first component that does not exist (Components.size() when all do)
    size_t ComponentCount = 0;
    // What the lookup learnt on its way, so that callers need not ask the
    // host again: Info is the lstat of Host when InfoKnown (the path
    // exists), ParentInfo the lstat of Host's folder when ParentInfoKnown.
    bool InfoKnown = false;
    bool ParentInfoKnown = false;
    struct stat Info {};
    struct stat ParentInfo {};
    bool AllExist() const { return MissingFrom == ComponentCount; }
    bool ParentExists() const { return MissingFrom + 1 >= ComponentCount; }
};

// Parses and normalises path against the current folder. allowWildcards lets
// the last component hold * and ? (a search pattern). Returns 0 or a Win32
// error (ErrorInvalidName for a forbidden character, ErrorBadPathname for a
// network path, ErrorPathNotFound for an empty path).
uint32_t ParseWindowsPath(const char* path, bool allowWildcards, WinPath& out);

// What a lookup examines once the names are matched: the whole path (Info),
// what most operations need next, or its folder (ParentInfo), what the
// creation of a new name needs. Both map the path the same way.
// NamesOnly: the names matched and nothing more examined.
enum class Lookup { WholePathFirst, FolderFirst, NamesOnly };

// Maps a parsed path onto the host. ErrorPathNotFound when its drive does not
// exist (drive C: maps even before its folder is made, everything in it
// missing); ErrorCaseDifferingNames when a component matches several host
// names. A component that exists under another letter case is taken with
// the host's spelling; missing components keep their own.
uint32_t MapToHost(const WinPath& path, HostPath& out, Lookup lookup = Lookup::WholePathFirst);

// Maps a parsed path whose first rootComponents components are those of a
// folder whose host path is hostRoot (taken as it is), matching only the
// components below it. ErrorAccessDenied when path has fewer components.
uint32_t MapBelow(const std::string& hostRoot, size_t rootComponents, const WinPath& path, HostPath& out,
                  Lookup lookup = Lookup::WholePathFirst);

// What a lookup learns of a mapped path once its names are matched (the
// lstat that lookup asks for).
void LearnInfo(const WinPath& path, HostPath& out, Lookup lookup);

// Parse + map in one step.
uint32_t ResolvePath(const char* path, bool allowWildcards, WinPath& winPath, HostPath& hostPath,
                     Lookup lookup = Lookup::WholePathFirst);

// The error Windows gives for a path that does not exist: ErrorFileNotFound
// when only the last component is missing, else ErrorPathNotFound.
uint32_t MissingError(const HostPath& hostPath);

// Win32 error code for an errno value.
uint32_t ErrorFromErrno(int error);

// Case-insensitive equality of Windows-1252 names, as Windows compares them.
bool SameName(const std::string& a, const std::string& b);
// A name with every letter made a capital, as the process's code page
// spells it: equal for names that Windows takes as the same.
std::string FoldedName(const std::string& name);
char UpperCp1252(char c);

// The prefix: $QXSETUP_PREFIX (a relative one is taken from the host's
// working folder when the program started), else .local/share/qxsetup in
// the home folder of the account running the program ($HOME when it is an
// absolute path, else the password database's). Empty when there is no
// home folder. Never /tmp or the working folder by default: others could
// have prepared either.
std::string PrefixFolder();

// The host folder behind drive C:, the folder drive_c of the prefix, which
// PrepareDrives (drives.h) makes; empty when there is no prefix.
std::string DriveCFolder();

// The current folder, as a normalised path.
WinPath CurrentFolder();
void SetCurrentFolderPath(const WinPath& path);

}  // namespace Platform::Posix
