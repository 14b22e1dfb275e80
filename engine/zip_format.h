// zip_format.h - the facts of the ZIP format that more than one module
// needs, in one place: little-endian field access, the records' signatures
// and the byte offsets of their fields, the extra fields and flags we read,
// and the DOS date/time layout. All integers in ZIP records are
// little-endian; the offsets below are from the start of each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/little_endian.h"

namespace ZipFormat {

// Little-endian field access (platform/little_endian.h), under the names
// the engine's code uses.
using LittleEndian::Append16;
using LittleEndian::Append32;
using LittleEndian::Append64;
using LittleEndian::Get16;
using LittleEndian::Get32;
using LittleEndian::Get64;
using LittleEndian::Put16;
using LittleEndian::Put32;
using LittleEndian::Put64;

// Record signatures, as the 32-bit values their first four bytes read as:
// "PK" followed by two bytes that name the record.
constexpr uint32_t LocalHeaderSignature = 0x04034B50;     // PK 3 4
constexpr uint32_t CentralEntrySignature = 0x02014B50;    // PK 1 2
constexpr uint32_t EndRecordSignature = 0x06054B50;       // PK 5 6
constexpr uint32_t Zip64EndRecordSignature = 0x06064B50;  // PK 6 6
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;    // PK 6 7
constexpr uint32_t DescriptorSignature = 0x08074B50;      // PK 7 8

// Local file header, 30 bytes, then the name, the extra field and the data.
namespace LocalHeader {
constexpr size_t Flags = 6;
constexpr size_t Method = 8;
constexpr size_t DosDateTime = 10;  // time at 10, date at 12: one 32-bit value, date high
constexpr size_t Crc = 14;
constexpr size_t CompressedSize = 18;
constexpr size_t UncompressedSize = 22;
constexpr size_t NameLength = 26;
constexpr size_t ExtraLength = 28;
constexpr size_t Size = 30;
}  // namespace LocalHeader

// Central directory entry, 46 bytes, then the name (n), the extra field (m)
// and the file comment (k).
namespace CentralEntry {
constexpr size_t VersionMadeBy = 4;  // the ZIP version the writer followed, then the host system at 5
constexpr size_t HostSystem = 5;
constexpr size_t Flags = 8;
constexpr size_t Method = 10;
constexpr size_t DosDateTime = 12;
constexpr size_t Crc = 16;
constexpr size_t CompressedSize = 20;
constexpr size_t UncompressedSize = 24;
constexpr size_t NameLength = 28;
constexpr size_t ExtraLength = 30;
constexpr size_t CommentLength = 32;
constexpr size_t ExternalAttributes = 38;
constexpr size_t HeaderOffset = 42;
constexpr size_t Size = 46;
}  // namespace CentralEntry

// End-of-central-directory record, 22 bytes, then the archive comment.
namespace EndRecord {
constexpr size_t EntriesOnDisk = 8;
constexpr size_t TotalEntries = 10;
constexpr size_t DirectorySize = 12;
constexpr size_t DirectoryStart = 16;
constexpr size_t CommentLength = 20;
constexpr size_t Size = 22;
}  // namespace EndRecord

// Zip64 end-of-central-directory locator, 20 bytes, right before the end
// record: where the Zip64 end record is.
namespace Zip64Locator {
constexpr size_t EndRecordOffset = 8;
constexpr size_t Size = 20;
}  // namespace Zip64Locator

// Zip64 end-of-central-directory record, 56 bytes and its extensible data;
// its size field counts what follows the first 12 bytes.
namespace Zip64EndRecord {
constexpr size_t TotalEntries = 32;
constexpr size_t DirectorySize = 40;
constexpr size_t DirectoryStart = 48;
constexpr size_t Size = 56;
}  // namespace Zip64EndRecord

// A 32-bit size or offset of this value, or a 16-bit count of 0xFFFF,
// stands for a 64-bit value in the Zip64 records.
constexpr uint32_t Zip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t Zip64Marker16 = 0xFFFF;

// Extra fields: a 16-bit identifier and a 16-bit length before each.
constexpr uint16_t ExtraZip64 = 0x0001;        // 8-byte sizes and offset, only those marked
constexpr uint16_t ExtraUnicodePath = 0x7075;  // version 1, CRC-32 of the header's name, the UTF-8 name
constexpr uint16_t ExtraAes = 0x9901;          // WinZip AES encryption
// NTFS times: 4 reserved bytes, then attributes (16-bit tag, 16-bit size);
// tag 1, of 24 bytes, holds the last-write, access and creation times as
// FILETIMEs (100 ns since 1601, UTC).
constexpr uint16_t ExtraNtfsTimes = 0x000A;
// Extended timestamp: a flags byte (bit 0: the modification time follows),
// then 32-bit Unix times (seconds since 1970, UTC); the directory's copy
// holds at most the modification time.
constexpr uint16_t ExtraUnixTimes = 0x5455;

// General purpose flags.
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDataDescriptor = 0x0008;
constexpr uint16_t FlagUtf8Names = 0x0800;

// Host systems (high byte of "version made by").
constexpr uint8_t HostMsDos = 0;
constexpr uint8_t HostUnix = 3;

// Compression methods named outside the engine.
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint16_t MethodAes = 99;

// Flag bits 1-2 of a deflated entry tell how hard the compressor tried.
constexpr uint16_t FlagDeflateMaximum = 0x0002;
constexpr uint16_t FlagDeflateFast = 0x0004;
constexpr uint16_t FlagDeflateSuperFast = 0x0006;

// What our archive writer puts in "version made by" and "version needed":
// host 0 (MS-DOS, so that readers take the low byte of the external
// attributes as DOS attributes) and version 2.0; 1.0 suffices for stored.
constexpr uint16_t VersionMadeBy = 20;
constexpr uint16_t VersionStored = 10;
constexpr uint16_t VersionDeflated = 20;  // also for folders

// DOS attributes in the low byte of the external attributes.
constexpr uint32_t DosReadOnly = 0x01;
constexpr uint32_t DosFolder = 0x10;

// Without Zip64: 16-bit entry counts, and header offsets that the
// installer's reader takes as signed 32-bit values.
constexpr uint32_t MaxEntries = 0xFFFF;
constexpr uint64_t MaxArchiveSize = 0x7FFFFFFF;

// A DOS date/time: the date in the high 16 bits, the time in the low 16;
// it spans 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
constexpr int DosFirstYear = 1980;
constexpr int DosLastYear = 2107;
struct DosDateTimeParts {
    uint16_t Year;    // 1980..2107
    uint16_t Month;   // 1..12 in a valid date
    uint16_t Day;     // 1..31 in a valid date
    uint16_t Hour;    // 0..23 in a valid time
    uint16_t Minute;  // 0..59 in a valid time
    uint16_t Second;  // the 5-bit field times 2: 0..62
};
// Year from bits 25..31 (+1980), month 21..24, day 16..20, hour 11..15,
// minute 5..10, seconds field 0..4 (x2); no range checks.
inline DosDateTimeParts SplitDosDateTime(uint32_t value) {
    DosDateTimeParts parts;
    parts.Year = static_cast<uint16_t>((value >> 25) + 1980);
    parts.Month = static_cast<uint16_t>((value >> 21) & 0x0F);
    parts.Day = static_cast<uint16_t>((value >> 16) & 0x1F);
    parts.Hour = static_cast<uint16_t>((value >> 11) & 0x1F);
    parts.Minute = static_cast<uint16_t>((value >> 5) & 0x3F);
    parts.Second = static_cast<uint16_t>((value & 0x1F) * 2);
    return parts;
}

}  // namespace ZipFormat
