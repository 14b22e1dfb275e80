// posix_terminal_test.cpp - the password read on Linux, driven through a
// pseudo-terminal that stands in for the user's: what is typed comes back
// without its line end and is never echoed, the terminal's mode is restored,
// and with no terminal, an empty answer or a Ctrl-C there is no password.
// Not built for Windows (its console is tested where wine has one).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/terminal.h"

using namespace Platform;

namespace {

// A pseudo-terminal whose other end is standard input while it lives.
struct PseudoTerminal {
    int Master = -1;
    int Slave = -1;
    int SavedInput = -1;
    bool Open() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
        Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
        if (Slave < 0) return false;
        SavedInput = dup(STDIN_FILENO);
        return dup2(Slave, STDIN_FILENO) == STDIN_FILENO;
    }
    ~PseudoTerminal() {
        if (SavedInput >= 0) {
            dup2(SavedInput, STDIN_FILENO);
            close(SavedInput);
        }
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
    }
    void Type(const std::string& keys) const {
        ASSERT_EQ(write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Types keys once the reader has turned echo off, as a user would at
    // the prompt (what is typed before is echoed by the terminal itself).
    std::thread TypeAtThePrompt(const std::string& keys) const {
        return std::thread([this, keys] {
            for (int i = 0; i < 200 && (LocalModes() & ECHO) != 0; i++) usleep(10 * 1000);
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
    std::atomic<bool> Done{false};
    std::thread Thread{[this] {
        for (int i = 0; i < 100 && !Done; i++) usleep(50 * 1000);
        if (!Done) SetAbortKeyDown(true);
    }};
    ~Watchdog() {
        Done = true;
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
    ASSERT_TRUE(ReadPassword("Password: ", password, sizeof password));
    user.join();
    EXPECT_STREQ(password, "s3cret pass");
    EXPECT_EQ(terminal.Shown().find("s3cret"), std::string::npos);
    EXPECT_EQ(terminal.LocalModes(), before);

    // A line longer than the buffer is cut; the rest of it is not left for
    // the next read.
    terminal.Type(std::string(100, 'x') + "\nnext\n");
    ASSERT_TRUE(ReadPassword("Password: ", password, 8));
    EXPECT_STREQ(password, "xxxxxxx");
    ASSERT_TRUE(ReadPassword("Password: ", password, sizeof password));
    EXPECT_STREQ(password, "next");
}

TEST(PosixTerminal, EmptyAnswerOrNoTerminalMeansNoPassword) {
    Watchdog watchdog;
    char password[64] = "left over";
    {
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.Open());
        terminal.Type("\n");
        EXPECT_FALSE(ReadPassword("Password: ", password, sizeof password));
        EXPECT_STREQ(password, "");
    }
    int saved = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    dup2(null, STDIN_FILENO);
    std::strcpy(password, "left over");
    EXPECT_FALSE(ReadPassword("Password: ", password, sizeof password));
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
    std::thread interrupt([] {
        usleep(300 * 1000);
        SetAbortKeyDown(true);
    });
    char password[64];
    EXPECT_FALSE(ReadPassword("Password: ", password, sizeof password));
    interrupt.join();
    SetAbortKeyDown(false);
    EXPECT_EQ(terminal.LocalModes(), before);
}
