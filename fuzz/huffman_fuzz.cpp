// huffman_fuzz.cpp - BuildHuffmanTable with arbitrary code lengths, symbol
// counts, simple counts and lookup bits. Every table it hands out must be
// well formed: each block's header gives its size, every link leads to a
// sub-table, and every index path ends in a leaf or an invalid entry within
// 16 bits.
#include <cstring>

#include "engine/huffman.h"
#include "fuzz/fuzz_support.h"

namespace {

using unzip::HuffmanEntry;

// Checks the block at table and every block below it; the number of
// entries checked.
size_t CheckTable(const HuffmanEntry* table, int indexBits, int bitsAbove) {
    if (table == nullptr) __builtin_trap();
    if (table[-1].Value != (1u << indexBits)) __builtin_trap();
    size_t checked = 0;
    for (uint32_t i = 0; i < (1u << indexBits); i++) {
        const HuffmanEntry& e = table[i];
        if (e.Op > 16 && e.Op != unzip::OpInvalid) {
            int subBits = e.Op - 16;
            if (e.Op > 32 || e.Bits != indexBits || e.Link == nullptr) __builtin_trap();
            if (bitsAbove + indexBits + subBits > 16) __builtin_trap();
            checked += CheckTable(e.Link, subBits, bitsAbove + indexBits);
        } else if (e.Op != unzip::OpInvalid) {
            if (e.Bits == 0 || e.Bits > indexBits) __builtin_trap();
        }
        checked++;
    }
    return checked;
}

}  // namespace

size_t FuzzHuffmanTable(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint16_t count = static_cast<uint16_t>(1 + (data[0] | data[1] << 8) % 288);
    // The decoders wish for at most 15 root bits: a block's entry count must
    // fit the header's 16-bit Value (the builder asserts it).
    int32_t lookupBits = data[2] % 17 > 15 ? 15 : data[2] % 17;
    uint16_t simpleCount;
    switch (data[2] / 17 % 3) {
    case 0: simpleCount = count; break;
    case 1: simpleCount = count > 257 ? 257 : count; break;
    default: simpleCount = 0; break;
    }
    uint16_t lengths[288] = {};
    uint16_t base[288];
    uint16_t extra[288];
    for (int i = 0; i < 288; i++) {
        base[i] = static_cast<uint16_t>(i * 3 + 1);
        extra[i] = static_cast<uint16_t>(i % 16 == 15 ? 99 : i % 15);
    }
    for (size_t i = 0; i < count && 3 + i < size; i++) {
        uint8_t b = data[3 + i];
        lengths[i] = b == 255 ? 17 : b % 17;
    }
    HuffmanEntry* table = nullptr;
    size_t checked = 0;
    int32_t bits = lookupBits;
    int32_t result = unzip::BuildHuffmanTable(lengths, count, simpleCount, base, extra, table, bits);
    if (result == unzip::BuildComplete || result == unzip::BuildIncomplete) {
        if (table != nullptr) {
            if (bits < 1 || bits > 16) __builtin_trap();
            checked = CheckTable(table, bits, 0);
        } else if (bits != 0 && result == unzip::BuildComplete) {
            __builtin_trap();
        }
        unzip::FreeHuffmanTables(table);
    }
    return checked;
}
