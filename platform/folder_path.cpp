// folder_path.cpp - CreateFolderPath, shared by both layers: every folder
// along a path made, one level at a time from the top down, as a program
// makes its destination before it writes there, in memory linear in the
// path's length. Built on CreateFolder and
// GetAttributes only, so both layers' rules (letter case, read-only folders,
// links) apply to each level as they do to a single folder.
#include <string>
#include <vector>

#include "platform/files.h"

namespace Platform {

namespace {

bool IsFolder(const std::string& path) {
    uint32_t attributes = GetAttributes(path.c_str());
    return attributes != InvalidAttributes && (attributes & AttrDirectory) != 0;
}

// How many levels up a missing folder's nearest existing one is sought
// before the walk starts from the top instead.
constexpr size_t NearLevels = 8;

uint32_t CreateFolders(std::string folder) {
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    // "C:" and shorter: a drive is never created.
    if (folder.size() < 3 || IsFolder(folder)) return ErrorSuccess;
    // The end of each level that may be made. A drive ("C:", or any name
    // ending with a colon) is not; nor are, in a path that starts with two
    // backslashes, its first two names (a server and share, or a device
    // and drive); nor a name shorter than three characters at the top.
    std::vector<size_t> ends;
    int rootNames = folder.compare(0, 2, "\\\\") == 0 ? 2 : 0;
    for (size_t at = 0; at < folder.size();) {
        size_t end = folder.find_first_of("\\:", at);
        if (end == std::string::npos) end = folder.size();
        bool drive = end < folder.size() && folder[end] == ':';
        bool empty = end == at;
        at = end + 1;
        if (empty) continue;
        if (rootNames > 0) {
            rootNames--;
            continue;
        }
        if (!drive && end >= 3) ends.push_back(end);
    }
    if (ends.empty()) return ErrorSuccess;
    // The first level to make: below the nearest level that is there,
    // sought upwards for a few levels (a folder is mostly made in one that
    // exists), else from the top down, so that a path thousands of levels
    // deep costs no look at each of its levels from below. One buffer
    // holds the level looked at: memory linear in the path's length.
    std::string level;
    level.reserve(folder.size());
    size_t first = ends.size() - 1;  // the whole path is not there
    bool found = false;
    for (size_t up = 1; up <= NearLevels && up < ends.size() && !found; up++) {
        level.assign(folder, 0, ends[ends.size() - 1 - up]);
        if (IsFolder(level)) {
            first = ends.size() - up;
            found = true;
        }
    }
    if (!found && ends.size() > NearLevels + 1) {
        for (first = 0; first < ends.size() - 1 - NearLevels; first++) {
            level.assign(folder, 0, ends[first]);
            if (!IsFolder(level)) break;
        }
    } else if (!found) {
        first = 0;
    }
    for (size_t k = first; k < ends.size(); k++) {
        level.assign(folder, 0, ends[k]);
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

uint32_t CreateFolderPathIn(const Folder* root, const char* path) {
    if (root == nullptr) return CreateFolderPath(path);
    Folder* made = nullptr;
    uint32_t error = OpenFolderIn(root, path, true, made);
    CloseFolder(made);
    return error;
}

}  // namespace Platform
