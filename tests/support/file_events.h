// file_events.h - test-only waits for what another process does to files:
// the test sleeps in the kernel until a file in the folder is made, written,
// closed, moved in or removed (inotify), then looks again, so it reacts to the event
// itself and never to a guessed time. Linux only (the Windows builds run no
// process of their own this way).
#pragma once

#include <functional>
#include <string>

namespace TestSupport {

// Waits until ready() holds, asking it first and then after each change to
// a file directly in hostFolder (which must exist), and when wakeDescriptor
// (when not -1) becomes readable: a process's pidfd, for a wait that must
// also end when the process does. False when it still does not hold after
// timeoutSeconds: a bound that turns a hang into a failure, never a pace the
// test relies on.
[[nodiscard]] bool AwaitInFolder(const std::string& hostFolder, const std::function<bool()>& ready,
                                 int timeoutSeconds = 30, int wakeDescriptor = -1);

// The text of hostPath once it exists, for a writer that moves its finished
// file to that name; empty when it does not appear within timeoutSeconds.
// Its folder must exist.
std::string AwaitFinishedFile(const std::string& hostPath, int timeoutSeconds = 30);

}  // namespace TestSupport
