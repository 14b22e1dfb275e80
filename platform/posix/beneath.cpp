// beneath.cpp - names reached below a held folder without following links.
// Linux 5.6 resolves a path below a descriptor itself (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), in one system call and without
// a window between the check and the use; where it is missing (an older
// kernel, a sandbox or an emulator that refuses it) the path is walked one
// component at a time with O_NOFOLLOW, which is as safe at one call per
// level.
#include "platform/posix/beneath.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include "platform/posix/paths.h"

namespace Platform::Posix {

namespace {

// Whether openat2 is still worth trying: cleared at the first ENOSYS.
std::atomic<bool> KernelResolves{true};

// The part of host below root's host path, or false when host is not below.
bool BelowRoot(const Folder& root, const std::string& host, std::string& below) {
    const std::string& top = root.Host;
    size_t skip = top == "/" ? 1 : top.size() + 1;
    if (host.size() <= skip || host.compare(0, top.size(), top) != 0 || (top != "/" && host[top.size()] != '/'))
        return false;
    below.assign(host, skip, std::string::npos);
    return true;
}

// The error of a failed step onto name in folder at: a link met there is
// ErrorStoppedOnSymlink, whatever the call said about it.
uint32_t StepError(int at, const std::string& name, int failure) {
    struct stat st;
    if ((failure == ELOOP || failure == ENOTDIR || failure == EXDEV) &&
        fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? ErrorStoppedOnSymlink : S_ISDIR(st.st_mode) ? ErrorPathNotFound : ErrorDirectory;
    if (failure == ENOENT || failure == ENOTDIR) return ErrorPathNotFound;
    return ErrorFromErrno(failure);
}

#ifdef SYS_openat2
// openat2 below at: the descriptor, -1 with errno set, or -2 when the
// kernel has no openat2.
int KernelOpen(int at, const std::string& path, int flags, mode_t mode) {
    if (!KernelResolves.load(std::memory_order_relaxed)) return -2;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; attempt++) {
        long fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced the walk; it is tried again.
        if (errno == EAGAIN) continue;
        if (errno == ENOSYS || errno == E2BIG) {
            KernelResolves.store(false, std::memory_order_relaxed);
            return -2;
        }
        // A filter may refuse a system call it does not know with EPERM:
        // the walk then gives the true answer.
        return errno == EPERM ? -2 : -1;
    }
    return -1;
}
#else
int KernelOpen(int, const std::string&, int, mode_t) { return -2; }
#endif

// Opens every folder of folders (a relative host path, "" for the root
// itself) from root's descriptor one at a time, never through a link: the
// last one's descriptor in at (root's own when there is none, owned false).
uint32_t WalkFolders(int rootDescriptor, const std::string& folders, int& at, bool& owned) {
    at = rootDescriptor;
    owned = false;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t slash = folders.find('/', start);
        if (slash == std::string::npos) slash = folders.size();
        std::string name = folders.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        uint32_t error = name == ".." ? ErrorAccessDenied : ErrorSuccess;
        int next = error != 0 ? -1 : openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && error == 0) error = StepError(at, name, errno);
        if (owned) close(at);
        owned = false;
        if (next < 0) return error;
        at = next;
        owned = true;
    }
    return ErrorSuccess;
}

}  // namespace

bool IsBelow(const Folder& root, const WinPath& path, bool orSame) {
    size_t count = root.Components.size();
    if (path.Drive != root.Drive || path.Components.size() < count || (!orSame && path.Components.size() == count))
        return false;
    for (size_t k = 0; k < count; k++)
        if (!SameName(path.Components[k], root.Components[k])) return false;
    return true;
}

int OpenFolderBeneath(const Folder& root, const std::string& host, uint32_t& error) {
    error = ErrorSuccess;
    std::string below;
    if (host == root.Host) {
        int fd = fcntl(root.Descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) error = ErrorFromErrno(errno);
        return fd;
    }
    if (!BelowRoot(root, host, below)) {
        error = ErrorAccessDenied;
        return -1;
    }
    int fd = KernelOpen(root.Descriptor, below, O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) return fd;
    if (fd == -1 && errno != ELOOP && errno != EXDEV && errno != ENOTDIR) {
        error = errno == ENOENT ? ErrorPathNotFound : ErrorFromErrno(errno);
        return -1;
    }
    bool owned = false;
    error = WalkFolders(root.Descriptor, below, fd, owned);
    return error == ErrorSuccess ? fd : -1;
}

Reached::~Reached() {
    if (Owned) close(At);
}

uint32_t ReachParent(const Folder* root, const std::string& host, Reached& out) {
    if (root == nullptr) {
        out.Name = host;
        return ErrorSuccess;
    }
    std::string below;
    if (!BelowRoot(*root, host, below)) return ErrorAccessDenied;
    size_t slash = below.find_last_of('/');
    if (slash != std::string::npos) {
        int fd = KernelOpen(root->Descriptor, below.substr(0, slash), O_PATH | O_DIRECTORY, 0);
        if (fd >= 0) {
            out.At = fd;
            out.Owned = true;
            out.Name = below.substr(slash + 1);
            return ErrorSuccess;
        }
        if (fd == -1 && errno != ELOOP && errno != EXDEV && errno != ENOTDIR)
            return errno == ENOENT ? ErrorPathNotFound : ErrorFromErrno(errno);
    }
    std::string folders = slash == std::string::npos ? std::string() : below.substr(0, slash);
    uint32_t error = WalkFolders(root->Descriptor, folders, out.At, out.Owned);
    if (error == ErrorDirectory) error = ErrorPathNotFound;
    if (error == ErrorSuccess) out.Name = below.substr(slash == std::string::npos ? 0 : slash + 1);
    return error;
}

int OpenBeneath(const Folder* root, const std::string& host, int flags, mode_t mode, uint32_t& error) {
    error = ErrorSuccess;
    if (root == nullptr) {
        int fd = open(host.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) error = ErrorFromErrno(errno);
        return fd;
    }
    std::string below;
    if (!BelowRoot(*root, host, below)) {
        error = ErrorAccessDenied;
        return -1;
    }
    int fd = KernelOpen(root->Descriptor, below, flags, mode);
    if (fd >= 0) return fd;
    if (fd == -1 && errno != ELOOP && errno != EXDEV) {
        error = ErrorFromErrno(errno);
        return -1;
    }
    // No openat2, or a link met: the walk opens it, or names the link.
    Reached parent;
    error = ReachParent(root, host, parent);
    if (error != ErrorSuccess) return -1;
    fd = openat(parent.At, parent.Name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) error = StepError(parent.At, parent.Name, errno);
    return fd;
}

}  // namespace Platform::Posix
