// folder_path.cpp - CreateFolderPath, shared by both layers: every folder
// along a path made, one level at a time from the top down, as a program
// makes its destination before it writes there, in memory linear in the
// path's length. Built on CreateFolder and
// GetAttributes only, so both layers' rules (letter case, read-only folders,
// links) apply to each level as they do to a single folder.
#include <string>

#include "platform/files.h"

namespace Platform {

namespace {

bool IsFolder(const std::string& path) {
    uint32_t attributes = GetAttributes(path.c_str());
    return attributes != InvalidAttributes && (attributes & AttrDirectory) != 0;
}

uint32_t CreateFolders(std::string folder) {
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    // "C:" and shorter: a drive is never created.
    if (folder.size() < 3 || IsFolder(folder)) return ErrorSuccess;
    // From the top down, one prefix at a time in one buffer, so that memory
    // stays linear in the path's length however deep it goes: the levels
    // that are there are passed, the first missing one and every one below
    // it made. A drive ("C:", or any name ending with a colon) is passed.
    // A path that starts with two backslashes names a server and share, or
    // a device and drive, in its first two names: those are passed too.
    std::string level;
    level.reserve(folder.size());
    bool making = false;
    size_t at = 0;
    int rootNames = folder.compare(0, 2, "\\\\") == 0 ? 2 : 0;
    while (at < folder.size()) {
        size_t end = folder.find_first_of("\\:", at);
        if (end == std::string::npos) end = folder.size();
        bool drive = end < folder.size() && folder[end] == ':';
        bool empty = end == at;
        level.assign(folder, 0, end + (drive ? 1 : 0));
        at = end + 1;
        if (empty) continue;
        if (rootNames > 0) {
            rootNames--;
            continue;
        }
        if (drive || level.size() < 3) continue;
        if (!making && IsFolder(level)) continue;
        making = true;
        uint32_t error = CreateFolder(level.c_str());
        // Made meanwhile by another thread or process (one tree made by
        // several): a folder there is what was asked for; anything else
        // keeps the error.
        if (error == ErrorAlreadyExists && IsFolder(level)) continue;
        if (error != ErrorSuccess) return error;
    }
    return ErrorSuccess;
}

}  // namespace

uint32_t CreateFolderPath(const char* path) { return CreateFolders(path); }

}  // namespace Platform
