// events.cpp - tick count, message pump, progress delivery, abort key and
// interrupt signals on Linux. There is no window system here: the pump has
// nothing to do, and a progress report reaches the receiver a tool
// registered (none: dropped). The abort key is the flag that the tools raise
// when SIGINT, SIGTERM or SIGHUP arrives (receiver and flag:
// progress_abort.cpp, shared with Windows).
#include <signal.h>
#include <time.h>

#include <initializer_list>

#include "platform/events.h"
#include "platform/progress_abort.h"

namespace Platform {

namespace {
void (*InterruptHandler)(InterruptKind) = nullptr;

void OnSignal(int signal) {
    if (InterruptHandler)
        InterruptHandler(signal == SIGINT    ? InterruptKind::Key
                         : signal == SIGHUP ? InterruptKind::Hangup
                                            : InterruptKind::Terminate);
}
}  // namespace

uint32_t TickCount() {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void PumpMessages(uint16_t) {}

void SendProgress(uint16_t window, int16_t command, uint16_t* percent) {
    (void)DeliverToReceiver(window, command, percent);
}

bool KeyIsDown(int16_t) { return AbortKeyMarkedDown(); }

void SetInterruptHandler(void (*onInterrupt)(InterruptKind)) {
    InterruptHandler = onInterrupt;
    struct sigaction action {};
    action.sa_handler = onInterrupt ? OnSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes go on: the program checks its flag
    // between steps rather than failing a file operation.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A reader that went away (a closed pipe) makes writes fail with an
    // error the program reports, rather than end it silently.
    struct sigaction ignore {};
    ignore.sa_handler = onInterrupt ? SIG_IGN : SIG_DFL;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace Platform
