// qxunzip_main.cpp - the engine as a command-line tool: list, test, extract
// and cat ZIP archives of any age. The archive is walked once, entry by
// entry, without keeping its directory (archive_walk.h); each selected entry
// goes through the installer's rules (no name leaves the destination,
// nothing is written through a link below it) and is reported by name with
// its reason. A progress bar shows on a terminal; Ctrl-C, SIGTERM and
// SIGHUP become the engine's abort answer, so the entry in progress leaves
// no partial file. Names are UTF-8 (flag bit 11), or code page 437 unless a
// Unicode path field gives them, and reach the engine in the process's code
// page, UTF-8 here, with long paths allowed.
// Exit status: 0 every selected entry fine; 1 an entry failed, was skipped
// or kept, a pattern matched nothing, or the directory is damaged; 2 the
// archive cannot be used at all, a usage error, or the report could not be
// written.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/qx_unzip.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/letter_case.h"
#include "platform/runtime_error.h"
#include "platform/terminal.h"
#include "tools/name_patterns.h"
#include "tools/qxunzip_options.h"
#include "tools/qxunzip_entry.h"
#include "tools/qxunzip_text.h"
#include "tools/qxunzip_threads.h"

namespace QXUnzipTool {

namespace {

// Set on an interrupt to the exit status it ends the run with: 128 and the
// number of the signal, as a shell reports a program the signal ended (130
// for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP), after the cleanup.
volatile std::sig_atomic_t Interrupted = 0;
bool ShowProgress = false;
bool StdoutIsTerminal = false;
std::string ProgressName;  // entry being extracted, as shown

void OnInterrupt(Platform::InterruptKind kind) {
    Interrupted = kind == Platform::InterruptKind::Key ? 130 : kind == Platform::InterruptKind::Hangup ? 129 : 143;
    Platform::SetAbortKeyDown(true);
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

// The patterns of the command line, and which of them selected an entry.
struct Selection {
    std::vector<std::string> Patterns;
    std::vector<bool> Matched;
    bool Selects(const std::string& name) {
        if (Patterns.empty()) return true;
        bool selected = false;
        for (size_t i = 0; i < Patterns.size(); i++) {
            if (PatternSelects(Patterns[i], name)) {
                Matched[i] = true;
                selected = true;
            }
        }
        return selected;
    }
    // Says which patterns matched nothing; true when one did not.
    bool ReportUnmatched() const {
        bool any = false;
        for (size_t i = 0; i < Patterns.size(); i++) {
            if (Matched[i]) continue;
            std::fprintf(stderr, "qxunzip: %s: no entry matches\n", Escaped(Patterns[i]).c_str());
            any = true;
        }
        return any;
    }
};

// Why an archive cannot be used at all; empty when it can be tried.
std::string ArchiveTrouble(const std::string& archive) {
    uint32_t error = 0;
    uint32_t attributes = Platform::GetAttributes(archive.c_str(), error);
    if (attributes == Platform::InvalidAttributes) {
        if (error == Platform::ErrorFileNotFound || error == Platform::ErrorPathNotFound) return "no such file";
        return SystemReason(error);
    }
    if ((attributes & Platform::AttrDirectory) != 0) return "is a folder";
    Platform::File* file = nullptr;
    error = Platform::OpenFileRead(archive.c_str(), file);
    if (error != 0) return SystemReason(error);
    (void)Platform::CloseFile(file);
    return {};
}

// Opens the walk, or says why the archive cannot be used (false).
bool OpenWalk(const std::string& archive, const std::string& shownArchive, uint32_t nameCodePage,
              QXUnzip::ArchiveWalk& walk) {
    std::string trouble = ArchiveTrouble(archive);
    if (trouble.empty()) {
        (void)QXUnzip::OpenArchiveWalk(archive, QXUnzip::WalkRules::Tool, walk, nameCodePage);
        if (walk.Result != ZipRead::DirFailed || walk.Cursor.EndRecordPosition >= 0) return true;
        trouble = "not a ZIP archive";
    }
    std::fprintf(stderr, "qxunzip: %s: %s\n", shownArchive.c_str(), trouble.c_str());
    return false;
}

// After the walk: true when the directory did not end where its end record
// says, with the message written.
bool ReportDamage(const std::string& shownArchive, const QXUnzip::ArchiveWalk& walk) {
    switch (QXUnzip::CheckDirectoryEnd(walk)) {
    case QXUnzip::DirectoryState::Whole: return false;
    case QXUnzip::DirectoryState::NotFound:
        std::fprintf(stderr, "qxunzip: %s: central directory not found at its recorded offset\n", shownArchive.c_str());
        return true;
    case QXUnzip::DirectoryState::Damaged:
        std::fprintf(stderr, "qxunzip: %s: central directory damaged after %llu of %llu entries\n", shownArchive.c_str(),
                     static_cast<unsigned long long>(walk.Count),
                     static_cast<unsigned long long>(walk.Cursor.DeclaredEntries));
        return true;
    }
    return true;
}

std::string ShownComment(const std::string& comment) {
    // Comments carry no encoding flag: text that is valid UTF-8 is taken as
    // such, other text as code page 437.
    std::string escaped = Escaped(comment);
    if (escaped.find("\\x") == std::string::npos) return escaped;
    return Escaped(ZipRead::Cp437ToUtf8(comment));
}

// "54%" of space saved, "-" when there was nothing to save.
std::string Saved(uint64_t size, uint64_t packed) {
    if (size == 0) return "-";
    long double saved = 100.0L - static_cast<long double>(packed) * 100.0L / static_cast<long double>(size);
    char text[16];
    std::snprintf(text, sizeof text, "%.0Lf%%", saved < -999 ? -999.0L : saved);
    return text;
}

int List(const Options& options, const std::string& archive, const std::string& shownArchive) {
    QXUnzip::ArchiveWalk walk;
    if (!OpenWalk(archive, shownArchive, options.NameCodePage, walk)) return 2;
    Selection selection{options.Patterns, std::vector<bool>(options.Patterns.size())};
    if (!options.NamesOnly) {
        std::printf("%12s  %12s  %5s  %-9s  %-16s  %-8s  %s\n", "Size", "Packed", "Saved", "Method", "Date  Time",
                    "CRC-32", "Name");
        std::printf("------------  ------------  -----  ---------  ----------------  --------  ----\n");
    }
    uint64_t total = 0, packed = 0, listed = 0, damaged = 0;
    QXUnzip::WalkedEntry entry;
    while (QXUnzip::NextWalkedEntry(walk, entry)) {
        if (!selection.Selects(entry.ShownName)) continue;
        const ZipRead::DirectoryEntry& f = entry.Fields;
        listed++;
        bool whole = entry.Fault == ZipRead::EntryFault::None;
        if (!whole) {
            // The line goes out first, so that both streams read in order
            // on one terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "qxunzip: %s: %s: %s\n", shownArchive.c_str(), Escaped(entry.ShownName).c_str(),
                         FaultReason(entry.Fault).c_str());
            damaged++;
        }
        if (options.NamesOnly) {
            std::printf("%s\n", Escaped(entry.ShownName).c_str());
            continue;
        }
        // The time the extraction gives the file: the UTC time of an extra
        // field, in local time, else the DOS time as it stands.
        ZipFormat::DosDateTimeParts t = ZipFormat::SplitDosDateTime(f.DosDateTime);
        Platform::SystemTime local;
        if (f.UtcWriteTime != 0 && Platform::LocalTimeOfUtc(f.UtcWriteTime, local) == 0) {
            t.Year = local.Year;
            t.Month = local.Month;
            t.Day = local.Day;
            t.Hour = local.Hour;
            t.Minute = local.Minute;
        }
        // A damaged entry's sizes are not known: "?" rather than a marker.
        std::string size = whole ? std::to_string(f.UncompressedSize) : "?";
        std::string packedSize = whole ? std::to_string(f.CompressedSize) : "?";
        std::printf("%12s  %12s  %5s  %-9s  %04u-%02u-%02u %02u:%02u  %08x  %s\n", size.c_str(), packedSize.c_str(),
                    whole ? Saved(f.UncompressedSize, f.CompressedSize).c_str() : "?", MethodName(f.Method).c_str(),
                    t.Year, t.Month, t.Day, t.Hour, t.Minute, f.Crc, Escaped(entry.ShownName).c_str());
        if (!whole) continue;
        total += f.UncompressedSize;
        packed += f.CompressedSize;
    }
    if (!options.NamesOnly) {
        std::printf("------------  ------------  -----                                         ----\n");
        std::printf("%12llu  %12llu  %5s  %44s%llu %s\n", static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(packed), Saved(total, packed).c_str(), "",
                    static_cast<unsigned long long>(listed), listed == 1 ? "entry" : "entries");
        std::string comment = ZipRead::ReadArchiveComment(archive.c_str(), walk.Cursor.EndRecordPosition);
        if (!comment.empty()) std::printf("comment: %s\n", ShownComment(comment).c_str());
    }
    std::fflush(stdout);
    bool damagedDirectory = ReportDamage(shownArchive, walk);
    QXUnzip::CloseArchiveWalk(walk);
    bool unmatched = selection.ReportUnmatched();
    return damagedDirectory || damaged > 0 || unmatched ? 1 : 0;
}

// The password of the run: given with -P, or asked on the terminal when the
// first encrypted entry needs it (once). Never shown, and cleared at the end.
struct Password {
    std::string Text;
    bool Asked = false;
    ~Password() {
        for (volatile char& c : Text) c = 0;
    }
    // Asks for it; false when none was given (no terminal, empty answer).
    bool Ask(const std::string& shownArchive) {
        Asked = true;
        char typed[1024];
        std::string prompt = "Password for " + shownArchive + ": ";
        bool got = Platform::ReadPassword(prompt.c_str(), typed, sizeof typed);
        if (got) Text = typed;
        for (volatile char& c : typed) c = 0;
        return got;
    }
};

// test, extract and cat: every selected entry through the installer's
// rules into the destination (test: decoded into nothing; cat: into the
// standard output), reported.
int Extract(const Options& options, const std::string& archive, const std::string& shownArchive) {
    QXUnzip::ArchiveWalk walk;
    if (!OpenWalk(archive, shownArchive, options.NameCodePage, walk)) return 2;
    bool testing = options.What == Command::Test;
    bool catting = options.What == Command::Cat;
    // cat's results go to standard error: standard output is the data.
    std::FILE* report = catting ? stderr : stdout;
    QXUnzip::Extraction extraction;
    extraction.ArchivePath = archive;
    if (options.What == Command::Extract) {
        extraction.DestFolder = Platform::FromHostPath(options.Destination);
        if (extraction.DestFolder.empty() || extraction.DestFolder.back() != '\\') extraction.DestFolder += '\\';
        // A destination that cannot be made or is no folder is one message
        // and status 2, not a failure for each entry.
        uint32_t error = Platform::CreateFolderPath(extraction.DestFolder.c_str());
        Platform::Folder* held = nullptr;
        if (error == 0) error = Platform::OpenFolder(extraction.DestFolder.c_str(), held);
        Platform::CloseFolder(held);
        if (error != 0) {
            QXUnzip::CloseArchiveWalk(walk);
            std::fprintf(stderr, "qxunzip: %s: cannot be used: %s\n", Escaped(options.Destination).c_str(),
                         SystemReason(error == Platform::ErrorAlreadyExists ? Platform::ErrorDirectory : error).c_str());
            return 2;
        }
        extraction.NoReplace = true;
    } else {
        // Names are still checked as for a real destination; nothing is
        // made there.
        extraction.DestFolder = "C:\\";
        extraction.Discard = testing;
    }
    Platform::File* standardOutput = nullptr;
    if (catting) {
        std::fflush(stdout);
        if (uint32_t error = Platform::OpenStandardOutput(standardOutput); error != 0) {
            std::fprintf(stderr, "qxunzip: standard output: %s\n", SystemReason(error).c_str());
            QXUnzip::CloseArchiveWalk(walk);
            return 2;
        }
        extraction.Output = standardOutput;
    }
    extraction.ProgressWindow = ShowProgress && !catting ? 1 : 0;
    extraction.ProgressCommand = extraction.ProgressWindow != 0 ? 1 : Platform::VirtualKeyCancel;
    Password password;
    password.Text = options.Password;
    if (!password.Text.empty()) extraction.Password = password.Text.c_str();
    Selection selection{options.Patterns, std::vector<bool>(options.Patterns.size())};
    Totals totals;
    RunRules rules;
    rules.Archive = archive;
    rules.NameCodePage = options.NameCodePage;
    rules.Testing = testing;
    rules.Catting = catting;
    rules.KeepExisting = options.KeepExisting;
    // Threads for more than one entry at a time (not cat: its data is one
    // stream, in order); an archive its end record says holds one entry is
    // one thread's work.
    unsigned jobs = options.Jobs != 0 ? options.Jobs : std::max(1u, std::thread::hardware_concurrency());
    bool parallel = jobs > 1 && !catting && walk.Cursor.DeclaredEntries > 1;
    ParallelEnd end = ParallelEnd::Walked;
    if (parallel) {
        ParallelRun run;
        run.Walk = &walk;
        run.Selects = [&](const std::string& name) { return selection.Selects(name); };
        run.Extraction = &extraction;
        run.Rules = rules;
        run.Report = report;
        run.Counts = &totals;
        run.AskPassword = [&] {
            if (!password.Ask(shownArchive)) return false;
            extraction.Password = password.Text.c_str();
            return true;
        };
        run.PasswordAsked = [&] { return password.Asked; };
        run.PasswordText = [&] { return password.Text; };
        run.ClearProgress = ClearProgress;
        run.Interrupted = &Interrupted;
        run.FlushEachLine = StdoutIsTerminal;
        // The threads draw no bar: the main thread only runs an entry redone
        // after the password question.
        extraction.ProgressWindow = 0;
        extraction.ProgressCommand = Platform::VirtualKeyCancel;
        end = ExtractOnThreads(jobs, run);
    }
    NamesSeen names;
    QXUnzip::WalkedEntry entry;
    bool pipeClosed = false;
    while (!parallel && !Interrupted && QXUnzip::NextWalkedEntry(walk, entry)) {
        names.Add(entry, walk.Count);
        if (!selection.Selects(entry.ShownName)) continue;
        std::string shown = Escaped(entry.ShownName);
        if (catting && IsFolderName(entry.ShownName)) continue;
        EntryReport screened;
        if (ScreenEntry(entry, rules, screened)) {
            TellEntry(report, shown, screened, totals);
            continue;
        }
        ProgressName = shown;
        EntryJob job{walk.Count, std::move(entry)};
        QXUnzip::EntryOutcome outcome = TryEntry(extraction, job);
        // The first encrypted entry asks for the password, once a run.
        if (outcome.Result.Code == unzip::ResultEncrypted && outcome.Result.Why == unzip::Reason::NoPassword &&
            !password.Asked && !Interrupted) {
            ClearProgress();
            if (password.Ask(shownArchive)) {
                extraction.Password = password.Text.c_str();
                outcome = TryEntry(extraction, job);
            }
        }
        // cat into a pipe whose reader has gone (`| head`): all that is
        // wanted was written.
        if (catting && outcome.Result.Code == unzip::ResultWriteError &&
            (outcome.Result.OsError == Platform::ErrorBrokenPipe || outcome.Result.OsError == Platform::ErrorNoData)) {
            pipeClosed = true;
            break;
        }
        EntryReport settled = SettleEntry(extraction, job, outcome, rules, names);
        ClearProgress();
        TellEntry(report, shown, settled, totals);
        // On a terminal each line shows as its entry ends; into a file or a
        // pipe the lines go out in blocks, not in one write per entry.
        if (StdoutIsTerminal && !catting) std::fflush(stdout);
    }
    if (standardOutput != nullptr) (void)Platform::CloseFile(standardOutput);
    if (pipeClosed) {
        QXUnzip::CloseArchiveWalk(walk);
        return 0;
    }
    std::fflush(report);
    if (Interrupted) std::fprintf(stderr, "qxunzip: interrupted\n");
    // A full disk stopped the threads: the entries after were not tried.
    bool stopped = end == ParallelEnd::DiskFull && !Interrupted;
    if (stopped) std::fprintf(stderr, "qxunzip: stopped: no space left on the device\n");
    bool damaged = !Interrupted && !stopped && ReportDamage(shownArchive, walk);
    QXUnzip::CloseArchiveWalk(walk);
    bool unmatched = !Interrupted && !stopped && selection.ReportUnmatched();
    std::fprintf(report, "%u ok, %u failed, %u skipped", totals.Ok, totals.Failed, totals.Skipped);
    if (totals.Kept > 0) std::fprintf(report, ", %u kept", totals.Kept);
    std::fprintf(report, "%s\n", Interrupted ? ", interrupted" : "");
    // What was asked for: a file kept with -k and a link not made are no failures.
    bool allFine = totals.Failed == 0 && totals.Skipped == totals.Links;
    if (Interrupted) return Interrupted;
    return allFine && !stopped && !damaged && !unmatched ? 0 : 1;
}

int Dispatch(const Options& options) {
    std::string archive = Platform::FromHostPath(options.Archive);
    std::string shownArchive = Escaped(options.Archive);
    try {
        if (options.What == Command::List) return List(options, archive, shownArchive);
        return Extract(options, archive, shownArchive);
    } catch (const Platform::RuntimeError& error) {
        ClearProgress();
        std::fprintf(stderr, "qxunzip: %s: %s\n", shownArchive.c_str(), Platform::AnsiToUtf8(error.Message).c_str());
        return 2;
    }
}

}  // namespace

int Main(int argc, char** argv) {
    // Names of any alphabet, paths of any length: the tool asks for what
    // Windows gives a program through its manifest.
    (void)Platform::UseAnsiCodePage(Platform::CodePage::Utf8);
    (void)Platform::UseLongPaths(true);
    // Restored dates keep the clock time they had, summer or winter.
    Platform::UseLocalTimeRule(Platform::LocalTimeRule::OffsetAtDate);
    std::vector<std::string> arguments = Platform::Utf8Arguments(argc, argv);
    Options options = ParseOptions(arguments);
    if (options.Help) {
        std::fputs(HelpText, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    if (options.Version) {
        std::fputs(VersionText, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    if (!options.Error.empty()) {
        std::fprintf(stderr, "qxunzip: %s\n(qxunzip --help tells how to use it)\n", options.Error.c_str());
        return 2;
    }
    // The password: -P, else the first line of --password-file, else the
    // environment.
    if (options.Password.empty() && !options.PasswordFile.empty()) {
        std::ifstream file(Platform::PathFromUtf8(options.PasswordFile), std::ios::binary);
        if (!file || !std::getline(file, options.Password)) {
            std::fprintf(stderr, "qxunzip: %s: cannot read the password file\n", Escaped(options.PasswordFile).c_str());
            return 2;
        }
        if (!options.Password.empty() && options.Password.back() == '\r') options.Password.pop_back();
    } else if (const char* fromEnvironment = std::getenv("QXUNZIP_PASSWORD");
               options.Password.empty() && fromEnvironment != nullptr) {
        options.Password = fromEnvironment;
    }
    ShowProgress = !options.Quiet && isatty(STDERR_FILENO);
    StdoutIsTerminal = isatty(STDOUT_FILENO);
    Platform::SetProgressReceiver(OnProgress);
    Platform::SetInterruptHandler(OnInterrupt);
    int status = Dispatch(options);
    // A report that could not be written (standard output closed or full)
    // leaves the user without the results.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qxunzip: cannot write the report to standard output\n");
        return 2;
    }
    return status;
}

}  // namespace QXUnzipTool

int main(int argc, char** argv) { return QXUnzipTool::Main(argc, argv); }
