// drives.cpp - PrepareDrives on Linux: the prefix folder and its drive_c,
// made when missing and refused unless they are the running account's own.
// The rule is the one ssh applies to its key files: owned by the account,
// writable by nobody else; and each folder above them owned by root or the
// account, writable by no one else unless sticky. A folder the prefix names
// through a link is judged by the folder the link leads to.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/paths.h"
#include "platform/runtime_error.h"

namespace Platform {

namespace {

[[noreturn]] void RaiseUnsafe(const std::string& folder, const std::string& reason) {
    RaiseError("EInOutError", "Le dossier " + Utf8ToAnsi(folder) + " " + reason);
}

// Makes folder and its missing parents, each open to its owner only.
void MakeFolders(const std::string& folder) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string level = folder.substr(0, end);
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            RaiseUnsafe(level, "ne peut pas \xEAtre cr\xE9\xE9 : " + InOutErrorMessage(Posix::ErrorFromErrno(errno)));
        if (end == std::string::npos) return;
    }
}

void CheckOwnFolder(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) RaiseUnsafe(folder, "est inaccessible : " + InOutErrorMessage(Posix::ErrorFromErrno(errno)));
        MakeFolders(folder);
        if (stat(folder.c_str(), &st) != 0)
            RaiseUnsafe(folder, "est inaccessible : " + InOutErrorMessage(Posix::ErrorFromErrno(errno)));
    }
    if (!S_ISDIR(st.st_mode)) RaiseUnsafe(folder, "n'est pas un dossier");
    char detail[96];
    if (st.st_uid != geteuid()) {
        std::snprintf(detail, sizeof detail, " (propri\xE9taire %u, compte %u)", static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(geteuid()));
        RaiseUnsafe(folder, std::string("n'appartient pas au compte qui ex\xE9" "cute le programme") + detail);
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        std::snprintf(detail, sizeof detail, " (droits %03o)", static_cast<unsigned>(st.st_mode & 0777));
        RaiseUnsafe(folder, std::string("est modifiable par d'autres comptes que son propri\xE9taire") + detail);
    }
}

// Each folder above the prefix, from the host's root down to the one that
// holds it, both as the prefix names it and as its links lead (realpath):
// one that another account owns, or may write to without the sticky bit,
// lets that account rename the prefix away and put its own in its place
// (while the question waits, say). Root's folders and the account's own are
// fine; so is a folder others may write to but that is sticky (/tmp), where
// only an entry's owner may rename it.
void CheckFoldersAbove(const std::string& prefix) {
    std::vector<std::string> paths{prefix};
    if (char* resolved = realpath(prefix.c_str(), nullptr)) {
        if (paths[0] != resolved) paths.push_back(resolved);
        std::free(resolved);
    }
    for (const std::string& path : paths) {
        for (size_t end = path.find_last_of('/'); end != std::string::npos && end > 0;
             end = path.find_last_of('/', end - 1)) {
            std::string folder = path.substr(0, end);
            struct stat st;
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // judged by the prefix's own check
            char detail[96];
            if (st.st_uid != 0 && st.st_uid != geteuid()) {
                std::snprintf(detail, sizeof detail, " (propri\xE9taire %u, compte %u)", static_cast<unsigned>(st.st_uid),
                              static_cast<unsigned>(geteuid()));
                RaiseUnsafe(folder, std::string("n'appartient ni au compte qui ex\xE9" "cute le programme ni \xE0 root") +
                                        detail);
            }
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
                std::snprintf(detail, sizeof detail, " (droits %03o)", static_cast<unsigned>(st.st_mode & 0777));
                RaiseUnsafe(folder, std::string("est modifiable par d'autres comptes que son propri\xE9taire") + detail);
            }
        }
    }
}

}  // namespace

void PrepareDrives() {
    std::string prefix = Posix::PrefixFolder();
    if (prefix.empty()) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Aucun dossier personnel pour le compte %u : d\xE9" "finir HOME ou QXSETUP_PREFIX",
                      static_cast<unsigned>(geteuid()));
        RaiseError("EInOutError", text);
    }
    // The folders above it, then the prefix: nothing is made inside it
    // before it is found safe.
    CheckFoldersAbove(prefix);
    CheckOwnFolder(prefix);
    CheckOwnFolder(Posix::DriveCFolder());
}

}  // namespace Platform
