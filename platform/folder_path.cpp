// folder_path.cpp - CreateFolderPath, shared by both layers: every folder
// along a path made, one level at a time from the top down, as a program
// makes its destination before it writes there. Built on CreateFolder and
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
    // "C:" and shorter end the walk up: a drive is never created.
    if (folder.size() < 3) return ErrorSuccess;
    if (IsFolder(folder)) return ErrorSuccess;
    size_t last = folder.find_last_of("\\:");
    std::string parent = last == std::string::npos ? std::string() : folder.substr(0, last + 1);
    // A name ending with a colon is a drive as well.
    if (parent == folder) return ErrorSuccess;
    uint32_t error = CreateFolders(parent);
    if (error != ErrorSuccess) return error;
    error = CreateFolder(folder.c_str());
    // Made meanwhile by another process (workers making one tree): a folder
    // there is what was asked for; anything else keeps the error.
    if (error == ErrorAlreadyExists && IsFolder(folder)) return ErrorSuccess;
    return error;
}

}  // namespace

uint32_t CreateFolderPath(const char* path) { return CreateFolders(path); }

}  // namespace Platform
