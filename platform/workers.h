// workers.h - worker processes: the running program started again with
// other arguments, each talking with the program that started it over two
// pipes, the worker's standard input (what it is asked) and standard output
// (what it answers). A program whose work keeps module-level state (the
// engine) spreads it over processes, never threads. None outlives its
// starter: on Linux the worker gets SIGTERM when its starter dies; on
// Windows the workers are in a job that ends them when the starter ends.
// Where a worker cannot be started (StartWorker answers an error, such as
// ErrorNotSupported), callers do the work themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// ERROR_NOT_SUPPORTED.
constexpr uint32_t ErrorNotSupported = 50;

// The number of processors online, at least 1.
unsigned OnlineProcessors();

struct Worker;  // a started worker, its two pipes and its process

// Starts the running program with arguments (UTF-8; each arrives as given,
// whatever spaces, quotes or backslashes it holds), its standard input and
// output connected to the starter (binary), its standard error shared. 0
// and worker set, or the error (ErrorNotSupported where workers cannot be
// started). Workers are started from one thread at a time.
[[nodiscard]] uint32_t StartWorker(const std::vector<std::string>& arguments, Worker*& worker);
// Writes all size bytes to the worker's input (blocks while its pipe is full).
[[nodiscard]] uint32_t WriteToWorker(Worker* worker, const void* data, size_t size);
// Reads what the worker has answered, up to size bytes: got 0 once it
// closed its output (ended). Blocks until something is there.
[[nodiscard]] uint32_t ReadFromWorker(Worker* worker, void* data, size_t size, size_t& got);
// Waits up to milliseconds for one of workers to have something to read (or
// to have ended): its index, or -1 when none has (the time passed, or an
// interrupt came).
int WaitForWorkers(Worker* const* workers, size_t count, uint32_t milliseconds);
// Asks the worker to stop as an interrupt (Ctrl-C, SIGTERM) would: its
// interrupt handler runs (on Windows once it has read from or written to
// its starter; an interrupt sent earlier waits for that), and it stops at
// its next check.
void InterruptWorker(Worker* worker);
// Closes the worker's input, which tells it that no more work comes; what
// it still answers can be read until it ends.
void CloseWorkerInput(Worker* worker);
// Closes its input if still open, waits for it to end and releases it;
// what it still answers is not read (read it to the end first: on Linux a
// worker whose pipe is full waits). Its exit status; -1 when a signal ended
// it (on Windows: an exception, or an end by force with a status past
// 0xFFFF).
int EndWorker(Worker* worker);

// In a worker: reads what the starter sends, up to size bytes (got 0: the
// starter closed the pipe), and writes all size bytes of an answer.
[[nodiscard]] uint32_t ReadFromStarter(void* data, size_t size, size_t& got);
[[nodiscard]] uint32_t WriteToStarter(const void* data, size_t size);

}  // namespace Platform
