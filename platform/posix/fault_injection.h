// fault_injection.h - the seam's old place; it now lives in
// platform/fault_injection.h, shared by both layers.
#pragma once

#include "platform/fault_injection.h"

namespace Platform::Posix {
using Platform::ClearFaults;
using Platform::FaultOperation;
using Platform::PlanFault;
}  // namespace Platform::Posix
