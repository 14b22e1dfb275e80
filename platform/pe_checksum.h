// pe_checksum.h - the checksum of a Windows executable, the optional
// header's CheckSum field: the file's 16-bit little-endian words summed
// with end-around carry (a last odd byte as the low half of its word), the
// field itself counted as zeros, then the file's length added. qxpack
// computes it as it writes a program; a Windows program checks its own file
// with it. Shared by both layers and by qxpack: it is the format's own rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform {

// The running sum over a file read or written in order.
struct PeChecksumSum {
    uint64_t WordSum = 0;  // the words so far, carries not yet folded
    uint64_t Length = 0;   // bytes so far
    void Add(const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; i++)
            WordSum += ((Length + i) & 1) ? static_cast<uint64_t>(bytes[i]) << 8 : bytes[i];
        Length += size;
    }
    uint32_t Value() const {
        uint64_t sum = WordSum;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + Length);
    }
};

// Where the CheckSum field is, from the "PE" 0 0 signature's offset (the
// value at 0x3C): 4 signature bytes, the 20-byte COFF header, then 64
// bytes of the optional header.
constexpr uint32_t PeOffsetField = 0x3C;
constexpr uint32_t PeChecksumFromSignature = 4 + 20 + 64;

}  // namespace Platform
