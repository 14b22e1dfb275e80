// shell.h - the user-interface and shell services of Windows that the
// installer uses, under our own names: the message box (its question and its
// fatal error report), starting a file with a verb (ShellExecuteA), COM
// initialisation and the shell link object with its IShellLinkA and
// IPersistFile interfaces. platform/win32 passes them to user32, shell32 and
// ole32; platform/posix asks on the terminal, starts programs itself and
// writes .lnk files in the shell link format.
//
// Names that windows.h defines as macros (MessageBox, ShellExecute) are
// spelled differently here, so the Win32 side can include windows.h.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// MessageBoxA flags and answers, as Windows defines them.
constexpr uint32_t MbYesNo = 0x04;
constexpr uint32_t MbIconError = 0x10;
constexpr uint32_t MbIconQuestion = 0x20;
constexpr uint32_t MbTaskModal = 0x2000;
constexpr int IdOk = 1;
constexpr int IdYes = 6;
constexpr int IdNo = 7;

// MessageBoxA without owner window: text and caption are Windows-1252. With
// MbYesNo it answers IdYes or IdNo (IdNo also when nobody can answer);
// otherwise it shows the text and answers IdOk.
int ShowMessageBox(const char* text, const char* caption, uint32_t flags);

// ShellExecuteA without owner window: starts file (found in directory when
// it is a bare name) with verb ("open" or nullptr), parameters (may be
// nullptr) and showCommand (SW_SHOWNORMAL is 1). Answers a value above 32 on
// success, else the shell's error: 2 file not found, 3 path not found,
// 5 access denied, 31 nothing to open it with.
uint32_t ExecuteFile(const char* verb, const char* file, const char* parameters, const char* directory,
                      int showCommand);
constexpr int SwShowNormal = 1;

// CoInitialize / CoUninitialize on the calling thread; results are HRESULTs
// (0 S_OK, 1 S_FALSE when already initialised).
int32_t CoInitialize();
void CoUninitialize();

// HRESULTs the shell link services answer.
constexpr int32_t SOk = 0;
constexpr int32_t EFail = static_cast<int32_t>(0x80004005);
constexpr int32_t ENoInterface = static_cast<int32_t>(0x80004002);
constexpr int32_t ClassNotRegistered = static_cast<int32_t>(0x80040154);

// The shell link object (CLSID_ShellLink) and its two interfaces. Each
// pointer obtained here is released with its own Release call.
struct ShellLinkObject;  // IUnknown of the object
struct ShellLinkA;       // IShellLinkA
struct PersistFile;      // IPersistFile

// CoCreateInstance(CLSID_ShellLink, in-process or local server, IUnknown).
[[nodiscard]] int32_t CreateShellLinkObject(ShellLinkObject*& object);
// QueryInterface for IShellLinkA / IPersistFile; ENoInterface when missing.
[[nodiscard]] int32_t QueryShellLinkA(ShellLinkObject* object, ShellLinkA*& link);
[[nodiscard]] int32_t QueryPersistFile(ShellLinkObject* object, PersistFile*& file);
void Release(ShellLinkObject* object);
void Release(ShellLinkA* link);
void Release(PersistFile* file);

// IShellLinkA::SetArguments, SetPath, SetWorkingDirectory (Windows-1252).
int32_t SetArguments(ShellLinkA* link, const char* arguments);
int32_t SetPath(ShellLinkA* link, const char* path);
int32_t SetWorkingDirectory(ShellLinkA* link, const char* folder);
// IPersistFile::Save: writes the shortcut file named by the UTF-16 path
// (remember, which would make the object adopt that path as its current
// file, is not supported: the object stays as it is). The file is written
// anew (WriteFileAnew in files.h), never through what was at
// its name: the shell's own Save opens an existing name and would write
// through a link planted there. EFail when the file cannot be written.
int32_t Save(PersistFile* file, const char16_t* path, bool remember);

// MultiByteToWideChar from the system code page (Windows-1252).
std::u16string AnsiToWide(const std::string& text);

}  // namespace Platform
