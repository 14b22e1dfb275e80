// qxunzip_workers.h - test and extract with N worker processes (-j N).
// The program walks the directory as with one process and decides there
// everything that depends on the order of the entries; workers, the same
// program started with the hidden argument --worker, take entries over a
// pipe and answer their reports; the reports are written in directory
// order, word for word what one process would write.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/archive_walk.h"
#include "archive/qx_unzip.h"
#include "tools/qxunzip_entry.h"

namespace QXUnzipTool {

// The hidden argument that makes the program a worker.
constexpr char WorkerArgument[] = "--worker";

// What a run with workers shares with the one-process run.
struct ParallelRun {
    QXUnzip::ArchiveWalk* Walk = nullptr;              // opened, no entry taken yet
    std::function<bool(const std::string&)> Selects;   // by shown name; marks the patterns that matched
    QXUnzip::Extraction* Extraction = nullptr;         // this process's own, for an entry redone here
    RunRules Rules;
    std::string DestFolder;                            // extract: with its backslash (made); test: empty
    std::FILE* Report = nullptr;
    Totals* Counts = nullptr;
    // Asks for the password when none was asked yet (true: one was given,
    // and Extraction->Password points to it); PasswordText() is the one in use.
    std::function<bool()> AskPassword;
    std::function<bool()> PasswordAsked;
    std::function<std::string()> PasswordText;
    std::function<void()> ClearProgress;
    volatile std::sig_atomic_t* Interrupted = nullptr;
    bool FlushEachLine = false;
};

enum class ParallelEnd {
    NoWorkers,    // none could be started (workers are not available here): nothing was done
    Walked,       // every entry was taken
    Interrupted,  // stopped by an interrupt
    DiskFull,     // stopped after an entry found no space left
};

// Runs the selected entries of the walk in up to workerCount workers.
ParallelEnd ExtractWithWorkers(unsigned workerCount, ParallelRun& run);

// The worker's side: takes entries from standard input until it closes
// (or an interrupt), answering each on standard output. Its exit status.
int WorkerMain();

}  // namespace QXUnzipTool
