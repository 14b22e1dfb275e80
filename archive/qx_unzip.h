// qx_unzip.h - module QXUnzip: extraction of a whole archive into a
// destination folder, entry by entry in central directory order. Folder
// entries are created here; file entries go to unzip::ExtractEntry. Results
// are not reported: a failing entry is simply absent afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QXUnzip {

// One listed entry: its name as the directory gives it (backslashes) and the
// offset of its local header.
struct ListedEntry {
    std::string Name;
    int32_t HeaderOffset;
};

// Creates destFolder (ending with a backslash) and extracts every entry of
// the archive into it. Entries whose target would leave destFolder are
// skipped. Raises the runtime's file error if the archive's size cannot be
// taken.
void ExtractArchive(const std::string& archivePath, const std::string& destFolder);
// Appends the archive's entries to list, in directory order (nothing when the
// path is not an archive).
void ListArchive(const std::string& archivePath, std::vector<ListedEntry>& list);
// Creates the folder named by path (ending with a backslash) and its missing
// parents; failures are ignored.
void MakeFolderTree(const std::string& path);
// True when path's attributes can be read and include the folder bit.
bool FolderExists(const std::string& path);

// The target path of an entry inside destFolder (destFolder followed by the
// name, with leading and doubled separators dropped), or empty when the entry
// must be skipped because, normalised as Windows normalises paths, it would
// leave destFolder or name it as a file: a component of only dots and spaces
// with two dots or more (".." and what Windows reads as ".."), a colon (a
// drive or a stream), a device name (CON, NUL.txt, COM1, ...), or a file name
// that is nothing but dots and spaces. A result ending with a backslash is a
// folder entry.
std::string TargetPathInside(const std::string& destFolder, const std::string& entryName);

}  // namespace QXUnzip
