// workers.cpp - worker processes on Linux: the running executable
// (/proc/self/exe) started again by fork and exec, its standard input and
// output two pipes of the starter. The child asks the kernel for SIGTERM
// when its starter dies (PR_SET_PDEATHSIG), which reaches the same
// interrupt handler as a Ctrl-C: a worker whose starter was killed stops
// its entry, removes what it wrote of it, and ends. The pipes are widened
// to 1 MiB where the system allows, so that a request and an answer of the
// largest names fit beside each other without both ends blocking.
#include "platform/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/paths.h"

namespace Platform {

struct Worker {
    pid_t Process = -1;
    int Input = -1;   // the worker's standard input, written here
    int Output = -1;  // its standard output, read here
};

unsigned OnlineProcessors() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint32_t StartWorker(const std::vector<std::string>& arguments, Worker*& worker) {
    worker = nullptr;
    int toWorker[2], fromWorker[2];
    if (pipe2(toWorker, O_CLOEXEC) != 0) return Posix::ErrorFromErrno(errno);
    if (pipe2(fromWorker, O_CLOEXEC) != 0) {
        uint32_t error = Posix::ErrorFromErrno(errno);
        close(toWorker[0]);
        close(toWorker[1]);
        return error;
    }
    for (int fd : {toWorker[1], fromWorker[1]}) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    // Everything the child needs is made before fork: after it, only calls
    // safe in a child of a process that may have threads.
    std::vector<char*> argv;
    static char program[] = "/proc/self/exe";
    argv.push_back(program);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t starter = getpid();
    pid_t child = fork();
    if (child == 0) {
        if (dup2(toWorker[0], STDIN_FILENO) < 0 || dup2(fromWorker[1], STDOUT_FILENO) < 0) _exit(127);
        (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The starter may have died before the request took effect.
        if (getppid() != starter) _exit(127);
        execv(program, argv.data());
        _exit(127);
    }
    uint32_t error = child < 0 ? Posix::ErrorFromErrno(errno) : 0;
    close(toWorker[0]);
    close(fromWorker[1]);
    if (error != 0) {
        close(toWorker[1]);
        close(fromWorker[0]);
        return error;
    }
    worker = new Worker{child, toWorker[1], fromWorker[0]};
    return 0;
}

uint32_t WriteToWorker(Worker* worker, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(worker->Input, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Posix::ErrorFromErrno(errno);
        at += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

uint32_t ReadFromWorker(Worker* worker, void* data, size_t size, size_t& got) {
    got = 0;
    for (;;) {
        ssize_t n = read(worker->Output, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Posix::ErrorFromErrno(errno);
        got = static_cast<size_t>(n);
        return 0;
    }
}

int WaitForWorkers(Worker* const* workers, size_t count, uint32_t milliseconds) {
    std::vector<pollfd> watched(count);
    for (size_t i = 0; i < count; i++) watched[i] = {workers[i]->Output, POLLIN, 0};
    if (poll(watched.data(), count, static_cast<int>(milliseconds)) <= 0) return -1;
    for (size_t i = 0; i < count; i++)
        if (watched[i].revents != 0) return static_cast<int>(i);
    return -1;
}

void InterruptWorker(Worker* worker) { (void)kill(worker->Process, SIGTERM); }

void CloseWorkerInput(Worker* worker) {
    if (worker->Input >= 0) close(worker->Input);
    worker->Input = -1;
}

int EndWorker(Worker* worker) {
    CloseWorkerInput(worker);
    int status = 0;
    while (waitpid(worker->Process, &status, 0) < 0 && errno == EINTR) {
    }
    close(worker->Output);
    delete worker;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t ReadFromStarter(void* data, size_t size, size_t& got) {
    got = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Posix::ErrorFromErrno(errno);
        got = static_cast<size_t>(n);
        return 0;
    }
}

uint32_t WriteToStarter(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Posix::ErrorFromErrno(errno);
        at += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace Platform
