// host_paths.cpp - on Windows a host path already is a Windows path; it is
// only made absolute, because the engine changes the current folder while it
// walks an output path. UTF-8 arguments come from the wide command line.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/host_paths.h"

namespace Platform {

namespace {
std::string FullPath(const std::string& path) {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetFullPathNameA(path.empty() ? "." : path.c_str(), static_cast<DWORD>(buffer.size()),
                                        buffer.data(), nullptr);
        if (length == 0) return path;
        if (length < buffer.size()) return buffer.substr(0, length);
        buffer.resize(length + 1);
    }
}
}  // namespace

std::string FromHostPath(const std::string& hostPath) { return FullPath(hostPath); }

std::string ToHostPath(const std::string& windowsPath) { return FullPath(windowsPath); }

CodePage AnsiCodePage() { return GetACP() == CP_UTF8 ? CodePage::Utf8 : CodePage::Windows1252; }

bool UseAnsiCodePage(CodePage codePage) { return AnsiCodePage() == codePage; }

namespace {
bool LongPathsWanted = false;

// RtlAreLongPathsEnabled (Windows 10 1607 and later): true when both the
// program's manifest and the system allow long paths. Looked up, as older
// systems lack it; so does Wine, which takes paths of any length in every
// call.
bool SystemAllowsLongPaths() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    using Query = BOOLEAN(WINAPI*)();
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")));
    if (query) return query() != FALSE;
    return GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
}  // namespace

bool UseLongPaths(bool on) {
    LongPathsWanted = on;
    return !on || SystemAllowsLongPaths();
}

uint32_t MaxPathLength() { return LongPathsWanted && SystemAllowsLongPaths() ? 32767 : MAX_PATH - 1; }

std::vector<std::string> Utf8Arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 1; i < count; i++) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace Platform
