// folder_names.cpp - case-insensitive matching of path components against
// host folders. Windows finds a name in its folder whatever the letter case,
// and its folders never hold two names that differ only in case; the host's
// may, and a name that matches several entries is then matched to none of
// them (a launch and a shortcut spelling one name differently must never
// reach two files). So every component of every path is looked up among all
// the names of its folder, the exact spelling included.
//
// Reading folders at every lookup would make extracting many small files
// quadratic, so the names of folders are kept, each folder watched through
// inotify: the kernel queues the event of every entry added, removed or
// renamed before the call that made it returns, so draining the queue
// before a lookup brings the kept names up to date, whoever changed them.
//   - A folder is kept by its identity (device and inode).
//   - The entry of a kept folder that a lookup went down through remembers
//     the identity of the folder it names; an event naming that entry
//     forgets it. A path therefore leads through kept folders without any
//     system call while nothing on it changes.
//   - A link to a folder is followed anew by every lookup (where it leads
//     depends on folders that are not watched), and so is the folder a
//     lookup starts from, unless it is the host's root.
//   - A lookup resumes from the folders of the one before as far as both
//     paths agree, unless an event since could have changed the way (an
//     entry removed or replaced, a twin added, a folder forgotten): most
//     lookups then only look at their last name.
//   - A folder that cannot be watched (no inotify, too many watches) is
//     read for each lookup through it; one that cannot be read is passed
//     only under the name as spelt, with no twin seen.
// A child made by fork shares the parent's inotify queue: it lets it go
// and starts afresh, since events it read would be lost to the parent.
// A file system mounted over a kept folder while the program runs is not
// seen.
#include "platform/posix/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/paths.h"

namespace Platform::Posix {

namespace {

// Bounds on what is kept (least recently used folders go first; the folders
// of the lookup in progress stay).
constexpr size_t KeptFoldersMost = 8192;
constexpr size_t KeptNamesMost = 65536;
constexpr uint32_t WatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const Identity& other) const { return Device == other.Device && Inode == other.Inode; }
};

struct IdentityHash {
    size_t operator()(const Identity& id) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(id.Inode) * 0x9E3779B97F4A7C15ull ^ id.Device);
    }
};

struct KeptFolder;
using FolderList = std::list<KeptFolder>;

// One entry of a folder. Entered: a lookup went down into the folder this
// entry names, whose identity is Into; true only in a watched folder, whose
// events about the entry make it false again. IntoFolder is that folder's
// place among the kept ones, good while Generation stays IntoGeneration.
struct Entry {
    std::string HostName;  // UTF-8, as the host spells it
    bool Entered = false;
    Identity Into;
    FolderList::iterator IntoFolder;
    uint64_t IntoGeneration = ~uint64_t{0};
};

struct KeptFolder {
    Identity Id;
    int Watch = -1;  // -1: read for one lookup, kept nowhere
    // Case-folded Windows-1252 name to the entries that fold to it, in the
    // order the folder listed them (two or more: twins).
    std::unordered_map<std::string, std::vector<Entry>> Names;
    size_t Count = 0;
};

std::mutex Lock;
int Notify = -2;  // -2 not yet opened, -1 unavailable
volatile bool ForkedChild = false;  // set in the child of a fork until it lets Notify go
FolderList Kept;  // most recently used first
std::unordered_map<Identity, FolderList::iterator, IdentityHash> ByIdentity;
std::unordered_map<int, FolderList::iterator> ByWatch;
size_t KeptNames = 0;
bool RootKnown = false;
Identity Root;  // of the host's root, which never changes
// Grows with every change that could alter a way down through kept folders:
// an entry removed or replaced, a name added beside one it equals, a
// folder forgotten. A new name unlike the others changes no way.
uint64_t Generation = 0;

// Where a lookup found one component: the kept folder it was looked up in,
// and the length of the host path of that folder.
struct Step {
    FolderList::iterator Folder;
    size_t HostLength;
};

// The last lookup's way down through kept, watched folders (it stops at a
// link, or at a folder read for that lookup only), valid while Generation
// stays LastGeneration.
std::string LastRoot;
std::vector<std::string> LastComponents;
std::vector<Step> LastSteps;
std::string LastHost;
uint64_t LastGeneration = ~uint64_t{0};
std::vector<Step> Steps;  // of the lookup in progress

// Adds an entry (an addition seen twice, in the listing and as an event, is
// kept once; an entry renamed over another is a new entry). True when the
// count of names grew.
bool AddName(KeptFolder& folder, const char* hostName) {
    std::vector<Entry>& same = folder.Names[FoldedName(Utf8ToAnsi(hostName))];
    if (!same.empty()) Generation++;
    for (Entry& entry : same) {
        if (entry.HostName == hostName) {
            entry.Entered = false;
            return false;
        }
    }
    same.push_back(Entry{hostName, false, {}, {}, ~uint64_t{0}});
    folder.Count++;
    return true;
}

// Answers how many entries went.
size_t RemoveName(KeptFolder& folder, const char* hostName) {
    auto found = folder.Names.find(FoldedName(Utf8ToAnsi(hostName)));
    if (found == folder.Names.end()) return 0;
    std::vector<Entry>& same = found->second;
    size_t before = same.size();
    for (size_t i = same.size(); i-- > 0;)
        if (same[i].HostName == hostName) same.erase(same.begin() + static_cast<std::ptrdiff_t>(i));
    size_t removed = before - same.size();
    if (removed > 0) Generation++;
    folder.Count -= removed;
    if (same.empty()) folder.Names.erase(found);
    return removed;
}

void Forget(FolderList::iterator folder, bool unwatch) {
    Generation++;
    if (unwatch && folder->Watch >= 0) inotify_rm_watch(Notify, folder->Watch);
    KeptNames -= folder->Count;
    ByWatch.erase(folder->Watch);
    ByIdentity.erase(folder->Id);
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
                if (AddName(folder, event->name)) KeptNames++;
            } else if (event->len > 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
                KeptNames -= RemoveName(folder, event->name);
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

// The folder at hostFolder, whose identity a stat just gave: the kept one,
// or read now, and kept and watched when it can be watched (else read into
// scratch for this lookup only). Null when it cannot be read.
KeptFolder* TakeFolder(const std::string& hostFolder, const Identity& id, KeptFolder& scratch) {
    auto kept = ByIdentity.find(id);
    if (kept != ByIdentity.end()) {
        Kept.splice(Kept.begin(), Kept, kept->second);
        return &Kept.front();
    }
    int watch = Notify >= 0 ? inotify_add_watch(Notify, hostFolder.empty() ? "/" : hostFolder.c_str(), WatchedEvents) : -1;
    if (watch >= 0) {
        auto same = ByWatch.find(watch);
        if (same != ByWatch.end()) {
            // A kept folder moved to this path after the caller's stat: the
            // watch is that folder's, and so is the identity now.
            Generation++;
            ByIdentity.erase(same->second->Id);
            same->second->Id = id;
            ByIdentity[id] = same->second;
            Kept.splice(Kept.begin(), Kept, same->second);
            return &Kept.front();
        }
    }
    // The watch comes first: a change made while the folder is read is then
    // both in the listing and in the queue, and applying it twice is
    // harmless for an addition and right for a removal.
    KeptFolder fresh;
    fresh.Id = id;
    fresh.Watch = watch;
    if (!ReadFolder(hostFolder, fresh)) {
        if (watch >= 0) inotify_rm_watch(Notify, watch);
        return nullptr;
    }
    if (watch < 0) {
        scratch = std::move(fresh);
        return &scratch;
    }
    KeptNames += fresh.Count;
    Kept.push_front(std::move(fresh));
    ByIdentity[id] = Kept.begin();
    ByWatch[watch] = Kept.begin();
    return &Kept.front();
}

enum class Way { Folder, ThroughLink, Unlisted, NotAFolder };

// Goes down from parent (null when unlisted) into the folder at hostPath,
// which parent's entry names (null when unlisted). next receives the
// folder's names, or null when it cannot be read (Unlisted).
Way Enter(KeptFolder* parent, Entry* entry, const std::string& hostPath, KeptFolder& scratch, KeptFolder*& next) {
    next = nullptr;
    if (entry != nullptr && entry->Entered) {
        if (entry->IntoGeneration != Generation) {
            auto kept = ByIdentity.find(entry->Into);
            entry->IntoGeneration = kept != ByIdentity.end() ? Generation : ~uint64_t{0};
            if (kept != ByIdentity.end()) entry->IntoFolder = kept->second;
        }
        if (entry->IntoGeneration == Generation) {
            Kept.splice(Kept.begin(), Kept, entry->IntoFolder);
            next = &Kept.front();
            return Way::Folder;
        }
    }
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return Way::NotAFolder;
    bool link = S_ISLNK(st.st_mode);
    if (link && stat(hostPath.c_str(), &st) != 0) return Way::NotAFolder;
    if (!S_ISDIR(st.st_mode)) return Way::NotAFolder;
    // Decided before the folder is taken, which may reuse scratch (parent).
    bool remember = entry != nullptr && !link && parent != nullptr && parent->Watch >= 0;
    next = TakeFolder(hostPath, Identity{st.st_dev, st.st_ino}, scratch);
    if (next == nullptr) return Way::Unlisted;
    if (remember && next->Watch >= 0) {
        entry->Entered = true;
        entry->Into = next->Id;
        entry->IntoFolder = Kept.begin();
        entry->IntoGeneration = Generation;
    }
    return link ? Way::ThroughLink : Way::Folder;
}

// The identity of the folder a lookup starts from; false when it is no
// folder.
bool RootIdentity(const std::string& hostRoot, Identity& id) {
    struct stat st;
    if (hostRoot.empty()) {
        if (!RootKnown) {
            if (stat("/", &st) != 0) return false;
            Root = Identity{st.st_dev, st.st_ino};
            RootKnown = true;
        }
        id = Root;
        return true;
    }
    if (stat(hostRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id = Identity{st.st_dev, st.st_ino};
    return true;
}

// Lets the least recently used folders go, keeping the used ones of the
// lookup that just ended.
void Trim(size_t inUse) {
    while (Kept.size() > inUse && (Kept.size() > KeptFoldersMost || KeptNames > KeptNamesMost))
        Forget(std::prev(Kept.end()), true);
}

}  // namespace

uint32_t MatchComponents(const std::string& hostRoot, const std::vector<std::string>& components, MatchedPath& out) {
    std::lock_guard<std::mutex> guard(Lock);
    if (ForkedChild) {
        // The watches and the queue are the parent's: only this process's
        // reference to them goes.
        ForkedChild = false;
        Generation++;
        if (Notify >= 0) close(Notify);
        Notify = -2;
        Kept.clear();
        ByIdentity.clear();
        ByWatch.clear();
        KeptNames = 0;
    }
    if (Notify == -2) {
        static bool forkHandled = pthread_atfork(nullptr, nullptr, [] { ForkedChild = true; }) == 0;
        Notify = forkHandled ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    }
    if (Notify >= 0) Drain();
    out.Host = hostRoot;
    out.MissingFrom = 0;
    Identity rootId;
    if (!RootIdentity(hostRoot, rootId)) return ErrorPathNotFound;
    KeptFolder scratch;
    KeptFolder* folder = nullptr;
    Steps.clear();
    size_t i = 0;
    // Resumes the last lookup's way as far as both paths agree: component i
    // is looked up where the last lookup looked up its own component i.
    if (LastGeneration == Generation && !LastSteps.empty() && hostRoot == LastRoot &&
        LastSteps.front().Folder->Id == rootId) {
        size_t agree = 0;
        while (agree + 1 < LastSteps.size() && agree < components.size() && components[agree] == LastComponents[agree])
            agree++;
        for (size_t j = 0; j <= agree; j++) {
            Kept.splice(Kept.begin(), Kept, LastSteps[j].Folder);
            Steps.push_back(LastSteps[j]);
        }
        folder = &*LastSteps[agree].Folder;
        out.Host.assign(LastHost, 0, LastSteps[agree].HostLength);
        i = agree;
    } else {
        folder = TakeFolder(hostRoot, rootId, scratch);
    }
    // Steps are taken while the way runs through kept folders only.
    bool keeping = folder != nullptr && folder != &scratch;
    size_t used = Steps.empty() ? 1 : Steps.size();
    uint32_t result = ErrorSuccess;
    while (i < components.size()) {
        Entry* entry = nullptr;
        if (keeping && (Steps.empty() || &*Steps.back().Folder != folder)) {
            // A kept folder just taken or resumed is the most recently used.
            assert(&Kept.front() == folder);
            Steps.push_back(Step{Kept.begin(), out.Host.size()});
        }
        if (folder != nullptr) {
            auto found = folder->Names.find(FoldedName(components[i]));
            if (found == folder->Names.end()) break;
            if (found->second.size() > 1) {
                result = ErrorCaseDifferingNames;
                break;
            }
            entry = &found->second.front();
            out.Host += '/';
            out.Host += entry->HostName;
        } else {
            std::string candidate = out.Host + '/' + AnsiToUtf8(components[i]);
            struct stat st;
            if (lstat(candidate.c_str(), &st) != 0) break;
            out.Host = std::move(candidate);
        }
        i++;
        if (i == components.size()) break;
        KeptFolder* next = nullptr;
        Way way = Enter(folder, entry, out.Host, scratch, next);
        if (way == Way::NotAFolder) break;
        keeping = keeping && way == Way::Folder && next != nullptr && next != &scratch;
        folder = next;
        used++;
    }
    out.MissingFrom = i;
    if (result == ErrorSuccess) {
        for (; i < components.size(); i++) {
            out.Host += '/';
            out.Host += AnsiToUtf8(components[i]);
        }
    }
    Trim(used);
    // Trimming may have forgotten folders, but none of this lookup's.
    LastRoot = hostRoot;
    LastComponents.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(std::min(Steps.size(), components.size())));
    LastSteps.swap(Steps);
    LastHost = out.Host;
    LastGeneration = Generation;
    return result;
}

}  // namespace Platform::Posix
