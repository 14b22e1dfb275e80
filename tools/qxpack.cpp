// qxpack.cpp - the vendor's command: a stub (qxsetup_stub.exe, its 64-bit
// form, or the Linux qxsetup_stub, or an installer packed before) and the
// product's folder (or a ZIP archive) become the installer, without a
// compiler. Warnings go to standard error and leave the output made.
// Exit status: 0 made, 2 usage error or bad input (nothing written).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "platform/host_paths.h"

namespace {

const char* const UsageText =
    "usage: qxpack [--level N] [--store] [--follow-links] STUB SOURCE OUTPUT\n"
    "Makes the installer OUTPUT: a copy of STUB (a qxsetup stub for Windows or Linux, or an\n"
    "installer made before) carrying SOURCE as its payload. SOURCE is the product's folder,\n"
    "written as a ZIP archive, or a ZIP archive, tested and carried as it is.\n"
    "  --level N  deflate level 1 (fastest) to 12 (smallest); default 9\n"
    "  --store    store the folder's files without compression\n"
    "  --follow-links  pack a symbolic link to a file inside the folder as that file\n"
    "                  (without it, a link is refused)\n"
    "  --help     this text;  --version  the version\n"
    "Exit status: 0 made; 2 a usage error or bad input (nothing written).\n";

// A usage error: the text on standard error, status 2.
int Usage() {
    std::fputs(UsageText, stderr);
    return 2;
}

// Asked for: on standard output, status 0 (2 when it cannot be written).
int Tell(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    Pack::Request request;
    std::vector<std::string> arguments = Platform::Utf8Arguments(argc, argv), paths;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            return Tell(UsageText);
        } else if (argument == "--version") {
            return Tell("qxpack 1.0.0\n");
        } else if (argument == "--store") {
            request.Store = true;
        } else if (argument == "--follow-links") {
            request.FollowLinks = true;
        } else if ((argument == "--level" && i + 1 < arguments.size()) || argument.rfind("--level=", 0) == 0) {
            const char* text = argument.size() > 7 ? argument.c_str() + 8 : arguments[++i].c_str();
            char* end = nullptr;
            long level = std::strtol(text, &end, 10);
            if (!end || *end || level < 1 || level > 12) {
                std::fprintf(stderr, "qxpack: --level takes a number from 1 to 12, not %s\n", text);
                return 2;
            }
            request.Level = static_cast<int>(level);
        } else if (argument.size() > 1 && argument[0] == '-' && paths.empty()) {
            return Usage();
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 3) return Usage();
    request.Stub = Platform::PathFromUtf8(paths[0]);
    request.Source = Platform::PathFromUtf8(paths[1]);
    request.Output = Platform::PathFromUtf8(paths[2]);

    Pack::Outcome outcome;
    bool made = Pack::PackInstaller(request, outcome);
    for (const std::string& warning : outcome.Warnings) std::fprintf(stderr, "qxpack: warning: %s\n", warning.c_str());
    if (!made) {
        std::fprintf(stderr, "qxpack: %s\n", outcome.Error.c_str());
        return 2;
    }
    std::printf("%s: %s\n", paths[2].c_str(), outcome.Summary.c_str());
    return 0;
}
