// events.h - the window-system services the engine needs while it works: the
// millisecond tick count, the message pump, the progress message and the
// abort key. On Windows these are GetTickCount, PeekMessageA & co.,
// SendMessageA(WM_COMMAND) and GetAsyncKeyState; on Linux there is no message
// queue, so the pump does nothing and progress goes to a registered receiver.
#pragma once

#include <cstdint>

namespace Platform {

// Milliseconds since the system started, wrapping at 2^32 (GetTickCount).
uint32_t TickCount();

// Takes every message of the calling thread's queue and dispatches it;
// dialogWindow (0 for none) gets first go through IsDialogMessageA.
void PumpMessages(uint16_t dialogWindow);

// A progress receiver: percent points to a 16-bit percentage 0..100 that the
// receiver may overwrite with 0xFFFF to ask the engine to stop.
using ProgressReceiver = void (*)(uint16_t window, int16_t command, uint16_t* percent);

// When a receiver is registered, progress goes to it on every platform; a
// tool uses this in place of a window. nullptr unregisters it.
void SetProgressReceiver(ProgressReceiver receiver);

// Delivers one progress report synchronously: to the registered receiver if
// there is one, else as WM_COMMAND (wParam = command widened with sign,
// lParam = percent) to window where windows exist.
void SendProgress(uint16_t window, int16_t command, uint16_t* percent);

// GetAsyncKeyState(virtualKey) has its most significant bit set. The tools
// also mark the key down themselves on an interrupt (Ctrl-C).
bool KeyIsDown(int16_t virtualKey);
void SetAbortKeyDown(bool down);

// Calls onInterrupt when the user or the system asks the program to stop:
// Ctrl-C, Ctrl-Break, the console closing, and on Linux SIGINT, SIGTERM and
// SIGHUP (a write to a pipe whose reader went away then fails with an
// error, as on Windows, instead of ending the program). It runs in a signal handler (or the console's handler thread), so
// it may only set flags; the program then stops at its next check. nullptr
// restores the default, which ends the program at once. The handler is told
// what asked: a key (Ctrl-C, Ctrl-Break; SIGINT), the end of the session
// (the console closing, a log-off or shut-down; SIGTERM), or the terminal
// going away (SIGHUP).
enum class InterruptKind { Key, Terminate, Hangup };
void SetInterruptHandler(void (*onInterrupt)(InterruptKind kind));

// Virtual-key code of Ctrl-Break, the key the tools use as the abort key.
constexpr int16_t VirtualKeyCancel = 0x03;

}  // namespace Platform
