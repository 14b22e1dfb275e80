// qxunzip.cpp - the engine as a command-line tool: list, test and extract ZIP
// archives of any age. Extraction follows the installer's rules (directory
// order, folder entries made, unsafe names skipped, nothing written through
// a link below the destination) but reports each entry's result by name
// with its reason, shows a progress bar on a terminal, and turns Ctrl-C,
// SIGTERM and SIGHUP into the engine's abort answer so the entry in
// progress leaves no partial file. The directory is walked once, entry by
// entry, without being kept; a walk that stops short of the end record is
// reported as a damaged directory.
// Exit status: 0 all entries fine, 1 some entry failed or was skipped, or
// the directory is damaged, 2 usage error or not a readable ZIP archive.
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
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/runtime_error.h"

namespace QXUnzipTool {

namespace {

volatile std::sig_atomic_t Interrupted = 0;
bool ShowProgress = false;
bool StdoutIsTerminal = false;
std::string ProgressName;  // entry being extracted, as shown

void OnInterrupt() {
    Interrupted = 1;
    Platform::SetAbortKeyDown(true);
}

// UTF-8 text as it may safely reach a terminal: control characters (C0,
// DEL and C1) and bytes that are no UTF-8 are written as escapes, so that a
// name cannot move the cursor, rewrite a line or change the terminal.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[12];
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size() && !(c == 0xC0 || c == 0xC1);
        for (size_t k = 1; valid && k < length; k++) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
            i++;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

// Entry names as the user sees them: forward slashes, UTF-8, escaped.
std::string Shown(const std::string& entryName) {
    std::string name = entryName;
    for (char& c : name)
        if (c == '\\') c = '/';
    return Escaped(Platform::Cp1252ToUtf8(name));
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

// The cause of a failed output step, from the platform's error code.
std::string OsReason(uint32_t error) {
    switch (error) {
    case Platform::ErrorDiskFull: return "no space left on the device";
    case Platform::ErrorAccessDenied: return "permission denied";
    case Platform::ErrorFilenameTooLong: return "path too long";
    case Platform::ErrorInvalidName: return "name not allowed";
    case Platform::ErrorPathNotFound: return "a folder on its path cannot be made";
    case Platform::ErrorAlreadyExists:
    case Platform::ErrorFileExists: return "a file of that name is in the way";
    case Platform::ErrorTooManyOpenFiles: return "too many open files";
    default: return "system error " + std::to_string(error);
    }
}

std::string ResultReason(unzip::ExtractResult result, uint16_t method) {
    unzip::ExtractDetail detail = unzip::LastExtractDetail();
    switch (result) {
    case unzip::ResultOk: return "ok";
    case unzip::ResultCrcError: return "CRC error";
    case unzip::ResultWriteError:
        if (detail.ReplacesArchive) return "would replace the archive being read";
        return "cannot write the output: " + OsReason(detail.OsError);
    case unzip::ResultReadError: return "cannot read the archive (data ends early)";
    case unzip::ResultArchiveError: return detail.LongerThanDeclared ? "data longer than declared" : "damaged entry";
    case unzip::ResultAborted: return "aborted";
    case unzip::ResultUnsupported: return "unsupported compression method (" + MethodName(method) + ")";
    case unzip::ResultEncrypted: return "encrypted (not supported)";
    case unzip::ResultBusy: return "engine busy";
    default: return "unknown result " + std::to_string(result);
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

// Progress receiver: draws the bar, answers 0xFFFF once interrupted.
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

// A walk over the central directory, one entry at a time.
struct DirectoryWalk {
    ZipRead::ZipDirCursor Cursor;
    int32_t Result = ZipRead::DirFailed;
    uint64_t Count = 0;  // entries handed out so far
};

// Opens the walk; false (with a message) when the file is not a readable
// ZIP archive.
bool OpenWalk(const std::string& archive, const std::string& shownArchive, DirectoryWalk& walk) {
    if (!ZipRead::IsZipArchive(archive.c_str())) {
        std::fprintf(stderr, "qxunzip: %s: not a ZIP archive (or cannot be read)\n", shownArchive.c_str());
        return false;
    }
    std::memset(&walk.Cursor, 0, sizeof walk.Cursor);
    walk.Result = ZipRead::OpenZipDirectory(archive.c_str(), walk.Cursor);
    if (walk.Result == ZipRead::DirFailed && walk.Cursor.EndRecordPosition < 0) {
        std::fprintf(stderr, "qxunzip: %s: no central directory found (damaged or not a ZIP archive)\n",
                     shownArchive.c_str());
        return false;
    }
    return true;
}

bool NextInWalk(DirectoryWalk& walk) {
    if (walk.Count > 0 && walk.Result == ZipRead::DirEntryReady) walk.Result = ZipRead::NextZipEntry(walk.Cursor);
    if (walk.Result != ZipRead::DirEntryReady) return false;
    walk.Count++;
    return true;
}

// After the walk: where it stopped against what the end record says. A
// walk that did not end at the end record, or handed out another number of
// entries than it gives (taken modulo 65536: the 16-bit count wraps in
// archives of more entries), met a damaged directory. True when damaged,
// with the message written.
bool ReportDamage(const std::string& shownArchive, const DirectoryWalk& walk) {
    const ZipRead::ZipDirCursor& c = walk.Cursor;
    bool cleanEnd = walk.Result == ZipRead::DirEnded && c.EndedAtEndRecord && c.StopPosition == c.EndRecordPosition;
    if (walk.Result == ZipRead::DirNone) cleanEnd = true;  // the end record leaves no room for entries
    bool countAgrees = walk.Count % 65536 == c.DeclaredEntries;
    if (cleanEnd && countAgrees) return false;
    if (walk.Count == 0)
        std::fprintf(stderr, "qxunzip: %s: central directory not found at its recorded offset\n",
                     shownArchive.c_str());
    else
        std::fprintf(stderr, "qxunzip: %s: central directory damaged after %llu of %u entries\n", shownArchive.c_str(),
                     static_cast<unsigned long long>(walk.Count), static_cast<unsigned>(c.DeclaredEntries));
    return true;
}

int List(const std::string& archive, const std::string& shownArchive) {
    DirectoryWalk walk;
    if (!OpenWalk(archive, shownArchive, walk)) return 2;
    std::printf("    Length  Method        Size  CRC-32    Date       Time   Name\n");
    std::printf("----------  ---------  ----------  --------  ---------- -----  ----\n");
    uint64_t total = 0, packed = 0;
    while (NextInWalk(walk)) {
        const ZipRead::ZipDirCursor& e = walk.Cursor;
        unsigned date = e.DosDateTime >> 16, time = e.DosDateTime & 0xFFFF;
        std::printf("%10u  %-9s  %10u  %08x  %04u-%02u-%02u %02u:%02u  %s\n", e.UnpackedSize,
                    MethodName(e.EntryMethod).c_str(), e.PackedSize, e.EntryCrc, (date >> 9) + 1980,
                    (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, Shown(e.EntryName).c_str());
        total += e.UnpackedSize;
        packed += e.PackedSize;
    }
    std::printf("----------             ----------                             ----\n");
    std::printf("%10llu             %10llu                             %llu entries\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(walk.Count));
    std::fflush(stdout);
    return ReportDamage(shownArchive, walk) ? 1 : 0;
}

// Extracts every entry into destFolder (a Windows path ending with a
// backslash), reporting each; the installer's rules decide what is skipped.
int ExtractAll(const std::string& archive, const std::string& shownArchive, const std::string& destFolder,
               bool testing) {
    DirectoryWalk walk;
    if (!OpenWalk(archive, shownArchive, walk)) return 2;
    QXUnzip::MakeFolderTree(destFolder);
    QXUnzip::ExtractWalk extraction;
    extraction.ArchivePath = archive;
    extraction.DestFolder = destFolder;
    extraction.ProgressWindow = ShowProgress ? 1 : 0;
    extraction.ProgressCommand = ShowProgress ? 1 : Platform::VirtualKeyCancel;
    unsigned ok = 0, failed = 0, skipped = 0;
    while (NextInWalk(walk)) {
        const ZipRead::ZipDirCursor& e = walk.Cursor;
        std::string shown = Shown(e.EntryName);
        ProgressName = shown;
        QXUnzip::EntryOutcome outcome = QXUnzip::ExtractEntryInto(extraction, e.EntryName, e.HeaderOffset);
        ClearProgress();
        bool folder = e.EntryName[0] == '\0' || e.EntryName[std::strlen(e.EntryName) - 1] == '\\';
        switch (outcome.Refusal) {
        case QXUnzip::EntryRefusal::UnsafeName:
            std::printf("%s: skipped (its path would leave the destination folder)\n", shown.c_str());
            skipped++;
            break;
        case QXUnzip::EntryRefusal::ThroughLink:
            std::printf("%s: skipped (path goes through a link: %s)\n", shown.c_str(), Shown(outcome.Where).c_str());
            skipped++;
            break;
        case QXUnzip::EntryRefusal::FolderNotMade:
            std::printf("%s: cannot make the folder: %s\n", shown.c_str(), OsReason(outcome.OsError).c_str());
            failed++;
            break;
        case QXUnzip::EntryRefusal::None:
            if (outcome.Code == unzip::ResultOk) {
                if (!testing || !folder) std::printf("%s: %s\n", shown.c_str(), folder ? "folder" : testing ? "ok" : "extracted");
                ok++;
            } else {
                std::printf("%s: %s\n", shown.c_str(), ResultReason(outcome.Code, e.EntryMethod).c_str());
                failed++;
            }
            break;
        }
        // On a terminal each line shows as its entry ends; into a file or a
        // pipe the lines go out in blocks, not in one write per entry.
        if (StdoutIsTerminal) std::fflush(stdout);
        if (Interrupted) break;
    }
    std::fflush(stdout);
    if (Interrupted) std::fprintf(stderr, "qxunzip: interrupted\n");
    bool damaged = !Interrupted && ReportDamage(shownArchive, walk);
    ZipRead::CloseZipDirectory(walk.Cursor);
    std::printf("%u ok, %u failed, %u skipped%s\n", ok, failed, skipped, Interrupted ? ", interrupted" : "");
    return failed == 0 && skipped == 0 && !Interrupted && !damaged ? 0 : 1;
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
    std::string shownArchive = Escaped(args[1]);
    ShowProgress = !quiet && isatty(STDERR_FILENO);
    StdoutIsTerminal = isatty(STDOUT_FILENO);
    Platform::SetProgressReceiver(OnProgress);
    Platform::SetInterruptHandler(OnInterrupt);
    try {
        if (command == "list" && args.size() == 2) return List(archive, shownArchive);
        if (command == "extract" && args.size() == 3)
            return ExtractAll(archive, shownArchive, WithBackslash(Platform::FromHostPath(args[2])), false);
        if (command == "test" && args.size() == 2) {
            std::error_code ec;
            std::filesystem::path temp = std::filesystem::temp_directory_path(ec) /
                                         ("qxunzip-test-" + std::to_string(static_cast<long>(getpid())));
            std::filesystem::remove_all(temp, ec);
            int status =
                ExtractAll(archive, shownArchive, WithBackslash(Platform::FromHostPath(temp.string())), true);
            std::filesystem::remove_all(temp, ec);
            return status;
        }
    } catch (const Platform::RuntimeError& error) {
        ClearProgress();
        std::fprintf(stderr, "qxunzip: %s: %s\n", shownArchive.c_str(), Platform::Cp1252ToUtf8(error.Message).c_str());
        return 2;
    }
    return Usage();
}

}  // namespace QXUnzipTool

int main(int argc, char** argv) { return QXUnzipTool::Main(argc, argv); }
