// directory_entry.h - one central directory entry read in full, for the
// callers that need more than the cursor's fields: the whole name, the
// Zip64 sizes and offset, the Unicode path field, the host system and the
// external attributes (Unix modes), the AES mark, the comment. Also how
// such a caller names the entry: its name as UTF-8, by the rules archives
// of every age follow.
#pragma once

#include <cstdint>
#include <string>

namespace ZipRead {

struct DirectoryEntry {
    std::string Name;         // the name's bytes as stored, whole, "/" separators
    std::string UnicodeName;  // UTF-8 name of a Unicode path field (0x7075) whose CRC-32 matches Name, else empty
    uint8_t HostSystem = 0;          // high byte of "version made by": 0 MS-DOS, 3 Unix, ...
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t DosDateTime = 0;
    uint32_t Crc = 0;
    uint64_t CompressedSize = 0;     // Zip64 values where the 32-bit fields hold 0xFFFFFFFF
    uint64_t UncompressedSize = 0;
    uint64_t HeaderOffset = 0;       // as the directory holds it: add the cursor's OffsetShift
    uint32_t ExternalAttributes = 0;
    // The last-write time in UTC from the NTFS times field (0x000a) or,
    // without it, the extended timestamp (0x5455), in 100-ns intervals since
    // 1601 (a FILETIME); 0 when neither gives one (the DOS time stands).
    uint64_t UtcWriteTime = 0;
    bool AesEncrypted = false;       // an AES extra field (0x9901), or method 99
    std::string Comment;
};

// What makes an entry's record unusable: each a damaged entry.
enum class EntryFault : uint8_t {
    None,
    RecordShort,   // the record's three lengths run past the record given
    Zip64Missing,  // a value marked 0xFFFFFFFF, and no Zip64 extra field
    Zip64Short,    // the Zip64 extra field ends before the values marked
    OffsetOutside, // the local header offset lies past the end of the archive
};

// Reads the directory entry record (as ZipDirCursor::EntryRecord hands it
// out, length bytes): Zip64Missing or Zip64Short when a value the record
// marks as Zip64 is not in its Zip64 extra field, RecordShort when the
// record is cut short, else None (the offset is
// the walk's to check).
EntryFault ParseDirectoryEntry(const uint8_t* record, uint32_t length, DirectoryEntry& entry);

// The code page of names that carry no UTF-8 flag, unless a reader is told
// another: that of the DOS archives.
constexpr uint32_t LegacyNameCodePage = 437;

// The entry's name as UTF-8: the bytes themselves when flag bit 11 says
// they are UTF-8; else the Unicode path field's name; else the bytes read
// in codePage (a number Platform::CodePageNamed gave), or as code page 437
// where they are not valid in it.
std::string EntryNameUtf8(const DirectoryEntry& entry, uint32_t codePage = LegacyNameCodePage);

// Code page 437 (the IBM PC's) to UTF-8.
std::string Cp437ToUtf8(const std::string& text);

// True when a Unix-made entry's mode (the external attributes' high 16
// bits) is a symbolic link's.
bool IsUnixSymbolicLink(const DirectoryEntry& entry);

}  // namespace ZipRead
