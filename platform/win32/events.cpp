// events.cpp - tick count, message pump, progress messages and the abort key
// over user32 and kernel32. A progress report goes to a registered receiver
// when a tool set one, else as WM_COMMAND to the window. The abort key is
// down when GetAsyncKeyState says so, or when a tool marked it down itself
// (its console Ctrl-C handler; receiver and flag: progress_abort.cpp, shared
// with Linux).
#include <windows.h>

#include "platform/events.h"
#include "platform/progress_abort.h"

namespace Platform {

namespace {
void (*InterruptHandler)(InterruptKind) = nullptr;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are answered as
// handled, so the program goes on to stop at its next check; for the
// console closing, a log-off or a shut-down Windows ends the process once
// this returns, so it gives the program a moment to remove what it was
// writing.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!InterruptHandler) return FALSE;
    bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    InterruptHandler(key ? InterruptKind::Key : InterruptKind::Terminate);
    if (!key) Sleep(2000);
    return TRUE;
}

// Window handle values travel as 16 bits, widened without sign.
HWND WindowOf(uint16_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
}  // namespace

uint32_t TickCount() { return GetTickCount(); }

void PumpMessages(uint16_t dialogWindow) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialogWindow != 0 && IsDialogMessageA(WindowOf(dialogWindow), &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void SendProgress(uint16_t window, int16_t command, uint16_t* percent) {
    if (DeliverToReceiver(window, command, percent)) return;
    SendMessageA(WindowOf(window), WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(command)),
                 reinterpret_cast<LPARAM>(percent));
}

bool KeyIsDown(int16_t virtualKey) {
    if (AbortKeyMarkedDown()) return true;
    return (static_cast<uint16_t>(GetAsyncKeyState(virtualKey)) & 0x8000) != 0;
}

void SetInterruptHandler(void (*onInterrupt)(InterruptKind)) {
    InterruptHandler = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, onInterrupt ? TRUE : FALSE);
}

}  // namespace Platform
