// qxunzip_entry.cpp - one entry of a test or an extraction, from the
// engine's outcome to its report; the words come from qxunzip_text.h.
#include "tools/qxunzip_entry.h"

#include <functional>

#include "archive/zip_read.h"
#include "engine/zip_format.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/letter_case.h"
#include "tools/qxunzip_text.h"

namespace QXUnzipTool {

namespace {

// The name a file at path has on disk (its last component), or empty.
std::string NameOnDisk(const std::string& path) {
    Platform::Search* search = nullptr;
    Platform::FindData found{};
    // A lookup that fails gives an empty name, which equals no entry's last component, so
    // SettleEntry then still looks for a twin.
    if (Platform::FindFirst(path.c_str(), search, found) != 0) return {};
    Platform::FindEnd(search);
    return found.Name;
}

// Names that differ only in letter case share a hash, but so may unrelated names: a match is a
// hint that EarlierCaseTwin confirms on the names themselves.
uint64_t FoldedHash(const std::string& shownName) { return std::hash<std::string>{}(Platform::UpperUtf8(shownName)); }

// The earlier entry of the archive whose name equals name but for letter
// case (its name, shown), or empty. Only when NamesSeen says there may be
// one is the directory read again up to the entry, for its spelling.
std::string EarlierCaseTwin(const RunRules& rules, uint64_t index, const std::string& name, const NamesSeen& names) {
    if (!names.MayHaveTwin(name, index)) return {};
    QXUnzip::ArchiveWalk walk;
    std::string twin;
    std::string folded = Platform::UpperUtf8(name);
    if (QXUnzip::OpenArchiveWalk(rules.Archive, QXUnzip::WalkRules::Tool, walk, rules.NameCodePage) ==
        ZipRead::DirEntryReady) {
        QXUnzip::WalkedEntry earlier;
        // index counts from 1, so the loop ends before the entry itself: for index 5, i runs from
        // 0 to 3 and reads entries 1 to 4; for index 1 it reads none.
        for (uint64_t i = 0; i + 1 < index && QXUnzip::NextWalkedEntry(walk, earlier); i++) {
            // The same spelling is no twin but a repeated name, which SettleEntry keeps or
            // replaces like any existing file.
            if (earlier.ShownName != name && Platform::UpperUtf8(earlier.ShownName) == folded) {
                twin = earlier.ShownName;
                break;
            }
        }
    }
    QXUnzip::CloseArchiveWalk(walk);
    return twin;
}

// The flags not set here keep their defaults: the line is printed, and NoPassword, DiskFull and
// Aborted are false.
EntryReport Said(Tally tally, std::string text) {
    EntryReport report;
    report.Counted = tally;
    report.Text = std::move(text);
    return report;
}

}  // namespace

// The empty test must come first, as back() on an empty string is undefined.
bool IsFolderName(const std::string& name) { return name.empty() || name.back() == '/'; }

void NamesSeen::Add(const QXUnzip::WalkedEntry& entry, uint64_t index) {
    // emplace leaves a key that is already there alone, so the first index stays: "a.txt" at 2,
    // then "A.TXT" at 5, keeps 2.
    FirstIndex.emplace(FoldedHash(entry.ShownName), index);
}

void NamesSeen::Note(const QXUnzip::WalkedEntry& entry, uint64_t index) {
    Pending.emplace_back(FoldedHash(entry.ShownName), index);
}

void NamesSeen::Publish() {
    // Entries go in by the order they were noted, and the earliest one noted wins for an equal
    // hash.
    for (const auto& [hash, index] : Pending) FirstIndex.emplace(hash, index);
    Pending.clear();
}

bool NamesSeen::MayHaveTwin(const std::string& shownName, uint64_t index) const {
    auto found = FirstIndex.find(FoldedHash(shownName));
    // Strictly less, because the run on one thread adds an entry before settling it: its own index
    // must not count as a twin.
    return found != FirstIndex.end() && found->second < index;
}

bool ScreenEntry(const QXUnzip::WalkedEntry& entry, const RunRules& rules, EntryReport& report) {
    if (entry.Fault != ZipRead::EntryFault::None) {
        report = Said(Tally::Failed, FaultReason(entry.Fault));
        return true;
    }
    // report is left untouched for an entry that goes on to the engine.
    if (!ZipRead::IsUnixSymbolicLink(entry.Fields)) return false;
    std::string target;
    // A target that cannot be read only shortens the message; the entry counts as LinkSkipped
    // either way.
    if (ZipRead::ReadStoredData(rules.Archive.c_str(), entry.HeaderOffset, 4096, target))
        report = Said(Tally::LinkSkipped, "symbolic link to " + Escaped(target) + ", not extracted");
    else
        report = Said(Tally::LinkSkipped, "symbolic link, not extracted");
    return true;
}

QXUnzip::EntryOutcome TryEntry(QXUnzip::Extraction& extraction, const EntryJob& job) {
    return QXUnzip::ExtractEntryInto(extraction, job.Entry);
}

EntryReport SettleEntry(QXUnzip::Extraction& extraction, const EntryJob& job, QXUnzip::EntryOutcome outcome,
                        const RunRules& rules, const NamesSeen& names) {
    const QXUnzip::WalkedEntry& entry = job.Entry;
    if (outcome.Result.Code == unzip::ResultWriteError && outcome.Result.Why == unzip::Reason::TargetExists) {
        std::string target = QXUnzip::CheckTargetPath(extraction.DestFolder, entry.Name).Path;
        // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // is taken; "docs\a.txt" gives "a.txt".
        std::string last = entry.Name.substr(entry.Name.find_last_of('\\') + 1);
        std::string twin;
        if (NameOnDisk(target) != last) twin = EarlierCaseTwin(rules, job.Index, entry.ShownName, names);
        // Tested before KeepExisting, so a case twin is a failure even with -k.
        if (!twin.empty()) return Said(Tally::Failed, "differs only in letter case from " + Escaped(twin));
        if (rules.KeepExisting) return Said(Tally::Kept, "kept (a file of that name exists)");
        // Replacing is allowed for this one attempt; the flag goes back on because the same
        // extraction serves later entries. The new outcome takes the place of the first, so what
        // follows reports the second attempt.
        extraction.NoReplace = false;
        outcome = QXUnzip::ExtractEntryInto(extraction, entry);
        extraction.NoReplace = true;
    }
    switch (outcome.Refusal) {
    case QXUnzip::EntryRefusal::UnsafeName:
        return Said(Tally::Skipped, "skipped (its path would leave the destination folder)");
    case QXUnzip::EntryRefusal::NameNotAllowed:
        return Said(Tally::Failed, "name not allowed: '" + Escaped(Platform::AnsiToUtf8(outcome.Where)) + "'");
    case QXUnzip::EntryRefusal::ThroughLink: {
        std::string where = Platform::AnsiToUtf8(outcome.Where);
        // Done after the conversion to UTF-8, where a backslash byte is never part of a longer
        // character.
        for (char& c : where)
            if (c == '\\') c = '/';
        return Said(Tally::Skipped, "skipped (path goes through a link: " + Escaped(where) + ")");
    }
    case QXUnzip::EntryRefusal::FolderNotMade:
        return Said(Tally::Failed, "cannot make the folder: " + SystemReason(outcome.Result.OsError));
    case QXUnzip::EntryRefusal::None: break;
    }
    bool folder = IsFolderName(entry.ShownName);
    const unzip::EntryResult& result = outcome.Result;
    if (result.Code == unzip::ResultOk) {
        EntryReport report = Said(Tally::Ok, folder ? "folder" : rules.Testing ? "ok" : "extracted");
        // Successes of cat and tested folders are counted without a line; failures are still
        // printed.
        report.Said = !(rules.Catting || (rules.Testing && folder));
        return report;
    }
    EntryReport report = Said(Tally::Failed, ResultReason(result, entry.Fields.Method));
    report.NoPassword = result.Code == unzip::ResultEncrypted && result.Why == unzip::Reason::NoPassword;
    report.DiskFull = result.Code == unzip::ResultWriteError && result.OsError == Platform::ErrorDiskFull;
    report.Aborted = result.Code == unzip::ResultAborted;
    return report;
}

void TellEntry(std::FILE* report, const std::string& shown, const EntryReport& entry, Totals& totals) {
    switch (entry.Counted) {
    case Tally::Ok: totals.Ok++; break;
    case Tally::Failed: totals.Failed++; break;
    case Tally::Skipped: totals.Skipped++; break;
    case Tally::Kept: totals.Kept++; break;
    case Tally::LinkSkipped:
        totals.Skipped++;
        // Counted in both, so that the run can compare them: 3 skipped with 2 links leaves one
        // real skip, and exit status 1.
        totals.Links++;
        break;
    }
    if (entry.Said) std::fprintf(report, "%s: %s\n", shown.c_str(), entry.Text.c_str());
}

}  // namespace QXUnzipTool
