// shortcut.cpp - CreateShortcut: a shell shortcut written by the shell link
// object, in a folder named by the per-user "Shell Folders" registry values.
// The values are read as the runtime's registry-as-ini-file class reads
// them: a missing value or key is empty text, a value of a non-text type is
// a failure raised as ERegistryException.
#include <cstdio>

#include "installer/setup.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace Setup {

namespace {

const char* const ExplorerKey = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer";
const char* const ShellFoldersKey = "Shell Folders";

std::string Formatted(const char* pattern, const std::string& name) {
    std::string text = pattern;
    size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, name);
}

// The message the runtime gives a failed COM call.
std::string OleErrorMessage(int32_t result) {
    if (result == Platform::ClassNotRegistered) return "Classe non enregistr\xE9" "e";
    if (result == Platform::ENoInterface) return "Interface non prise en charge";
    char text[40];
    std::snprintf(text, sizeof text, "Erreur OLE %08X", static_cast<unsigned>(result));
    return text;
}

// The text value name of the "Shell Folders" subkey of key.
std::string ReadShellFolder(Platform::RegistryKey* key, const char* name) {
    if (!key) return {};
    Platform::RegistryKey* folders = nullptr;
    if (Platform::OpenSubKey(key, ShellFoldersKey, folders) != Platform::ErrorSuccess) return {};
    uint32_t type = Platform::RegNone;
    std::string data;
    uint32_t error = Platform::QueryValue(folders, name, type, data);
    Platform::CloseKey(folders);
    if (error == Platform::ErrorFileNotFound) return {};
    if (error != Platform::ErrorSuccess)
        Platform::RaiseError("ERegistryException", Formatted("Echec \xE0 l'obtention des donn\xE9" "es pour '%s'", name));
    if (type != Platform::RegSz && type != Platform::RegExpandSz)
        Platform::RaiseError("ERegistryException", Formatted("Type de donn\xE9" "es incorrect pour '%s'", name));
    return data.substr(0, data.find('\0'));
}

// The interfaces and the key, released on every way out: the key first,
// then IPersistFile, IShellLinkA and the object.
struct ShortcutHandles {
    Platform::ShellLinkObject* Object = nullptr;
    Platform::ShellLinkA* Link = nullptr;
    Platform::PersistFile* File = nullptr;
    Platform::RegistryKey* Key = nullptr;
    ~ShortcutHandles() {
        Platform::CloseKey(Key);
        Platform::Release(File);
        Platform::Release(Link);
        Platform::Release(Object);
    }
};

}  // namespace

void CreateShortcut(const std::string& linkName, const std::string& targetPath, const std::string& arguments,
                    const std::string& workingFolder, const std::string& linkFolder,
                    const std::string& groupFolder, bool inStartMenu, bool onDesktop) {
    (void)Platform::CoInitialize();
    ShortcutHandles handles;
    int32_t result = Platform::CreateShellLinkObject(handles.Object);
    if (result < 0) Platform::RaiseError("EOleSysError", OleErrorMessage(result));
    if (Platform::QueryShellLinkA(handles.Object, handles.Link) < 0 ||
        Platform::QueryPersistFile(handles.Object, handles.File) < 0)
        Platform::RaiseError("EIntfCastError", "Interface non support\xE9" "e");

    (void)Platform::SetArguments(handles.Link, arguments.c_str());
    (void)Platform::SetPath(handles.Link, targetPath.c_str());
    std::string folderOfTarget = targetPath.substr(0, targetPath.find_last_of("\\:") + 1);
    (void)Platform::SetWorkingDirectory(handles.Link,
                                        workingFolder.empty() ? folderOfTarget.c_str() : workingFolder.c_str());

    // A key that cannot be opened or created reads as empty values.
    if (Platform::CreateUserKey(ExplorerKey, handles.Key) != Platform::ErrorSuccess) handles.Key = nullptr;

    std::string folder = linkFolder;
    if (folder.empty()) {
        if (onDesktop) folder = ReadShellFolder(handles.Key, "Desktop");
        if (inStartMenu) {
            folder = ReadShellFolder(handles.Key, "Start Menu") + "\\" + groupFolder;
            (void)Platform::CreateFolder(folder.c_str());
        }
    }
    std::string linkPath = folder + "\\" + linkName + ".lnk";
    (void)Platform::Save(handles.File, Platform::AnsiToWide(linkPath).c_str(), false);
}

}  // namespace Setup
