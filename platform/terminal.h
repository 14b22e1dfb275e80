// terminal.h - a secret typed by the user: one line read from the terminal
// with echo off (termios on Linux, the console's input mode on Windows), for
// a tool that needs a password it was not given. Kept apart from the message
// box of shell.h: a password is never shown, logged or kept, and the
// terminal's mode is always put back.
#pragma once

#include <cstddef>

namespace Platform {

// Writes prompt (plain ASCII text) to standard error and reads one line
// from the terminal on standard input without echoing it; the terminal's
// mode is restored before returning. True with the line, without its end
// and cut to capacity - 1 bytes, in password (terminated); false, with
// password empty, when standard input is no terminal, the answer is empty,
// the input ended or failed, or the abort key went down while waiting (a
// tool's interrupt handler marks it on Ctrl-C). The caller clears password
// once it has used it.
[[nodiscard]] bool ReadPassword(const char* prompt, char* password, size_t capacity);

}  // namespace Platform
