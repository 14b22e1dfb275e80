// thread_signal_join.cpp - a probe of the emulator, not of our code: a
// process with two threads, whose main thread takes a signal (its handler
// sets a flag) while it waits on a condition variable, then joins the
// threads. Exit status 0 when the joins succeed. Built for 32-bit x86 and
// run under qemu-i386-static, the join fails with "Resource deadlock
// avoided" (EDEADLK) after the signal; the same program built for x86-64
// passes natively and under qemu-x86_64-static. scripts/test-i386 runs it
// to tell that emulator fault from one of ours.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {
volatile sig_atomic_t Signalled = 0;
void OnSignal(int) { Signalled = 1; }
}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    std::mutex lock;
    std::condition_variable wake;
    bool ending = false, waiting = false;
    pthread_t main = pthread_self();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            std::unique_lock<std::mutex> held(lock);
            // The first thread signals the main thread once it waits.
            if (i == 0) {
                wake.wait(held, [&] { return waiting; });
                pthread_kill(main, SIGTERM);
            }
            wake.wait(held, [&] { return ending; });
        });
    }
    std::unique_lock<std::mutex> held(lock);
    waiting = true;
    wake.notify_all();
    while (!Signalled) wake.wait_for(held, std::chrono::milliseconds(20));
    ending = true;
    wake.notify_all();
    held.unlock();
    try {
        for (std::thread& thread : threads) thread.join();
    } catch (const std::system_error& error) {
        std::printf("join: %s\n", error.what());
        return 1;
    }
    return 0;
}
