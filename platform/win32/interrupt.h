// interrupt.h - the interrupt handler run from inside the Windows layer: a
// worker whose starter asks it to stop (workers.cpp) stops as a Ctrl-Break
// on its console would make it (events.cpp keeps the handler).
#pragma once

namespace Platform {

// Runs the registered interrupt handler, when there is one, as Ctrl-Break
// does. Safe from any thread.
void RaiseInterrupt();

}  // namespace Platform
