// shell.cpp - the message box and ShellExecuteA on Linux. There are no
// windows: a question is asked on the terminal (standard input and output)
// and any other box is written to standard error, both converted from
// Windows-1252 to UTF-8. Standard input may be anything, an endless stream
// included: a line longer than 4 KiB is no answer (it is skipped without
// being kept), and a question that 1 MiB of input has not answered is
// answered No, as at the end of input. Starting a file picks what the host can run it
// with: wine for a Windows program ("MZ"), the interpreter named by a
// script's "#!" line, a native program ("\x7F" "ELF") directly, and
// xdg-open for a document. The started program runs detached in its own
// session, with the given folder as its working folder; its arguments are
// passed as a vector, never through a shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/posix/paths.h"
#include "platform/shell.h"

namespace Platform {

namespace {

// ShellExecuteA's error values.
constexpr uint32_t ShellFileNotFound = 2;
constexpr uint32_t ShellPathNotFound = 3;
constexpr uint32_t ShellAccessDenied = 5;
constexpr uint32_t ShellNoAssociation = 31;
constexpr uint32_t ShellStarted = 42;

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

constexpr size_t AnswerLineMost = 4096;
constexpr size_t AnswerInputMost = 1u << 20;

// Standard input read ahead in blocks; what follows the line taken stays
// here for the next question.
struct InputBuffer {
    char Bytes[4096];
    size_t At = 0;
    size_t End = 0;
};
InputBuffer Input;

// One line of standard input, its newline dropped, counting the bytes read
// against budget. Answers false at the end of input, or once budget is
// spent. A line longer than AnswerLineMost comes back as too long, empty.
bool ReadAnswer(std::string& line, bool& tooLong, size_t& budget) {
    line.clear();
    tooLong = false;
    for (;;) {
        if (Input.At == Input.End) {
            if (budget == 0) return false;
            ssize_t n = read(STDIN_FILENO, Input.Bytes, std::min(sizeof Input.Bytes, budget));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return !line.empty() || tooLong;
            Input.At = 0;
            Input.End = static_cast<size_t>(n);
            budget -= static_cast<size_t>(n);
        }
        char c = Input.Bytes[Input.At++];
        if (c == '\n') return true;
        if (tooLong) continue;
        if (line.size() == AnswerLineMost) {
            tooLong = true;
            line.clear();
            continue;
        }
        line += c;
    }
}

int AskYesNo(const char* text, const char* caption) {
    size_t budget = AnswerInputMost;
    for (;;) {
        std::string prompt = AnsiToUtf8(caption ? caption : "") + "\n" + AnsiToUtf8(text ? text : "") +
                             " [o/n] ";
        std::fputs(prompt.c_str(), stdout);
        std::fflush(stdout);
        std::string line;
        bool tooLong = false;
        if (!ReadAnswer(line, tooLong, budget)) {
            std::fputs("\n", stdout);
            return IdNo;
        }
        if (tooLong) continue;
        std::string answer = Lowered(Trimmed(line));
        if (answer == "o" || answer == "oui" || answer == "y" || answer == "yes") return IdYes;
        if (answer == "n" || answer == "non" || answer == "no") return IdNo;
    }
}

// The full host path of a program found on PATH; empty when absent.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

// The command that runs hostFile: empty when the host has nothing for it.
std::vector<std::string> CommandFor(const std::string& hostFile) {
    char head[256] = {};
    ssize_t got = 0;
    int fd = open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, head, sizeof head - 1);
        close(fd);
    }
    if (got < 0) got = 0;
    std::string start(head, static_cast<size_t>(got));
    if (start.compare(0, 2, "MZ") == 0) {
        std::string wine = FindOnPath("wine");
        if (wine.empty()) return {};
        return {wine, hostFile};
    }
    if (start.compare(0, 2, "#!") == 0) {
        // The interpreter line: "#!/bin/sh" or "#!/usr/bin/env python3".
        std::vector<std::string> command = SplitWords(start.substr(2, start.find('\n') - 2));
        if (command.empty() || command.size() > 2 || access(command[0].c_str(), X_OK) != 0) return {};
        command.push_back(hostFile);
        return command;
    }
    if (start.compare(0, 4, "\x7F" "ELF") == 0) return {hostFile};
    std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return {};
    return {opener, hostFile};
}

// Starts command in its own session, detached: the intermediate child exits
// at once, so the program is never our child. A pipe closed on exec tells
// whether the program could be started.
bool StartDetached(const std::vector<std::string>& command, const std::string& hostFolder) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (middle == 0) {
        close(report[0]);
        if (fork() != 0) _exit(0);
        setsid();
        int error = 0;
        if (chdir(hostFolder.c_str()) != 0) {
            error = errno;
        } else {
            int input = open("/dev/null", O_RDONLY);
            if (input >= 0) dup2(input, STDIN_FILENO);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            error = errno;
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == 0;
}

}  // namespace

int ShowMessageBox(const char* text, const char* caption, uint32_t flags) {
    if ((flags & 0x0F) == MbYesNo) return AskYesNo(text, caption);
    std::string report = AnsiToUtf8(caption ? caption : "") + "\n" + AnsiToUtf8(text ? text : "") + "\n";
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    return IdOk;
}

uint32_t ExecuteFile(const char* verb, const char* file, const char* parameters, const char* directory, int) {
    if (verb && *verb && Lowered(verb) != "open") return ShellNoAssociation;
    if (!file || !*file) return ShellFileNotFound;
    std::string windowsFile = file;
    bool bareName = windowsFile.find_first_of("\\/:") == std::string::npos;
    std::string folder = directory ? directory : "";
    if (bareName && !folder.empty()) {
        windowsFile = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + windowsFile;
    }
    Posix::WinPath winPath;
    Posix::HostPath hostPath;
    // A name that matches several host files (ErrorCaseDifferingNames)
    // starts none of them.
    if (Posix::ResolvePath(windowsFile.c_str(), false, winPath, hostPath) != 0) return ShellFileNotFound;
    if (!hostPath.AllExist()) return hostPath.ParentExists() ? ShellFileNotFound : ShellPathNotFound;
    struct stat st;
    if (stat(hostPath.Host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ShellAccessDenied;

    std::string hostFolder;
    if (!folder.empty()) {
        hostFolder = ToHostPath(folder);
        if (hostFolder.empty()) return ShellPathNotFound;
    } else {
        hostFolder = hostPath.Host.substr(0, hostPath.Host.find_last_of('/') + 1);
    }

    std::vector<std::string> command = CommandFor(hostPath.Host);
    if (command.empty()) return ShellNoAssociation;
    for (const std::string& word : SplitWords(parameters ? parameters : "")) command.push_back(AnsiToUtf8(word));
    return StartDetached(command, hostFolder) ? ShellStarted : ShellAccessDenied;
}

}  // namespace Platform
