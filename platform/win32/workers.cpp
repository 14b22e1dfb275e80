// workers.cpp - worker processes on Windows: not started yet. StartWorker
// answers ERROR_NOT_SUPPORTED, so that a program asked for workers does
// the work itself, one entry after another; the processor count is the
// system's own.
#include "platform/workers.h"

#include <windows.h>

namespace Platform {

struct Worker {};

unsigned OnlineProcessors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

uint32_t StartWorker(const std::vector<std::string>&, Worker*& worker) {
    worker = nullptr;
    return ErrorNotSupported;
}
uint32_t WriteToWorker(Worker*, const void*, size_t) { return ErrorNotSupported; }
uint32_t ReadFromWorker(Worker*, void*, size_t, size_t& got) {
    got = 0;
    return ErrorNotSupported;
}
int WaitForWorkers(Worker* const*, size_t, uint32_t) { return -1; }
void InterruptWorker(Worker*) {}
void CloseWorkerInput(Worker*) {}
int EndWorker(Worker*) { return -1; }
uint32_t ReadFromStarter(void*, size_t, size_t& got) {
    got = 0;
    return ErrorNotSupported;
}
uint32_t WriteToStarter(const void*, size_t) { return ErrorNotSupported; }

}  // namespace Platform
