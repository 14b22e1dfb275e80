// zip_read.cpp - the central directory reader. The end record is sought
// backwards from the end of the file in windows of 4096 bytes, so an archive
// without a long comment costs one read. The directory is taken to run from
// its start offset up to the end record (whose signature is loaded behind the
// last entry as the stop mark); the stored size and entry counts are ignored,
// as real archives get them wrong. Directories of 64000 bytes or more are
// streamed through a buffer of exactly 64000 bytes that is refilled only when
// the next entry would cross its end.
#include "archive/zip_read.h"

#include <cstddef>
#include <cstring>

#include "platform/files.h"
#include "platform/runtime_error.h"

namespace ZipRead {

namespace {

// End-of-central-directory record, 22 bytes + comment: signature "PK" 5 6 at
// 0, total number of entries (16 bits) at 10, directory start offset (32
// bits) at 16. The walk uses only the start; the count is handed out for
// callers that check it.
constexpr int32_t EndRecordSize = 22;
constexpr int32_t EndRecordTotalEntries = 10;
constexpr int32_t EndRecordDirStart = 16;
constexpr uint8_t EndSignature[4] = {0x50, 0x4B, 0x05, 0x06};

// Central directory entry, 46 bytes + name (n) + extra field (m) + comment
// (k): signature "PK" 1 2 at 0, host system at 5, flags at 8, method at 10,
// DOS time at 12 and date at 14 (one 32-bit value, date high), CRC-32 at 16,
// compressed size at 20, uncompressed size at 24, n at 28, m at 30, k at 32,
// external attributes at 38, local header offset at 42.
constexpr int32_t EntrySize = 46;
constexpr uint8_t EntrySignature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t HostMsDos = 0;

// Local file header signature "PK" 3 4, and the DOS executable header: "MZ"
// at 0, bytes in the last 512-byte page at 2 (0: a full page), page count
// at 4.
constexpr uint8_t LocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr int32_t ArchiveTestBytes = 10;
constexpr int32_t PathCapacity = 260;

// The block behind DirBuffer in streaming mode: the buffer with its spare
// byte, the archive file kept open between calls (its position just after
// the last bytes read), and where the data held ends (DirStreamLimit unless
// the file ran out on a refill).
struct StreamBlock {
    uint8_t Bytes[DirStreamLimit + 1];
    Platform::File* File;
    uint32_t DataEnd;
    int64_t BytesPosition;  // file position of Bytes[0]
};
static_assert(offsetof(StreamBlock, Bytes) == 0, "DirBuffer points at the start of the block");

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

bool IsStreaming(const ZipDirCursor& cursor) { return cursor.DirLength == DirStreamLimit; }

StreamBlock* BlockOf(const ZipDirCursor& cursor) { return reinterpret_cast<StreamBlock*>(cursor.DirBuffer); }

uint32_t DataEnd(const ZipDirCursor& cursor) { return IsStreaming(cursor) ? BlockOf(cursor)->DataEnd : cursor.DirLength; }

bool ReadExactly(Platform::File* file, int64_t position, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    if (Platform::SeekFile(file, position) != 0) return false;
    if (Platform::ReadFile(file, buffer, count, got) != 0) return false;
    return got == count;
}

// The total length of the entry at DirPos (46 + n + m + k); only called with
// at least 46 bytes held from DirPos.
uint32_t EntryLength(const uint8_t* entry) {
    return EntrySize + static_cast<uint32_t>(Get16(entry + 28)) + Get16(entry + 30) + Get16(entry + 32);
}

// Moves the unread bytes to the start of the buffer and fills the room freed
// (DirPos bytes) from the open file. False when the read fails or brings
// nothing useful.
bool Refill(ZipDirCursor& cursor) {
    StreamBlock* block = BlockOf(cursor);
    uint32_t unread = block->DataEnd - cursor.DirPos;
    std::memmove(block->Bytes, block->Bytes + cursor.DirPos, unread);
    uint32_t got = 0;
    if (Platform::ReadFile(block->File, block->Bytes + unread, cursor.DirPos, got) != 0) return false;
    if (static_cast<uint32_t>(cursor.DirPos) + got < EntrySize) return false;
    block->DataEnd = unread + got;
    block->BytesPosition += cursor.DirPos;
    cursor.DirPos = 0;
    return true;
}

// The file position of DirPos.
int64_t WalkPosition(const ZipDirCursor& cursor) {
    int64_t base = IsStreaming(cursor) ? BlockOf(cursor)->BytesPosition : cursor.DirectoryStart;
    return base + cursor.DirPos;
}

int32_t EndWalk(ZipDirCursor& cursor, bool atEndRecord) {
    cursor.StopPosition = WalkPosition(cursor);
    cursor.EndedAtEndRecord = atEndRecord;
    cursor.EntryRecord = nullptr;
    cursor.EntryRecordLength = 0;
    return DirEnded;
}

// Hands out the entry at DirPos. DirEntryReady, or DirEnded at the end record
// or at anything that is not a complete entry.
int32_t ReadDirEntry(ZipDirCursor& cursor) {
    if (IsStreaming(cursor)) {
        uint32_t remaining = BlockOf(cursor)->DataEnd - cursor.DirPos;
        if (remaining < EntrySize || EntryLength(cursor.DirBuffer + cursor.DirPos) > remaining) {
            bool atEndRecord = remaining >= 4 && std::memcmp(cursor.DirBuffer + cursor.DirPos, EndSignature, 4) == 0;
            if (!Refill(cursor)) return EndWalk(cursor, atEndRecord);
        }
    }
    uint32_t remaining = DataEnd(cursor) - cursor.DirPos;
    const uint8_t* entry = cursor.DirBuffer + cursor.DirPos;
    if (remaining >= 4 && std::memcmp(entry, EndSignature, 4) == 0) return EndWalk(cursor, true);
    if (remaining < EntrySize) return EndWalk(cursor, false);
    uint32_t length = EntryLength(entry);
    if (length > remaining) return EndWalk(cursor, false);
    if (std::memcmp(entry, EntrySignature, 4) != 0) return EndWalk(cursor, false);
    cursor.EntryRecord = entry;
    cursor.EntryRecordLength = length;

    cursor.UnpackedSize = Get32(entry + 24);
    cursor.PackedSize = Get32(entry + 20);
    cursor.DosAttributes = entry[5] == HostMsDos ? entry[38] : 0;
    cursor.DosDateTime = Get32(entry + 12);
    cursor.EntryCrc = Get32(entry + 16);
    cursor.BitFlags = Get16(entry + 8);
    cursor.HeaderOffset = static_cast<int32_t>(Get32(entry + 42));
    cursor.EntryMethod = Get16(entry + 10);

    // Names are cut to 259 characters and end at an embedded zero byte.
    uint32_t nameLength = Get16(entry + 28);
    const uint8_t* name = entry + EntrySize;
    uint32_t copied = 0;
    while (copied < nameLength && copied < sizeof cursor.EntryName - 1 && name[copied] != 0) {
        char c = static_cast<char>(name[copied]);
        cursor.EntryName[copied++] = c == '/' ? '\\' : c;
    }
    cursor.EntryName[copied] = '\0';

    cursor.DirPos = static_cast<uint16_t>(cursor.DirPos + length);
    return DirEntryReady;
}

// The end record search. found receives the end record's file position and
// record its fixed 22 bytes. False when the file cannot be read or holds no
// end record.
bool FindEndRecord(Platform::File* file, int64_t size, int64_t& found, uint8_t (&record)[EndRecordSize]) {
    const int64_t windowLength = size > EndSearchWindow ? EndSearchWindow : size;
    int64_t windowStart = size - windowLength;
    uint8_t window[EndSearchWindow];
    constexpr int64_t none = -1, wholeFileScanned = -2;
    found = none;
    for (;;) {
        if (!ReadExactly(file, windowStart, window, static_cast<uint32_t>(windowLength))) return false;
        if (windowStart == 0) found = wholeFileScanned;
        // The last occurrence wins: a comment may hold the signature too. One
        // within the last 21 bytes cannot start a whole record.
        for (int64_t i = windowLength - EndRecordSize; i >= 0; i--) {
            if (std::memcmp(window + i, EndSignature, 4) == 0) {
                found = windowStart + i;
                std::memcpy(record, window + i, EndRecordSize);
                break;
            }
        }
        if (found == wholeFileScanned) return false;
        if (found != none) return true;
        // Consecutive windows overlap by 22 bytes, so a record that straddled
        // the previous window's start lies whole in this one.
        windowStart -= windowLength - EndRecordSize;
        if (windowStart < 0) windowStart = 0;
    }
}

void ReleaseBlock(ZipDirCursor& cursor) {
    if (IsStreaming(cursor))
        delete BlockOf(cursor);
    else
        delete[] cursor.DirBuffer;
    cursor.DirBuffer = nullptr;
}

// The self-extractor test: a DOS image followed, at its size or one byte
// later, by a local file header.
bool IsSelfExtractor(const uint8_t* header, Platform::File* file) {
    int32_t lastPage = Get16(header + 2);
    int32_t pages = Get16(header + 4);
    int32_t imageSize = lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
    if (imageSize <= 0) return false;
    if (Platform::SeekFile(file, imageSize) != 0) return false;
    uint8_t bytes[ArchiveTestBytes];
    uint32_t got = 0;
    if (Platform::ReadFile(file, bytes, sizeof bytes, got) != 0) return false;
    if (got < 4) return false;
    if (std::memcmp(bytes, LocalSignature, 4) == 0) return true;
    return got >= 5 && std::memcmp(bytes + 1, LocalSignature, 4) == 0;
}

}  // namespace

bool IsZipArchive(const char* path) {
    if (std::strchr(path, '.') == nullptr) return false;
    size_t length = std::strlen(path);
    if (length >= PathCapacity) return false;
    char copy[PathCapacity];
    std::memcpy(copy, path, length + 1);
    if (length > 0 && copy[length - 1] == '\\') copy[length - 1] = '\0';
    // A folder becomes the current folder here and stays so; the installer
    // relies on nothing else being changed.
    if (Platform::SetCurrentFolder(copy) == 0) return false;

    Platform::File* file = nullptr;
    if (Platform::OpenFileRead(copy, file) != 0) return false;
    uint8_t header[ArchiveTestBytes];
    uint32_t got = 0;
    bool answer = false;
    if (Platform::ReadFile(file, header, sizeof header, got) == 0) {
        if (got == ArchiveTestBytes && std::memcmp(header, LocalSignature, 4) == 0)
            answer = true;
        else if (got >= 6 && header[0] == 'M' && header[1] == 'Z')
            answer = IsSelfExtractor(header, file);
    }
    (void)Platform::CloseFile(file);
    return answer;
}

int32_t OpenZipDirectory(const char* path, ZipDirCursor& cursor) {
    Platform::File* file = nullptr;
    if (Platform::OpenFileRead(path, file) != 0) return DirFailed;
    int64_t size = 0;
    if (uint32_t error = Platform::GetFileSize(file, size); error != 0) {
        (void)Platform::CloseFile(file);
        Platform::RaiseInOutError(error);
    }
    int64_t endPos = 0;
    uint8_t record[EndRecordSize];
    cursor.EndRecordPosition = -1;
    if (size == 0 || !FindEndRecord(file, size, endPos, record)) {
        (void)Platform::CloseFile(file);
        return DirFailed;
    }
    uint32_t dirStart = Get32(record + EndRecordDirStart);
    cursor.EndRecordPosition = endPos;
    cursor.DirectoryStart = dirStart;
    cursor.DeclaredEntries = Get16(record + EndRecordTotalEntries);
    cursor.DirPos = 0;
    if (endPos < EntrySize) {
        (void)Platform::CloseFile(file);
        return DirNone;
    }
    // A start behind the end record (or beyond the file) would have us read
    // outside the directory: such an archive has no usable directory.
    if (dirStart > endPos) {
        (void)Platform::CloseFile(file);
        return DirFailed;
    }

    // The end record's signature is loaded too, as the stop mark.
    int64_t dirLength = endPos - dirStart + 4;
    bool streaming = dirLength >= DirStreamLimit;
    uint32_t toRead = streaming ? DirStreamLimit : static_cast<uint32_t>(dirLength);
    StreamBlock* block = nullptr;
    if (streaming) {
        block = new StreamBlock;
        block->File = nullptr;
        block->DataEnd = DirStreamLimit;
        block->BytesPosition = dirStart;
        cursor.DirBuffer = block->Bytes;
    } else {
        cursor.DirBuffer = new uint8_t[toRead + 1];
    }
    cursor.DirLength = static_cast<uint16_t>(toRead);
    if (!ReadExactly(file, dirStart, cursor.DirBuffer, toRead)) {
        ReleaseBlock(cursor);
        (void)Platform::CloseFile(file);
        return DirFailed;
    }
    if (streaming)
        block->File = file;
    else
        (void)Platform::CloseFile(file);

    int32_t result = ReadDirEntry(cursor);
    if (result != DirEntryReady) CloseZipDirectory(cursor);
    return result;
}

int32_t NextZipEntry(ZipDirCursor& cursor) {
    if (cursor.DirBuffer == nullptr) return DirNone;
    int32_t result = ReadDirEntry(cursor);
    if (result != DirEntryReady) CloseZipDirectory(cursor);
    return result;
}

void CloseZipDirectory(ZipDirCursor& cursor) {
    if (cursor.DirBuffer == nullptr) return;
    if (IsStreaming(cursor)) (void)Platform::CloseFile(BlockOf(cursor)->File);
    ReleaseBlock(cursor);
}

}  // namespace ZipRead
