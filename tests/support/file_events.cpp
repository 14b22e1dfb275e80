// file_events.cpp - waits on inotify for changes in one folder.
#include "tests/support/file_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/host_files.h"

namespace TestSupport {

// Without inotify there is nothing to sleep on, so the answer comes from a single look at ready().
bool AwaitInFolder(const std::string& hostFolder, const std::function<bool()>& ready, int timeoutSeconds,
                   int wakeDescriptor) {
    int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (events < 0) return ready();
    // Watched before the first look, so no change between the two is lost.
    inotify_add_watch(events, hostFolder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool done = ready();
    // Each pass works out the time left afresh, so a stream of unrelated changes cannot stretch
    // the wait past the deadline.
    while (!done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p[2] = {{events, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        // A timeout and an interrupted poll both go back to the deadline check, which alone
        // decides whether to give up.
        if (poll(p, wakeDescriptor >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        // The descriptor is non-blocking, so this empties the queue and stops. Draining before
        // ready() matters: a change made during that look queues a new event and wakes the next
        // poll.
        while (read(events, buffer, sizeof buffer) > 0) {
        }
        done = ready();
    }
    close(events);
    return done;
}

// An empty result can also mean that the file arrived with no content.
std::string AwaitFinishedFile(const std::string& hostPath, int timeoutSeconds) {
    std::filesystem::path path(hostPath);
    bool there = AwaitInFolder(
        path.parent_path().string(), [&] { return HostFileExists(hostPath); }, timeoutSeconds);
    return there ? ReadHostText(hostPath) : std::string();
}

}  // namespace TestSupport
