// progress_abort.h - what both layers' events.cpp share: the registered
// progress receiver and the abort key a tool marks down itself. Only the
// delivery where no receiver is registered (WM_COMMAND on Windows, dropped
// on Linux) and the keyboard's own state (GetAsyncKeyState) differ, and
// stay in each layer. Internal to platform/.
#pragma once

#include <cstdint>

namespace Platform {

// Hands one report to the registered receiver; false when none is.
bool DeliverToReceiver(uint16_t window, int16_t command, uint16_t* percent);
// True while a tool holds the abort key down (SetAbortKeyDown).
bool AbortKeyMarkedDown();

}  // namespace Platform
