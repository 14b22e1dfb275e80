// setup.h - module Setup: the installer program. RunSetup is its whole run:
// purge of the earlier generation's folder, the product folder, the
// question, the scratch file, the extraction, two shortcuts and the launch.
// A fatal failure of any step is raised as Platform::RuntimeError and ends
// the run in the fatal error report; every other failure is ignored.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime_error.h"

namespace Setup {

// Where the product goes, and its program, which the shortcuts name.
inline constexpr char ProductFolder[] = "C:\\BRELOX\\";
inline constexpr char ShortcutTarget[] = "C:\\BRELOX\\Brelox.exe";

// The installer's run: arguments[0] is the program's full path, the others
// its command line (only arguments[1] is looked at). Answers the process
// exit code: 0, or 1 after the fatal error report.
int RunSetup(const std::vector<std::string>& arguments);

// The main sequence without the top level: raises Platform::RuntimeError
// on a fatal failure, the first possible one being a drive C: that is not
// the running account's own (Platform::PrepareDrives).
void RunMainSequence(const std::vector<std::string>& arguments);

// The folder of the scratch file: "C:\".
std::string ScratchFolder();

// Writes size bytes of data to the file at path, in one request, replacing
// an earlier file or link there without following it. Raises the runtime's
// file error on failure (101 for a short write).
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
