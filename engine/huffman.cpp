// huffman.cpp - BuildHuffmanTable and FreeHuffmanTables: multi-level decoding
// tables for canonical prefix codes given as one length per symbol.
//
// Why it is built this way:
// - The decoder indexes a table with the next input bits as they arrive, so
//   codes are held bit-reversed (first input bit = bit 0) and a code of k bits
//   fills every 2^k-th slot of its table.
// - The root size is the caller's choice (clamped to the code's shortest and
//   longest length); a sub-table starts with the bits its first code still
//   needs and grows only while the codes that follow fill the extra slots.
// - Unused patterns of an incomplete code become dummy codes of the longest
//   length that decode as OpInvalid, so every slot of every table is filled.
#include "engine/huffman.h"

#include <cassert>
#include <new>

namespace unzip {

namespace {

constexpr int MaxCodeLength = 16;
constexpr int MaxSymbols = 288;

// Allocates one zero-filled block of 2^bits table entries behind a header and
// returns its first table entry, or null.
HuffmanEntry* AllocateTableBlock(int bits) {
    // Every call in the engine keeps blocks within 32768 entries, so the count
    // fits the header's 16-bit Value.
    assert(bits >= 1 && bits <= 15);
    const uint32_t size = 1u << bits;
    HuffmanEntry* block = new (std::nothrow) HuffmanEntry[size + 1]();
    if (block == nullptr) return nullptr;
    block[0].Value = static_cast<uint16_t>(size);
    return block + 1;
}

// The code patterns of maxLength bits that no code uses; negative when the
// lengths ask for more codes than there are patterns (over-subscribed).
int32_t UnusedPatterns(const uint16_t* lengthCounts, int minLength, int maxLength) {
    int32_t left = 1 << minLength;
    for (int length = minLength; length < maxLength; length++) {
        left -= lengthCounts[length];
        if (left < 0) return left;
        left <<= 1;
    }
    return left - lengthCounts[maxLength];
}

// The index bits of a sub-table opened below `covered` resolved bits for a
// code of `length` bits, with `remaining` codes of that length still to
// place: the bits that code needs, grown while the codes that follow would
// fill the doubled table, never past lookupBits nor the longest length, and
// never past the end-of-block code's length from above it (so that code
// ends exactly at a table's end).
int SubTableBits(const uint16_t* lengthCounts, int covered, int length, uint32_t remaining, int maxLength,
                 int lookupBits, int endOfBlockLength) {
    const int limit = maxLength - covered < lookupBits ? maxLength - covered : lookupBits;
    int bits = length - covered;
    uint32_t slots = 1u << bits;
    if (slots > remaining + 1) {
        slots -= remaining + 1;
        bits++;
        while (bits < limit) {
            slots <<= 1;
            if (lengthCounts[covered + bits] >= slots) break;
            slots -= lengthCounts[covered + bits];
            bits++;
        }
    }
    if (covered + bits > endOfBlockLength && covered < endOfBlockLength) bits = endOfBlockLength - covered;
    return bits;
}

// The table entry of symbol: a literal or end of block below simpleCount,
// else its base value and operation from the caller's tables. False when
// the symbol needs tables the caller did not give.
bool LeafFor(uint16_t symbol, uint16_t simpleCount, const uint16_t* baseTable, const uint16_t* extraTable,
             HuffmanEntry& leaf) {
    if (symbol < simpleCount) {
        leaf.Op = symbol < 256 ? OpLiteral : OpEndOfBlock;
        leaf.Value = symbol;
        return true;
    }
    if (baseTable == nullptr || extraTable == nullptr) return false;
    leaf.Op = static_cast<uint8_t>(extraTable[symbol - simpleCount] & 0xFF);
    leaf.Value = baseTable[symbol - simpleCount];
    return true;
}

}  // namespace

int32_t BuildHuffmanTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* baseTable, const uint16_t* extraTable,
                          HuffmanEntry*& outTable, int32_t& ioLookupBits) {
    assert(count <= MaxSymbols);

    // Codes per length. 16-bit counters: see the counter limit below.
    uint16_t lengthCounts[MaxCodeLength + 1] = {};
    for (uint32_t symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] > MaxCodeLength) {
            outTable = nullptr;
            ioLookupBits = 0;
            return BuildBadInput;
        }
        lengthCounts[lengths[symbol]]++;
    }
    if (lengthCounts[0] == count) {
        outTable = nullptr;
        ioLookupBits = 0;
        return BuildComplete;
    }

    int minLength = 1;
    while (lengthCounts[minLength] == 0) minLength++;
    int maxLength = MaxCodeLength;
    while (lengthCounts[maxLength] == 0) maxLength--;
    int lookupBits = ioLookupBits;
    if (lookupBits < minLength) lookupBits = minLength;
    if (lookupBits > maxLength) lookupBits = maxLength;
    ioLookupBits = lookupBits;

    const int32_t left = UnusedPatterns(lengthCounts, minLength, maxLength);
    if (left < 0) return BuildBadInput;

    // Canonical order: by length, then by symbol number.
    uint16_t sorted[MaxSymbols];
    uint16_t offsets[MaxCodeLength + 2];
    offsets[1] = 0;
    for (int length = 1; length <= MaxCodeLength; length++) {
        offsets[length + 1] = static_cast<uint16_t>(offsets[length] + lengthCounts[length]);
    }
    for (uint32_t symbol = 0; symbol < count; symbol++) {
        if (lengths[symbol] != 0) sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    const uint32_t used = count - lengthCounts[0];

    // The unused patterns become dummy codes of the longest length. When
    // every code is 16 bits long this count is 65536 and wraps to 0 in the
    // 16-bit counter: nothing is placed and the table stays empty.
    lengthCounts[maxLength] = static_cast<uint16_t>(lengthCounts[maxLength] + left);

    const int endOfBlockLength = count > 256 ? lengths[256] : MaxCodeLength;

    // Levels are stored at depth = level + 1; depth 0 stands for "above the
    // root" with 0 index bits. levelCode is the code (its low `covered` bits)
    // at which the level's table was opened.
    int levelBits[MaxCodeLength + 2] = {};
    uint32_t levelCode[MaxCodeLength + 2] = {};
    HuffmanEntry* levelTable[MaxCodeLength + 2] = {};
    int depth = 0;
    int covered = 0;  // bits resolved by the tables above the current level
    uint32_t code = 0;  // bit-reversed: the first input bit is bit 0
    uint32_t placed = 0;
    HuffmanEntry* lastTable = nullptr;  // the block allocated last, for the chain
    outTable = nullptr;

    for (int length = minLength; length <= maxLength; length++) {
        for (uint32_t remaining = lengthCounts[length]; remaining > 0; remaining--) {
            // Open the tables this code needs below the current level.
            while (length > covered + levelBits[depth]) {
                covered += levelBits[depth];
                depth++;
                const int bits = covered == 0 ? lookupBits
                                              : SubTableBits(lengthCounts, covered, length, remaining, maxLength,
                                                             lookupBits, endOfBlockLength);
                HuffmanEntry* table = AllocateTableBlock(bits);
                if (table == nullptr) {
                    FreeHuffmanTables(outTable);
                    outTable = nullptr;
                    return BuildNoMemory;
                }
                if (lastTable == nullptr) {
                    outTable = table;
                } else {
                    lastTable[-1].Link = table;
                }
                lastTable = table;
                levelBits[depth] = bits;
                levelTable[depth] = table;
                if (covered > 0) {
                    const uint32_t prefix = code & ((1u << covered) - 1);
                    levelCode[depth] = prefix;
                    const int parentBits = levelBits[depth - 1];
                    HuffmanEntry& link = levelTable[depth - 1][prefix >> (covered - parentBits)];
                    link.Op = static_cast<uint8_t>(OpLiteral + bits);
                    link.Bits = static_cast<uint8_t>(parentBits);
                    link.Link = table;
                }
            }

            HuffmanEntry leaf{};
            leaf.Bits = static_cast<uint8_t>(length - covered);
            if (placed >= used) {
                leaf.Op = OpInvalid;
            } else if (!LeafFor(sorted[placed++], simpleCount, baseTable, extraTable, leaf)) {
                FreeHuffmanTables(outTable);
                outTable = nullptr;
                return BuildBadInput;
            }

            HuffmanEntry* table = levelTable[depth];
            const uint32_t tableSize = 1u << levelBits[depth];
            const uint32_t step = 1u << (length - covered);
            for (uint32_t index = code >> covered; index < tableSize; index += step) table[index] = leaf;

            // Next code in canonical order: add one at the last bit received.
            uint32_t bit = 1u << (length - 1);
            while ((code & bit) != 0) {
                code ^= bit;
                bit >>= 1;
            }
            code |= bit;

            // Leave the tables whose prefix the code has moved past.
            while ((code & ((1u << covered) - 1)) != levelCode[depth]) {
                depth--;
                covered -= levelBits[depth];
            }
        }
    }

    return left > 0 && maxLength != 1 ? BuildIncomplete : BuildComplete;
}

void FreeHuffmanTables(HuffmanEntry* table) {
    while (table != nullptr) {
        HuffmanEntry* block = table - 1;
        table = block->Link;
        delete[] block;
    }
}

}  // namespace unzip
