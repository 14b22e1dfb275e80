// large_zip.h - test-only writer of archives larger than memory: each
// member's stored data is a head, a run of zero bytes left as a hole in the
// file (a sparse region, so gigabytes cost no disk), and a tail; Zip64 size
// fields, local and central, data descriptors with 8-byte sizes after Zip64
// members, and the Zip64 end records when anything passes 32 bits. Deflated
// zeros (zlib_deflate.h) make large members of a few MB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct LargeMember {
    std::string Name;
    uint16_t Method = 0;
    uint16_t Flags = 0;              // bit 3 is set by DataDescriptor
    std::vector<uint8_t> Head;       // the data as stored: Head,
    uint64_t HoleBytes = 0;          // then this many zero bytes (a hole),
    std::vector<uint8_t> Tail;       // then Tail
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    uint32_t DosDateTime = 0x5A6B8C21;
    // Both size fields 0xFFFFFFFF with the sizes in a Zip64 extra field
    // (0x0001, uncompressed then compressed), in the local header and in the
    // central directory (which adds the local header's offset).
    bool Zip64 = false;
    // Sizes and CRC-32 after the data, as a streaming writer puts them: zero
    // in the local header (its Zip64 field then holds zeros), and a
    // descriptor with a signature, 8-byte sizes for a Zip64 member.
    bool DataDescriptor = false;

    uint64_t StoredSize() const { return Head.size() + HoleBytes + Tail.size(); }
};

struct LargeZip {
    std::vector<uint64_t> LocalHeaderOffsets;
    uint64_t CentralDirectoryOffset = 0;
    uint64_t FileSize = 0;
};

// Writes the archive to hostPath (replacing it) and tells where its parts are.
LargeZip WriteLargeZip(const std::string& hostPath, const std::vector<LargeMember>& members);

// The CRC-32 of bytes, continued from crc (0 to start).
uint32_t Crc32Continue(uint32_t crc, const std::vector<uint8_t>& bytes);
// The CRC-32 continued from crc over count zero bytes, in logarithmic time.
uint32_t Crc32Zeros(uint32_t crc, uint64_t count);
// The CRC-32 of a member's stored data (Head, zeros, Tail).
uint32_t StoredCrc(const LargeMember& member);

}  // namespace TestSupport
