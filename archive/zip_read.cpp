// zip_read.cpp - the central directory reader. The end record is sought
// backwards from the end of the file in windows of 4096 bytes, so an archive
// without a long comment costs one read. The directory is taken to run from
// its start offset up to the end record (whose signature is loaded behind the
// last entry as the stop mark); the stored size and entry counts do not
// steer the walk, as real archives get them wrong. Directories of 64000
// bytes or more are streamed through a buffer of exactly 64000 bytes that is
// refilled only when the next entry would cross its end; an entry longer
// than the buffer (up to 196,651 bytes: three 16-bit lengths) is read whole
// into a block of its own. On request the
// Zip64 end record, and a directory moved by a prefix the offsets do not
// count, are found too (OpenZipDirectoryWith).
#include "archive/zip_read.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/zip_format.h"
#include "platform/files.h"
#include "platform/runtime_error.h"

namespace ZipRead {

namespace {

using ZipFormat::Get16;
using ZipFormat::Get32;
using ZipFormat::Get64;
namespace CentralEntry = ZipFormat::CentralEntry;
namespace EndRecord = ZipFormat::EndRecord;

constexpr uint32_t EntrySize = CentralEntry::Size;
// Name, extra field and comment of 65535 bytes each.
constexpr uint32_t LongestEntry = EntrySize + 3u * 0xFFFFu;

// The DOS executable header: "MZ" at 0, bytes in the last 512-byte page at 2
// (0: a full page), page count at 4.
constexpr int32_t ArchiveTestBytes = 10;
constexpr int32_t PathCapacity = 260;

bool HasSignature(const uint8_t* bytes, uint32_t signature) { return Get32(bytes) == signature; }

// The end of a directory: the end record, or in a Zip64 archive the Zip64
// end record that follows the directory.
bool IsEndSignature(const uint8_t* bytes) {
    return HasSignature(bytes, ZipFormat::EndRecordSignature) || HasSignature(bytes, ZipFormat::Zip64EndRecordSignature);
}

// The block behind DirBuffer in streaming mode: the buffer with its spare
// byte, the archive file kept open between calls (its position just after
// the last bytes read), and where the data held ends (DirStreamLimit unless
// the file ran out on a refill). Long holds an entry longer than Bytes,
// allocated when the first such entry comes.
struct StreamBlock {
    uint8_t Bytes[DirStreamLimit + 1];
    Platform::File* File;
    uint32_t DataEnd;
    int64_t BytesPosition;  // file position of Bytes[0]
    uint8_t* Long;          // LongestEntry bytes, or null
};
static_assert(offsetof(StreamBlock, Bytes) == 0, "DirBuffer points at the start of the block");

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
    return EntrySize + static_cast<uint32_t>(Get16(entry + CentralEntry::NameLength)) +
           Get16(entry + CentralEntry::ExtraLength) + Get16(entry + CentralEntry::CommentLength);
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

// Sets the cursor's fields from the entry record at entry (length bytes).
void TakeEntry(ZipDirCursor& cursor, const uint8_t* entry, uint32_t length) {
    cursor.EntryRecord = entry;
    cursor.EntryRecordLength = length;

    cursor.UnpackedSize = Get32(entry + CentralEntry::UncompressedSize);
    cursor.PackedSize = Get32(entry + CentralEntry::CompressedSize);
    cursor.DosAttributes =
        entry[CentralEntry::HostSystem] == ZipFormat::HostMsDos ? entry[CentralEntry::ExternalAttributes] : 0;
    cursor.DosDateTime = Get32(entry + CentralEntry::DosDateTime);
    cursor.EntryCrc = Get32(entry + CentralEntry::Crc);
    cursor.BitFlags = Get16(entry + CentralEntry::Flags);
    cursor.HeaderOffset = static_cast<int32_t>(Get32(entry + CentralEntry::HeaderOffset));
    cursor.EntryMethod = Get16(entry + CentralEntry::Method);

    // Names are cut to 259 characters and end at an embedded zero byte.
    uint32_t nameLength = Get16(entry + CentralEntry::NameLength);
    const uint8_t* name = entry + EntrySize;
    uint32_t copied = 0;
    while (copied < nameLength && copied < sizeof cursor.EntryName - 1 && name[copied] != 0) {
        char c = static_cast<char>(name[copied]);
        cursor.EntryName[copied++] = c == '/' ? '\\' : c;
    }
    cursor.EntryName[copied] = '\0';
}

// Hands out an entry longer than the stream buffer, of which the bytes from
// DirPos to the end of the data held are its start: the rest is read into
// the block's own room for it, then the buffer is filled from behind it.
int32_t ReadLongEntry(ZipDirCursor& cursor, uint32_t length) {
    StreamBlock* block = BlockOf(cursor);
    uint32_t held = block->DataEnd - cursor.DirPos;
    if (block->Long == nullptr) block->Long = new uint8_t[LongestEntry];
    std::memcpy(block->Long, block->Bytes + cursor.DirPos, held);
    uint32_t got = 0;
    if (Platform::ReadFile(block->File, block->Long + held, length - held, got) != 0 || got != length - held)
        return EndWalk(cursor, false);
    block->BytesPosition += block->DataEnd + got;
    cursor.DirPos = 0;
    // A failed read leaves no data: the next call ends the walk there.
    if (Platform::ReadFile(block->File, block->Bytes, DirStreamLimit, got) != 0) got = 0;
    block->DataEnd = got;
    TakeEntry(cursor, block->Long, length);
    return DirEntryReady;
}

// Hands out the entry at DirPos. DirEntryReady, or DirEnded at the end record
// or at anything that is not a complete entry.
int32_t ReadDirEntry(ZipDirCursor& cursor) {
    if (IsStreaming(cursor)) {
        // The length of an entry at DirPos that no refill could hold, or 0.
        auto longEntry = [&cursor]() -> uint32_t {
            const uint8_t* entry = cursor.DirBuffer + cursor.DirPos;
            if (BlockOf(cursor)->DataEnd - cursor.DirPos < EntrySize) return 0;
            if (!HasSignature(entry, ZipFormat::CentralEntrySignature)) return 0;
            return EntryLength(entry) > DirStreamLimit ? EntryLength(entry) : 0;
        };
        uint32_t remaining = BlockOf(cursor)->DataEnd - cursor.DirPos;
        if (remaining < EntrySize || EntryLength(cursor.DirBuffer + cursor.DirPos) > remaining) {
            if (uint32_t length = longEntry(); length != 0) return ReadLongEntry(cursor, length);
            bool atEndRecord = remaining >= 4 && IsEndSignature(cursor.DirBuffer + cursor.DirPos);
            if (!Refill(cursor)) return EndWalk(cursor, atEndRecord);
            if (uint32_t length = longEntry(); length != 0) return ReadLongEntry(cursor, length);
        }
    }
    uint32_t remaining = DataEnd(cursor) - cursor.DirPos;
    const uint8_t* entry = cursor.DirBuffer + cursor.DirPos;
    if (remaining >= 4 && IsEndSignature(entry)) return EndWalk(cursor, true);
    if (remaining < EntrySize) return EndWalk(cursor, false);
    uint32_t length = EntryLength(entry);
    if (length > remaining) return EndWalk(cursor, false);
    if (!HasSignature(entry, ZipFormat::CentralEntrySignature)) return EndWalk(cursor, false);
    TakeEntry(cursor, entry, length);
    cursor.DirPos = static_cast<uint16_t>(cursor.DirPos + length);
    return DirEntryReady;
}

// The end record search. found receives the end record's file position and
// record its fixed 22 bytes. False when the file cannot be read or holds no
// end record.
bool FindEndRecord(Platform::File* file, int64_t size, int64_t& found, uint8_t (&record)[EndRecord::Size]) {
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
        for (int64_t i = windowLength - EndRecord::Size; i >= 0; i--) {
            if (HasSignature(window + i, ZipFormat::EndRecordSignature)) {
                found = windowStart + i;
                std::memcpy(record, window + i, EndRecord::Size);
                break;
            }
        }
        if (found == wholeFileScanned) return false;
        if (found != none) return true;
        // Consecutive windows overlap by 22 bytes, so a record that straddled
        // the previous window's start lies whole in this one.
        windowStart -= windowLength - static_cast<int64_t>(EndRecord::Size);
        if (windowStart < 0) windowStart = 0;
    }
}

void ReleaseBlock(ZipDirCursor& cursor) {
    if (IsStreaming(cursor)) {
        delete[] BlockOf(cursor)->Long;
        delete BlockOf(cursor);
    } else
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
    if (HasSignature(bytes, ZipFormat::LocalHeaderSignature)) return true;
    return got >= 5 && HasSignature(bytes + 1, ZipFormat::LocalHeaderSignature);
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
        if (got == ArchiveTestBytes && HasSignature(header, ZipFormat::LocalHeaderSignature))
            answer = true;
        else if (got >= 6 && header[0] == 'M' && header[1] == 'Z')
            answer = IsSelfExtractor(header, file);
    }
    (void)Platform::CloseFile(file);
    return answer;
}

int32_t OpenZipDirectory(const char* path, ZipDirCursor& cursor) { return OpenZipDirectoryWith(path, cursor, {}); }

namespace {

// Where the directory lies, as the end records describe it.
struct DirectoryPlace {
    int64_t Start;     // file position of the first entry
    int64_t End;       // file position of the record that follows the directory
    uint64_t Size;     // as recorded
    uint64_t Entries;  // as recorded
};

// In a Zip64 archive the end record is preceded by the Zip64 locator, which
// gives the Zip64 end record's offset; that record follows the directory
// and holds its 64-bit start, size and entry count. True, with place and
// shift updated, when a Zip64 end record is found (at its recorded offset,
// or, when moved is set, right before the locator, shifting the offsets).
bool FindZip64Place(Platform::File* file, int64_t endPos, bool moved, DirectoryPlace& place, int64_t& shift) {
    namespace Locator = ZipFormat::Zip64Locator;
    namespace End64 = ZipFormat::Zip64EndRecord;
    if (endPos < static_cast<int64_t>(Locator::Size + End64::Size)) return false;
    uint8_t locator[Locator::Size];
    int64_t locatorPos = endPos - static_cast<int64_t>(Locator::Size);
    if (!ReadExactly(file, locatorPos, locator, sizeof locator)) return false;
    if (!HasSignature(locator, ZipFormat::Zip64LocatorSignature)) return false;
    uint64_t recorded = Get64(locator + Locator::EndRecordOffset);
    uint8_t record[End64::Size];
    int64_t at = -1;
    if (recorded <= static_cast<uint64_t>(locatorPos) - End64::Size &&
        ReadExactly(file, static_cast<int64_t>(recorded), record, sizeof record) &&
        HasSignature(record, ZipFormat::Zip64EndRecordSignature)) {
        at = static_cast<int64_t>(recorded);
    } else if (moved) {
        // A prefix the offsets do not count puts the record after where
        // they say: only a recorded offset short of it can be shifted.
        int64_t before = locatorPos - static_cast<int64_t>(End64::Size);
        if (recorded < static_cast<uint64_t>(before) && ReadExactly(file, before, record, sizeof record) &&
            HasSignature(record, ZipFormat::Zip64EndRecordSignature)) {
            at = before;
            shift = before - static_cast<int64_t>(recorded);
        }
    }
    if (at < 0) return false;
    place.End = at;
    place.Start = static_cast<int64_t>(Get64(record + End64::DirectoryStart) & 0x7FFFFFFFFFFFFFFF);
    place.Size = Get64(record + End64::DirectorySize);
    place.Entries = Get64(record + End64::TotalEntries);
    return true;
}

// True when a directory entry, or the end of an empty directory, starts at
// position (inside [0, end]).
bool DirectoryStartsAt(Platform::File* file, int64_t position, int64_t end) {
    uint8_t signature[4];
    if (position < 0 || position > end) return false;
    if (position == end) return true;
    return ReadExactly(file, position, signature, sizeof signature) &&
           HasSignature(signature, ZipFormat::CentralEntrySignature);
}

// True when a local header starts at position.
bool LocalHeaderAt(Platform::File* file, int64_t position) {
    uint8_t signature[4];
    return position >= 0 && ReadExactly(file, position, signature, sizeof signature) &&
           HasSignature(signature, ZipFormat::LocalHeaderSignature);
}

// A directory found away from its recorded start: whether its offsets
// count from the start of an archive behind a prefix (the first entry's
// local header is found with the shift: the shift applies), or from the
// file's start (only the recorded start was wrong: no shift, the directory
// counts as misplaced). The directory starts at dirStart.
int64_t ShiftOfMovedDirectory(Platform::File* file, int64_t dirStart, int64_t end, int64_t shift, bool& misplaced) {
    uint8_t entry[CentralEntry::Size];
    misplaced = false;
    if (dirStart == end || !ReadExactly(file, dirStart, entry, sizeof entry)) return shift;
    int64_t offset = Get32(entry + CentralEntry::HeaderOffset);
    if (LocalHeaderAt(file, offset + shift)) return shift;
    misplaced = true;
    return LocalHeaderAt(file, offset) ? 0 : shift;
}

}  // namespace

int32_t OpenZipDirectoryWith(const char* path, ZipDirCursor& cursor, const DirOptions& options) {
    Platform::File* file = nullptr;
    cursor.EndRecordPosition = -1;
    if (Platform::OpenFileRead(path, file) != 0) return DirFailed;
    int64_t size = 0;
    if (uint32_t error = Platform::GetFileSize(file, size); error != 0) {
        (void)Platform::CloseFile(file);
        Platform::RaiseInOutError(error);
    }
    int64_t endPos = 0;
    uint8_t record[EndRecord::Size];
    if (size == 0 || !FindEndRecord(file, size, endPos, record)) {
        (void)Platform::CloseFile(file);
        return DirFailed;
    }
    DirectoryPlace place{Get32(record + EndRecord::DirectoryStart), endPos, Get32(record + EndRecord::DirectorySize),
                         Get16(record + EndRecord::TotalEntries)};
    int64_t shift = 0;
    bool misplaced = false;
    bool zip64 = options.Zip64 && FindZip64Place(file, endPos, options.FindMovedDirectory, place, shift);
    // The offsets of an archive behind a prefix they do not count put the
    // directory short of where it is: its recorded size, counted back from
    // the record that follows it, shows where it starts.
    if (options.FindMovedDirectory && !zip64 && place.Size <= static_cast<uint64_t>(place.End) &&
        !DirectoryStartsAt(file, place.Start, place.End)) {
        int64_t moved = place.End - static_cast<int64_t>(place.Size);
        if (DirectoryStartsAt(file, moved, place.End)) {
            shift = ShiftOfMovedDirectory(file, moved, place.End, moved - place.Start, misplaced);
            place.Start = moved;
        }
    } else if (zip64 && shift != 0) {
        // The shift is at most the record's position; a start that the
        // shift would carry past the record is left there, and refused below.
        if (place.Start <= place.End - shift) place.Start += shift;
        else place.Start = place.End + 1;
    }
    cursor.EndRecordPosition = endPos;
    cursor.DirectoryStart = place.Start;
    cursor.DirectoryEnd = place.End;
    cursor.DeclaredEntries = place.Entries;
    cursor.OffsetShift = shift;
    cursor.Zip64 = zip64;
    cursor.DirectoryMisplaced = misplaced;
    cursor.DirPos = 0;
    if (endPos < static_cast<int64_t>(EntrySize) && !zip64) {
        (void)Platform::CloseFile(file);
        return DirNone;
    }
    // A start behind the directory's end (or beyond the file) would have us
    // read outside the directory: such an archive has no usable directory.
    if (place.Start > place.End) {
        (void)Platform::CloseFile(file);
        return DirFailed;
    }

    // The signature of the record that follows is loaded too, as the stop mark.
    int64_t dirLength = place.End - place.Start + 4;
    bool streaming = dirLength >= DirStreamLimit;
    uint32_t toRead = streaming ? DirStreamLimit : static_cast<uint32_t>(dirLength);
    StreamBlock* block = nullptr;
    if (streaming) {
        block = new StreamBlock;
        block->File = nullptr;
        block->Long = nullptr;
        block->DataEnd = DirStreamLimit;
        block->BytesPosition = place.Start;
        cursor.DirBuffer = block->Bytes;
    } else {
        cursor.DirBuffer = new uint8_t[toRead + 1];
    }
    cursor.DirLength = static_cast<uint16_t>(toRead);
    if (!ReadExactly(file, place.Start, cursor.DirBuffer, toRead)) {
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

std::string ReadArchiveComment(const char* path, int64_t endRecordPosition) {
    Platform::File* file = nullptr;
    if (endRecordPosition < 0 || Platform::OpenFileRead(path, file) != 0) return {};
    uint8_t record[EndRecord::Size];
    std::string comment;
    if (ReadExactly(file, endRecordPosition, record, sizeof record)) {
        comment.resize(Get16(record + EndRecord::CommentLength));
        uint32_t got = 0;
        if (Platform::ReadFile(file, comment.data(), static_cast<uint32_t>(comment.size()), got) != 0) got = 0;
        comment.resize(got);
    }
    (void)Platform::CloseFile(file);
    return comment;
}

bool ReadStoredData(const char* path, uint64_t headerOffset, uint32_t most, std::string& data) {
    namespace LocalHeader = ZipFormat::LocalHeader;
    Platform::File* file = nullptr;
    if (headerOffset > INT64_MAX || Platform::OpenFileRead(path, file) != 0) return false;
    uint8_t header[LocalHeader::Size];
    bool read = ReadExactly(file, static_cast<int64_t>(headerOffset), header, sizeof header) &&
                HasSignature(header, ZipFormat::LocalHeaderSignature) &&
                Get16(header + LocalHeader::Method) == ZipFormat::MethodStored &&
                (Get16(header + LocalHeader::Flags) & ZipFormat::FlagEncrypted) == 0 &&
                Get32(header + LocalHeader::CompressedSize) <= most;
    if (read) {
        data.resize(Get32(header + LocalHeader::CompressedSize));
        int64_t at = static_cast<int64_t>(headerOffset) + static_cast<int64_t>(LocalHeader::Size) +
                     Get16(header + LocalHeader::NameLength) + Get16(header + LocalHeader::ExtraLength);
        read = ReadExactly(file, at, reinterpret_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    }
    (void)Platform::CloseFile(file);
    return read;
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
