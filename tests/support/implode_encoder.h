// implode_encoder.h - test-only Implode (method 6) encoder of our own, so the
// tests can make imploded entries of any content in all four forms: with or
// without a literal tree, 4 or 8 KiB dictionary. A simple hash-chain LZ
// matcher, Huffman code lengths limited to 16 (every symbol gets a code, so
// each code is complete), tree descriptions packed as Explode reads them and
// codes written with their bits inverted. Also the pieces hand-made streams
// need: the description packing and the inverted code writer.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"

namespace TestSupport {

// EntryFlags of an imploded entry.
constexpr uint16_t ImplodeLargeDictionary = 0x0002;  // 8 KiB, 7 raw low distance bits
constexpr uint16_t ImplodeLiteralTree = 0x0004;      // coded literals, shortest match 3

struct ImplodeOptions {
    bool LiteralTree = true;
    bool LargeDictionary = true;
    bool UseMatches = true;  // false: literals only
};
inline uint16_t ImplodeFlags(const ImplodeOptions& options) {
    return static_cast<uint16_t>((options.LiteralTree ? ImplodeLiteralTree : 0) |
                                 (options.LargeDictionary ? ImplodeLargeDictionary : 0));
}

// The whole compressed stream for data, to be stored as a method 6 entry with
// ImplodeFlags(options).
std::vector<uint8_t> Implode(const std::vector<uint8_t>& data, const ImplodeOptions& options = {});

// Tree description of lengths (each 1..16): a byte N, then N + 1 bytes of
// (repeat - 1) << 4 | (length - 1), runs of at most 16 equal lengths.
std::vector<uint8_t> DescribeTree(const std::vector<uint16_t>& lengths);

// Canonical codes of lengths as the decoder's table builder assigns them
// (shorter first, then increasing symbol), MSB-first values.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths);

// Writes a canonical code as Implode stores it: every bit inverted, most
// significant first.
inline void PutInvertedCode(BitWriter& writer, uint32_t code, int length) {
    writer.PutCodeMsbFirst(~code & ((1u << length) - 1), length);
}

}  // namespace TestSupport
