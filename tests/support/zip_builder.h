// zip_builder.h - test-only archive writer: local headers, data descriptors
// (with or without signature), central directory entries with extra fields
// and comments, the end record with its comment, and an optional DOS
// executable stub in front. Entries carry their data as it is to be stored,
// so tests and fuzz harnesses can place any compressed stream (or garbage)
// in an archive. Every record layout comes from engine/zip_format.h, the
// one the engine and the reader use; Patch16/32/64 overwrite a field of a
// built archive to make a damaged variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// One entry as the test wants it written.
struct EntryPlan {
    std::string Name;                 // as stored ("/" separators)
    std::vector<uint8_t> Data;        // the entry's data as stored in the archive
    uint16_t Method = 0;
    uint16_t Flags = 0;               // bit 3 is set by DataDescriptor
    uint16_t VersionNeeded = 20;
    uint32_t Crc = 0;                 // CRC-32 of the uncompressed bytes
    uint32_t UncompressedSize = 0;
    // The compressed size written in the headers and the descriptor, when
    // it is to differ from Data's size.
    std::optional<uint32_t> CompressedSizeField;
    uint32_t DosDateTime = 0x5A6B8C21;  // some valid date/time
    bool DataDescriptor = false;      // sizes and CRC after the data
    bool DescriptorSignature = true;  // write PK 7 8 before the descriptor
    bool LocalSizesZero = true;       // with DataDescriptor: zero sizes and CRC in the local header
    std::vector<uint8_t> LocalExtra;
    std::vector<uint8_t> CentralExtra;
    std::string Comment;              // file comment in the central directory
    uint8_t HostSystem = 0;           // 0 = MS-DOS, 3 = Unix
    uint32_t ExternalAttributes = 0;
};

struct ZipOptions {
    std::vector<uint8_t> Prefix;      // bytes before the first local header (e.g. a DOS stub)
    std::string ArchiveComment;
    bool OffsetsFromArchiveStart = false;  // offsets relative to the first local header instead of the file
    // A Zip64 end record and its locator before the end record, whose
    // count, size and start then hold their Zip64 markers.
    bool Zip64EndRecord = false;
};

struct BuiltZip {
    std::vector<uint8_t> Bytes;
    std::vector<uint32_t> LocalHeaderOffsets;  // file positions
    uint32_t CentralDirectoryOffset = 0;
    uint32_t EndRecordOffset = 0;
    uint32_t Zip64EndRecordOffset = 0;  // with Zip64EndRecord
};

BuiltZip BuildZip(const std::vector<EntryPlan>& entries, const ZipOptions& options = {});

// Appends one entry's local header, data and (when planned) data
// descriptor: an archive without a directory, as the engine reads one
// entry by its header's offset.
void AppendLocalEntry(std::vector<uint8_t>& out, const EntryPlan& entry);

// A stored (method 0) entry of the given bytes, CRC and size filled in.
EntryPlan StoredEntry(const std::string& name, const std::vector<uint8_t>& data);
// An entry of any method with the given compressed stream for original.
EntryPlan CompressedEntry(const std::string& name, uint16_t method, const std::vector<uint8_t>& compressed,
                          const std::vector<uint8_t>& original);

uint32_t Crc32(const uint8_t* data, size_t size);
inline uint32_t Crc32(const std::vector<uint8_t>& data) { return Crc32(data.data(), data.size()); }

// A DOS executable image of imageSize bytes (header words set accordingly).
std::vector<uint8_t> DosStub(uint32_t imageSize);

// Overwrite the little-endian field at byte offset at of a built archive
// (offsets from engine/zip_format.h); throws when the field lies outside.
void Patch16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void Patch64(std::vector<uint8_t>& bytes, size_t at, uint64_t value);

}  // namespace TestSupport
