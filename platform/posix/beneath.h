// beneath.h - internal to the Linux layer: reaching a name below a folder
// held open (files.h, Folder) without ever going through a link, whatever
// another process renames meanwhile. A host path is first matched as every
// path is (names without regard to letter case); only its part below the
// held folder's host path is then walked, from the folder's descriptor.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace Platform {

struct Folder {
    int Descriptor = -1;  // O_PATH descriptor of the folder
    std::string Host;     // its host path when opened, as paths map onto it
    // Its Windows path, parsed: the paths below it start with these.
    char Drive = 'C';
    std::vector<std::string> Components;
};

}  // namespace Platform

namespace Platform::Posix {

// The folder holding a host path's last name, for the *at calls: At is a
// descriptor of that folder (closed with the Reached) or AT_FDCWD, Name the
// last name (the whole host path with AT_FDCWD).
struct Reached {
    int At = AT_FDCWD;
    std::string Name;
    bool Owned = false;
    Reached() = default;
    Reached(const Reached&) = delete;
    Reached& operator=(const Reached&) = delete;
    ~Reached();
};

struct WinPath;

// Whether path lies below root (orSame: or is root itself), its names
// compared as Windows compares them.
bool IsBelow(const Folder& root, const WinPath& path, bool orSame);

// Opens the folder at host (a host path at or below root's) from root,
// never through a link: an O_PATH descriptor, or -1 with error set
// (ErrorStoppedOnSymlink, ErrorDirectory when a file holds a name on the
// way, ErrorPathNotFound when a name is missing).
int OpenFolderBeneath(const Folder& root, const std::string& host, uint32_t& error);

// Reaches the folder of host's last name from root, never through a link
// (ErrorStoppedOnSymlink) and never above root (ErrorAccessDenied when host
// does not lie below root's host path); a missing folder on the way:
// ErrorPathNotFound. A null root: AT_FDCWD and host itself.
uint32_t ReachParent(const Folder* root, const std::string& host, Reached& out);

// Opens host with flags (O_CREAT | O_EXCL for a new file) and mode, reached
// as ReachParent reaches it (one system call where the kernel resolves
// below a descriptor itself); the descriptor, or -1 with error set.
int OpenBeneath(const Folder* root, const std::string& host, int flags, mode_t mode, uint32_t& error);

}  // namespace Platform::Posix
