// progress_abort.cpp - the progress receiver and the marked abort key,
// shared by both layers. The flag is atomic: an interrupt handler (a
// signal handler, or the console's handler thread on Windows) sets it.
#include "platform/progress_abort.h"

#include <atomic>

#include "platform/events.h"

namespace Platform {

namespace {
ProgressReceiver Receiver = nullptr;
std::atomic<bool> AbortKeyDown{false};
}  // namespace

void SetProgressReceiver(ProgressReceiver receiver) { Receiver = receiver; }

bool DeliverToReceiver(uint16_t window, int16_t command, uint16_t* percent) {
    if (!Receiver) return false;
    Receiver(window, command, percent);
    return true;
}

void SetAbortKeyDown(bool down) { AbortKeyDown.store(down); }

bool AbortKeyMarkedDown() { return AbortKeyDown.load(); }

}  // namespace Platform
