// files.cpp - Windows file, folder, search, attribute and time services over
// POSIX calls. What Windows decides differently from POSIX is emulated here:
// a file without owner write permission is read-only (it cannot be deleted
// or written, error 5), a folder without owner write permission refuses new
// entries even to root (standing in for a Windows access-control list), a
// folder cannot be opened as a file (5), errors are Win32 codes, and the
// local time of a file is converted with the current time-zone bias.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_layer.h"
#include "platform/host_paths.h"
#include "platform/letter_case.h"
#include "platform/posix/beneath.h"
#include "platform/posix/paths.h"

namespace Platform {

using Posix::ErrorFromErrno;
using Posix::HostPath;
using Posix::ResolvePath;
using Posix::WinPath;

// A file opened for reading keeps a read-ahead block: the engine asks for
// 2048 bytes at a time, and one system call per request was most of the
// kernel time of an extraction. The block grows from 4 KiB to 128 KiB while
// reads go on in sequence (a seek outside it starts again small), so opening
// an archive for one small entry reads little beyond that entry. Requests of
// 16 KiB or more bypass it. Bytes of the block lie at BlockStart onward; the
// next read from the host is at BlockStart + BlockSize (pread: a seek costs
// no system call).
//
// The engine opens the archive again for every entry, and with many small
// entries opening, examining and closing the same file was a third of the
// system calls. So the last file closed after reading stays open, with the
// identity fstat gave it when it was opened: opening a path whose lookup
// shows that same file (device, inode, mode, owner and group unchanged) takes
// the descriptor back, which reads exactly what a new one would. A path that
// now leads to another file opens that file; removing the kept file lets it go.
struct File {
    int Descriptor = -1;
    bool ReadAhead = false;
    std::unique_ptr<uint8_t[]> Block;
    size_t BlockCapacity = 0;
    size_t BlockSize = 0;  // bytes of Block read from the host
    int64_t BlockStart = 0;
    size_t BlockUsed = 0;  // bytes of Block already handed out
    size_t NextFill = 0;
    struct stat Identity {};  // a file opened for reading: fstat after opening
};

struct Search {
    std::vector<FindData> Entries;
    size_t Next;
};

namespace {

constexpr uint32_t ErrorNegativeSeek = 131;  // ERROR_NEGATIVE_SEEK
constexpr size_t ReadAheadFirst = 4096;
constexpr size_t ReadAheadMost = 128 * 1024;
constexpr size_t ReadDirectFrom = 16 * 1024;

LocalTimeRule TimeRule = LocalTimeRule::OffsetNow;

std::mutex KeptLock;
File* KeptReader = nullptr;  // the last file closed after reading, still open

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid;
}

void StartReading(File* file) {
    file->BlockSize = 0;
    file->BlockStart = 0;
    file->BlockUsed = 0;
    file->NextFill = ReadAheadFirst;
}

// The kept reader when link (the lstat of a path) shows its file, else null.
File* TakeKeptReader(const struct stat& link) {
    std::lock_guard<std::mutex> guard(KeptLock);
    if (KeptReader == nullptr || !S_ISREG(link.st_mode) || !SameFile(KeptReader->Identity, link)) return nullptr;
    File* file = KeptReader;
    KeptReader = nullptr;
    StartReading(file);
    return file;
}

void CloseHost(File* file) {
    close(file->Descriptor);
    delete file;
}

// Lets the kept reader go when link (the lstat of a path about to be
// removed) shows its file.
void ReleaseKeptReader(const struct stat& link) {
    File* released = nullptr;
    {
        std::lock_guard<std::mutex> guard(KeptLock);
        if (KeptReader != nullptr && KeptReader->Identity.st_dev == link.st_dev &&
            KeptReader->Identity.st_ino == link.st_ino) {
            released = KeptReader;
            KeptReader = nullptr;
        }
    }
    if (released != nullptr) CloseHost(released);
}

std::string ParentOf(const std::string& host) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return host.substr(0, slash);
}

// A missing path's error, or the refusal to add an entry to a folder that is
// missing, not a folder, or not writable.
uint32_t CheckCanCreateIn(const HostPath& host) {
    if (!host.ParentExists()) return ErrorPathNotFound;
    struct stat st;
    if (host.ParentInfoKnown && !S_ISLNK(host.ParentInfo.st_mode)) {
        st = host.ParentInfo;
    } else if (stat(ParentOf(host.Host).c_str(), &st) != 0) {
        return ErrorPathNotFound;
    }
    if (!S_ISDIR(st.st_mode)) return ErrorPathNotFound;
    if (!(st.st_mode & S_IWUSR)) return ErrorAccessDenied;
    return ErrorSuccess;
}

uint32_t Resolve(const char* path, WinPath& winPath, HostPath& host,
                 Posix::Lookup lookup = Posix::Lookup::WholePathFirst) {
    return ResolvePath(path, false, winPath, host, lookup);
}

// Resolve, for a path below root (null: any path): only the names below
// root are matched, from root's host path, so that a deep root costs no
// look at the folders above it.
uint32_t ResolveIn(const Folder* root, const char* path, WinPath& winPath, HostPath& host,
                   Posix::Lookup lookup = Posix::Lookup::WholePathFirst, bool orRoot = false) {
    if (root == nullptr) return Resolve(path, winPath, host, lookup);
    uint32_t error = Posix::ParseWindowsPath(path, false, winPath);
    if (error != 0) return error;
    if (!Posix::IsBelow(*root, winPath, orRoot)) return ErrorAccessDenied;
    return Posix::MapBelow(root->Host, root->Components.size(), winPath, host, lookup);
}

// The lstat of a resolved path: false when it does not exist. The lookup's
// own answer is taken when it has one.
bool LinkInfo(const HostPath& host, struct stat& st) {
    if (!host.AllExist()) return false;
    if (host.InfoKnown) {
        st = host.Info;
        return true;
    }
    return lstat(host.Host.c_str(), &st) == 0;
}

// Resolves path and takes the lstat of what it names, a link itself and
// never its target: the lookup's error, or the missing path's error.
uint32_t ResolveWithoutFollowing(const char* path, HostPath& host, struct stat& st, const Folder* root = nullptr) {
    WinPath winPath;
    uint32_t error = ResolveIn(root, path, winPath, host);
    if (error != 0) return error;
    if (!LinkInfo(host, st)) return Posix::MissingError(host);
    return ErrorSuccess;
}

uint32_t AttributesOf(const std::string& host, const struct stat& link) {
    uint32_t attributes = 0;
    if (S_ISLNK(link.st_mode)) {
        attributes |= AttrReparsePoint;
        struct stat target;
        if (stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= AttrDirectory;
    } else if (S_ISDIR(link.st_mode)) {
        attributes |= AttrDirectory;
    } else {
        attributes |= AttrArchive;
        if (!(link.st_mode & S_IWUSR)) attributes |= AttrReadOnly;
    }
    return attributes;
}

// Opens or creates path; root: the held folder it is reached below (files.h).
uint32_t OpenHost(const Folder* root, const char* path, int flags, bool exclusive, File*& file, mode_t mode = 0666) {
    file = nullptr;
    WinPath winPath;
    HostPath host;
    // A file created new is expected not to exist.
    uint32_t error =
        ResolveIn(root, path, winPath, host, exclusive ? Posix::Lookup::FolderFirst : Posix::Lookup::WholePathFirst);
    if (error != 0) return error;
    if (winPath.Components.empty()) return ErrorAccessDenied;  // a drive root
    struct stat st;
    bool exists = LinkInfo(host, st);
    if ((flags & O_ACCMODE) == O_RDONLY) {
        if (!exists) return Posix::MissingError(host);
        file = TakeKeptReader(st);
        if (file != nullptr) return ErrorSuccess;
    } else if (exists) {
        if (exclusive) return ErrorFileExists;
        struct stat target = st;
        if (S_ISLNK(st.st_mode) && stat(host.Host.c_str(), &target) != 0) return ErrorFromErrno(errno);
        if (S_ISDIR(target.st_mode) || !(target.st_mode & S_IWUSR)) return ErrorAccessDenied;
    } else {
        error = CheckCanCreateIn(host);
        if (error != 0) return error;
    }
    int fd = Posix::OpenBeneath(root, host.Host, flags, mode, error);
    if (fd < 0) return error;
    bool reading = (flags & O_ACCMODE) == O_RDONLY;
    if (reading && fstat(fd, &st) != 0) {
        int fstatError = errno;
        close(fd);
        return ErrorFromErrno(fstatError);
    }
    // A folder opens only for reading; opened for writing it fails above.
    if (reading && S_ISDIR(st.st_mode)) {
        close(fd);
        return ErrorAccessDenied;
    }
    file = new File;
    file->Descriptor = fd;
    file->ReadAhead = reading;
    if (reading) file->Identity = st;
    StartReading(file);
    return ErrorSuccess;
}

// Windows wildcard match without regard to case: * any run, ? one
// character, on names made capitals (code points under UTF-8).
bool Matches(const char32_t* pattern, const char32_t* name) {
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') {
        for (const char32_t* rest = name;; rest++) {
            if (Matches(pattern + 1, rest)) return true;
            if (*rest == 0) return false;
        }
    }
    if (*name == 0) return false;
    if (*pattern != '?' && *pattern != *name) return false;
    return Matches(pattern + 1, name + 1);
}

bool Matches(const std::string& pattern, const std::string& name) {
    auto characters = [](const std::string& text) {
        std::string folded = Posix::FoldedName(text);
        if (AnsiCodePage() == CodePage::Utf8) return CodePointsOf(folded);
        std::u32string out;
        for (unsigned char c : folded) out += static_cast<char32_t>(c);
        return out;
    };
    return Matches(characters(pattern).c_str(), characters(name).c_str());
}

}  // namespace

uint32_t OpenFileRead(const char* path, File*& file) { return OpenHost(nullptr, path, O_RDONLY, false, file); }

uint32_t Layer::CreateFileWrite(const char* path, File*& file) {
    return OpenHost(nullptr, path, O_WRONLY | O_CREAT | O_TRUNC, false, file);
}

uint32_t Layer::CreateFileNew(const Folder* root, const char* path, File*& file, uint32_t unixMode) {
    // O_EXCL with O_CREAT fails on any existing name, a dangling link included.
    return OpenHost(root, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, true, file,
                    static_cast<mode_t>(unixMode & 0777));
}

uint32_t OpenStandardOutput(File*& file) {
    file = nullptr;
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return ErrorFromErrno(errno);
    file = new File;
    file->Descriptor = fd;
    return ErrorSuccess;
}

uint32_t Layer::OpenDiscardingOutput(File*& file) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    file = new File;
    file->Descriptor = fd;
    return ErrorSuccess;
}

uint32_t Layer::ReadFile(File* file, void* buffer, uint32_t count, uint32_t& got) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (got < count) {
        size_t want = count - got;
        if (file->ReadAhead) {
            size_t held = file->BlockSize - file->BlockUsed;
            if (held > 0) {
                size_t n = std::min(held, want);
                std::memcpy(out + got, file->Block.get() + file->BlockUsed, n);
                file->BlockUsed += n;
                got += static_cast<uint32_t>(n);
                continue;
            }
            file->BlockStart += static_cast<int64_t>(file->BlockSize);
            file->BlockSize = 0;
            file->BlockUsed = 0;
            if (want < ReadDirectFrom) {
                if (file->BlockCapacity < file->NextFill) {
                    file->Block.reset();
                    file->Block.reset(new uint8_t[file->NextFill]);
                    file->BlockCapacity = file->NextFill;
                }
                ssize_t n = pread(file->Descriptor, file->Block.get(), file->NextFill, file->BlockStart);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return ErrorFromErrno(errno);
                }
                file->BlockSize = static_cast<size_t>(n);
                if (n == 0) break;
                file->NextFill = std::min(file->NextFill * 2, ReadAheadMost);
                continue;
            }
        }
        ssize_t n = file->ReadAhead ? pread(file->Descriptor, out + got, want, file->BlockStart)
                                    : read(file->Descriptor, out + got, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
        file->BlockStart += n;
    }
    return ErrorSuccess;
}

uint32_t Layer::WriteFile(File* file, const void* data, uint32_t count, uint32_t& written) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (written < count) {
        ssize_t n = write(file->Descriptor, in + written, count - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) return ErrorDiskFull;
        written += static_cast<uint32_t>(n);
    }
    return ErrorSuccess;
}

uint32_t SeekFile(File* file, int64_t position) {
    if (!file) return ErrorInvalidHandle;
    if (position < 0) return ErrorNegativeSeek;
    if (file->ReadAhead && position >= file->BlockStart &&
        position <= file->BlockStart + static_cast<int64_t>(file->BlockSize)) {
        file->BlockUsed = static_cast<size_t>(position - file->BlockStart);
        return ErrorSuccess;
    }
    // A file opened for reading is read at BlockStart; its descriptor's
    // own position is not used.
    if (!file->ReadAhead && lseek(file->Descriptor, static_cast<off_t>(position), SEEK_SET) < 0)
        return ErrorFromErrno(errno);
    StartReading(file);
    file->BlockStart = position;
    return ErrorSuccess;
}

uint32_t GetFileSize(File* file, int64_t& size) {
    size = 0;
    if (!file) return ErrorInvalidHandle;
    struct stat st;
    if (fstat(file->Descriptor, &st) != 0) return ErrorFromErrno(errno);
    size = st.st_size;
    return ErrorSuccess;
}

uint32_t GetFileIdentity(File* file, FileIdentity& identity) {
    identity = {};
    if (!file) return ErrorInvalidHandle;
    struct stat st;
    if (fstat(file->Descriptor, &st) != 0) return ErrorFromErrno(errno);
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return ErrorSuccess;
}

uint32_t GetPathIdentity(const char* path, FileIdentity& identity) {
    identity = {};
    HostPath host;
    struct stat st;
    uint32_t error = ResolveWithoutFollowing(path, host, st);
    if (error != 0) return error;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return ErrorSuccess;
}

uint32_t CloseFile(File* file) {
    if (!file) return ErrorInvalidHandle;
    if (file->ReadAhead) {
        // Nothing written, nothing to lose: the close of a reader cannot
        // fail in a way that matters, and this one may be opened again.
        File* previous;
        {
            std::lock_guard<std::mutex> guard(KeptLock);
            previous = KeptReader;
            KeptReader = file;
        }
        if (previous != nullptr) CloseHost(previous);
        return ErrorSuccess;
    }
    int result = close(file->Descriptor);
    int error = errno;
    delete file;
    return result == 0 ? ErrorSuccess : ErrorFromErrno(error);
}

void UseLocalTimeRule(LocalTimeRule rule) { TimeRule = rule; }

namespace {

// mktime with the offset in force at that date. mktime reads the time zone
// again at every call (a file-system lookup of /etc/localtime); the entries
// of an archive mostly share a few times, so the last answer is kept, for
// the same fields under the same TZ (a change of the system's zone while
// the program runs is seen at the next other time).
time_t UtcAtLocalDate(struct tm fields) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static struct tm lastFields {};
    static std::string lastZone;
    static time_t lastUtc = -1;
    static bool known = false;
    const char* zone = getenv("TZ");
    std::string zoneNow = zone ? std::string("=") + zone : std::string();
    fields.tm_isdst = -1;  // whatever was in force at that date
    if (known && zoneNow == lastZone && fields.tm_year == lastFields.tm_year && fields.tm_mon == lastFields.tm_mon &&
        fields.tm_mday == lastFields.tm_mday && fields.tm_hour == lastFields.tm_hour &&
        fields.tm_min == lastFields.tm_min && fields.tm_sec == lastFields.tm_sec)
        return lastUtc;
    lastFields = fields;
    lastZone = zoneNow;
    lastUtc = mktime(&fields);
    known = true;
    return lastUtc;
}

}  // namespace

uint32_t Layer::SetFileWriteTime(File* file, const SystemTime& localTime) {
    struct tm fields {};
    fields.tm_year = localTime.Year - 1900;
    fields.tm_mon = localTime.Month - 1;
    fields.tm_mday = localTime.Day;
    fields.tm_hour = localTime.Hour;
    fields.tm_min = localTime.Minute;
    fields.tm_sec = localTime.Second;
    time_t utc;
    if (TimeRule == LocalTimeRule::OffsetAtDate) {
        utc = UtcAtLocalDate(fields);
    } else {
        // Windows turns a local file time into UTC with the bias in force
        // now, not the one of that date.
        time_t now = time(nullptr);
        struct tm nowLocal {};
        localtime_r(&now, &nowLocal);
        utc = timegm(&fields) - nowLocal.tm_gmtoff;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = utc;
    times[1].tv_nsec = static_cast<long>(localTime.Milliseconds) * 1000000L;
    if (futimens(file->Descriptor, times) != 0) return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t LocalTimeOfUtc(uint64_t fileTime, SystemTime& local) {
    if (fileTime > static_cast<uint64_t>(INT64_MAX)) return ErrorInvalidParameter;
    int64_t units = static_cast<int64_t>(fileTime);
    time_t seconds = static_cast<time_t>(units / FileTimeUnitsPerSecond - FileTimeUnixEpochSeconds);
    struct tm fields;
    if (localtime_r(&seconds, &fields) == nullptr || fields.tm_year + 1900 < 1601 || fields.tm_year + 1900 > 30827)
        return ErrorInvalidParameter;
    local.Year = static_cast<uint16_t>(fields.tm_year + 1900);
    local.Month = static_cast<uint16_t>(fields.tm_mon + 1);
    local.DayOfWeek = static_cast<uint16_t>(fields.tm_wday);
    local.Day = static_cast<uint16_t>(fields.tm_mday);
    local.Hour = static_cast<uint16_t>(fields.tm_hour);
    local.Minute = static_cast<uint16_t>(fields.tm_min);
    local.Second = static_cast<uint16_t>(fields.tm_sec);
    local.Milliseconds = static_cast<uint16_t>(units % FileTimeUnitsPerSecond / 10000);
    return ErrorSuccess;
}

uint32_t Layer::SetFileWriteTimeUtc(File* file, uint64_t fileTime) {
    constexpr uint64_t PerSecond = FileTimeUnitsPerSecond;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / PerSecond) - FileTimeUnixEpochSeconds);
    times[1].tv_nsec = static_cast<long>(fileTime % PerSecond) * 100;
    if (futimens(file->Descriptor, times) != 0) return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t Layer::RemoveFile(const Folder* root, const char* path) {
    HostPath host;
    struct stat st;
    uint32_t error = ResolveWithoutFollowing(path, host, st, root);
    if (error != 0) return error;
    if (S_ISDIR(st.st_mode)) return ErrorAccessDenied;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return ErrorAccessDenied;
    error = CheckCanCreateIn(host);
    if (error != 0) return error;
    Posix::Reached reached;
    error = Posix::ReachParent(root, host.Host, reached);
    if (error != 0) return error;
    ReleaseKeptReader(st);
    if (unlinkat(reached.At, reached.Name.c_str(), 0) != 0) return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t Layer::MoveFileReplacing(const Folder* root, const char* from, const char* to) {
    WinPath fromPath, toPath;
    HostPath fromHost, toHost;
    uint32_t error = ResolveIn(root, from, fromPath, fromHost);
    if (error != 0) return error;
    error = ResolveIn(root, to, toPath, toHost);
    if (error != 0) return error;
    struct stat st;
    if (!LinkInfo(fromHost, st)) return Posix::MissingError(fromHost);
    bool replacing = LinkInfo(toHost, st);
    if (replacing) {
        if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) return ErrorAccessDenied;
    }
    error = CheckCanCreateIn(toHost);
    if (error != 0) return error;
    Posix::Reached fromFolder, toFolder;
    error = Posix::ReachParent(root, fromHost.Host, fromFolder);
    if (error == 0) error = Posix::ReachParent(root, toHost.Host, toFolder);
    if (error != 0) return error;
    if (replacing) ReleaseKeptReader(st);
    if (renameat(fromFolder.At, fromFolder.Name.c_str(), toFolder.At, toFolder.Name.c_str()) != 0)
        return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t GetAttributes(const char* path, uint32_t& error) { return GetAttributesIn(nullptr, path, error); }

uint32_t GetAttributesIn(const Folder* root, const char* path, uint32_t& error) {
    HostPath host;
    struct stat st;
    error = ResolveWithoutFollowing(path, host, st, root);
    if (error != 0) return InvalidAttributes;
    return AttributesOf(host.Host, st);
}

uint32_t Layer::CreateUnnamedFile(const Folder* folder, File*& file, uint32_t unixMode) {
    if (folder == nullptr) return ErrorInvalidParameter;
    // The file is named through /proc (NameFile): without it, none is made.
    static const bool procMounted = access("/proc/self/fd", F_OK) == 0;
    if (!procMounted) return ErrorNotSupported;
    struct stat st;
    // A folder without its owner's write permission refuses new entries.
    if (fstat(folder->Descriptor, &st) != 0) return ErrorFromErrno(errno);
    if (!(st.st_mode & S_IWUSR)) return ErrorAccessDenied;
    int fd = openat(folder->Descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(unixMode & 0777));
    if (fd < 0) {
        // No such files on this file system (or kernel).
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return ErrorNotSupported;
        return ErrorFromErrno(errno);
    }
    file = new File;
    file->Descriptor = fd;
    return ErrorSuccess;
}

uint32_t Layer::NameFile(const Folder* folder, File* file, const char* path) {
    if (folder == nullptr) return ErrorInvalidParameter;
    WinPath winPath;
    uint32_t error = Posix::ParseWindowsPath(path, false, winPath);
    if (error != 0) return error;
    if (!Posix::IsBelow(*folder, winPath, false) || winPath.Components.size() != folder->Components.size() + 1)
        return ErrorAccessDenied;
    // The descriptor's own entry in /proc names the file without a name;
    // linkat never replaces what is at the name. The name is taken as spelt:
    // the caller found none like it under any letter case just before.
    std::string self = "/proc/self/fd/" + std::to_string(file->Descriptor);
    std::string name = AnsiToUtf8(winPath.Components.back());
    if (linkat(AT_FDCWD, self.c_str(), folder->Descriptor, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t SetAttributes(const char* path, uint32_t attributes) { return SetAttributesIn(nullptr, path, attributes); }

uint32_t SetAttributesIn(const Folder* root, const char* path, uint32_t attributes) {
    HostPath host;
    struct stat st;
    uint32_t error = ResolveWithoutFollowing(path, host, st, root);
    if (error != 0) return error;
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return ErrorSuccess;  // the read-only bit means nothing there
    mode_t mode = st.st_mode & 07777;
    if (attributes & AttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode == (st.st_mode & 07777)) return ErrorSuccess;  // nothing to change
    Posix::Reached reached;
    error = Posix::ReachParent(root, host.Host, reached);
    if (error != 0) return error;
    // Never through a link put at the name since it was examined.
    if (fchmodat(reached.At, reached.Name.c_str(), mode, root != nullptr ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t FlushFileSystem(const char* path) {
    WinPath winPath;
    HostPath host;
    uint32_t error = Resolve(path, winPath, host);
    if (error != 0) return error;
    int fd = open(host.Host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrorFromErrno(errno);
    error = syncfs(fd) == 0 ? ErrorSuccess : ErrorFromErrno(errno);
    close(fd);
    return error;
}

uint32_t CreateFolder(const char* path) { return CreateFolderIn(nullptr, path); }

uint32_t CreateFolderIn(const Folder* root, const char* path) {
    WinPath winPath;
    HostPath host;
    uint32_t error = ResolveIn(root, path, winPath, host, Posix::Lookup::FolderFirst);
    if (error != 0) return error;
    if (winPath.Components.empty()) return ErrorAccessDenied;
    // Below a held folder, a link on the way is refused before anything is
    // said of the name.
    Posix::Reached reached;
    if (host.ParentExists()) {
        error = Posix::ReachParent(root, host.Host, reached);
        if (error != 0) return error;
    }
    struct stat st;
    if (LinkInfo(host, st)) return ErrorAlreadyExists;
    error = CheckCanCreateIn(host);
    if (error != 0) return error;
    if (mkdirat(reached.At, reached.Name.c_str(), 0777) != 0)
        return errno == EEXIST ? ErrorAlreadyExists : ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t OpenFolder(const char* path, Folder*& folder) {
    folder = nullptr;
    WinPath winPath;
    HostPath host;
    uint32_t error = Resolve(path, winPath, host);
    if (error != 0) return error;
    if (!host.AllExist()) return Posix::MissingError(host);
    int fd = open(host.Host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? ErrorDirectory : ErrorFromErrno(errno);
    folder = new Folder{fd, host.Host, winPath.Drive, winPath.Components};
    return ErrorSuccess;
}

uint32_t OpenFolderIn(const Folder* root, const char* path, bool create, Folder*& folder) {
    folder = nullptr;
    if (root == nullptr) return ErrorInvalidParameter;
    WinPath winPath;
    HostPath host;
    uint32_t error = ResolveIn(root, path, winPath, host, Posix::Lookup::NamesOnly, true);
    if (error != 0) return error;
    if (!create && !host.AllExist()) return ErrorPathNotFound;
    // The part that exists, reached from root at once; then each missing
    // folder made and entered from the one above, never by its whole path,
    // so that a path thousands of levels deep costs one step a level.
    size_t below = root->Components.size();
    std::string reached = root->Host;
    size_t at = reached == "/" ? 0 : reached.size();
    for (size_t k = below; k < host.MissingFrom; k++) at = host.Host.find('/', at + 1);
    if (at == std::string::npos) at = host.Host.size();
    reached = host.Host.substr(0, std::max(at, root->Host.size()));
    int fd = Posix::OpenFolderBeneath(*root, reached, error);
    if (fd < 0) return create && error == ErrorDirectory ? ErrorAlreadyExists : error == ErrorDirectory ? ErrorPathNotFound : error;
    for (size_t k = host.MissingFrom; k < winPath.Components.size(); k++) {
        struct stat st;
        // A folder without its owner's write permission refuses new entries.
        if (fstat(fd, &st) != 0 || !(st.st_mode & S_IWUSR)) {
            close(fd);
            return ErrorAccessDenied;
        }
        std::string name = AnsiToUtf8(winPath.Components[k]);
        // The host's services take no longer path: a folder past it could
        // be made, but nothing in it reached by its path afterwards.
        if (reached.size() + 1 + name.size() >= PATH_MAX) {
            close(fd);
            return ErrorFilenameTooLong;
        }
        // Made meanwhile by another thread or process: it is entered.
        if (mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            error = ErrorFromErrno(errno);
            close(fd);
            return error;
        }
        int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int failure = errno;
            struct stat link;
            bool isLink = fstatat(fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            close(fd);
            return isLink ? ErrorStoppedOnSymlink : failure == ENOTDIR ? ErrorAlreadyExists : ErrorFromErrno(failure);
        }
        close(fd);
        fd = next;
        reached += '/';
        reached += name;
    }
    folder = new Folder{fd, reached, winPath.Drive, winPath.Components};
    return ErrorSuccess;
}

void CloseFolder(Folder* folder) {
    if (folder == nullptr) return;
    close(folder->Descriptor);
    delete folder;
}

uint32_t RemoveFolder(const char* path) {
    WinPath winPath;
    HostPath host;
    uint32_t error = Resolve(path, winPath, host);
    if (error != 0) return error;
    if (winPath.Components.empty()) return ErrorAccessDenied;
    struct stat st;
    if (!LinkInfo(host, st)) return Posix::MissingError(host);
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(host.Host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return ErrorDirectory;
        error = CheckCanCreateIn(host);
        if (error != 0) return error;
        return unlink(host.Host.c_str()) == 0 ? ErrorSuccess : ErrorFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return ErrorDirectory;
    error = CheckCanCreateIn(host);
    if (error != 0) return error;
    if (rmdir(host.Host.c_str()) != 0) return errno == EEXIST ? ErrorDirNotEmpty : ErrorFromErrno(errno);
    return ErrorSuccess;
}

uint32_t SetCurrentFolder(const char* path) {
    WinPath winPath;
    HostPath host;
    uint32_t error = Resolve(path, winPath, host);
    if (error != 0) return error;
    struct stat st;
    if (!host.AllExist() || stat(host.Host.c_str(), &st) != 0) return Posix::MissingError(host);
    if (!S_ISDIR(st.st_mode)) return ErrorDirectory;
    Posix::SetCurrentFolderPath(winPath);
    return ErrorSuccess;
}

uint32_t GetCurrentFolder(char* buffer, uint32_t capacity) {
    WinPath current = Posix::CurrentFolder();
    std::string text = std::string(1, current.Drive) + ":";
    for (const std::string& c : current.Components) text += "\\" + c;
    if (current.Components.empty()) text += "\\";
    if (text.size() + 1 > capacity) return ErrorInvalidParameter;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ErrorSuccess;
}

uint32_t FindFirst(const char* pattern, Search*& search, FindData& data) {
    search = nullptr;
    WinPath winPath;
    uint32_t error = Posix::ParseWindowsPath(pattern, true, winPath);
    if (error != 0) return error;
    if (winPath.Components.empty()) return ErrorFileNotFound;
    std::string mask = winPath.Components.back();
    winPath.Components.pop_back();
    HostPath folder;
    error = Posix::MapToHost(winPath, folder);
    if (error != 0) return error;
    struct stat st;
    if (!folder.AllExist() || stat(folder.Host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ErrorPathNotFound;
    if (mask == "*.*") mask = "*";

    std::vector<FindData> entries;
    auto add = [&](const std::string& name, uint32_t attributes) {
        if (!Matches(mask, name)) return;
        FindData found{};
        found.Attributes = attributes;
        std::strncpy(found.Name, name.c_str(), sizeof found.Name - 1);
        entries.push_back(found);
    };
    DIR* dir = opendir(folder.Host.c_str());
    if (!dir) return ErrorFromErrno(errno);
    std::vector<FindData> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string host = folder.Host + (folder.Host == "/" ? "" : "/") + entry->d_name;
        struct stat link;
        if (lstat(host.c_str(), &link) != 0) continue;
        FindData found{};
        found.Attributes = AttributesOf(host, link);
        std::string name = Utf8ToAnsi(entry->d_name);
        std::strncpy(found.Name, name.c_str(), sizeof found.Name - 1);
        names.push_back(found);
    }
    closedir(dir);
    // Folders other than a drive's root list "." and ".." first, as Windows does.
    if (!winPath.Components.empty()) {
        add(".", AttrDirectory);
        add("..", AttrDirectory);
    }
    std::sort(names.begin(), names.end(), [](const FindData& a, const FindData& b) {
        return Posix::FoldedName(a.Name) < Posix::FoldedName(b.Name);
    });
    for (const FindData& n : names) add(n.Name, n.Attributes);
    if (entries.empty()) return ErrorFileNotFound;
    search = new Search{std::move(entries), 1};
    data = search->Entries[0];
    return ErrorSuccess;
}

uint32_t FindNext(Search* search, FindData& data) {
    if (!search) return ErrorInvalidHandle;
    if (search->Next >= search->Entries.size()) return ErrorNoMoreFiles;
    data = search->Entries[search->Next++];
    return ErrorSuccess;
}

void FindEnd(Search* search) { delete search; }

}  // namespace Platform
