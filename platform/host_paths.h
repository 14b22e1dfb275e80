// host_paths.h - conversion between the paths a user types on the host
// (command-line arguments, test folders) and the Windows paths the rest of
// the system works with. On Windows both are the same text; on Linux a host
// path is reached through drive Z: (the host's root) and names are converted
// between UTF-8 and Windows-1252.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

// A host path (absolute, or relative to the host's working folder) as a
// Windows path the other services accept.
std::string FromHostPath(const std::string& hostPath);

// The host path that a Windows path resolves to now (letter case matched
// against what exists); empty when it cannot be mapped.
std::string ToHostPath(const std::string& windowsPath);

// The program's command-line arguments after argument 0, in UTF-8 whatever
// the host's code page, for tools that take host paths of any name (on
// Windows the A-function argv would have lost what the code page lacks).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A host path as UTF-8 text, and back (C++20 spells UTF-8 as char8_t).
inline std::string Utf8Of(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Windows-1252 text shown on a UTF-8 terminal, and back.
std::string Cp1252ToUtf8(const std::string& text);
std::string Utf8ToCp1252(const std::string& text);

// The process's ANSI code page: what the 8-bit text of every path and name
// the services take means. Windows sets it for a program from its
// application manifest (the activeCodePage UTF-8 setting of Windows 10 1903
// and later), else from the system (Windows-1252 on a French Windows). The
// Linux layer starts with Windows-1252; under UTF-8 it takes host names as
// the bytes given.
enum class CodePage : uint16_t { Windows1252 = 1252, Utf8 = 65001 };
CodePage AnsiCodePage();
// Linux: makes codePage the process's, at the program's start before any
// path is used; answers true. Windows: answers whether the manifest made
// it the process's.
bool UseAnsiCodePage(CodePage codePage);
// Text in the process's code page to UTF-8, and back ("?" for what the code
// page lacks, as the Windows A functions do).
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Long paths: off, a path holds at most 259 characters (MAX_PATH less the
// terminator); on, as the longPathAware manifest setting allows, up to
// 32767. A program asks for them at its start. Linux: answers true.
// Windows: they come only where the manifest and the system allow them
// too; answers whether they did.
bool UseLongPaths(bool on);
// The longest path the services take now, in characters without the
// terminator.
uint32_t MaxPathLength();

}  // namespace Platform
