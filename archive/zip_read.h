// zip_read.h - module ZipRead: decides whether a file is a ZIP archive (plain
// or appended to a DOS executable), finds its end-of-central-directory
// record and hands out the central directory's entries one at a time
// through a caller-owned cursor. Directories of 64000 bytes or more are
// streamed through a buffer of exactly 64000 bytes, so memory stays bounded.
#pragma once

#include <cstdint>
#include <string>

namespace ZipRead {

// Results of OpenZipDirectory and NextZipEntry.
constexpr int32_t DirEntryReady = 0;  // the cursor holds the next entry
constexpr int32_t DirEnded = 1;       // no further entry (end record, or damaged data); cursor closed
constexpr int32_t DirFailed = -1;     // cannot open, position or read; empty; no end record
constexpr int32_t DirNone = -2;       // open: end record within the first 46 bytes; next: cursor not open

constexpr uint16_t DirStreamLimit = 64000;  // largest directory length held at once
constexpr int32_t EndSearchWindow = 4096;   // window in which the end record is sought

// Filled with zero bytes by the caller before OpenZipDirectory. DirBuffer is
// null exactly when the cursor is closed; after any result other than
// DirEntryReady it is closed. The block behind DirBuffer holds DirLength
// directory bytes and one spare byte; in streaming mode (DirLength ==
// DirStreamLimit) also the open archive file and the end of the data held.
struct ZipDirCursor {
    uint8_t* DirBuffer;
    uint16_t DirLength;
    uint16_t DirPos;        // offset in DirBuffer of the next entry
    uint32_t DosDateTime;   // DOS date (high 16 bits) and time (low 16 bits)
    uint32_t UnpackedSize;
    uint32_t PackedSize;
    int32_t HeaderOffset;   // position of the entry's local header in the file
    uint32_t EntryCrc;
    char EntryName[260];    // at most 259 characters, zero-terminated, "/" turned into "\"
    uint16_t EntryMethod;
    uint16_t DosAttributes; // low byte of the external attributes if made on MS-DOS, else 0
    uint16_t BitFlags;

    // What a caller that reports more than the fields above needs; the walk
    // does not depend on them. EntryRecord points at the whole directory
    // entry just handed out (46 + n + m + k bytes, EntryRecordLength), valid
    // until the next call. The others are set by the open and stay after the
    // cursor is closed: where the end record is, where the directory starts
    // and where it is expected to end (at the end record, or at the Zip64 end
    // record), the number of entries the end record gives, how far the
    // archive's offsets are from the file's (OffsetShift: add it to every
    // offset the directory holds), and, once a call returned DirEnded, the
    // file position where the walk stopped and whether it stopped at an end
    // record's signature rather than at data that is no complete entry.
    const uint8_t* EntryRecord;
    uint32_t EntryRecordLength;
    int64_t EndRecordPosition;  // -1 when no end record was found
    int64_t DirectoryStart;
    int64_t DirectoryEnd;
    uint64_t DeclaredEntries;
    int64_t OffsetShift;
    bool Zip64;  // the directory was found through the Zip64 end record
    // The directory was not at its recorded start but where its size puts
    // it, and its offsets count from the file's start: only the recorded
    // start is wrong.
    bool DirectoryMisplaced;
    int64_t StopPosition;
    bool EndedAtEndRecord;
};

// How OpenZipDirectoryWith looks for the directory, beyond the rules of
// OpenZipDirectory (all false: the same rules).
struct DirOptions {
    // Take the Zip64 end record (through its locator before the end record)
    // for the directory's start, size and entry count.
    bool Zip64;
    // When no directory entry is at the recorded start but one is where the
    // directory's recorded size puts it (right before the end record), take
    // that one and shift every offset by the difference: the archive sits
    // behind a prefix its offsets do not count (a self-extractor's stub, or
    // bytes put in front of it).
    bool FindMovedDirectory;
};

// True when path (at most 259 characters) names a file that begins with a
// local file header, or a DOS executable followed by one at its image size
// (or one byte later). May change the current folder when path is a folder.
bool IsZipArchive(const char* path);
// Opens the directory of the archive at path into a zero-filled cursor; on
// DirEntryReady the cursor holds the first entry. Raises the runtime's file
// error if the archive's size cannot be taken.
[[nodiscard]] int32_t OpenZipDirectory(const char* path, ZipDirCursor& cursor);
// OpenZipDirectory with further rules for where the directory is.
[[nodiscard]] int32_t OpenZipDirectoryWith(const char* path, ZipDirCursor& cursor, const DirOptions& options);
// The archive comment of the end record at endRecordPosition in the
// archive at path, as stored (empty when there is none or it cannot be read).
std::string ReadArchiveComment(const char* path, int64_t endRecordPosition);
// The data of a stored, unencrypted entry whose local header is at
// headerOffset, when it holds at most most bytes (a symbolic link's target,
// say). False for any other entry, or when it cannot be read.
bool ReadStoredData(const char* path, uint64_t headerOffset, uint32_t most, std::string& data);
// Moves the cursor to the next entry.
[[nodiscard]] int32_t NextZipEntry(ZipDirCursor& cursor);
// Releases what the cursor holds; harmless on a closed cursor.
void CloseZipDirectory(ZipDirCursor& cursor);

}  // namespace ZipRead
