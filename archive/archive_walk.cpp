// archive_walk.cpp - the one walk over an archive's entries, over the
// reader's cursor: each record it hands out is read in full here and named
// by the walk's rules, and nothing of it is kept once the next is asked for.
#include "archive/archive_walk.h"

#include <cstring>

#include "platform/host_paths.h"

namespace QXUnzip {

int32_t OpenArchiveWalk(const std::string& path, WalkRules rules, ArchiveWalk& walk, uint32_t nameCodePage) {
    std::memset(&walk.Cursor, 0, sizeof walk.Cursor);
    walk.Rules = rules;
    walk.NameCodePage = nameCodePage;
    walk.Count = 0;
    ZipRead::DirOptions options{};
    if (rules == WalkRules::Tool) options = {true, true};
    walk.Result = ZipRead::OpenZipDirectoryWith(path.c_str(), walk.Cursor, options);
    return walk.Result;
}

bool NextWalkedEntry(ArchiveWalk& walk, WalkedEntry& entry) {
    if (walk.Count > 0 && walk.Result == ZipRead::DirEntryReady) walk.Result = ZipRead::NextZipEntry(walk.Cursor);
    if (walk.Result != ZipRead::DirEntryReady) return false;
    walk.Count++;
    const ZipRead::ZipDirCursor& cursor = walk.Cursor;
    entry.Fault = ZipRead::ParseDirectoryEntry(cursor.EntryRecord, cursor.EntryRecordLength, entry.Fields);
    entry.CursorOffset = cursor.HeaderOffset;
    entry.HeaderOffset = entry.Fields.HeaderOffset + static_cast<uint64_t>(cursor.OffsetShift);
    // A local header lies before the end record; a sum that wrapped (a
    // negative shift) lies past it too.
    if (entry.Fault == ZipRead::EntryFault::None && entry.HeaderOffset >= static_cast<uint64_t>(cursor.EndRecordPosition))
        entry.Fault = ZipRead::EntryFault::OffsetOutside;
    if (walk.Rules == WalkRules::Installer) {
        entry.Name = cursor.EntryName;
        entry.ShownName = Platform::Cp1252ToUtf8(entry.Name);
        for (char& c : entry.ShownName)
            if (c == '\\') c = '/';
        return true;
    }
    // A name ends at a zero byte inside it, as the reader's own copy does.
    std::string name = ZipRead::EntryNameUtf8(entry.Fields, walk.NameCodePage);
    name.resize(std::strlen(name.c_str()));
    entry.ShownName = name;
    for (char& c : entry.ShownName)
        if (c == '\\') c = '/';
    entry.Name = Platform::Utf8ToAnsi(entry.ShownName);
    for (char& c : entry.Name)
        if (c == '/') c = '\\';
    return true;
}

void CloseArchiveWalk(ArchiveWalk& walk) { ZipRead::CloseZipDirectory(walk.Cursor); }

DirectoryState CheckDirectoryEnd(const ArchiveWalk& walk) {
    const ZipRead::ZipDirCursor& c = walk.Cursor;
    // An end record too close to the file's start to follow any entry.
    if (walk.Result == ZipRead::DirNone) return c.DeclaredEntries == 0 ? DirectoryState::Whole : DirectoryState::NotFound;
    bool whole = walk.Result == ZipRead::DirEnded && c.EndedAtEndRecord && c.StopPosition == c.DirectoryEnd;
    bool countAgrees = c.Zip64 ? walk.Count == c.DeclaredEntries : walk.Count % 65536 == c.DeclaredEntries;
    if (c.DirectoryMisplaced) return DirectoryState::NotFound;
    if (whole && countAgrees) return DirectoryState::Whole;
    return walk.Count == 0 ? DirectoryState::NotFound : DirectoryState::Damaged;
}

}  // namespace QXUnzip
