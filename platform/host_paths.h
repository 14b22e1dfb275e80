// host_paths.h - conversion between the paths a user types on the host
// (command-line arguments, test folders) and the Windows paths the rest of
// the system works with. On Windows both are the same text; on Linux a host
// path is reached through drive Z: (the host's root) and names are converted
// between UTF-8 and Windows-1252.
#pragma once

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

}  // namespace Platform
