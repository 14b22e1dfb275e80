// fault_injection.h - test-only seam of both platform layers: makes the n-th call
// of a file operation fail with a chosen Win32 error, so tests can show what
// a full disk or a failing read does to an extraction. Nothing in the
// product calls it; with no fault planned the checks cost one branch.
#pragma once

#include <cstdint>

namespace Platform {

enum class FaultOperation { Read, Write, Create, Rename, SetTime, Remove, Count };

// Planned as the error, ends the process at that call at once, as a kill
// would: no destructor, handler or cleanup runs (std::_Exit(137)). For tests
// that show what the next run finds after a kill at any moment.
constexpr uint32_t FaultEndsProcess = 0xDEADDEAD;

// The n-th call (1 = the next one) of operation fails with error; calls
// before it succeed as usual. Planning n = 0 removes the plan.
void PlanFault(FaultOperation operation, uint32_t n, uint32_t error);
// The n-th call of operation first runs action(data), then goes on as
// usual: a test's stand-in for another process that acts at that moment.
// A plan made later for the same operation replaces it.
void PlanAction(FaultOperation operation, uint32_t n, void (*action)(void*), void* data);
void ClearFaults();

// Called by the layer at each operation: 0, or the planned error when this
// is the planned call (or the end of the process, for FaultEndsProcess).
uint32_t TakeFault(FaultOperation operation);

}  // namespace Platform
