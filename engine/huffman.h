// huffman.h - multi-level decoding tables for the prefix codes of Inflate and
// Explode, built from one code length per symbol with canonical code
// assignment (shorter codes first, then increasing symbol number).
//
// Table layout: every table (the root and each sub-table) is one block of
// 2^j + 1 entries for j index bits. The block's first entry is a hidden
// header (Value = 2^j, Link = first table entry of the next block allocated);
// every pointer handed out points at the second entry. The blocks of one
// decoding table form a single chain starting at the root, so the root
// pointer alone releases everything (FreeHuffmanTables).
#pragma once

#include <cstdint>

namespace unzip {

struct HuffmanEntry {
    uint8_t Op;     // 0..14 extra bits; OpEndOfBlock; OpLiteral; 17..32 link with Op-16 index bits; OpInvalid
    uint8_t Bits;   // bits to drop after reading this entry
    uint16_t Value; // symbol or base value; in a block header, the number of entries
    HuffmanEntry* Link;  // sub-table of a link entry; next block in a header; else null
};

constexpr uint8_t OpEndOfBlock = 15;
constexpr uint8_t OpLiteral = 16;
constexpr uint8_t OpInvalid = 99;

// Results of BuildHuffmanTable.
constexpr int32_t BuildComplete = 0;    // complete code, a single 1-bit code, or no code at all (null table)
constexpr int32_t BuildIncomplete = 1;  // built; unused patterns decode as OpInvalid
constexpr int32_t BuildBadInput = 2;    // length > 16, over-subscribed, or a symbol needing absent tables
constexpr int32_t BuildNoMemory = 3;    // a block could not be allocated

// Builds the decoding table for count (1..288) symbols with the given code
// lengths (0 = no code, at most 16). Symbols below simpleCount become
// OpLiteral (below 256) or OpEndOfBlock with Value = the symbol; the others
// take Value from baseTable and Op from the low byte of extraTable, indexed
// by symbol - simpleCount. ioLookupBits: in, the wished root index bits; out,
// the bits actually used (clamped to the shortest and longest length).
// After results 0 and 1 the caller owns outTable (possibly null) and frees it
// with FreeHuffmanTables; after 2 and 3 nothing is left to free.
[[nodiscard]] int32_t BuildHuffmanTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                                        const uint16_t* baseTable, const uint16_t* extraTable,
                                        HuffmanEntry*& outTable, int32_t& ioLookupBits);

// Releases the whole chain behind a root pointer; null does nothing.
void FreeHuffmanTables(HuffmanEntry* table);

}  // namespace unzip
