// directory_entry.cpp - a central directory entry read in full, and its
// name as UTF-8. Extra fields are a chain of (16-bit identifier, 16-bit
// length, data); a chain that runs past its end is read up to its last
// whole field, as archives from careless writers need. The Zip64 field
// holds, in this order and only for the values whose 32-bit fields are
// 0xFFFFFFFF: the uncompressed size, the compressed size, the local header
// offset (8 bytes each), and the disk number (4 bytes).
#include "archive/directory_entry.h"

#include "engine/crc32.h"
#include "platform/code_pages.h"
#include "platform/files.h"
#include "engine/zip_format.h"

namespace ZipRead {

namespace {

using ZipFormat::Get16;
using ZipFormat::Get32;
using ZipFormat::Get64;
namespace CentralEntry = ZipFormat::CentralEntry;

// Code points of bytes 0x80..0xFF in code page 437.
constexpr uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Takes the Zip64 values the 32-bit fields mark. False when the field does
// not hold all of them.
bool TakeZip64(const uint8_t* data, uint32_t size, uint32_t compressed, uint32_t uncompressed, uint32_t offset,
               DirectoryEntry& entry) {
    uint32_t at = 0;
    auto take = [&](uint64_t& value) {
        if (at + 8 > size) return false;
        value = Get64(data + at);
        at += 8;
        return true;
    };
    if (uncompressed == ZipFormat::Zip64Marker32 && !take(entry.UncompressedSize)) return false;
    if (compressed == ZipFormat::Zip64Marker32 && !take(entry.CompressedSize)) return false;
    if (offset == ZipFormat::Zip64Marker32 && !take(entry.HeaderOffset)) return false;
    return true;
}

// The last-write FILETIME of an NTFS times field's data, or 0.
uint64_t NtfsWriteTime(const uint8_t* data, uint32_t size) {
    constexpr uint16_t TimesTag = 1;
    constexpr uint32_t TimesSize = 24;
    for (uint32_t at = 4; at + 4 <= size;) {
        uint16_t tag = Get16(data + at);
        uint32_t length = Get16(data + at + 2);
        if (at + 4 + length > size) break;
        if (tag == TimesTag && length >= TimesSize) return Get64(data + at + 4);
        at += 4 + length;
    }
    return 0;
}

// The modification time of an extended timestamp's data as a FILETIME, or
// 0. The seconds are a signed 32-bit time_t, as the field was defined:
// 1901 to 2038.
uint64_t UnixWriteTime(const uint8_t* data, uint32_t size) {
    constexpr uint8_t ModificationFollows = 1;
    if (size < 5 || (data[0] & ModificationFollows) == 0) return 0;
    int64_t seconds = static_cast<int32_t>(Get32(data + 1));
    return static_cast<uint64_t>((seconds + Platform::FileTimeUnixEpochSeconds) * Platform::FileTimeUnitsPerSecond);
}

}  // namespace

EntryFault ParseDirectoryEntry(const uint8_t* record, uint32_t length, DirectoryEntry& entry) {
    if (length < CentralEntry::Size) return EntryFault::RecordShort;
    uint32_t nameLength = Get16(record + CentralEntry::NameLength);
    uint32_t extraLength = Get16(record + CentralEntry::ExtraLength);
    uint32_t commentLength = Get16(record + CentralEntry::CommentLength);
    if (CentralEntry::Size + nameLength + extraLength + commentLength > length) return EntryFault::RecordShort;
    const uint8_t* name = record + CentralEntry::Size;
    const uint8_t* extra = name + nameLength;
    entry.Name.assign(reinterpret_cast<const char*>(name), nameLength);
    entry.Comment.assign(reinterpret_cast<const char*>(extra + extraLength), commentLength);
    entry.UnicodeName.clear();
    entry.HostSystem = record[CentralEntry::HostSystem];
    entry.Flags = Get16(record + CentralEntry::Flags);
    entry.Method = Get16(record + CentralEntry::Method);
    entry.DosDateTime = Get32(record + CentralEntry::DosDateTime);
    entry.Crc = Get32(record + CentralEntry::Crc);
    uint32_t compressed = Get32(record + CentralEntry::CompressedSize);
    uint32_t uncompressed = Get32(record + CentralEntry::UncompressedSize);
    uint32_t offset = Get32(record + CentralEntry::HeaderOffset);
    entry.CompressedSize = compressed;
    entry.UncompressedSize = uncompressed;
    entry.HeaderOffset = offset;
    entry.ExternalAttributes = Get32(record + CentralEntry::ExternalAttributes);
    entry.AesEncrypted = entry.Method == ZipFormat::MethodAes;
    entry.UtcWriteTime = 0;
    uint64_t unixTime = 0;

    bool zip64Needed = compressed == ZipFormat::Zip64Marker32 || uncompressed == ZipFormat::Zip64Marker32 ||
                       offset == ZipFormat::Zip64Marker32;
    bool zip64Taken = false;
    for (uint32_t at = 0; at + 4 <= extraLength;) {
        uint16_t id = Get16(extra + at);
        uint32_t size = Get16(extra + at + 2);
        const uint8_t* data = extra + at + 4;
        if (at + 4 + size > extraLength) break;
        if (id == ZipFormat::ExtraZip64 && zip64Needed && !zip64Taken) {
            if (!TakeZip64(data, size, compressed, uncompressed, offset, entry)) return EntryFault::Zip64Short;
            zip64Taken = true;
        } else if (id == ZipFormat::ExtraUnicodePath && size >= 5 && data[0] == 1 &&
                   Get32(data + 1) == unzip::Crc32Of(name, nameLength)) {
            // A name the field's CRC-32 does not match was changed by a
            // program that did not know the field: the field is stale.
            entry.UnicodeName.assign(reinterpret_cast<const char*>(data + 5), size - 5);
        } else if (id == ZipFormat::ExtraAes) {
            entry.AesEncrypted = true;
        } else if (id == ZipFormat::ExtraNtfsTimes && entry.UtcWriteTime == 0) {
            entry.UtcWriteTime = NtfsWriteTime(data, size);
        } else if (id == ZipFormat::ExtraUnixTimes && unixTime == 0) {
            unixTime = UnixWriteTime(data, size);
        }
        at += 4 + size;
    }
    // NTFS times are the finer: they win wherever they stand in the chain.
    if (entry.UtcWriteTime == 0) entry.UtcWriteTime = unixTime;
    return zip64Needed && !zip64Taken ? EntryFault::Zip64Missing : EntryFault::None;
}

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            AppendUtf8(out, Cp437High[c - 0x80]);
    }
    return out;
}

std::string EntryNameUtf8(const DirectoryEntry& entry, uint32_t codePage) {
    if ((entry.Flags & ZipFormat::FlagUtf8Names) != 0) return entry.Name;
    if (!entry.UnicodeName.empty()) return entry.UnicodeName;
    std::string converted;
    if (codePage != LegacyNameCodePage && Platform::CodePageToUtf8(codePage, entry.Name, converted)) return converted;
    return Cp437ToUtf8(entry.Name);
}

bool IsUnixSymbolicLink(const DirectoryEntry& entry) {
    constexpr uint32_t FileTypeMask = 0170000, SymbolicLink = 0120000;
    return entry.HostSystem == ZipFormat::HostUnix && ((entry.ExternalAttributes >> 16) & FileTypeMask) == SymbolicLink;
}

}  // namespace ZipRead
