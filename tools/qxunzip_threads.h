// qxunzip_threads.h - test and extract with N threads (-j N). The main
// thread walks the directory as a run on one thread does and decides there
// everything that depends on the order of the entries; the threads, each
// with an extraction and a decoding context of its own over the archive
// opened once for it, take entries and fill in their reports; the reports
// are written in directory order, word for word what one thread would
// write.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/archive_walk.h"
#include "archive/qx_unzip.h"
#include "tools/qxunzip_entry.h"

namespace QXUnzipTool {

// What a run on threads shares with the run on one thread.
struct ParallelRun {
    QXUnzip::ArchiveWalk* Walk = nullptr;              // opened, no entry taken yet
    std::function<bool(const std::string&)> Selects;   // by shown name; marks the patterns that matched
    QXUnzip::Extraction* Extraction = nullptr;         // the main thread's own, for an entry redone there
    RunRules Rules;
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
    Walked,       // every entry was taken
    Interrupted,  // stopped by an interrupt
    DiskFull,     // stopped after an entry found no space left
};

// Runs the selected entries of the walk on threadCount threads.
ParallelEnd ExtractOnThreads(unsigned threadCount, ParallelRun& run);

}  // namespace QXUnzipTool
