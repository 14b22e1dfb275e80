// workers.cpp - worker processes on Windows: the running module started
// again by CreateProcessW, its standard input and output two anonymous
// pipes of the starter, its standard error the starter's. Why it is built
// this way:
//   - The arguments go as one command line that CommandLineToArgvW (how
//     a worker reads its arguments) takes apart into the same strings:
//     quotes around an argument with blanks or quotes, a quote inside
//     preceded by a backslash, the backslashes before a quote doubled.
//   - Only the child's ends are inheritable, and only they (with the
//     interrupt event and standard error) are named in the child's handle
//     list: a worker holding another's pipe end would keep that pipe open
//     after the other ended.
//   - Every worker is in one job that kills its processes when the job's
//     last handle closes, which the starter holds alone: none outlives it.
//     (A starter ended by force takes its workers down at once, leaving
//     the partial file of each entry in progress; ended by an interrupt it
//     interrupts them and waits.) Where the job cannot be had, no worker
//     is started and the caller does the work itself.
//   - Anonymous pipes know no overlapped reads, so each worker has a
//     thread that reads its answers, one block at a time, and wakes the
//     starter: waiting for several workers is waiting for one condition.
//     The cost is a thread and a 64 KiB block per worker.
//   - The interrupt is an event per worker, whose inheritable handle the
//     worker finds in its environment; a thread of the worker waits for it
//     and runs the interrupt handler as Ctrl-Break does. It works whether
//     or not the worker has a console (it shares its starter's; a starter
//     without one gives its workers none, so that no window opens).
#include "platform/workers.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "platform/win32/interrupt.h"

namespace Platform {

namespace {

// The environment variable that gives a worker its interrupt event.
constexpr wchar_t InterruptVariable[] = L"QX_WORKER_INTERRUPT";
constexpr DWORD PipeSize = 1 << 20;
constexpr DWORD BlockSize = 64 * 1024;

// Guards the answers of every worker; Changed is signalled when a block
// came in, was used up, or a worker's output ended.
SRWLOCK Lock = SRWLOCK_INIT;
CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// An argument as CommandLineToArgvW gives it back: 2n backslashes before a
// quote are n backslashes and the quote ends or starts a quoted part;
// 2n+1 are n and a quote of the argument; backslashes elsewhere are as
// they are.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // They come before the closing quote.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The running module's path, of any length; empty with the error set.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
        path.resize(path.size() * 2);
    }
}

// The job every worker joins, made once; nullptr with the error set when
// it cannot be had. Its handle is not inheritable, so the starter holds it
// alone.
HANDLE WorkerJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            DWORD error = GetLastError();
            CloseHandle(made);
            SetLastError(error);
            return static_cast<HANDLE>(nullptr);
        }
        return made;
    }();
    if (!job) SetLastError(ERROR_NOT_SUPPORTED);
    return job;
}

// An inheritable copy of handle; nullptr when it cannot be made.
HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// A console handle of Windows 7 (the two low bits set, a character
// device) is no kernel object and may not be named in a handle list; the
// child attached to the same console uses it as it is.
bool IsLegacyConsoleHandle(HANDLE handle) {
    return (reinterpret_cast<uintptr_t>(handle) & 3) == 3 && GetFileType(handle) == FILE_TYPE_CHAR;
}

void CloseAll(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles)
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

struct Worker {
    HANDLE Process = nullptr;
    HANDLE Input = nullptr;      // the worker's standard input, written here
    HANDLE Output = nullptr;     // its standard output, read by Reader
    HANDLE Interrupt = nullptr;  // the event it watches
    HANDLE Reader = nullptr;     // the thread reading Output
    // Under Lock: Block[At, Size) is read and not yet taken; Ended once
    // Output ended (Error: why, 0 for the worker closing it); Discard once
    // nobody takes answers any more.
    char Block[BlockSize];
    DWORD At = 0, Size = 0;
    bool Ended = false;
    uint32_t Error = 0;
    bool Discard = false;
};

namespace {

bool Ready(const Worker* worker) { return worker->At < worker->Size || worker->Ended; }

// The reader thread: reads a block when the last one was taken.
DWORD WINAPI ReadAnswers(void* parameter) {
    Worker* worker = static_cast<Worker*>(parameter);
    for (;;) {
        AcquireSRWLockExclusive(&Lock);
        while (worker->At < worker->Size && !worker->Discard) SleepConditionVariableSRW(&Changed, &Lock, INFINITE, 0);
        worker->At = worker->Size = 0;
        ReleaseSRWLockExclusive(&Lock);
        DWORD got = 0;
        BOOL read = ReadFile(worker->Output, worker->Block, BlockSize, &got, nullptr);
        DWORD error = read ? 0 : GetLastError();
        AcquireSRWLockExclusive(&Lock);
        if (!read) {
            worker->Ended = true;
            worker->Error = error == ERROR_BROKEN_PIPE ? 0 : error;
        } else if (!worker->Discard) {
            worker->Size = got;
        }
        WakeAllConditionVariable(&Changed);
        ReleaseSRWLockExclusive(&Lock);
        if (!read) return 0;
    }
}

// In a worker: the thread that waits for the starter's interrupt event.
DWORD WINAPI AwaitInterrupt(void* event) {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) RaiseInterrupt();
    return 0;
}

// In a worker: starts the thread that waits for the starter's interrupt
// event, once, at the first word with the starter.
void WatchForInterrupt() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    wchar_t value[32];
    DWORD length = GetEnvironmentVariableW(InterruptVariable, value, 32);
    if (length == 0 || length >= 32) return;
    // Not handed on to what this process might start.
    SetEnvironmentVariableW(InterruptVariable, nullptr);
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value, nullptr, 10)));
    HANDLE thread = CreateThread(nullptr, 0, AwaitInterrupt, event, 0, nullptr);
    if (thread) CloseHandle(thread);
}

}  // namespace

unsigned OnlineProcessors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

uint32_t StartWorker(const std::vector<std::string>& arguments, Worker*& worker) {
    worker = nullptr;
    HANDLE job = WorkerJob();
    if (!job) return GetLastError();
    std::wstring program = ModulePath();
    if (program.empty()) return GetLastError();
    // The program's own name is read without escapes: quoted as it is (a
    // path holds no quote).
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& argument : arguments) {
        line += L' ';
        AppendQuoted(line, Wide(argument));
    }

    HANDLE childInput = nullptr, toWorker = nullptr, fromWorker = nullptr, childOutput = nullptr;
    HANDLE interrupt = nullptr, childInterrupt = nullptr, childError = nullptr;
    auto fail = [&](DWORD error) {
        CloseAll({childInput, toWorker, fromWorker, childOutput, interrupt, childInterrupt, childError});
        return static_cast<uint32_t>(error);
    };
    // Made not inheritable; the child's ends become so one by one.
    if (!CreatePipe(&childInput, &toWorker, nullptr, PipeSize)) return fail(GetLastError());
    if (!CreatePipe(&fromWorker, &childOutput, nullptr, PipeSize)) return fail(GetLastError());
    interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!interrupt) return fail(GetLastError());
    if (!SetHandleInformation(childInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(childOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return fail(GetLastError());
    childInterrupt = InheritableCopy(interrupt);
    if (!childInterrupt) return fail(GetLastError());
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) childError = InheritableCopy(error);

    std::vector<HANDLE> inherited = {childInput, childOutput, childInterrupt};
    if (childError && !IsLegacyConsoleHandle(childError)) inherited.push_back(childError);
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return fail(GetLastError());
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DWORD failure = GetLastError();
        DeleteProcThreadAttributeList(list);
        return fail(failure);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = childInput;
    startup.StartupInfo.hStdOutput = childOutput;
    startup.StartupInfo.hStdError = childError ? childError : error;
    startup.lpAttributeList = list;
    // The worker finds its event here; set only while it is started (the
    // starter starts its workers from one thread).
    wchar_t value[32];
    std::swprintf(value, 32, L"%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(childInterrupt)));
    SetEnvironmentVariableW(InterruptVariable, value);
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    // A worker shares its starter's console where there is one, so that no
    // console (and console host process) is made for it; a starter without
    // one gives its workers none, and no window opens.
    if (GetConsoleCP() == 0) flags |= DETACHED_PROCESS;
    PROCESS_INFORMATION started{};
    BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup.StartupInfo, &started);
    DWORD failure = created ? 0 : GetLastError();
    SetEnvironmentVariableW(InterruptVariable, nullptr);
    DeleteProcThreadAttributeList(list);
    if (!created) return fail(failure);
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        failure = GetLastError();
        TerminateProcess(started.hProcess, 1);
        CloseAll({started.hProcess, started.hThread});
        return fail(failure);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    CloseAll({childInput, childOutput, childInterrupt, childError});

    worker = new Worker;
    worker->Process = started.hProcess;
    worker->Input = toWorker;
    worker->Output = fromWorker;
    worker->Interrupt = interrupt;
    worker->Reader = CreateThread(nullptr, 0, ReadAnswers, worker, 0, nullptr);
    if (!worker->Reader) {
        failure = GetLastError();
        TerminateProcess(worker->Process, 1);
        CloseAll({worker->Process, worker->Input, worker->Output, worker->Interrupt});
        delete worker;
        worker = nullptr;
        return failure;
    }
    return 0;
}

uint32_t WriteToWorker(Worker* worker, const void* data, size_t size) {
    if (!worker->Input) return ERROR_INVALID_HANDLE;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!WriteFile(worker->Input, at, part, &written, nullptr)) return GetLastError();
        at += written;
        size -= written;
    }
    return 0;
}

uint32_t ReadFromWorker(Worker* worker, void* data, size_t size, size_t& got) {
    got = 0;
    AcquireSRWLockExclusive(&Lock);
    while (!Ready(worker)) SleepConditionVariableSRW(&Changed, &Lock, INFINITE, 0);
    uint32_t error = 0;
    if (worker->At < worker->Size) {
        got = std::min<size_t>(size, worker->Size - worker->At);
        std::memcpy(data, worker->Block + worker->At, got);
        worker->At += static_cast<DWORD>(got);
        if (worker->At == worker->Size) WakeAllConditionVariable(&Changed);
    } else {
        error = worker->Error;
    }
    ReleaseSRWLockExclusive(&Lock);
    return error;
}

int WaitForWorkers(Worker* const* workers, size_t count, uint32_t milliseconds) {
    DWORD start = GetTickCount();
    AcquireSRWLockExclusive(&Lock);
    for (;;) {
        for (size_t i = 0; i < count; i++) {
            if (Ready(workers[i])) {
                ReleaseSRWLockExclusive(&Lock);
                return static_cast<int>(i);
            }
        }
        DWORD passed = GetTickCount() - start;
        if (passed >= milliseconds) break;
        SleepConditionVariableSRW(&Changed, &Lock, milliseconds - passed, 0);
    }
    ReleaseSRWLockExclusive(&Lock);
    return -1;
}

void InterruptWorker(Worker* worker) { SetEvent(worker->Interrupt); }

void CloseWorkerInput(Worker* worker) {
    if (worker->Input) CloseHandle(worker->Input);
    worker->Input = nullptr;
}

int EndWorker(Worker* worker) {
    CloseWorkerInput(worker);
    // What it still answers goes unread, so that it never waits on a full
    // pipe.
    AcquireSRWLockExclusive(&Lock);
    worker->Discard = true;
    WakeAllConditionVariable(&Changed);
    ReleaseSRWLockExclusive(&Lock);
    WaitForSingleObject(worker->Process, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(worker->Process, &code)) code = 1;
    // Its output ends with it.
    WaitForSingleObject(worker->Reader, INFINITE);
    CloseAll({worker->Reader, worker->Process, worker->Output, worker->Interrupt});
    delete worker;
    // A process ended by an exception or by force has a status code of
    // NTSTATUS size, the counterpart of a signal.
    return code <= 0xFFFF ? static_cast<int>(code) : -1;
}

uint32_t ReadFromStarter(void* data, size_t size, size_t& got) {
    WatchForInterrupt();
    got = 0;
    DWORD read = 0;
    DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), data, part, &read, nullptr)) {
        DWORD error = GetLastError();
        // The starter closed its end: no more work.
        return error == ERROR_BROKEN_PIPE ? 0 : error;
    }
    got = read;
    return 0;
}

uint32_t WriteToStarter(const void* data, size_t size) {
    WatchForInterrupt();
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!WriteFile(output, at, part, &written, nullptr)) return GetLastError();
        at += written;
        size -= written;
    }
    return 0;
}

}  // namespace Platform
