// fault_injection.cpp - the planned failures of the test-only seam.
#include "platform/fault_injection.h"

#include <cstdlib>

namespace Platform {

namespace {
struct Plan {
    uint32_t Remaining;  // calls until the failure; 0 = none planned
    uint32_t Error;
    void (*Action)(void*);  // run instead of failing, when set
    void* Data;
};
Plan Plans[static_cast<int>(FaultOperation::Count)];
}  // namespace

void PlanFault(FaultOperation operation, uint32_t n, uint32_t error) {
    Plans[static_cast<int>(operation)] = {n, error, nullptr, nullptr};
}

void PlanAction(FaultOperation operation, uint32_t n, void (*action)(void*), void* data) {
    Plans[static_cast<int>(operation)] = {n, 0, action, data};
}

void ClearFaults() {
    for (Plan& plan : Plans) plan = {0, 0, nullptr, nullptr};
}

uint32_t TakeFault(FaultOperation operation) {
    Plan& plan = Plans[static_cast<int>(operation)];
    if (plan.Remaining == 0) return 0;
    if (--plan.Remaining != 0) return 0;
    if (plan.Action != nullptr) {
        plan.Action(plan.Data);
        return 0;
    }
    if (plan.Error == FaultEndsProcess) std::_Exit(137);
    return plan.Error;
}

}  // namespace Platform
