// host_paths.h - conversion between the paths a user types on the host
// (command-line arguments, test folders) and the Windows paths the rest of
// the system works with. On Windows both are the same text; on Linux a host
// path is reached through drive Z: (the host's root) and names are converted
// between UTF-8 and Windows-1252.
#pragma once

#include <string>

namespace Platform {

// A host path (absolute, or relative to the host's working folder) as a
// Windows path the other services accept.
std::string FromHostPath(const std::string& hostPath);

// The host path that a Windows path resolves to now (letter case matched
// against what exists); empty when it cannot be mapped.
std::string ToHostPath(const std::string& windowsPath);

// Windows-1252 text shown on a UTF-8 terminal, and back.
std::string Cp1252ToUtf8(const std::string& text);
std::string Utf8ToCp1252(const std::string& text);

}  // namespace Platform
