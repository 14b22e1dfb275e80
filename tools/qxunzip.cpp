// qxunzip.cpp - the engine as a command-line tool: list, test and extract ZIP
// archives of any age. Extraction follows the installer's rules (directory
// order, folder entries made, unsafe names skipped) but reports each entry's
// result by name, shows a progress bar on a terminal, and turns Ctrl-C into
// the engine's abort answer so the entry in progress leaves no partial file.
// Exit status: 0 all entries fine, 1 some entry failed or was skipped,
// 2 usage error or not a readable ZIP archive.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/qx_unzip.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "platform/events.h"
#include "platform/host_paths.h"
#include "platform/runtime_error.h"

namespace QXUnzipTool {

namespace {

volatile std::sig_atomic_t Interrupted = 0;
bool ShowProgress = false;
bool StdoutIsTerminal = false;
std::string ProgressName;  // entry being extracted, as shown

void OnInterrupt(int) {
    Interrupted = 1;
    Platform::SetAbortKeyDown(true);
}

// Entry names as the user sees them: forward slashes, UTF-8.
std::string Shown(const std::string& entryName) {
    std::string name = entryName;
    for (char& c : name)
        if (c == '\\') c = '/';
    return Platform::Cp1252ToUtf8(name);
}

std::string MethodName(uint16_t method) {
    switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced:" + std::to_string(method - 1);
    case 6: return "imploded";
    case 8: return "deflated";
    default: return std::to_string(method);
    }
}

const char* ResultName(unzip::ExtractResult result) {
    switch (result) {
    case unzip::ResultOk: return "ok";
    case unzip::ResultCrcError: return "CRC error";
    case unzip::ResultWriteError: return "cannot write the output";
    case unzip::ResultReadError: return "cannot read the archive (data ends early)";
    case unzip::ResultArchiveError: return "damaged entry";
    case unzip::ResultAborted: return "aborted";
    case unzip::ResultUnsupported: return "unsupported compression method";
    case unzip::ResultEncrypted: return "encrypted (not supported)";
    case unzip::ResultBusy: return "engine busy";
    default: return "unknown result";
    }
}

void DrawProgress(unsigned percent) {
    constexpr unsigned width = 30;
    char bar[width + 1];
    unsigned filled = percent * width / 100;
    for (unsigned i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::string name = ProgressName.size() > 40 ? "..." + ProgressName.substr(ProgressName.size() - 37) : ProgressName;
    std::fprintf(stderr, "\r  [%s] %3u%%  %-40s", bar, percent, name.c_str());
    std::fflush(stderr);
}

void ClearProgress() {
    if (ShowProgress) std::fprintf(stderr, "\r%80s\r", "");
}

// Progress receiver: draws the bar, answers 0xFFFF once Ctrl-C was pressed.
void OnProgress(uint16_t, int16_t, uint16_t* percent) {
    if (Interrupted) {
        *percent = 0xFFFF;
        return;
    }
    if (ShowProgress && *percent <= 100) DrawProgress(*percent);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: qxunzip [-q] list ARCHIVE\n"
                 "       qxunzip [-q] test ARCHIVE\n"
                 "       qxunzip [-q] extract ARCHIVE DEST\n"
                 "Lists, tests or extracts a ZIP archive (stored, shrunk, reduced, imploded, deflated).\n"
                 "  -q  no progress bar\n");
    return 2;
}

struct Listing {
    std::vector<ZipRead::ZipDirCursor> Entries;  // cursor snapshots, DirBuffer cleared
    bool Readable = false;
};

// Reads the whole central directory; false (with a message) when the file is
// not a readable ZIP archive.
bool ReadDirectory(const std::string& archive, const std::string& shownArchive, Listing& listing) {
    if (!ZipRead::IsZipArchive(archive.c_str())) {
        std::fprintf(stderr, "qxunzip: %s: not a ZIP archive (or cannot be read)\n", shownArchive.c_str());
        return false;
    }
    ZipRead::ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    int32_t result = ZipRead::OpenZipDirectory(archive.c_str(), cursor);
    if (result == ZipRead::DirFailed) {
        std::fprintf(stderr, "qxunzip: %s: no central directory found (damaged or not a ZIP archive)\n",
                     shownArchive.c_str());
        return false;
    }
    while (result == ZipRead::DirEntryReady) {
        ZipRead::ZipDirCursor entry = cursor;
        entry.DirBuffer = nullptr;
        listing.Entries.push_back(entry);
        result = ZipRead::NextZipEntry(cursor);
    }
    ZipRead::CloseZipDirectory(cursor);
    listing.Readable = true;
    return true;
}

int List(const std::string& archive, const std::string& shownArchive) {
    Listing listing;
    if (!ReadDirectory(archive, shownArchive, listing)) return 2;
    std::printf("    Length  Method        Size  CRC-32    Date       Time   Name\n");
    std::printf("----------  ---------  ----------  --------  ---------- -----  ----\n");
    uint64_t total = 0, packed = 0;
    for (const ZipRead::ZipDirCursor& e : listing.Entries) {
        unsigned date = e.DosDateTime >> 16, time = e.DosDateTime & 0xFFFF;
        std::printf("%10u  %-9s  %10u  %08x  %04u-%02u-%02u %02u:%02u  %s\n", e.UnpackedSize,
                    MethodName(e.EntryMethod).c_str(), e.PackedSize, e.EntryCrc, (date >> 9) + 1980,
                    (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, Shown(e.EntryName).c_str());
        total += e.UnpackedSize;
        packed += e.PackedSize;
    }
    std::printf("----------             ----------                             ----\n");
    std::printf("%10llu             %10llu                             %zu entries\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(packed),
                listing.Entries.size());
    return 0;
}

// Extracts every entry into destFolder (a Windows path ending with a
// backslash), reporting each; the installer's rules decide what is skipped.
int ExtractAll(const std::string& archive, const std::string& shownArchive, const std::string& destFolder,
               bool testing) {
    Listing listing;
    if (!ReadDirectory(archive, shownArchive, listing)) return 2;
    QXUnzip::MakeFolderTree(destFolder);
    unsigned ok = 0, failed = 0, skipped = 0;
    for (const ZipRead::ZipDirCursor& e : listing.Entries) {
        std::string shown = Shown(e.EntryName);
        std::string target = QXUnzip::TargetPathInside(destFolder, e.EntryName);
        if (target.empty()) {
            std::printf("%s: skipped (its path would leave the destination folder)\n", shown.c_str());
            skipped++;
            continue;
        }
        if (target.back() == '\\') {
            QXUnzip::MakeFolderTree(target);
            if (!testing) std::printf("%s: folder\n", shown.c_str());
            ok++;
            continue;
        }
        ProgressName = shown;
        unzip::ExtractResult result =
            ShowProgress ? unzip::ExtractEntry(archive.c_str(), target.c_str(), 0, e.HeaderOffset, 1, 1)
                         : unzip::ExtractEntry(archive.c_str(), target.c_str(), 0, e.HeaderOffset, 0,
                                               Platform::VirtualKeyCancel);
        ClearProgress();
        if (result == unzip::ResultOk) {
            std::printf("%s: %s\n", shown.c_str(), testing ? "ok" : "extracted");
            ok++;
        } else if (result == unzip::ResultUnsupported) {
            std::printf("%s: %s (%s)\n", shown.c_str(), ResultName(result), MethodName(e.EntryMethod).c_str());
            failed++;
        } else {
            std::printf("%s: %s\n", shown.c_str(), ResultName(result));
            failed++;
        }
        // On a terminal each line shows as its entry ends; into a file or a
        // pipe the lines go out in blocks, not in one write per entry.
        if (StdoutIsTerminal) std::fflush(stdout);
        if (Interrupted) {
            std::fprintf(stderr, "qxunzip: interrupted\n");
            break;
        }
    }
    std::printf("%u ok, %u failed, %u skipped%s\n", ok, failed, skipped, Interrupted ? ", interrupted" : "");
    return failed == 0 && skipped == 0 && !Interrupted ? 0 : 1;
}

std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

}  // namespace

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool quiet = false;
    if (!args.empty() && args[0] == "-q") {
        quiet = true;
        args.erase(args.begin());
    }
    if (args.size() < 2) return Usage();
    const std::string& command = args[0];
    std::string archive = Platform::FromHostPath(args[1]);
    ShowProgress = !quiet && isatty(STDERR_FILENO);
    StdoutIsTerminal = isatty(STDOUT_FILENO);
    Platform::SetProgressReceiver(OnProgress);
    std::signal(SIGINT, OnInterrupt);
    try {
        if (command == "list" && args.size() == 2) return List(archive, args[1]);
        if (command == "extract" && args.size() == 3)
            return ExtractAll(archive, args[1], WithBackslash(Platform::FromHostPath(args[2])), false);
        if (command == "test" && args.size() == 2) {
            std::error_code ec;
            std::filesystem::path temp = std::filesystem::temp_directory_path(ec) /
                                         ("qxunzip-test-" + std::to_string(static_cast<long>(getpid())));
            std::filesystem::remove_all(temp, ec);
            int status = ExtractAll(archive, args[1], WithBackslash(Platform::FromHostPath(temp.string())), true);
            std::filesystem::remove_all(temp, ec);
            return status;
        }
    } catch (const Platform::RuntimeError& error) {
        ClearProgress();
        std::fprintf(stderr, "qxunzip: %s: %s\n", args[1].c_str(), Platform::Cp1252ToUtf8(error.Message).c_str());
        return 2;
    }
    return Usage();
}

}  // namespace QXUnzipTool

int main(int argc, char** argv) { return QXUnzipTool::Main(argc, argv); }
