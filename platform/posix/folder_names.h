// folder_names.h - internal to the Linux layer: finding the entry of a host
// folder whose name equals a Windows name without regard to letter case.
#pragma once

#include <sys/stat.h>

#include <string>

namespace Platform::Posix {

// The host name of the entry of hostFolder ("" is the root) that equals
// name (Windows-1252) without regard to case, the exact spelling first;
// empty when there is none.
// folderInfo is the lstat of hostFolder, taken just before.
std::string FindCaseInsensitive(const std::string& hostFolder, const struct stat& folderInfo, const std::string& name);

}  // namespace Platform::Posix
