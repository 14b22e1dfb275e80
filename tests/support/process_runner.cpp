// process_runner.cpp - a program run as a process: fork, standard input
// from a file (or a descriptor), standard output and error into files, a
// wait with a deadline.
#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace TestSupport {

namespace {
std::string Slurp(const std::string& path) {
    // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

// The parent only prepares the folder and the input file, then forks; limits, environment, folder
// and descriptors are set in the child, so the test process keeps its own. Each start needs a
// WaitProcess, which reaps the child and removes the folder. A failed fork shows as a negative
// Pid.
RunningProcess StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
    RunningProcess process;
    process.Folder = MakeScratchFolder("run");
    process.TimeoutSeconds = options.TimeoutSeconds;
    std::string in = process.Folder + "/in", err = process.Folder + "/err";
    process.OutPath = options.OutputFile.empty() ? process.Folder + "/out" : options.OutputFile;
    const std::string& out = process.OutPath;
    WriteHostFile(in, Bytes(options.Input));
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (options.FileSizeLimit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.FileSizeLimit), static_cast<rlim_t>(options.FileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across exec, so the program sees its write fail
            // instead of being killed. The limit covers its output and error files too.
            signal(SIGXFSZ, SIG_IGN);
        }
        if (options.DataLimit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.DataLimit), static_cast<rlim_t>(options.DataLimit)};
            setrlimit(RLIMIT_DATA, &limit);
        }
        for (const auto& [name, value] : options.Environment) setenv(name.c_str(), value.c_str(), 1);
        // From here relative paths, the program's and OutputFile's included, resolve in the new
        // folder, while WaitProcess opens OutPath from the parent's. Status 126 marks a failed
        // setup, 127 a failed exec.
        if (!options.WorkingFolder.empty() && chdir(options.WorkingFolder.c_str()) != 0) _exit(126);
        int input = options.InputDescriptor >= 0 ? options.InputDescriptor : open(in.c_str(), O_RDONLY);
        int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || error < 0) _exit(126);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(error, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which must not run twice.
        _exit(127);
    }
    process.Pid = child;
    return process;
}

ProcessResult WaitProcess(RunningProcess& process) {
    ProcessResult result;
    // No child to wait for: the fork failed, or an earlier wait already set Pid to -1. Status
    // stays -1.
    if (process.Pid < 0) {
        RemoveHostTree(process.Folder);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(process.TimeoutSeconds);
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, its pid once it has ended and -1
    // on an error, which also leaves the loop.
    while ((ended = waitpid(process.Pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(process.Pid, SIGKILL);
            // Reaps the killed child. ended is still 0, so the status below is -1 even if the
            // program exited just before the kill.
            waitpid(process.Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.Status = ended == process.Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files are read before the folder goes; an OutputFile outside it stays.
    result.Out = Slurp(process.OutPath);
    result.Err = Slurp(process.Folder + "/err");
    RemoveHostTree(process.Folder);
    process.Pid = -1;
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    RunningProcess process = StartProcess(program, arguments, options);
    return WaitProcess(process);
}

TypingTerminal::TypingTerminal(const std::string& line) {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0) return;
    int slave = grantpt(Master) == 0 && unlockpt(Master) == 0 ? open(ptsname(Master), O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        close(Master);
        Master = -1;
        return;
    }
    Slave = slave;
    // line is captured by value because the thread outlives the constructor's argument. Slave is
    // set before the thread starts, since the thread reads it.
    User = std::thread([this, line] {
        // Waits at most about 10 seconds (1000 times 10 ms) for echo to go off, then types anyway.
        // The line is sent as given, so the caller supplies any newline.
        for (int i = 0; i < 1000; i++) {
            struct termios t {};
            if (tcgetattr(Slave, &t) == 0 && (t.c_lflag & ECHO) == 0) break;
            usleep(10 * 1000);
        }
        ssize_t typed = write(Master, line.data(), line.size());
        (void)typed;
    });
}

TypingTerminal::~TypingTerminal() {
    // The thread uses both descriptors, so it is joined before they close. After a failed
    // constructor there is no thread to join.
    if (User.joinable()) User.join();
    if (Slave >= 0) close(Slave);
    if (Master >= 0) close(Master);
}

}  // namespace TestSupport
