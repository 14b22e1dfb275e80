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
//     the folder it names (a way); an event naming that entry forgets it.
//     A path therefore leads through kept folders without any system call
//     while nothing on it changes.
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
//   - What is kept is bounded in bytes (KeptBounds), so that memory does not
//     grow with the number of files a program makes: the least recently
//     used folders go first, but never one of the last few lookups' (an
//     extraction into one folder of more names than the bound would
//     otherwise read that folder again for each file, after each lookup of
//     the folder itself from its parent). A folder's names fill one block
//     (each name with the hash of its folded form, and an index of 4 bytes
//     a name once the folder holds more than a few), and only the folders a
//     lookup went down into carry a way, in one index beside those by
//     identity and by watch.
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
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/paths.h"

namespace Platform::Posix {

namespace {

// 8192 watches leave most of the user's inotify allowance (often 8192 in
// all, more on newer kernels) to other programs. 1.25 MiB holds the names of
// a tree of 20,000 files in 5,500 folders whole (about 1.2 MB), and keeps
// the peak of an extraction of millions of files within 1.5 times that of
// a few (bench/many-entries). Eight lookups cover those that making one
// file takes (its folders, the file, its attributes and time).
KeptBounds Bounds{8192, 1280 * 1024, 8};
constexpr uint32_t WatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t None = UINT32_MAX;

struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const Identity& other) const { return Device == other.Device && Inode == other.Inode; }
};

// The names of one folder, in one block of 32-bit words: SlotCount places
// of an index, then the entries. An entry is the hash of its case-folded
// name (4 bytes, in the process's code page, never 0), its host name (UTF-8,
// as the host spells it) and a NUL; an entry whose hash is 0 went, and Dead
// counts its bytes. An entry is named by its offset among the entries while
// the folder is kept, until they are compacted (which drops the ways
// from the folder). The entries of a folder of at most SmallFolder names are
// scanned in order; a larger folder has an index: each live entry's offset
// plus one (0: a free place) by hash, with linear probing, at most three
// quarters full, so that the entries that fold alike, twins included, sit
// in one probe run.
struct NameTable {
    std::unique_ptr<uint32_t[]> Block;
    uint32_t Words = 0;      // size of Block
    uint32_t SlotCount = 0;  // 0, or a power of two of at least 16
    uint32_t Size = 0;       // bytes of the entries
    uint32_t Dead = 0;       // bytes of the entries that went
    uint32_t Count = 0;      // entries that did not go
};
constexpr uint32_t SmallFolder = 8;
constexpr size_t HashBytes = sizeof(uint32_t);
// Offsets and sizes stay within 32 bits (a folder of millions of names
// holds far fewer bytes); a folder of more is taken as one that cannot be
// read.
constexpr size_t EntryBytesMost = size_t{1} << 31;

// A folder, kept (a place in Places) or read for one lookup (scratch).
// A way into it: a lookup came down through the entry at offset WayAt of the
// kept folder at place WayFrom, and that entry still names it. The way goes
// with an event about the entry, and with every way from a folder when it
// is forgotten or its entries are compacted.
struct KeptFolder {
    Identity Id;
    NameTable Names;
    int Watch = -1;  // -1: read for one lookup, or a free place
    uint32_t Newer = None;  // neighbours in the order of use
    uint32_t Older = None;  // (of a free place: the next free one)
    uint32_t WayFrom = None;  // None: no way
    uint32_t WayAt = 0;
    uint64_t UsedBy = 0;  // the number of the lookup that used it last
};

// Open-addressing indexes (linear probing, at most three quarters full) of
// the kept folders by one of their keys, read from the folders themselves:
// a place is erased before its key changes.
enum class By { Identity, Watch, Way };
struct FolderIndex {
    By Field;
    std::vector<uint32_t> Slots;  // places; None: free
    size_t Count = 0;
};
struct Key {
    uint64_t A = 0, B = 0;
    bool operator==(const Key& other) const { return A == other.A && B == other.B; }
};

// What a kept folder costs besides its names: its record and its share of
// the three indexes (about twice as many slots as folders, 4 bytes each).
constexpr size_t FolderOverhead = sizeof(KeptFolder) + 3 * 2 * sizeof(uint32_t);
// What the allocator adds to each block.
constexpr size_t BlockOverhead = 16;

std::mutex Lock;
int Notify = -2;  // -2 not yet opened, -1 unavailable
volatile bool ForkedChild = false;  // set in the child of a fork until it lets Notify go
std::deque<KeptFolder> Places;  // references stay good as it grows
uint32_t FreePlaces = None;
uint32_t Newest = None, Oldest = None;  // of the kept folders, in the order of use
size_t KeptCount = 0;
size_t KeptBytes = 0;  // FolderBytes of every kept folder
FolderIndex ByIdentity{By::Identity, {}, 0};
FolderIndex ByWatch{By::Watch, {}, 0};
FolderIndex Ways{By::Way, {}, 0};  // the folders that carry a way
bool RootKnown = false;
Identity Root;  // of the host's root, which never changes
// Grows with every change that could alter a way down through kept folders:
// an entry removed or replaced, a name added beside one it equals, a
// folder forgotten. A new name unlike the others changes no way.
uint64_t Generation = 0;
uint64_t LookupCount = 0;  // the number of the lookup in progress, or of the last one

// Where a lookup found one component: the place of the kept folder it was
// looked up in, and the length of the host path of that folder.
struct Step {
    uint32_t Place;
    size_t HostLength;
};

// The last lookup's way down through kept, watched folders (it stops at a
// link, or at a folder read for that lookup only), valid while Generation
// stays LastGeneration. One per thread: threads that work in folders of
// their own each resume their own way, where one shared way would be
// another thread's after every switch.
thread_local std::string LastRoot;
thread_local std::vector<std::string> LastComponents;
thread_local std::vector<Step> LastSteps;
thread_local std::string LastHost;
thread_local uint64_t LastGeneration = ~uint64_t{0};
std::vector<Step> Steps;  // of the lookup in progress

// Empties slot hole of a linear-probing table, moving back the later slots
// of its run that could no longer be reached from their home. homeOf gives
// the home of a full slot.
template <typename HomeOf>
void Vacate(uint32_t* slots, size_t mask, size_t hole, uint32_t free, HomeOf homeOf) {
    for (size_t i = (hole + 1) & mask; slots[i] != free; i = (i + 1) & mask) {
        size_t home = homeOf(slots[i]) & mask;
        // Reached from its home while that lies cyclically in (hole, i].
        bool reached = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (reached) continue;
        slots[hole] = slots[i];
        hole = i;
    }
    slots[hole] = free;
}

uint64_t Mix(const Key& key) {
    uint64_t h = key.A * 0x9E3779B97F4A7C15ull ^ (key.B + 0x632BE59BD9B4E019ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

Key KeyOf(By field, const KeptFolder& folder) {
    switch (field) {
    case By::Identity: return Key{static_cast<uint64_t>(folder.Id.Device), static_cast<uint64_t>(folder.Id.Inode)};
    case By::Watch: return Key{static_cast<uint32_t>(folder.Watch), 0};
    case By::Way: return Key{folder.WayFrom, folder.WayAt};
    }
    return Key{};
}

Key IdentityKey(const Identity& id) { return Key{static_cast<uint64_t>(id.Device), static_cast<uint64_t>(id.Inode)}; }
Key WatchKey(int watch) { return Key{static_cast<uint32_t>(watch), 0}; }

// The place of the kept folder with that key, or None.
uint32_t Find(const FolderIndex& index, const Key& key) {
    if (index.Slots.empty()) return None;
    size_t mask = index.Slots.size() - 1;
    for (size_t i = Mix(key) & mask; index.Slots[i] != None; i = (i + 1) & mask)
        if (KeyOf(index.Field, Places[index.Slots[i]]) == key) return index.Slots[i];
    return None;
}

void PutPlace(FolderIndex& index, uint32_t place) {
    size_t mask = index.Slots.size() - 1;
    size_t i = Mix(KeyOf(index.Field, Places[place])) & mask;
    while (index.Slots[i] != None) i = (i + 1) & mask;
    index.Slots[i] = place;
}

void Insert(FolderIndex& index, uint32_t place) {
    if ((index.Count + 1) * 4 > index.Slots.size() * 3) {
        std::vector<uint32_t> old(std::max<size_t>(16, index.Slots.size() * 2), None);
        old.swap(index.Slots);
        for (uint32_t kept : old)
            if (kept != None) PutPlace(index, kept);
    }
    PutPlace(index, place);
    index.Count++;
}

void Erase(FolderIndex& index, uint32_t place) {
    if (index.Slots.empty()) return;
    size_t mask = index.Slots.size() - 1;
    size_t hole = Mix(KeyOf(index.Field, Places[place])) & mask;
    for (; index.Slots[hole] != place; hole = (hole + 1) & mask)
        if (index.Slots[hole] == None) return;
    Vacate(index.Slots.data(), mask, hole, None,
           [&index](uint32_t kept) { return Mix(KeyOf(index.Field, Places[kept])); });
    index.Count--;
}

size_t FolderBytes(const KeptFolder& folder) {
    const NameTable& names = folder.Names;
    return FolderOverhead + (names.Words > 0 ? names.Words * sizeof(uint32_t) + BlockOverhead : 0);
}

void Unlink(uint32_t place) {
    KeptFolder& folder = Places[place];
    if (folder.Newer != None) Places[folder.Newer].Older = folder.Older; else Newest = folder.Older;
    if (folder.Older != None) Places[folder.Older].Newer = folder.Newer; else Oldest = folder.Newer;
    folder.Newer = folder.Older = None;
}

void PushNewest(uint32_t place) {
    KeptFolder& folder = Places[place];
    folder.UsedBy = LookupCount;
    folder.Newer = None;
    folder.Older = Newest;
    if (Newest != None) Places[Newest].Newer = place; else Oldest = place;
    Newest = place;
}

// Makes a kept folder the most recently used.
void Touch(uint32_t place) {
    Places[place].UsedBy = LookupCount;
    if (Newest == place) return;
    Unlink(place);
    PushNewest(place);
}

uint32_t NameHash(const std::string& folded) {
    uint64_t h = std::hash<std::string_view>()(folded);
    uint32_t hash = static_cast<uint32_t>(h ^ (h >> 32));
    return hash != 0 ? hash : 1;
}

char* Entries(const NameTable& names) { return reinterpret_cast<char*>(names.Block.get() + names.SlotCount); }

uint32_t EntryHash(const char* entry) {
    uint32_t hash;
    std::memcpy(&hash, entry, HashBytes);
    return hash;
}

const char* EntryName(const char* entry) { return entry + HashBytes; }

uint32_t EntryBytes(const char* entry) { return static_cast<uint32_t>(HashBytes + std::strlen(EntryName(entry)) + 1); }

// Calls visit(offset) for the live entries whose hash is hash, until it
// answers false.
template <typename Visit>
void VisitHash(const NameTable& names, uint32_t hash, Visit visit) {
    const char* entries = Entries(names);
    if (names.SlotCount == 0) {
        for (uint32_t at = 0; at < names.Size; at += EntryBytes(entries + at))
            if (EntryHash(entries + at) == hash && !visit(at)) return;
        return;
    }
    uint32_t mask = names.SlotCount - 1;
    for (uint32_t i = hash & mask; names.Block[i] != 0; i = (i + 1) & mask) {
        uint32_t at = names.Block[i] - 1;
        if (EntryHash(entries + at) == hash && !visit(at)) return;
    }
}

void PutSlot(NameTable& names, uint32_t hash, uint32_t at) {
    uint32_t mask = names.SlotCount - 1;
    uint32_t i = hash & mask;
    while (names.Block[i] != 0) i = (i + 1) & mask;
    names.Block[i] = at + 1;
}

void EraseSlot(NameTable& names, uint32_t hash, uint32_t at) {
    const char* entries = Entries(names);
    uint32_t mask = names.SlotCount - 1;
    uint32_t hole = hash & mask;
    while (names.Block[hole] != at + 1) hole = (hole + 1) & mask;
    Vacate(names.Block.get(), mask, hole, 0, [entries](uint32_t slot) { return EntryHash(entries + slot - 1); });
}

// The index size for count entries.
uint32_t SlotsFor(size_t count) {
    if (count <= SmallFolder) return 0;
    uint32_t slots = 16;
    while (count * 4 > size_t{slots} * 3) slots *= 2;
    return slots;
}

// Moves the names into a new block of slotCount index places and room for
// entryBytes bytes of entries (at least what they take). compact: without
// the entries that went, the others' offsets changing.
void Rebuild(NameTable& names, uint32_t slotCount, size_t entryBytes, bool compact) {
    size_t words = slotCount + (entryBytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    std::unique_ptr<uint32_t[]> block(words > 0 ? new uint32_t[words]() : nullptr);
    const char* from = Entries(names);
    char* to = reinterpret_cast<char*>(block.get() + slotCount);
    uint32_t size = 0;
    for (uint32_t at = 0; at < names.Size;) {
        uint32_t bytes = EntryBytes(from + at);
        if (!compact || EntryHash(from + at) != 0) {
            std::memcpy(to + size, from + at, bytes);
            size += bytes;
        }
        at += bytes;
    }
    names.Block.swap(block);
    names.Words = static_cast<uint32_t>(words);
    names.SlotCount = slotCount;
    names.Size = size;
    if (compact) names.Dead = 0;
    if (slotCount == 0) return;
    for (uint32_t at = 0; at < size; at += EntryBytes(to + at))
        if (EntryHash(to + at) != 0) PutSlot(names, EntryHash(to + at), at);
}

// Whether the host name names the component, whose folded form is folded.
bool NameMatches(const char* hostName, const std::string& component, const std::string& folded) {
    // Spelt alike, in plain ASCII or in the host's own code page (UTF-8):
    // the same name without folding it.
    if (std::strcmp(hostName, component.c_str()) == 0 &&
        (AnsiCodePage() == CodePage::Utf8 ||
         std::all_of(component.begin(), component.end(), [](char c) { return (c & 0x80) == 0; })))
        return true;
    return FoldedName(Utf8ToAnsi(hostName)) == folded;
}

// How many entries of names the component names (counting to two); first
// receives the offset of the first one.
size_t FindName(const NameTable& names, const std::string& component, uint32_t& first) {
    const char* entries = Entries(names);
    std::string folded = FoldedName(component);
    size_t found = 0;
    VisitHash(names, NameHash(folded), [&](uint32_t at) {
        if (!NameMatches(EntryName(entries + at), component, folded)) return true;
        if (found++ == 0) first = at;
        return found < 2;
    });
    return found;
}

// The way into the kept folder at place goes.
void DropWayInto(uint32_t place) {
    KeptFolder& folder = Places[place];
    if (folder.WayFrom == None) return;
    Erase(Ways, place);
    folder.WayFrom = None;
}

// The way along the entry at offset at of the folder at place (None: a
// folder read for one lookup, which has none) goes.
void DropWay(uint32_t place, uint32_t at) {
    if (place == None) return;
    uint32_t child = Find(Ways, Key{place, at});
    if (child != None) DropWayInto(child);
}

// Every way from the kept folder at place goes.
void DropWaysFrom(uint32_t place) {
    const NameTable& names = Places[place].Names;
    const char* entries = Entries(names);
    for (uint32_t at = 0; at < names.Size; at += EntryBytes(entries + at))
        if (EntryHash(entries + at) != 0) DropWay(place, at);
}

// Remembers that the entry at offset at of the kept folder at place from
// leads to the kept folder at place.
void SetWay(uint32_t place, uint32_t from, uint32_t at) {
    KeptFolder& folder = Places[place];
    if (folder.WayFrom == from && folder.WayAt == at) return;
    DropWay(from, at);
    DropWayInto(place);
    folder.WayFrom = from;
    folder.WayAt = at;
    Insert(Ways, place);
}

enum class Added { New, Again, NoRoom };

// Adds an entry to the folder at place (None: read for one lookup, or not
// yet kept). An addition seen twice, in the listing and as an event, is
// kept once; an entry renamed over another is a new entry, and the way along
// the old one goes. NoRoom: the folder holds more than can be kept.
Added AddName(KeptFolder& folder, uint32_t place, const char* hostName) {
    NameTable& names = folder.Names;
    uint32_t hash = NameHash(FoldedName(Utf8ToAnsi(hostName)));
    const char* entries = Entries(names);
    bool alike = false;
    uint32_t again = None;
    VisitHash(names, hash, [&](uint32_t at) {
        alike = true;
        if (std::strcmp(EntryName(entries + at), hostName) != 0) return true;
        again = at;
        return false;
    });
    // Folded alike, or only hashed alike: either way resumed lookups look
    // again.
    if (alike) Generation++;
    if (again != None) {
        DropWay(place, again);
        return Added::Again;
    }
    size_t length = std::strlen(hostName);
    size_t need = names.Size + HashBytes + length + 1;
    if (need > EntryBytesMost) return Added::NoRoom;
    uint32_t slots = std::max(names.SlotCount, SlotsFor(names.Count + 1));
    size_t room = (names.Words - names.SlotCount) * sizeof(uint32_t);
    // A quarter more at a time: a folder that grows is copied a bounded
    // number of times per name, and holds little room it does not use.
    if (need > room) room = std::min(std::max(need, room + room / 4), EntryBytesMost);
    if (slots != names.SlotCount || room != (names.Words - names.SlotCount) * sizeof(uint32_t))
        Rebuild(names, slots, room, false);
    char* entry = Entries(names) + names.Size;
    std::memcpy(entry, &hash, HashBytes);
    std::memcpy(entry + HashBytes, hostName, length + 1);
    if (names.SlotCount > 0) PutSlot(names, hash, names.Size);
    names.Size = static_cast<uint32_t>(need);
    names.Count++;
    return Added::New;
}

// Takes out the entry of that host name from the kept folder at place (the
// way along it goes too). When more than half the bytes went, the rest is
// compacted: the offsets change, so the ways from the folder go.
void RemoveName(uint32_t place, const char* hostName) {
    NameTable& names = Places[place].Names;
    uint32_t hash = NameHash(FoldedName(Utf8ToAnsi(hostName)));
    char* entries = Entries(names);
    uint32_t found = None;
    VisitHash(names, hash, [&](uint32_t at) {
        if (std::strcmp(EntryName(entries + at), hostName) != 0) return true;
        found = at;
        return false;
    });
    if (found == None) return;
    Generation++;
    DropWay(place, found);
    if (names.SlotCount > 0) EraseSlot(names, hash, found);
    names.Dead += EntryBytes(entries + found);
    std::memset(entries + found, 0, HashBytes);
    names.Count--;
    if (names.Count == 0) {
        names = NameTable{};
    } else if (names.Dead >= 256 && names.Dead * 2 >= names.Size) {
        DropWaysFrom(place);
        Rebuild(names, SlotsFor(names.Count), names.Size - names.Dead, true);
    }
}

void Forget(uint32_t place, bool unwatch) {
    KeptFolder& folder = Places[place];
    Generation++;
    if (unwatch && folder.Watch >= 0) inotify_rm_watch(Notify, folder.Watch);
    DropWaysFrom(place);
    DropWayInto(place);
    Erase(ByIdentity, place);
    Erase(ByWatch, place);
    Unlink(place);
    KeptBytes -= FolderBytes(folder);
    KeptCount--;
    folder = KeptFolder{};
    folder.Older = FreePlaces;
    FreePlaces = place;
}

void ForgetAll() {
    while (Newest != None) Forget(Newest, true);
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
            uint32_t place = Find(ByWatch, WatchKey(event->wd));
            if (place == None) continue;
            KeptFolder& folder = Places[place];
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                Forget(place, (event->mask & IN_IGNORED) == 0);
                continue;
            }
            size_t bytes = FolderBytes(folder);
            if (event->len > 0 && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                if (AddName(folder, place, event->name) == Added::NoRoom) {
                    Forget(place, true);
                    continue;
                }
            } else if (event->len > 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM))) {
                RemoveName(place, event->name);
            }
            KeptBytes = KeptBytes - bytes + FolderBytes(folder);
        }
        if (emptied) return;
    }
}

// Reads the whole folder; false when it cannot be opened, or holds more
// than can be kept.
bool ReadFolder(const std::string& hostFolder, KeptFolder& folder) {
    DIR* dir = opendir(hostFolder.empty() ? "/" : hostFolder.c_str());
    if (!dir) return false;
    bool room = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (AddName(folder, None, entry->d_name) == Added::NoRoom) {
            room = false;
            break;
        }
    }
    closedir(dir);
    // Without the room that growing left.
    NameTable& names = folder.Names;
    if (room && (names.Size + sizeof(uint32_t) - 1) / sizeof(uint32_t) < names.Words - names.SlotCount)
        Rebuild(names, names.SlotCount, names.Size, false);
    return room;
}

// The folder at hostFolder, whose identity a stat just gave: the kept one,
// or read now, and kept and watched when it can be watched (else read into
// scratch for this lookup only). Null when it cannot be read. A folder kept
// is made the most recently used, and place receives its place.
KeptFolder* TakeFolder(const std::string& hostFolder, const Identity& id, KeptFolder& scratch, uint32_t& place) {
    place = Find(ByIdentity, IdentityKey(id));
    if (place != None) {
        Touch(place);
        return &Places[place];
    }
    int watch = Notify >= 0 ? inotify_add_watch(Notify, hostFolder.empty() ? "/" : hostFolder.c_str(), WatchedEvents) : -1;
    if (watch >= 0) {
        place = Find(ByWatch, WatchKey(watch));
        if (place != None) {
            // A kept folder moved to this path after the caller's stat: the
            // watch is that folder's, and so is the identity now; the entry
            // that led to it no longer does.
            Generation++;
            KeptFolder& moved = Places[place];
            Erase(ByIdentity, place);
            moved.Id = id;
            Insert(ByIdentity, place);
            DropWayInto(place);
            Touch(place);
            return &moved;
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
    if (FreePlaces != None) {
        place = FreePlaces;
        FreePlaces = Places[place].Older;
    } else {
        place = static_cast<uint32_t>(Places.size());
        Places.emplace_back();
    }
    KeptFolder& kept = Places[place];
    kept = std::move(fresh);
    KeptBytes += FolderBytes(kept);
    KeptCount++;
    PushNewest(place);
    Insert(ByIdentity, place);
    Insert(ByWatch, place);
    return &kept;
}

enum class Way { Folder, ThroughLink, Unlisted, NotAFolder };

// Goes down into the folder at hostPath, which the entry at offset at of
// the kept folder at place from names (from None: a folder read for one
// lookup, or unlisted). next receives the folder's names, or null when it
// cannot be read (Unlisted); place its place when it is kept.
Way Enter(uint32_t from, uint32_t at, const std::string& hostPath, KeptFolder& scratch, KeptFolder*& next, uint32_t& place) {
    next = nullptr;
    place = from != None ? Find(Ways, Key{from, at}) : None;
    if (place != None) {
        Touch(place);
        next = &Places[place];
        return Way::Folder;
    }
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return Way::NotAFolder;
    bool link = S_ISLNK(st.st_mode);
    if (link && stat(hostPath.c_str(), &st) != 0) return Way::NotAFolder;
    if (!S_ISDIR(st.st_mode)) return Way::NotAFolder;
    next = TakeFolder(hostPath, Identity{st.st_dev, st.st_ino}, scratch, place);
    if (next == nullptr) return Way::Unlisted;
    if (from != None && !link && place != None) SetWay(place, from, at);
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

// Lets the least recently used folders go, keeping those of the last
// Bounds.Lookups lookups (the most recently used), the one that just ended
// included.
void Trim() {
    uint64_t recent = std::max<uint64_t>(Bounds.Lookups, 1);
    while (KeptCount > 0 && (KeptCount > Bounds.Folders || KeptBytes > Bounds.Bytes) &&
           Places[Oldest].UsedBy + recent <= LookupCount)
        Forget(Oldest, true);
}

}  // namespace

KeptBounds SetKeptBounds(const KeptBounds& bounds) {
    std::lock_guard<std::mutex> guard(Lock);
    KeptBounds before = Bounds;
    Bounds = bounds;
    return before;
}

uint32_t MatchComponents(const std::string& hostRoot, const std::vector<std::string>& components, MatchedPath& out) {
    std::lock_guard<std::mutex> guard(Lock);
    if (ForkedChild) {
        // The watches and the queue are the parent's: only this process's
        // reference to them goes.
        ForkedChild = false;
        Generation++;
        if (Notify >= 0) close(Notify);
        Notify = -2;
        Places.clear();
        FreePlaces = Newest = Oldest = None;
        KeptCount = KeptBytes = 0;
        for (FolderIndex* index : {&ByIdentity, &ByWatch, &Ways}) {
            index->Slots.clear();
            index->Count = 0;
        }
    }
    if (Notify == -2) {
        static bool forkHandled = pthread_atfork(nullptr, nullptr, [] { ForkedChild = true; }) == 0;
        Notify = forkHandled ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    }
    if (Notify >= 0) Drain();
    LookupCount++;
    out.Host = hostRoot;
    out.MissingFrom = 0;
    Identity rootId;
    if (!RootIdentity(hostRoot, rootId)) return ErrorPathNotFound;
    KeptFolder scratch;
    KeptFolder* folder = nullptr;
    uint32_t place = None;  // of folder, when it is kept
    Steps.clear();
    size_t i = 0;
    // Resumes the last lookup's way as far as both paths agree: component i
    // is looked up where the last lookup looked up its own component i.
    if (LastGeneration == Generation && !LastSteps.empty() && hostRoot == LastRoot &&
        Places[LastSteps.front().Place].Id == rootId) {
        size_t agree = 0;
        while (agree + 1 < LastSteps.size() && agree < components.size() && components[agree] == LastComponents[agree])
            agree++;
        for (size_t j = 0; j <= agree; j++) {
            Touch(LastSteps[j].Place);
            Steps.push_back(LastSteps[j]);
        }
        place = LastSteps[agree].Place;
        folder = &Places[place];
        out.Host.assign(LastHost, 0, LastSteps[agree].HostLength);
        i = agree;
    } else {
        folder = TakeFolder(hostRoot, rootId, scratch, place);
    }
    // Steps are taken while the way runs through kept folders only.
    bool keeping = place != None;
    uint32_t result = ErrorSuccess;
    while (i < components.size()) {
        uint32_t at = None;
        if (keeping && (Steps.empty() || Steps.back().Place != place)) {
            // A kept folder just taken or resumed is the most recently used.
            assert(Newest == place);
            Steps.push_back(Step{place, out.Host.size()});
        }
        if (folder != nullptr) {
            size_t found = FindName(folder->Names, components[i], at);
            if (found == 0) break;
            if (found > 1) {
                result = ErrorCaseDifferingNames;
                break;
            }
            out.Host += '/';
            out.Host += EntryName(Entries(folder->Names) + at);
        } else {
            std::string candidate = out.Host + '/' + AnsiToUtf8(components[i]);
            struct stat st;
            if (lstat(candidate.c_str(), &st) != 0) break;
            out.Host = std::move(candidate);
        }
        i++;
        if (i == components.size()) break;
        KeptFolder* next = nullptr;
        uint32_t nextPlace = None;
        Way way = Enter(place, at, out.Host, scratch, next, nextPlace);
        if (way == Way::NotAFolder) break;
        keeping = keeping && way == Way::Folder && nextPlace != None;
        folder = next;
        place = nextPlace;
    }
    out.MissingFrom = i;
    if (result == ErrorSuccess) {
        for (; i < components.size(); i++) {
            out.Host += '/';
            out.Host += AnsiToUtf8(components[i]);
        }
    }
    Trim();
    // Trimming may have forgotten folders, but none of this lookup's.
    LastRoot = hostRoot;
    LastComponents.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(std::min(Steps.size(), components.size())));
    LastSteps.swap(Steps);
    LastHost = out.Host;
    LastGeneration = Generation;
    return result;
}

}  // namespace Platform::Posix
