// payload_check.cpp - the payload's check record and the structural walk
// over an archive held in memory. Every offset read from the archive is
// checked against the bytes it indexes before it is used.
#include "archive/payload_check.h"

#include <cstring>

#include "engine/crc32.h"
#include "engine/zip_format.h"

namespace PayloadCheck {

namespace {

using ZipFormat::Get16;
using ZipFormat::Get32;
using ZipFormat::Get64;
namespace Central = ZipFormat::CentralEntry;
namespace End = ZipFormat::EndRecord;
namespace Local = ZipFormat::LocalHeader;

// The end record's comment is at most 65535 bytes, so the record starts in
// the last 22 + 65535 bytes.
constexpr uint64_t EndSearchSpan = End::Size + 0xFFFF;

// Whether the local header at offset, with its name, extra field and
// compressedSize bytes of data, lies whole before limit.
bool LocalEntryFits(const uint8_t* archive, uint64_t offset, uint64_t compressedSize, uint64_t limit) {
    if (offset > limit || limit - offset < Local::Size) return false;
    const uint8_t* header = archive + offset;
    if (Get32(header) != ZipFormat::LocalHeaderSignature) return false;
    uint64_t span = uint64_t{Local::Size} + Get16(header + Local::NameLength) + Get16(header + Local::ExtraLength);
    return span <= limit - offset && compressedSize <= limit - offset - span;
}

}  // namespace

Record RecordOf(const uint8_t* payload, uint64_t size) {
    uint32_t crc = 0;
    // Crc32Of takes a size_t: a 32-bit build feeds it in pieces.
    for (uint64_t done = 0; done < size;) {
        size_t piece = static_cast<size_t>(size - done > (1u << 30) ? (1u << 30) : size - done);
        crc = unzip::Crc32Of(payload + done, piece, crc);
        done += piece;
    }
    return {crc, size};
}

std::array<uint8_t, RecordSize> EncodeRecord(const Record& record) {
    std::array<uint8_t, RecordSize> bytes{};
    std::memcpy(bytes.data(), RecordMagic, sizeof RecordMagic);
    ZipFormat::Put32(bytes.data() + 4, record.Crc);
    ZipFormat::Put64(bytes.data() + 8, record.Size);
    return bytes;
}

bool DecodeRecord(const uint8_t* bytes, size_t size, Record& record) {
    if (bytes == nullptr || size != RecordSize || std::memcmp(bytes, RecordMagic, sizeof RecordMagic) != 0) return false;
    record = {Get32(bytes + 4), Get64(bytes + 8)};
    return true;
}

Verdict CheckPayload(const uint8_t* payload, uint64_t size, const uint8_t* record, size_t recordSize) {
    if (payload == nullptr || size == 0) return Verdict::Missing;
    if (record == nullptr || recordSize == 0) return StructureIsWhole(payload, size) ? Verdict::Whole : Verdict::NotWhole;
    Record recorded;
    if (!DecodeRecord(record, recordSize, recorded)) return Verdict::BadRecord;
    if (recorded.Size != size) return Verdict::SizeDiffers;
    return RecordOf(payload, size).Crc == recorded.Crc ? Verdict::Whole : Verdict::CrcDiffers;
}

bool StructureIsWhole(const uint8_t* archive, uint64_t size) {
    if (archive == nullptr || size < End::Size) return false;
    // The last end record signature, the one the reader takes (a comment
    // may hold the signature too); its record and comment end the bytes.
    uint64_t lowest = size > EndSearchSpan ? size - EndSearchSpan : 0;
    uint64_t end = size - End::Size + 1;
    bool found = false;
    while (end-- > lowest) {
        if (Get32(archive + end) == ZipFormat::EndRecordSignature) {
            found = true;
            break;
        }
    }
    if (!found || Get16(archive + end + End::CommentLength) != size - end - End::Size) return false;
    const uint8_t* record = archive + end;
    uint16_t entries = Get16(record + End::TotalEntries);
    uint32_t directorySize = Get32(record + End::DirectorySize);
    uint32_t directoryStart = Get32(record + End::DirectoryStart);
    if (Get16(record + End::EntriesOnDisk) != entries || entries == ZipFormat::Zip64Marker16 ||
        directoryStart == ZipFormat::Zip64Marker32 || directorySize == ZipFormat::Zip64Marker32)
        return false;
    if (directorySize > end || directoryStart != end - directorySize) return false;

    uint64_t at = directoryStart;
    for (uint32_t i = 0; i < entries; i++) {
        if (end - at < Central::Size) return false;
        const uint8_t* entry = archive + at;
        if (Get32(entry) != ZipFormat::CentralEntrySignature) return false;
        uint64_t length = uint64_t{Central::Size} + Get16(entry + Central::NameLength) +
                          Get16(entry + Central::ExtraLength) + Get16(entry + Central::CommentLength);
        if (length > end - at) return false;
        uint32_t compressed = Get32(entry + Central::CompressedSize);
        uint32_t offset = Get32(entry + Central::HeaderOffset);
        if (compressed == ZipFormat::Zip64Marker32 || offset == ZipFormat::Zip64Marker32) return false;
        if (!LocalEntryFits(archive, offset, compressed, directoryStart)) return false;
        at += length;
    }
    return at == end;
}

}  // namespace PayloadCheck
