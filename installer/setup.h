// setup.h - module Setup: the installer program. RunSetup is its whole run:
// the payload's check, the repair of an installation that was killed, the
// purge of the earlier generation's folder, the product folder, the
// question, the installation itself (the scratch file and the extraction,
// as one transaction), two shortcuts and the launch. A fatal failure of any
// step is raised as Platform::RuntimeError and ends the run in the fatal
// error report; an interrupt during the installation ends it with nothing
// changed; the other failures (a shortcut not saved, the launch) are
// ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/product_layout.h"
#include "platform/runtime_error.h"

namespace Setup {

// Where the product goes, and its program, which the shortcuts name.
using ProductLayout::ProductFolder;
using ProductLayout::ShortcutTarget;

// The installer's run: arguments[0] is the program's full path, the others
// its command line (only arguments[1] is looked at). Answers the process
// exit code: 0, or 1 after the fatal error report.
int RunSetup(const std::vector<std::string>& arguments);

// The main sequence without the top level: raises Platform::RuntimeError
// on a fatal failure, the first possible one being a drive C: that is not
// the running account's own (Platform::PrepareDrives), the next a payload
// that is not whole; raises Interrupted when an interrupt stopped the
// installation.
void RunMainSequence(const std::vector<std::string>& arguments);

// Raised when Ctrl-C, the console closing, SIGTERM or SIGHUP stopped the
// installation, after it was rolled back.
struct Interrupted {};

// The report's text for an installer whose payload is damaged or missing.
inline constexpr char DamagedInstallerMessage[] =
    "Le programme d'installation est endommag\xE9. T\xE9l\xE9" "chargez-le de nouveau.";

// Raises the damaged-installer report unless the size bytes of payload are
// whole by their check record (recordSize bytes at record; none: by the
// archive's structure). Touches nothing.
void CheckPayloadIsWhole(const void* payload, uint32_t size, const void* record, uint32_t recordSize);

// Installs the archive payload (size bytes) into productFolder (ending with
// a backslash) as one transaction (transaction.cpp): its journal, the
// scratch file at scratchPath, every entry extracted into the staging
// folder and checked, then moved into place. On success the product folder
// holds every file and folder of the payload, the user's own files beside
// them, and nothing of the transaction is left. On any failure, and on an
// interrupt, the product folder is as it was before (the files replaced
// back with their bytes, times and attributes, the files and folders made
// gone), the scratch file and the staging folder are gone, and the failure
// is raised: the runtime's file error for the scratch file, else an
// EInOutError naming the file and the reason in French; Interrupted for an
// interrupt.
void InstallPayload(const void* payload, uint32_t size, const std::string& scratchPath,
                    const std::string& productFolder);

// Finishes or undoes the installation into productFolder that a kill left
// behind, from its journal: a commit is finished, a staging dropped; then
// the journal, the staging folder and the scratch file at scratchPath go.
// Without a journal, only a scratch file left there goes. A journal that is not whole, not ours,
// not a plain file, or names anything outside productFolder is refused
// (raised as an EInOutError naming it) before anything is changed.
void RecoverInterruptedInstall(const std::string& scratchPath, const std::string& productFolder);

// The French reason of a failed file step (the system's error code), and
// of an entry that did not extract (the engine's result).
std::string InstallFailureReason(uint32_t osError);
std::string ExtractFailureReason(int32_t result);

// The folder of the scratch file: "C:\".
std::string ScratchFolder();

// Writes size bytes of data to the file at path, in one request, replacing
// an earlier file or link there without following it. Raises the runtime's
// file error on failure (101 for a short write), after removing what it
// wrote.
void WriteScratchFile(const std::string& path, const void* data, uint32_t size);

// The text of the fatal error report for error raised in the program whose
// file name is moduleName.
std::string FatalReportText(const Platform::RuntimeError& error, const std::string& moduleName);

// The folder-forcing operation: creates path (with or without a trailing
// backslash) and its missing parents, one level at a time. True when the
// folder exists afterwards.
bool ForceFolders(const std::string& path);

// Places the shortcut linkName.lnk to targetPath: in linkFolder when that is
// not empty, else on the desktop (onDesktop) or in groupFolder under the
// Start Menu (inStartMenu, which wins when both are set). An empty
// workingFolder means targetPath's own folder. Raises EOleSysError when the
// shell link object cannot be created, EIntfCastError when it lacks an
// interface, ERegistryException when a shell folder value is not text; a
// shortcut that cannot be saved is simply absent.
void CreateShortcut(const std::string& linkName, const std::string& targetPath, const std::string& arguments,
                    const std::string& workingFolder, const std::string& linkFolder,
                    const std::string& groupFolder, bool inStartMenu, bool onDesktop);

// Deletes every file and subfolder inside folder (with or without a
// trailing backslash); the folder stays. Files that cannot be deleted stay;
// failing to make a folder current or to remove a subfolder raises the
// runtime's file error. Links inside are removed as links, never followed;
// a folder that is itself a link is left as it is.
// Leaves the process's current folder at folder when it had a subfolder.
void PurgeFolder(std::string folder);

}  // namespace Setup
