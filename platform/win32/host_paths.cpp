// host_paths.cpp - on Windows a host path already is a Windows path; it is
// only made absolute, because the engine changes the current folder while it
// walks an output path.
#include <windows.h>

#include <string>

#include "platform/host_paths.h"

namespace Platform {

namespace {
std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH];
    DWORD length = GetFullPathNameA(path.empty() ? "." : path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return path;
    return std::string(buffer, length);
}
}  // namespace

std::string FromHostPath(const std::string& hostPath) { return FullPath(hostPath); }

std::string ToHostPath(const std::string& windowsPath) { return FullPath(windowsPath); }

}  // namespace Platform
