// zip_directory_fuzz.cpp - the central directory reader over arbitrary
// bytes: the archive test, the end record search and the entry walk must
// stay inside the file and their buffers, and every cursor must close. The
// walk is made twice: by the installer's rules, and by the tool's (the
// Zip64 end record and locator, a directory moved by a prefix, each record
// read in full with its extra fields, its name decoded).
#include <cstring>

#include "archive/archive_walk.h"
#include "archive/zip_read.h"
#include "fuzz/fuzz_support.h"
#include "platform/runtime_error.h"

size_t FuzzZipDirectory(const uint8_t* data, size_t size) {
    std::string path = FuzzSupport::WriteScratchFile("directory.zip", data, size);
    size_t entries = 0;
    ZipRead::IsZipArchive(path.c_str());
    ZipRead::ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    try {
        int32_t result = ZipRead::OpenZipDirectory(path.c_str(), cursor);
        while (result == ZipRead::DirEntryReady) {
            if (std::strlen(cursor.EntryName) > 259) __builtin_trap();
            entries++;
            result = ZipRead::NextZipEntry(cursor);
        }
        if (cursor.DirBuffer != nullptr) __builtin_trap();  // closed after the last result
        if (ZipRead::NextZipEntry(cursor) != ZipRead::DirNone) __builtin_trap();
    } catch (const Platform::RuntimeError&) {
    }
    ZipRead::CloseZipDirectory(cursor);

    QXUnzip::ArchiveWalk walk;
    try {
        (void)QXUnzip::OpenArchiveWalk(path, QXUnzip::WalkRules::Tool, walk);
        QXUnzip::WalkedEntry entry;
        while (QXUnzip::NextWalkedEntry(walk, entry)) {
            if (entry.Fault == ZipRead::EntryFault::None && entry.Fields.Name.size() > 65535) __builtin_trap();
            entries++;
        }
        (void)QXUnzip::CheckDirectoryEnd(walk);
    } catch (const Platform::RuntimeError&) {
    }
    QXUnzip::CloseArchiveWalk(walk);
    return entries;
}
