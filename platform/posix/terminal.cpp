// terminal.cpp - a password read from the terminal on Linux: standard input
// must be a terminal; echo is turned off through termios for the one line
// (line editing and signals stay as they are) and the saved mode is put
// back on every path. The wait polls, so that a Ctrl-C caught by the tool's
// interrupt handler (which restarts interrupted reads) ends it too.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/events.h"
#include "platform/terminal.h"

namespace Platform {

namespace {
constexpr int PollMilliseconds = 200;

void WriteError(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
}  // namespace

bool ReadPassword(const char* prompt, char* password, size_t capacity) {
    if (capacity == 0) return false;
    password[0] = '\0';
    struct termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return false;
    WriteError(prompt);

    size_t length = 0;
    bool ended = false;  // a whole line was read
    for (;;) {
        if (KeyIsDown(VirtualKeyCancel)) break;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, PollMilliseconds);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        // The rest of a line too long for the buffer is read and dropped.
        if (length + 1 < capacity) password[length++] = c;
    }
    password[length] = '\0';
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    WriteError("\n");
    if (!ended || length == 0) {
        std::memset(password, 0, capacity);
        return false;
    }
    return true;
}

}  // namespace Platform
