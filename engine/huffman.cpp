// huffman.cpp - BuildHuffmanTable and FreeHuffmanTables. Not yet implemented.
#include "engine/huffman.h"

namespace unzip {

int32_t BuildHuffmanTable(const uint16_t*, uint16_t, uint16_t, const uint16_t*, const uint16_t*,
                          HuffmanEntry*& outTable, int32_t& ioLookupBits) {
    outTable = nullptr;
    ioLookupBits = 0;
    return BuildBadInput;
}

void FreeHuffmanTables(HuffmanEntry*) {}

}  // namespace unzip
