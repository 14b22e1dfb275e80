// posix_terminal_test.cpp - the password read on Linux, driven through a
// pseudo-terminal that stands in for the user's: what is typed comes back
// without its line end and is never echoed, the terminal's mode is restored,
// and with no terminal, an empty answer or a Ctrl-C there is no password.
// The user acts once the prompt has come (read from standard error, made a
// pipe): the reader writes it after turning echo off, just before it waits.
// Not built for Windows (its console is tested where wine has one).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/terminal.h"

using namespace Platform;

namespace {

constexpr char Prompt[] = "Password: ";

// A pseudo-terminal whose other end is standard input while it lives, and
// standard error a pipe that the test reads the prompts from.
struct PseudoTerminal {
    int Master = -1;
    int Slave = -1;
    int SavedInput = -1;
    int Prompts = -1;  // the pipe's reading end
    int SavedError = -1;
    bool Open() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
        Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
        if (Slave < 0) return false;
        SavedInput = dup(STDIN_FILENO);
        if (dup2(Slave, STDIN_FILENO) != STDIN_FILENO) return false;
        int ends[2];
        if (pipe(ends) != 0) return false;
        Prompts = ends[0];
        std::fflush(stderr);
        SavedError = dup(STDERR_FILENO);
        bool redirected = dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
        close(ends[1]);
        return redirected;
    }
    ~PseudoTerminal() {
        if (SavedInput >= 0) {
            dup2(SavedInput, STDIN_FILENO);
            close(SavedInput);
        }
        if (SavedError >= 0) {
            dup2(SavedError, STDERR_FILENO);
            close(SavedError);
        }
        if (Prompts >= 0) close(Prompts);
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
    }
    void Type(const std::string& keys) const {
        ASSERT_EQ(write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Blocks until the reader has written its prompt: echo is then off and
    // it is about to wait for keys. False when none came in 10 s (a bound
    // that turns a hang into a failure).
    bool AwaitPrompt() const {
        std::string seen;
        while (seen.find(Prompt) == std::string::npos) {
            struct pollfd p = {Prompts, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return false;
            char buffer[256];
            ssize_t n = read(Prompts, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Types keys at the prompt, as a user would (what is typed before it is
    // echoed by the terminal itself).
    std::thread TypeAtThePrompt(const std::string& keys) const {
        return std::thread([this, keys] {
            EXPECT_TRUE(AwaitPrompt());
            Type(keys);
        });
    }
    // What the terminal showed (its echo), without waiting.
    std::string Shown() const {
        std::string shown;
        char buffer[256];
        struct pollfd p = {Master, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(Master, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<size_t>(n));
        }
        return shown;
    }
    tcflag_t LocalModes() const {
        struct termios t {};
        tcgetattr(Slave, &t);
        return t.c_lflag;
    }
};

// Marks the abort key if the test still runs after a few seconds, so that a
// read that waits for nothing fails the test instead of hanging it.
struct Watchdog {
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    std::thread Thread{[this] {
        std::unique_lock<std::mutex> held(Lock);
        if (!Finished.wait_for(held, std::chrono::seconds(5), [this] { return Done; })) SetAbortKeyDown(true);
    }};
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> held(Lock);
            Done = true;
        }
        Finished.notify_one();
        Thread.join();
        SetAbortKeyDown(false);
    }
};

}  // namespace

TEST(PosixTerminal, ReadsALineWithoutEchoAndRestoresTheTerminal) {
    Watchdog watchdog;
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open());
    tcflag_t before = terminal.LocalModes();
    ASSERT_NE(before & ECHO, 0u);
    std::thread user = terminal.TypeAtThePrompt("s3cret pass\n");
    char password[64];
    ASSERT_TRUE(ReadPassword(Prompt, password, sizeof password));
    user.join();
    EXPECT_STREQ(password, "s3cret pass");
    EXPECT_EQ(terminal.Shown().find("s3cret"), std::string::npos);
    EXPECT_EQ(terminal.LocalModes(), before);

    // A line longer than the buffer is cut; the rest of it is not left for
    // the next read.
    terminal.Type(std::string(100, 'x') + "\nnext\n");
    ASSERT_TRUE(ReadPassword(Prompt, password, 8));
    EXPECT_STREQ(password, "xxxxxxx");
    ASSERT_TRUE(ReadPassword(Prompt, password, sizeof password));
    EXPECT_STREQ(password, "next");
}

TEST(PosixTerminal, EmptyAnswerOrNoTerminalMeansNoPassword) {
    Watchdog watchdog;
    char password[64] = "left over";
    {
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.Open());
        terminal.Type("\n");
        EXPECT_FALSE(ReadPassword(Prompt, password, sizeof password));
        EXPECT_STREQ(password, "");
    }
    int saved = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    dup2(null, STDIN_FILENO);
    std::strcpy(password, "left over");
    EXPECT_FALSE(ReadPassword(Prompt, password, sizeof password));
    EXPECT_STREQ(password, "");
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(null);
}

// A tool's interrupt handler marks the abort key: the wait ends, echo back on.
TEST(PosixTerminal, AbortKeyEndsTheWait) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Open());
    tcflag_t before = terminal.LocalModes();
    std::thread interrupt([&terminal] {
        EXPECT_TRUE(terminal.AwaitPrompt());
        SetAbortKeyDown(true);
    });
    char password[64];
    EXPECT_FALSE(ReadPassword(Prompt, password, sizeof password));
    interrupt.join();
    SetAbortKeyDown(false);
    EXPECT_EQ(terminal.LocalModes(), before);
}
