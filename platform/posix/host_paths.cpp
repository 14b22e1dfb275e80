// host_paths.cpp - host path mapping for the Linux layer: a host path is
// reached through drive Z: (the host's root), its UTF-8 names converted to
// the process's code page, which this file keeps with the long-path setting.
#include <unistd.h>

#include <string>

#include "platform/host_paths.h"
#include "platform/posix/paths.h"

namespace Platform {

namespace {
CodePage ProcessCodePage = CodePage::Windows1252;
bool LongPaths = false;
}  // namespace

CodePage AnsiCodePage() { return ProcessCodePage; }

bool UseAnsiCodePage(CodePage codePage) {
    ProcessCodePage = codePage;
    return true;
}

bool UseLongPaths(bool on) {
    LongPaths = on;
    return true;
}

uint32_t MaxPathLength() { return LongPaths ? 32767 : 259; }

std::string FromHostPath(const std::string& hostPath) {
    std::string absolute = hostPath;
    if (absolute.empty() || absolute[0] != '/') {
        char buffer[4096];
        std::string cwd = getcwd(buffer, sizeof buffer) ? buffer : "/";
        absolute = cwd + (absolute.empty() ? "" : "/" + absolute);
    }
    std::string out = "Z:";
    size_t start = 0;
    while (start < absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        if (end > start) {
            out += '\\';
            out += Utf8ToAnsi(absolute.substr(start, end - start));
        }
        start = end + 1;
    }
    if (out == "Z:") out += "\\";
    if (hostPath.size() > 1 && hostPath.back() == '/') out += "\\";
    return out;
}

std::string ToHostPath(const std::string& windowsPath) {
    Posix::WinPath winPath;
    Posix::HostPath host;
    if (Posix::ResolvePath(windowsPath.c_str(), false, winPath, host) != 0) return {};
    return host.Host;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

}  // namespace Platform
