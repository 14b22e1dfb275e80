// shrink_encoder.h - test-only Shrink (method 1) encoder: greedy LZW over
// 9- to 13-bit codes, written LSB first. It keeps the same table as the
// decoder (prefix and suffix per code 257..8191, free list in increasing
// order) and follows the same rules, so the codes it assigns are the ones the
// decoder will assign: the width grows by control 256,1 when a code no longer
// fits, and a full table is partly cleared with control 256,2.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

struct ShrinkOptions {
    // Issue a partial clear each time the table is full; otherwise the full
    // table stays as it is and only its codes are used.
    bool ClearWhenFull = true;
};

struct ShrinkStats {
    int Codes = 0;          // codes written, control sequences not counted
    int Widenings = 0;      // 256,1 sequences
    int PartialClears = 0;  // 256,2 sequences
};

// The Shrink stream of input, padded with zero bits to a whole byte. An empty
// input gives an empty stream.
std::vector<uint8_t> ShrinkBytes(const std::vector<uint8_t>& input, const ShrinkOptions& options = {},
                                 ShrinkStats* stats = nullptr);

}  // namespace TestSupport
