// terminal.cpp - a password read from the console on Windows: standard input
// must be a console; its echo is turned off through the console's input mode
// for the one line, read as UTF-16 and given in the process's code page, and
// the saved mode is put back on every path. Ctrl-C ends the read (processed
// input), as does the abort key a tool's console handler marks.
#include <windows.h>

#include <cstring>

#include "platform/events.h"
#include "platform/terminal.h"

namespace Platform {

namespace {
constexpr DWORD LineChunk = 256;

void WriteError(const char* text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    (void)::WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}
}  // namespace

bool ReadPassword(const char* prompt, char* password, size_t capacity) {
    if (capacity == 0) return false;
    password[0] = '\0';
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) return false;
    DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    if (!SetConsoleMode(input, quiet)) return false;
    WriteError(prompt);

    // The line as UTF-16, up to the line's end; what passes the buffer's
    // reach is read and dropped.
    wchar_t line[LineChunk * 2];
    size_t length = 0;
    bool ended = false;
    for (;;) {
        wchar_t chunk[LineChunk];
        DWORD got = 0;
        if (!ReadConsoleW(input, chunk, LineChunk, &got, nullptr) || got == 0 || KeyIsDown(VirtualKeyCancel)) {
            SecureZeroMemory(chunk, sizeof chunk);
            break;
        }
        for (DWORD i = 0; i < got && !ended; i++) {
            if (chunk[i] == L'\r' || chunk[i] == L'\n') {
                ended = true;
            } else if (length + 1 < sizeof line / sizeof line[0]) {
                line[length++] = chunk[i];
            }
        }
        SecureZeroMemory(chunk, sizeof chunk);
        if (ended) break;
    }
    (void)SetConsoleMode(input, saved);
    WriteError("\r\n");

    int converted = 0;
    if (ended && length > 0) {
        converted = WideCharToMultiByte(CP_ACP, 0, line, static_cast<int>(length), password,
                                        static_cast<int>(capacity - 1), nullptr, nullptr);
    }
    SecureZeroMemory(line, sizeof line);
    if (converted <= 0) {
        SecureZeroMemory(password, capacity);
        return false;
    }
    password[converted] = '\0';
    return true;
}

}  // namespace Platform
