// folder_names.cpp - case-insensitive lookup of a name in a host folder.
// Reading the whole folder for every name that does not exist as spelt (a
// new file, its temporary name, a new folder) made extracting many small
// files quadratic in the size of each folder. The names of recently read
// folders are kept, each folder watched through inotify: the kernel queues
// the event of every entry added, removed or renamed before the call that
// made it returns, so draining the queue before a lookup brings the kept
// names up to date, whoever changed the folder. A folder that cannot be
// watched, an overflowing queue, or a path that now leads to another folder
// (same path, other inode) falls back to reading the folder.
#include "platform/posix/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/host_paths.h"
#include "platform/posix/paths.h"

namespace Platform::Posix {

namespace {

// Bounds on what is kept (least recently used folders go first).
constexpr size_t KeptFoldersMost = 8192;
constexpr size_t KeptNamesMost = 65536;
constexpr uint32_t WatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = UpperCp1252(c);
    return folded;
}

struct KeptFolder {
    std::string HostFolder;
    dev_t Device = 0;
    ino_t Inode = 0;
    int Watch = -1;
    // Case-folded Windows-1252 name to the host's names that fold to it, in
    // the order the folder listed them.
    std::unordered_map<std::string, std::list<std::string>> Names;
    size_t Count = 0;
};

std::mutex Lock;
int Notify = -2;  // -2 not yet opened, -1 unavailable
std::list<KeptFolder> Kept;  // most recently used first
std::unordered_map<std::string, std::list<KeptFolder>::iterator> ByPath;
std::unordered_map<int, std::list<KeptFolder>::iterator> ByWatch;
size_t KeptNames = 0;

// An addition seen twice (in the listing and as an event) is kept once.
void AddName(KeptFolder& folder, const char* hostName) {
    std::list<std::string>& same = folder.Names[Folded(Utf8ToCp1252(hostName))];
    for (const std::string& n : same)
        if (n == hostName) return;
    same.push_back(hostName);
    folder.Count++;
    KeptNames++;
}

void RemoveName(KeptFolder& folder, const char* hostName) {
    auto found = folder.Names.find(Folded(Utf8ToCp1252(hostName)));
    if (found == folder.Names.end()) return;
    size_t before = found->second.size();
    found->second.remove(hostName);
    folder.Count -= before - found->second.size();
    KeptNames -= before - found->second.size();
    if (found->second.empty()) folder.Names.erase(found);
}

void Forget(std::list<KeptFolder>::iterator folder, bool unwatch) {
    if (unwatch && folder->Watch >= 0) inotify_rm_watch(Notify, folder->Watch);
    KeptNames -= folder->Count;
    ByWatch.erase(folder->Watch);
    ByPath.erase(folder->HostFolder);
    Kept.erase(folder);
}

void ForgetAll() {
    while (!Kept.empty()) Forget(Kept.begin(), true);
}

// Applies every queued event to the kept names.
void Drain() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(Notify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // inotify hands out every queued event that fits: a read that left
        // room for the longest event emptied the queue.
        bool emptied = sizeof buffer - static_cast<size_t>(n) >= sizeof(struct inotify_event) + NAME_MAX + 1;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                ForgetAll();
                continue;
            }
            auto watched = ByWatch.find(event->wd);
            if (watched == ByWatch.end()) continue;
            KeptFolder& folder = *watched->second;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                Forget(watched->second, (event->mask & IN_IGNORED) == 0);
            } else if (event->len > 0 && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                AddName(folder, event->name);
            } else if (event->len > 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
                RemoveName(folder, event->name);
            }
        }
        if (emptied) return;
    }
}

// Reads the whole folder; false when it cannot be opened.
bool ReadFolder(const std::string& hostFolder, KeptFolder& folder) {
    DIR* dir = opendir(hostFolder.empty() ? "/" : hostFolder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        AddName(folder, entry->d_name);
    }
    closedir(dir);
    return true;
}

// The exact spelling when the folder has it, else the first name listed.
std::string FirstMatch(const KeptFolder& folder, const std::string& name) {
    auto found = folder.Names.find(Folded(name));
    if (found == folder.Names.end() || found->second.empty()) return {};
    if (found->second.size() > 1) {
        std::string hostName = Cp1252ToUtf8(name);
        for (const std::string& n : found->second)
            if (n == hostName) return n;
    }
    return found->second.front();
}

}  // namespace

std::string FindCaseInsensitive(const std::string& hostFolder, const struct stat& folderInfo, const std::string& name) {
    std::lock_guard<std::mutex> guard(Lock);
    if (!S_ISDIR(folderInfo.st_mode)) {
        // Not a folder, or a link to one (its path may lead elsewhere
        // tomorrow): read as it is, kept nowhere.
        KeptFolder once;
        if (!ReadFolder(hostFolder, once)) return {};
        KeptNames -= once.Count;
        return FirstMatch(once, name);
    }
    if (Notify == -2) Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Notify >= 0) {
        Drain();
        auto kept = ByPath.find(hostFolder);
        if (kept != ByPath.end()) {
            auto folder = kept->second;
            if (folder->Device == folderInfo.st_dev && folder->Inode == folderInfo.st_ino) {
                Kept.splice(Kept.begin(), Kept, folder);
                return FirstMatch(*folder, name);
            }
            Forget(folder, true);
        }
    }

    KeptFolder folder;
    folder.HostFolder = hostFolder;
    folder.Device = folderInfo.st_dev;
    folder.Inode = folderInfo.st_ino;
    // The watch comes first: a change made while the folder is read is then
    // both in the listing and in the queue, and applying it twice is harmless
    // for an addition and right for a removal.
    bool watched = false;
    if (Notify >= 0) {
        folder.Watch = inotify_add_watch(Notify, hostFolder.empty() ? "/" : hostFolder.c_str(), WatchedEvents);
        watched = folder.Watch >= 0 && ByWatch.find(folder.Watch) == ByWatch.end();
        if (folder.Watch >= 0 && !watched) folder.Watch = -1;  // the same folder kept under another path
    }
    if (!ReadFolder(hostFolder, folder)) {
        KeptNames -= folder.Count;
        if (watched) inotify_rm_watch(Notify, folder.Watch);
        return {};
    }
    std::string match = FirstMatch(folder, name);
    if (!watched) {
        KeptNames -= folder.Count;
        return match;
    }
    // The watch may already have events for changes the listing holds.
    Kept.push_front(std::move(folder));
    ByPath[hostFolder] = Kept.begin();
    ByWatch[Kept.begin()->Watch] = Kept.begin();
    Drain();
    while (Kept.size() > 1 && (Kept.size() > KeptFoldersMost || KeptNames > KeptNamesMost))
        Forget(std::prev(Kept.end()), true);
    return match;
}

}  // namespace Platform::Posix
