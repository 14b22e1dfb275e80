// qx_unzip.h - module QXUnzip: extraction of a whole archive into a
// destination folder, entry by entry in central directory order, and the one
// entry of such an extraction with its outcome (shared with qxunzip).
// Folder entries are created here; file entries go to the engine. The whole
// archive's results are not reported: a failing entry is simply absent.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"

namespace QXUnzip {

// One listed entry: its name as the directory gives it (backslashes) and the
// offset of its local header.
struct ListedEntry {
    std::string Name;
    int32_t HeaderOffset;
};

// Why an entry was not handed to the engine, or what became of a folder
// entry, beyond the engine's result code.
enum class EntryRefusal : uint8_t {
    None,           // handed to the engine, or a folder entry whose folder exists
    UnsafeName,     // the target would leave the destination folder (Where: the component)
    NameNotAllowed, // a character or device name Windows does not allow (Where: it)
    ThroughLink,    // a folder on the way below the destination is a link or junction
    FolderNotMade,  // a folder entry whose folder does not exist afterwards
};

// What became of one entry: Code is the engine's result (ResultOk for a
// folder made; not meaningful when Refusal is UnsafeName or ThroughLink).
struct EntryOutcome {
    int32_t Code;
    EntryRefusal Refusal;
    std::string Where;  // ThroughLink: the link's path below the destination, backslash-separated; else what was refused
    uint32_t OsError;   // FolderNotMade: why the folder could not be made
};

// One extraction into a destination folder, entry after entry. The folder
// checked last is remembered, so that entries of one folder cost one check
// of the folders above them. The installer's extraction leaves every
// option at its default.
struct Extraction {
    std::string ArchivePath;
    std::string DestFolder;       // ends with a backslash; taken as it is, links included
    uint16_t ProgressWindow = 0;  // passed to the engine
    int16_t ProgressCommand = 0;
    bool Discard = false;                // decode and check, make nothing (a test)
    Platform::File* Output = nullptr;    // the data goes there (a standard output); nothing is made
    bool NoReplace = false;              // never replace a file (the engine's TargetExists says so)
    const char* Password = nullptr;      // of traditionally encrypted entries; null: none
    // Folders (with their backslash) an earlier entry found to be no link,
    // as spelt in the entries' paths; at most PlainFoldersKept, then
    // forgotten all at once, so that memory stays bounded.
    std::unordered_set<std::string> PlainFolders;
};
constexpr size_t PlainFoldersKept = 4096;

// What the directory says of an entry, beyond its name.
struct EntrySource {
    int64_t HeaderOffset = 0;      // file position of its local header
    bool DirectoryKnown = false;   // the sizes and CRC-32 below are the directory's
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    uint16_t Attributes = 0;       // given to the file after success
    uint32_t UnixMode = 0;         // its permissions (0: the default)
};

// The first folder of target (a path inside extraction.DestFolder) below the
// destination that is a link or junction, as its path below the
// destination, or empty when there is none. Folders not there yet count as
// plain: whoever makes them makes plain folders.
std::string LinkOnTheWay(Extraction& extraction, const std::string& target);

// Extracts the entry entryName (as the directory gives it, backslashes),
// described by source, into extraction.DestFolder. A name that would leave
// the folder is refused; so is a path that goes through a link or junction
// met below the destination, which is never written through. A folder
// entry is made here (not with Discard or an Output) and counts only when
// the folder exists afterwards; a file entry goes to the engine.
EntryOutcome ExtractEntryInto(Extraction& extraction, const std::string& entryName, const EntrySource& source);

// Creates destFolder (ending with a backslash) and extracts every entry of
// the archive into it, in directory order as the walk hands them out (the
// installer's rules, archive_walk.h), each as ExtractEntryInto does;
// results are not reported. Raises the runtime's file error if the
// archive's size cannot be taken.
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
// drive or a stream) or another character Windows refuses in names (* ? "
// < > | and the control codes), a device name (CON, NUL.txt, COM1, ...), or a
// file name that is nothing but dots and spaces. A result ending with a
// backslash is a folder entry.
std::string TargetPathInside(const std::string& destFolder, const std::string& entryName);

// Why a name has no target path.
enum class NameRefusal : uint8_t {
    None,
    LeavesDestination,  // a ".."-like component, or a file name that names the destination itself
    NotAllowed,         // a character or a device name Windows does not allow in a name
};
struct TargetCheck {
    std::string Path;  // as TargetPathInside gives it; empty when refused
    NameRefusal Refusal;
    std::string What;  // the character or component refused
};
// TargetPathInside with the reason of a refusal.
TargetCheck CheckTargetPath(const std::string& destFolder, const std::string& entryName);

}  // namespace QXUnzip
