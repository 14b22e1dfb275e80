// archive_walk.h - module QXUnzip: the one walk over an archive's entries,
// shared by the installer's whole-archive extraction and by qxunzip. It
// hands out one entry at a time, with what its directory record says, and
// keeps nothing of the entries already handed out, so memory stays the same
// whatever the number of entries. After the walk it tells whether the
// directory was whole.
#pragma once

#include <cstdint>
#include <string>

#include "archive/directory_entry.h"
#include "archive/zip_read.h"

namespace QXUnzip {

// How the walk reads an archive. The installer's rules are the reader's
// own: the directory where the end record says, names as the reader cuts
// them (259 characters, Windows-1252 bytes). The tool's rules also find the
// Zip64 end record and a directory moved by a prefix the archive's offsets
// do not count, and name entries by their encoding (UTF-8, the Unicode path
// field, or code page 437), in the process's code page.
enum class WalkRules { Installer, Tool };

struct WalkedEntry {
    std::string Name;        // for the target path: backslashes, in the process's code page
    std::string ShownName;   // for messages: "/" separators, UTF-8
    ZipRead::DirectoryEntry Fields;
    uint64_t HeaderOffset = 0;  // in the file: the directory's offset plus the walk's shift
    int32_t CursorOffset = 0;   // the reader's own field, for the installer's rules
    // Why the entry cannot be used (None: it can): a Zip64 value its record
    // marks is missing, or its local header lies past the archive's end.
    ZipRead::EntryFault Fault = ZipRead::EntryFault::None;
};

struct ArchiveWalk {
    ZipRead::ZipDirCursor Cursor;
    WalkRules Rules = WalkRules::Installer;
    // The tool's rules: the code page of names without the UTF-8 flag.
    uint32_t NameCodePage = ZipRead::LegacyNameCodePage;
    int32_t Result = ZipRead::DirFailed;  // the reader's last result
    uint64_t Count = 0;                   // entries handed out so far
};

// Opens the walk over the archive at path (a Windows path in the process's
// code page). Answers the reader's result: DirEntryReady when entries
// follow, DirEnded or DirNone when there are none, DirFailed when the file
// cannot be read or has no end record (walk.Cursor.EndRecordPosition then
// tells which). Raises the runtime's file error if the archive's size
// cannot be taken.
// nameCodePage: under the tool's rules, the code page of names without the
// UTF-8 flag (ZipRead::EntryNameUtf8).
int32_t OpenArchiveWalk(const std::string& path, WalkRules rules, ArchiveWalk& walk,
                        uint32_t nameCodePage = ZipRead::LegacyNameCodePage);
// Hands out the next entry; false at the end of the walk.
bool NextWalkedEntry(ArchiveWalk& walk, WalkedEntry& entry);
// Releases what the walk holds; harmless once it ended.
void CloseArchiveWalk(ArchiveWalk& walk);

// How the walk ended against what the end record says.
enum class DirectoryState {
    Whole,     // it stopped at the end of the directory, with as many entries as the end record gives
    Damaged,   // it stopped before, at data that is no entry, or with another number of entries
    NotFound,  // no entry is where the end record puts the directory (it may have been found elsewhere)
};
// Only meaningful once NextWalkedEntry answered false. A count that the end
// record gives in 16 bits is compared modulo 65536: archives of more
// entries without Zip64 let it wrap.
DirectoryState CheckDirectoryEnd(const ArchiveWalk& walk);

}  // namespace QXUnzip
