// process_runner.h - test-only: runs one of our programs as a process, as a
// user would, and gives back its exit status and what it wrote. No shell
// stands between: arguments go as they are. Every wait is bounded, so that a
// program that waits for input it will never get fails the test instead of
// hanging it. POSIX only (the programs' Windows builds are run by
// scripts/test-windows).
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

struct ProcessResult {
    int Status = -1;  // exit status; -1 when it was ended by a signal (or the time limit)
    std::string Out;
    std::string Err;
};

struct ProcessOptions {
    std::string Input;                                            // standard input, unless InputDescriptor
    int InputDescriptor = -1;                                     // an open descriptor to give as standard input
    std::vector<std::pair<std::string, std::string>> Environment;  // added or replaced
    std::string WorkingFolder;                                    // empty: ours
    // The file that takes standard output, left in place after the run for
    // what a child the program started detached writes later; empty: a
    // file of the runner's own, removed.
    std::string OutputFile;
    int TimeoutSeconds = 300;
    // The size in bytes a file the program writes may reach (a disk that
    // fills up: a longer write fails, the signal it raises is ignored); 0:
    // no limit.
    long FileSizeLimit = 0;
    // The bytes of data (heap and other private writable memory) the
    // program may hold: past it an allocation fails; 0: no limit.
    long DataLimit = 0;
};

// program: a path, or a name without a slash looked up on PATH (a peer such
// as python3); status 127 when it cannot be started.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The same in two halves, for a test that acts on the process while it runs
// (a signal at a moment it chooses): StartProcess starts it, WaitProcess
// waits for its end within the options' time limit and gives the result.
struct RunningProcess {
    pid_t Pid = -1;
    std::string Folder;  // the runner's own files: input, output, errors
    std::string OutPath;
    int TimeoutSeconds = 300;
};
RunningProcess StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options = {});
ProcessResult WaitProcess(RunningProcess& process);

// A pseudo-terminal at which a user types Line once the program on it has
// turned echo off, as at a password prompt. Slave goes to the program as
// its standard input (ProcessOptions::InputDescriptor); Master stays < 0
// when no terminal could be had. The user is awaited and both ends closed
// when it goes.
struct TypingTerminal {
    explicit TypingTerminal(const std::string& line);
    ~TypingTerminal();
    TypingTerminal(const TypingTerminal&) = delete;
    TypingTerminal& operator=(const TypingTerminal&) = delete;
    int Master = -1;
    int Slave = -1;
    std::thread User;
};

}  // namespace TestSupport
