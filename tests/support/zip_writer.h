// zip_writer.h - test-only archive writer: local headers, data descriptors
// (with or without signature), central directory entries with extra fields
// and comments, the end record with its comment, and an optional DOS
// executable stub in front. Entries carry their data as it is to be stored,
// so tests can place any compressed stream (or garbage) in an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct ZipEntrySpec {
    std::string Name;                 // as stored ("/" separators)
    std::vector<uint8_t> Data;        // the entry's data as stored in the archive
    uint16_t Method = 0;
    uint16_t Flags = 0;               // bit 3 is set by DataDescriptor
    uint32_t Crc = 0;                 // CRC-32 of the uncompressed bytes
    uint32_t UncompressedSize = 0;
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

BuiltZip BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

// A stored (method 0) entry of the given bytes, CRC and size filled in.
ZipEntrySpec StoredEntry(const std::string& name, const std::vector<uint8_t>& data);
// An entry of any method with the given compressed stream for original.
ZipEntrySpec CompressedEntry(const std::string& name, uint16_t method, const std::vector<uint8_t>& compressed,
                             const std::vector<uint8_t>& original);

uint32_t Crc32(const uint8_t* data, size_t size);
inline uint32_t Crc32(const std::vector<uint8_t>& data) { return Crc32(data.data(), data.size()); }

// A DOS executable image of imageSize bytes (header words set accordingly).
std::vector<uint8_t> DosStub(uint32_t imageSize);

std::vector<uint8_t> Bytes(const std::string& text);
void WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadHostFile(const std::string& hostPath);
bool HostFileExists(const std::string& hostPath);
// Seconds since 1970 of a local calendar time given to a file, converted with
// the time-zone bias in force now, as Windows converts a local file time.
int64_t LocalToUtc(int year, int month, int day, int hour, int minute, int second);
// True when the tests run as a Windows program under wine. Wine started by
// root opens and replaces read-only files for writing (the host lets root),
// which Windows refuses; tests skip just those checks there.
bool RunningUnderWine();

// Deterministic test data: pseudo-random bytes, text, and mixed content.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed);
std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed);

// A fresh empty host folder under the system's temporary folder, removed by
// RemoveHostTree.
std::string MakeTempHostFolder(const std::string& tag);
void RemoveHostTree(const std::string& hostPath);

}  // namespace TestSupport
