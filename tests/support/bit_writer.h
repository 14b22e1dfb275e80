// bit_writer.h - test-only LSB-first bit writer, the packing every ZIP
// compression method uses: each value's bits enter the stream least
// significant first, filling each byte from its bit 0. Tests write their
// streams field by field: PutBits(value, count) with a comment naming the
// field.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

struct BitWriter {
    std::vector<uint8_t> Bytes;
    uint64_t Pending = 0;  // bits not yet in Bytes, next bit at bit 0
    int PendingCount = 0;

    void PutBits(uint32_t value, int count) {
        Pending |= static_cast<uint64_t>(value & (count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1))) << PendingCount;
        PendingCount += count;
        while (PendingCount >= 8) {
            Bytes.push_back(static_cast<uint8_t>(Pending));
            Pending >>= 8;
            PendingCount -= 8;
        }
    }
    // Writes a Huffman code given MSB-first (as RFC 1951 writes codes).
    void PutCodeMsbFirst(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) PutBits((code >> i) & 1, 1);
    }
    // Pads with zero bits to the next byte boundary.
    void AlignToByte() {
        if (PendingCount > 0) PutBits(0, 8 - PendingCount);
    }
    void PutByte(uint8_t value) { PutBits(value, 8); }
    // The stream so far, the last byte padded with zero bits.
    std::vector<uint8_t> Finish() {
        AlignToByte();
        return Bytes;
    }
};

}  // namespace TestSupport
