// paths.cpp - Windows path syntax and drive mapping for the Linux layer: the
// normalisation Windows applies to every path, the process-wide current
// folder (one per drive, as Windows keeps them), the prefix that holds the
// drives, and the mapping of a path onto the host's folders.
#include "platform/posix/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/letter_case.h"
#include "platform/posix/folder_names.h"

namespace Platform::Posix {

namespace {

std::mutex CurrentLock;
bool CurrentKnown = false;
char CurrentDrive = 'C';
std::vector<std::string> CurrentDirs[26];  // current folder of each drive

// The host's working folder when the layer first needed it, which is where
// relative host paths of the start (a relative prefix) are taken from.
const std::string& StartFolder() {
    static const std::string folder = [] {
        char buffer[4096];
        return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }();
    return folder;
}

// The program starts in C:\, as if started from there; Z:'s own current
// folder is the host's working folder, so "Z:name" still names a file there.
void InitCurrent() {
    if (CurrentKnown) return;
    CurrentKnown = true;
    const std::string& cwd = StartFolder();
    size_t start = 0;
    while (start < cwd.size()) {
        size_t end = cwd.find('/', start);
        if (end == std::string::npos) end = cwd.size();
        if (end > start) CurrentDirs['Z' - 'A'].push_back(Utf8ToAnsi(cwd.substr(start, end - start)));
        start = end + 1;
    }
}

bool IsForbidden(unsigned char c, bool allowWildcards) {
    if (c < 32) return true;
    switch (c) {
    case '<': case '>': case ':': case '"': case '|': return true;
    case '*': case '?': return !allowWildcards;
    default: return false;
    }
}

// The home folder of the account running the program: $HOME when it is an
// absolute path, else the password database's entry for the effective user.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    return {};
}

std::string ComputePrefix(const char* setting) {
    std::string prefix;
    if (setting && *setting) {
        prefix = setting;
        if (prefix[0] != '/') {
            if (StartFolder().empty()) return {};
            prefix = StartFolder() + "/" + prefix;
        }
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        prefix = home + "/.local/share/qxsetup";
    }
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix;
}

}  // namespace

char UpperCp1252(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
    switch (u) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return c;
    }
}

std::string FoldedName(const std::string& name) {
    if (AnsiCodePage() == CodePage::Utf8) return UpperUtf8(name);
    std::string folded = name;
    for (char& c : folded) c = UpperCp1252(c);
    return folded;
}

bool SameName(const std::string& a, const std::string& b) {
    if (AnsiCodePage() == CodePage::Utf8) return UpperUtf8(a) == UpperUtf8(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (UpperCp1252(a[i]) != UpperCp1252(b[i])) return false;
    return true;
}

uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case 0: return ErrorSuccess;
    case ENOENT: return ErrorFileNotFound;
    case ENOTDIR: return ErrorPathNotFound;
    case EACCES: case EPERM: case EISDIR: return ErrorAccessDenied;
    case EROFS: return ErrorWriteProtect;
    case EEXIST: return ErrorFileExists;
    case ENOTEMPTY: return ErrorDirNotEmpty;
    case ENOSPC: case EDQUOT: case EFBIG: return ErrorDiskFull;
    case EMFILE: case ENFILE: return ErrorTooManyOpenFiles;
    case ENAMETOOLONG: return ErrorFilenameTooLong;
    case ELOOP: return ErrorCantResolveFilename;
    case EBADF: return ErrorInvalidHandle;
    case EINVAL: return ErrorInvalidParameter;
    case ENOMEM: return ErrorNotEnoughMemory;
    case EBUSY: case ETXTBSY: return ErrorSharingViolation;
    case EXDEV: return ErrorNotSameDevice;
    case EPIPE: return ErrorBrokenPipe;
    case EIO: return ErrorGenFailure;
    default: return ErrorGenFailure;
    }
}

std::string PrefixFolder() {
    // Worked out again only when the environment changed (tests change it
    // within one process); the password database is not read per path.
    static std::mutex lock;
    static std::string setting, home, prefix;
    static bool known = false;
    std::lock_guard<std::mutex> guard(lock);
    const char* settingNow = std::getenv("QXSETUP_PREFIX");
    const char* homeNow = std::getenv("HOME");
    std::string settingText = settingNow ? settingNow : "", homeText = homeNow ? homeNow : "";
    if (!known || settingText != setting || homeText != home) {
        setting = settingText;
        home = homeText;
        prefix = ComputePrefix(settingNow);
        known = true;
    }
    return prefix;
}

std::string DriveCFolder() {
    std::string prefix = PrefixFolder();
    return prefix.empty() ? prefix : (prefix == "/" ? "" : prefix) + "/drive_c";
}

WinPath CurrentFolder() {
    std::lock_guard<std::mutex> lock(CurrentLock);
    InitCurrent();
    WinPath path;
    path.Drive = CurrentDrive;
    path.Components = CurrentDirs[CurrentDrive - 'A'];
    return path;
}

void SetCurrentFolderPath(const WinPath& path) {
    std::lock_guard<std::mutex> lock(CurrentLock);
    InitCurrent();
    CurrentDrive = path.Drive;
    CurrentDirs[path.Drive - 'A'] = path.Components;
}

uint32_t ParseWindowsPath(const char* path, bool allowWildcards, WinPath& out) {
    // Every file operation parses its path: this runs several times per
    // extracted file, so it works on the text in place, without splitting
    // it into copies first.
    const char* text = path ? path : "";
    size_t size = std::strlen(text);
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (size == 0) return ErrorPathNotFound;
    if (size >= 2 && separator(text[0]) && separator(text[1])) return ErrorBadPathname;

    size_t pos = 0;
    if (size >= 2 && text[1] == ':') {
        char letter = UpperCp1252(text[0]);
        if (letter < 'A' || letter > 'Z') return ErrorInvalidName;
        out.Drive = letter;
        pos = 2;
        if (pos < size && separator(text[pos])) {
            out.Components.clear();
        } else {
            std::lock_guard<std::mutex> lock(CurrentLock);
            InitCurrent();
            out.Components = CurrentDirs[letter - 'A'];
        }
    } else {
        std::lock_guard<std::mutex> lock(CurrentLock);
        InitCurrent();
        out.Drive = CurrentDrive;
        if (separator(text[0]))
            out.Components.clear();
        else
            out.Components = CurrentDirs[CurrentDrive - 'A'];
    }

    out.Components.reserve(out.Components.size() + 16);
    // Normalise component by component. A component of only "." or ".."
    // (after trailing spaces, which Windows drops) steps in place or up; any
    // other component loses its trailing dots and spaces, and vanishes if
    // nothing is left.
    while (pos <= size) {
        size_t end = pos;
        while (end < size && !separator(text[end])) end++;
        bool last = end == size;
        const char* part = text + pos;
        size_t length = end - pos;
        pos = end + 1;
        size_t spaced = length;
        while (spaced > 0 && part[spaced - 1] == ' ') spaced--;
        if (spaced == 1 && part[0] == '.') continue;
        if (spaced == 2 && part[0] == '.' && part[1] == '.') {
            if (!out.Components.empty()) out.Components.pop_back();
            continue;
        }
        while (length > 0 && (part[length - 1] == '.' || part[length - 1] == ' ')) length--;
        if (length == 0) continue;
        for (size_t i = 0; i < length; i++)
            if (IsForbidden(static_cast<unsigned char>(part[i]), allowWildcards && last)) return ErrorInvalidName;
        out.Components.emplace_back(part, length);
    }
    return ErrorSuccess;
}

uint32_t MapToHost(const WinPath& path, HostPath& out, Lookup lookup) {
    std::string root;
    if (path.Drive == 'C') {
        root = DriveCFolder();
        if (root.empty()) return ErrorPathNotFound;
    } else if (path.Drive != 'Z') {
        std::string prefix = PrefixFolder();
        if (prefix.empty()) return ErrorPathNotFound;
        root = (prefix == "/" ? "" : prefix) + "/drive_" + static_cast<char>(path.Drive - 'A' + 'a');
        struct stat st;
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ErrorPathNotFound;
    }
    out.ComponentCount = path.Components.size();
    out.InfoKnown = false;
    out.ParentInfoKnown = false;
    MatchedPath matched;
    uint32_t error = MatchComponents(root, path.Components, matched);
    if (error == ErrorPathNotFound && path.Drive == 'C') {
        // Drive C: before its folder is made: every name in it is missing.
        matched.Host = root;
        for (const std::string& c : path.Components) {
            matched.Host += '/';
            matched.Host += AnsiToUtf8(c);
        }
        matched.MissingFrom = 0;
        error = ErrorSuccess;
    }
    if (error != ErrorSuccess) return error;
    out.Host = matched.Host.empty() ? "/" : matched.Host;
    out.MissingFrom = matched.MissingFrom;
    LearnInfo(path, out, lookup);
    return ErrorSuccess;
}

uint32_t MapBelow(const std::string& hostRoot, size_t rootComponents, const WinPath& path, HostPath& out,
                  Lookup lookup) {
    if (rootComponents > path.Components.size()) return ErrorAccessDenied;
    out.ComponentCount = path.Components.size();
    out.InfoKnown = false;
    out.ParentInfoKnown = false;
    MatchedPath matched;
    std::vector<std::string> below(path.Components.begin() + static_cast<std::ptrdiff_t>(rootComponents),
                                   path.Components.end());
    uint32_t error = MatchComponents(hostRoot, below, matched);
    if (error != ErrorSuccess) return error;
    out.Host = matched.Host.empty() ? "/" : matched.Host;
    out.MissingFrom = rootComponents + matched.MissingFrom;
    LearnInfo(path, out, lookup);
    return ErrorSuccess;
}

void LearnInfo(const WinPath& path, HostPath& out, Lookup lookup) {
    if (lookup == Lookup::NamesOnly) return;
    if (lookup == Lookup::FolderFirst && !path.Components.empty()) {
        if (out.ParentExists()) {
            size_t slash = out.Host.find_last_of('/');
            std::string parent = slash == 0 || slash == std::string::npos ? "/" : out.Host.substr(0, slash);
            out.ParentInfoKnown = lstat(parent.c_str(), &out.ParentInfo) == 0;
        }
    } else if (out.AllExist()) {
        out.InfoKnown = lstat(out.Host.c_str(), &out.Info) == 0;
    }
}

uint32_t ResolvePath(const char* path, bool allowWildcards, WinPath& winPath, HostPath& hostPath, Lookup lookup) {
    uint32_t error = ParseWindowsPath(path, allowWildcards, winPath);
    if (error != 0) return error;
    return MapToHost(winPath, hostPath, lookup);
}

uint32_t MissingError(const HostPath& hostPath) {
    return hostPath.ParentExists() ? ErrorFileNotFound : ErrorPathNotFound;
}

}  // namespace Platform::Posix
