// qxunzip_entry.h - one entry of a test or an extraction, from the engine's
// outcome to the line that reports it. The program doing the work itself
// (-j 1) and its workers (qxunzip_workers.h) go through these same steps,
// so that every number of workers says the same thing of every entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_walk.h"
#include "archive/qx_unzip.h"
#include "engine/unzip.h"

namespace QXUnzipTool {

// How an entry counts in the run's totals.
enum class Tally : uint8_t { Ok, Failed, Skipped, Kept };

struct Totals {
    unsigned Ok = 0, Failed = 0, Skipped = 0, Kept = 0;
};

// What the reporting needs of an entry the engine is to take.
struct EntryJob {
    uint64_t Index = 0;      // its place in the directory, from 1
    std::string Name;        // backslashes, in the process's code page
    std::string ShownName;   // "/" separators, UTF-8
    QXUnzip::EntrySource Source;
    uint16_t Method = 0;
};

// What became of an entry, as reported.
struct EntryReport {
    Tally Counted = Tally::Ok;
    bool Said = true;         // false: counted without a line (cat, a folder tested)
    std::string Text;         // what follows "NAME: "
    bool NoPassword = false;  // encrypted, and no password was given
    bool DiskFull = false;    // its output found no space left
};

// The rules of the run, the same for every entry.
struct RunRules {
    std::string Archive;  // Windows path
    bool Testing = false;
    bool Catting = false;
    bool KeepExisting = false;
};

// One call of the engine (or the folder step) and its detail.
struct Attempt {
    QXUnzip::EntryOutcome Outcome;
    unzip::ExtractDetail Detail;
};

bool IsFolderName(const std::string& name);

// The entry as the engine takes it: sizes and CRC-32 from the directory,
// the permissions of a file made on Unix (never set-user-ID, set-group-ID
// or sticky) or the read-only bit of one made on MS-DOS.
EntryJob JobOf(const QXUnzip::WalkedEntry& entry, uint64_t index);

// The entries reported without the engine: damaged ones and symbolic links
// (never made, nor written as a file holding the target). True with report
// set for those.
bool ScreenEntry(const QXUnzip::WalkedEntry& entry, const RunRules& rules, EntryReport& report);

// Hands the entry to the engine once.
Attempt TryEntry(QXUnzip::Extraction& extraction, const EntryJob& job);
// The report of an attempt. Something at the target (the same name written
// again, another entry of this archive in another letter case, or a file
// that was there before) is settled here: a case twin is refused, -k keeps
// the file, else the entry replaces it.
EntryReport SettleEntry(QXUnzip::Extraction& extraction, const EntryJob& job, Attempt attempt, const RunRules& rules);

// Writes "NAME: TEXT" for a report that says something, and counts it.
void TellEntry(std::FILE* report, const std::string& shown, const EntryReport& entry, Totals& totals);

}  // namespace QXUnzipTool
