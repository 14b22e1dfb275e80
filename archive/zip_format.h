// zip_format.h - the ZIP records the payload writer produces, field by
// field: local file header, central directory entry and end-of-central-
// directory record, all little-endian, as PKWARE's APPNOTE lays them out.
// The writer keeps to what every reader of 1993 on takes: no ZIP64, no
// extra fields, no data descriptors, names in the Windows code page.
#pragma once

#include <cstdint>

namespace ZipFormat {

constexpr uint32_t LocalHeaderSignature = 0x04034B50;  // "PK" 3 4
constexpr uint32_t CentralEntrySignature = 0x02014B50; // "PK" 1 2
constexpr uint32_t EndRecordSignature = 0x06054B50;    // "PK" 5 6

// Local file header, 30 bytes + name: signature, version needed at 4,
// flags at 6, method at 8, DOS time at 10 and date at 12, CRC-32 at 14,
// compressed size at 18, uncompressed size at 22, name length at 26, extra
// length at 28.
constexpr uint32_t LocalHeaderSize = 30;
// Central directory entry, 46 bytes + name: signature, version made by at 4,
// then the local header's fields from version needed to extra length at
// 6..31, comment length at 32, disk at 34, internal attributes at 36,
// external attributes at 38, local header offset at 42.
constexpr uint32_t CentralEntrySize = 46;
// End of central directory, 22 bytes: signature, this disk at 4, directory's
// disk at 6, entries on this disk at 8, entries at 10, directory size at
// 12, directory offset at 16, comment length at 20.
constexpr uint32_t EndRecordSize = 22;

// Version made by: host 0 (MS-DOS, so that readers take the low byte of
// the external attributes as DOS attributes) and version 2.0.
constexpr uint16_t VersionMadeBy = 20;
constexpr uint16_t VersionStored = 10;    // needed to extract a stored file
constexpr uint16_t VersionDeflated = 20;  // needed for deflate and for folders

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

// Flag bits 1-2 of a deflated entry tell how hard the compressor tried.
constexpr uint16_t FlagDeflateMaximum = 0x0002;
constexpr uint16_t FlagDeflateFast = 0x0004;
constexpr uint16_t FlagDeflateSuperFast = 0x0006;

// DOS attributes in the low byte of the external attributes.
constexpr uint32_t DosReadOnly = 0x01;
constexpr uint32_t DosFolder = 0x10;

constexpr uint32_t MaxEntries = 0xFFFF;
// Header offsets are read as signed 32-bit values (ZipDirCursor), so the
// whole archive stays below 2 GiB.
constexpr uint64_t MaxArchiveSize = 0x7FFFFFFF;

// The DOS date/time range: 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
constexpr int DosFirstYear = 1980;
constexpr int DosLastYear = 2107;

}  // namespace ZipFormat
