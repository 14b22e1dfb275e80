// folder_payload.h - the vendor's product folder as the entries of a payload
// archive: every file and every empty folder, named relative to the folder
// in Windows-1252, with its modification time as a local DOS time and its
// read-only attribute, in a stable order, each name checked against what
// the installer will do with it on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_write.h"

namespace Pack {

// Lists folder's contents as archive entries: depth first, each folder's
// names in ascending order of their Windows-1252 bytes, so that the same
// folder gives the same archive on every host. A symbolic link is refused,
// unless followLinks: then a link to a file inside folder is packed as that
// file (one outside it, or a link to a folder, is still refused). Folders
// only appear as entries when they are empty.
// False with error naming the first name that is refused, and why: it
// cannot be written in Windows-1252; Windows does not allow it (a reserved
// character, a device name, a trailing dot or space, a name that climbs);
// its path under C:\BRELOX\ would pass 259 characters; it differs only in
// letter case from a name beside it; it is a link, or not a regular file
// or folder; it cannot be read.
[[nodiscard]] bool ListFolder(const std::filesystem::path& folder, std::vector<ZipWrite::Entry>& entries,
                              std::string& error, bool followLinks = false);

}  // namespace Pack
