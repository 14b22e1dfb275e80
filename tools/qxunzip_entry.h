// qxunzip_entry.h - one entry of a test or an extraction, from the engine's
// outcome to the line that reports it. The run on one thread (-j 1) and
// its threads (qxunzip_threads.h) go through these same steps, so that
// every number of threads says the same thing of every entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/qx_unzip.h"
#include "engine/unzip.h"

namespace QXUnzipTool {

// How an entry counts in the run's totals.
// LinkSkipped: a symbolic-link entry, not made by design; counted among the
// skipped ones but, like a file kept with -k, no failure of the run.
enum class Tally : uint8_t { Ok, Failed, Skipped, Kept, LinkSkipped };

struct Totals {
    unsigned Ok = 0, Failed = 0, Skipped = 0, Kept = 0;
    unsigned Links = 0;  // of Skipped, the symbolic-link entries
};

// An entry the engine is to take: the record the walk handed out (moved
// here, not copied) and its place in the directory, from 1.
struct EntryJob {
    uint64_t Index = 0;
    QXUnzip::WalkedEntry Entry;
};

// What became of an entry, as reported.
struct EntryReport {
    Tally Counted = Tally::Ok;
    bool Said = true;         // false: counted without a line (cat, a folder tested)
    std::string Text;         // what follows "NAME: "
    bool NoPassword = false;  // encrypted, and no password was given
    bool DiskFull = false;    // its output found no space left
    bool Aborted = false;     // stopped by an interrupt before it ended
};

// The rules of the run, the same for every entry.
struct RunRules {
    std::string Archive;  // Windows path
    uint32_t NameCodePage = 437;  // of names without the UTF-8 flag
    bool Testing = false;
    bool Catting = false;
    bool KeepExisting = false;
};

// The names of the entries walked so far, folded to capitals, each with
// the index of the first entry that had it: which earlier entry an entry's
// name differs from only in letter case. Kept as hashes, so that memory
// stays small; the spelling is read again from the directory when a twin
// is found.
struct NamesSeen {
    std::unordered_map<uint64_t, uint64_t> FirstIndex;
    void Add(const QXUnzip::WalkedEntry& entry, uint64_t index);
    // Noted while threads may read the table, added by Publish once none
    // does.
    std::vector<std::pair<uint64_t, uint64_t>> Pending;
    void Note(const QXUnzip::WalkedEntry& entry, uint64_t index);
    void Publish();
    // True when an entry before index may have a name that is this one
    // but for letter case.
    bool MayHaveTwin(const std::string& shownName, uint64_t index) const;
};

bool IsFolderName(const std::string& name);

// The entries reported without the engine: damaged ones and symbolic links
// (never made, nor written as a file holding the target). True with report
// set for those.
bool ScreenEntry(const QXUnzip::WalkedEntry& entry, const RunRules& rules, EntryReport& report);

// Hands the entry to the engine once.
QXUnzip::EntryOutcome TryEntry(QXUnzip::Extraction& extraction, const EntryJob& job);
// The report of an attempt. Something at the target (the same name written
// again, another entry of this archive in another letter case, or a file
// that was there before) is settled here: a case twin is refused, -k keeps
// the file, else the entry replaces it.
EntryReport SettleEntry(QXUnzip::Extraction& extraction, const EntryJob& job, QXUnzip::EntryOutcome outcome,
                        const RunRules& rules, const NamesSeen& names);

// Writes "NAME: TEXT" for a report that says something, and counts it.
void TellEntry(std::FILE* report, const std::string& shown, const EntryReport& entry, Totals& totals);

}  // namespace QXUnzipTool
