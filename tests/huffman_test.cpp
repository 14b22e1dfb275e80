// huffman_test.cpp - the decoding table builder: result codes, the lookup bits
// handed back, the shape of the block chain (root and sub-table sizes in
// allocation order: growth step, dummy codes, end-of-block rule), and that
// every input pattern up to the longest length decodes to the symbol whose
// canonical code (RFC 1951 section 3.2.2) is its prefix, or to OpInvalid.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/huffman.h"

using namespace unzip;

namespace {

// Block sizes of the chain behind a root, in allocation order, checking each
// hidden header on the way.
std::vector<uint32_t> ChainSizes(const HuffmanEntry* root) {
    std::vector<uint32_t> sizes;
    for (const HuffmanEntry* table = root; table != nullptr; table = table[-1].Link) {
        EXPECT_EQ(table[-1].Op, 0);
        EXPECT_EQ(table[-1].Bits, 0);
        sizes.push_back(table[-1].Value);
    }
    return sizes;
}

// Walks the tables with pattern (first input bit = bit 0) as the decoder
// does; bitsUsed receives the bits the decoder drops.
const HuffmanEntry* Walk(const HuffmanEntry* root, int lookupBits, uint32_t pattern, int& bitsUsed) {
    const HuffmanEntry* entry = &root[pattern & ((1u << lookupBits) - 1)];
    bitsUsed = 0;
    while (entry->Op > OpLiteral && entry->Op != OpInvalid) {
        bitsUsed += entry->Bits;
        pattern >>= entry->Bits;
        const int bits = entry->Op - OpLiteral;
        entry = &entry->Link[pattern & ((1u << bits) - 1)];
    }
    bitsUsed += entry->Bits;
    return entry;
}

uint32_t Reverse(uint32_t code, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; i++) reversed |= ((code >> i) & 1) << (length - 1 - i);
    return reversed;
}

// Canonical codes of RFC 1951, bit-reversed into input order; 0 length = none.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths) {
    uint32_t counts[17] = {};
    for (uint16_t length : lengths) counts[length]++;
    counts[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (int length = 1; length <= 16; length++) {
        code = (code + counts[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] != 0) codes[s] = Reverse(next[lengths[s]]++, lengths[s]);
    }
    return codes;
}

// Checks every pattern of maxLength bits against the canonical codes.
void ExpectDecodesCanonically(const HuffmanEntry* root, int lookupBits, const std::vector<uint16_t>& lengths,
                              uint16_t simpleCount, const uint16_t* base, const uint16_t* extra) {
    int maxLength = 0;
    for (uint16_t length : lengths) maxLength = length > maxLength ? length : maxLength;
    const std::vector<uint32_t> codes = CanonicalCodes(lengths);
    for (uint32_t pattern = 0; pattern < (1u << maxLength); pattern++) {
        int symbol = -1;
        for (size_t s = 0; s < lengths.size() && symbol < 0; s++) {
            if (lengths[s] != 0 && (pattern & ((1u << lengths[s]) - 1)) == codes[s]) symbol = static_cast<int>(s);
        }
        int bitsUsed = 0;
        const HuffmanEntry* leaf = Walk(root, lookupBits, pattern, bitsUsed);
        if (symbol < 0) {
            ASSERT_EQ(leaf->Op, OpInvalid) << "pattern " << pattern;
            continue;
        }
        ASSERT_EQ(bitsUsed, lengths[symbol]) << "symbol " << symbol;
        if (symbol < simpleCount) {
            ASSERT_EQ(leaf->Op, symbol < 256 ? OpLiteral : OpEndOfBlock) << "symbol " << symbol;
            ASSERT_EQ(leaf->Value, symbol);
        } else {
            ASSERT_EQ(leaf->Op, extra[symbol - simpleCount] & 0xFF) << "symbol " << symbol;
            if (leaf->Op != OpInvalid) {
                ASSERT_EQ(leaf->Value, base[symbol - simpleCount]);
            }
        }
    }
}

// Base values and extra-bit counts of deflate's lengths (symbols 257..287).
const uint16_t TestLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t TestLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t TestDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25, 33,
                                       49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                       2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
const uint16_t TestDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

std::vector<uint16_t> FixedLiteralLengths() {
    std::vector<uint16_t> lengths(288);
    for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}

// lengths[first..] = the given lengths, the rest 0.
std::vector<uint16_t> LengthsAt(size_t count, std::initializer_list<std::pair<size_t, uint16_t>> set) {
    std::vector<uint16_t> lengths(count, 0);
    for (auto [symbol, length] : set) lengths[symbol] = length;
    return lengths;
}

// One length per symbol 0.. in order.
std::vector<uint16_t> Lengths(std::initializer_list<uint16_t> list) { return std::vector<uint16_t>(list); }

std::vector<uint16_t> Repeat(std::vector<uint16_t> lengths, uint16_t length, int times) {
    lengths.insert(lengths.end(), times, length);
    return lengths;
}

enum class Tables { None, Length, Distance };

struct BuildCase {
    std::string Name;
    std::vector<uint16_t> Lengths;
    uint16_t SimpleCount;
    Tables Extra;
    int32_t WishedBits;
    int32_t ExpectedResult;
    int32_t ExpectedBits;
    std::vector<uint32_t> ExpectedChain;  // block sizes in allocation order; empty: not checked
};

std::ostream& operator<<(std::ostream& out, const BuildCase& c) { return out << c.Name; }

std::vector<uint32_t> FixedLiteralChain() {
    // 7-bit root; 76 one-bit tables for the 8-bit codes of 0..143 and
    // 280..287, then 28 two-bit tables for the 9-bit codes of 144..255.
    std::vector<uint32_t> chain{128};
    chain.insert(chain.end(), 76, 2);
    chain.insert(chain.end(), 28, 4);
    return chain;
}

std::vector<BuildCase> BuildCases() {
    const std::vector<uint16_t> oneToSix = Lengths({1, 2, 3, 4, 5, 6});
    std::vector<uint16_t> fixedDistance(30, 5);
    return {
        {"AllZero", std::vector<uint16_t>(19, 0), 19, Tables::None, 7, BuildComplete, 0, {}},
        {"SingleOneBitCode", LengthsAt(19, {{4, 1}}), 19, Tables::None, 7, BuildComplete, 1, {2}},
        {"SingleOneBitDistance", LengthsAt(1, {{0, 1}}), 0, Tables::Distance, 6, BuildComplete, 1, {2}},
        {"TwoOneBitCodes", Lengths({1, 1}), 2, Tables::None, 9, BuildComplete, 1, {2}},
        {"FixedDistance", fixedDistance, 0, Tables::Distance, 5, BuildIncomplete, 5, {32}},
        {"FixedLiteralLength", FixedLiteralLengths(), 257, Tables::Length, 7, BuildComplete, 7, FixedLiteralChain()},
        {"WishedBitsLoweredToLongest", Lengths({2, 2, 3, 3, 3, 4, 5, 5}), 19, Tables::None, 7, BuildComplete, 5,
         {32}},
        {"WishedBitsRaisedToShortest", Lengths({3, 3, 3, 3, 3, 3, 4, 4, 4, 4}), 19, Tables::None, 1,
         BuildComplete, 3, {8, 2, 2}},
        {"IncompleteCode", Lengths({2, 2, 2}), 19, Tables::None, 7, BuildIncomplete, 2, {4}},
        // 8: 1/256, 9: 2/512, 10: 8/1024 leave no room for a 2-bit table.
        {"GrowthStepTakesAllCodesBelow", Repeat(Repeat(Repeat(oneToSix, 8, 1), 9, 2), 10, 8), 300, Tables::None,
         6, BuildComplete, 6, {64, 16}},
        // 4 slots do not exceed 3 + 1 codes, so no growth.
        {"GrowthCountsOneMoreThanLeft", Repeat(Repeat(oneToSix, 8, 3), 9, 2), 300, Tables::None, 6,
         BuildComplete, 6, {64, 4, 2}},
        {"DummyCodesCountAsCodes", Repeat(oneToSix, 15, 1), 300, Tables::None, 6, BuildIncomplete, 6, {64, 512}},
        // Symbol 256 has length 10 under a 9-bit root: both tables below the
        // root get 1 bit, the 11-bit codes continue one level deeper.
        {"EndOfBlockLimitsTablesBelowRoot",
         LengthsAt(257, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 11}, {9, 11},
                         {10, 11}, {11, 11}, {12, 11}, {13, 11}, {256, 10}}),
         257, Tables::None, 9, BuildComplete, 9, {512, 2, 2, 2, 2, 2}},
        {"LengthAbove16", LengthsAt(19, {{0, 1}, {1, 17}}), 19, Tables::None, 7, BuildBadInput, 0, {}},
        {"OverSubscribed", Lengths({1, 1, 1}), 19, Tables::None, 7, BuildBadInput, 1, {}},
        {"SymbolWithoutTables", Lengths({1, 1}), 1, Tables::None, 7, BuildBadInput, 1, {}},
        // Every code 16 bits long: 65536 patterns overflow the 16-bit counter.
        {"AllCodesSixteenBits", LengthsAt(3, {{1, 16}}), 3, Tables::None, 9, BuildIncomplete, 16, {}},
    };
}

struct BuildTableTest : ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTableTest, ResultShapeAndDecoding) {
    const BuildCase& c = GetParam();
    const uint16_t* base = c.Extra == Tables::Length ? TestLengthBase : c.Extra == Tables::Distance ? TestDistanceBase : nullptr;
    const uint16_t* extra = c.Extra == Tables::Length     ? TestLengthExtra
                            : c.Extra == Tables::Distance ? TestDistanceExtra
                                                          : nullptr;
    HuffmanEntry* root = reinterpret_cast<HuffmanEntry*>(uintptr_t{1});  // must be replaced or left alone
    int32_t bits = c.WishedBits;
    const int32_t result = BuildHuffmanTable(c.Lengths.data(), static_cast<uint16_t>(c.Lengths.size()),
                                             c.SimpleCount, base, extra, root, bits);
    ASSERT_EQ(result, c.ExpectedResult);
    EXPECT_EQ(bits, c.ExpectedBits);
    if (result == BuildBadInput) return;  // nothing to look at or release
    std::vector<uint32_t> chain = ChainSizes(root);
    if (!c.ExpectedChain.empty()) {
        EXPECT_EQ(chain, c.ExpectedChain);
    }
    if (root != nullptr) ExpectDecodesCanonically(root, bits, c.Lengths, c.SimpleCount, base, extra);
    FreeHuffmanTables(root);
}

INSTANTIATE_TEST_SUITE_P(Huffman, BuildTableTest, ::testing::ValuesIn(BuildCases()),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.Name; });

TEST(Huffman, LengthAbove16GivesNullTable) {
    const std::vector<uint16_t> lengths = LengthsAt(19, {{0, 1}, {1, 17}});
    HuffmanEntry* root = reinterpret_cast<HuffmanEntry*>(uintptr_t{1});
    int32_t bits = 7;
    EXPECT_EQ(BuildHuffmanTable(lengths.data(), 19, 19, nullptr, nullptr, root, bits), BuildBadInput);
    EXPECT_EQ(root, nullptr);
    FreeHuffmanTables(nullptr);
}

TEST(Huffman, SingleOneBitCodeLeavesOtherPatternInvalid) {
    const std::vector<uint16_t> lengths = LengthsAt(19, {{4, 1}});
    HuffmanEntry* root = nullptr;
    int32_t bits = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 19, 19, nullptr, nullptr, root, bits), BuildComplete);
    EXPECT_EQ(root[0].Op, OpLiteral);
    EXPECT_EQ(root[0].Value, 4);
    EXPECT_EQ(root[0].Bits, 1);
    EXPECT_EQ(root[1].Op, OpInvalid);
    FreeHuffmanTables(root);
}

TEST(Huffman, FixedDistanceCodeMarksTheTwoLastPatternsInvalid) {
    const std::vector<uint16_t> lengths(30, 5);
    HuffmanEntry* root = nullptr;
    int32_t bits = 5;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 30, 0, TestDistanceBase, TestDistanceExtra, root, bits),
              BuildIncomplete);
    for (uint32_t code = 0; code < 32; code++) {
        const HuffmanEntry& entry = root[Reverse(code, 5)];
        EXPECT_EQ(entry.Bits, 5);
        if (code >= 30) {
            EXPECT_EQ(entry.Op, OpInvalid) << code;
        } else {
            EXPECT_EQ(entry.Op, TestDistanceExtra[code]) << code;
            EXPECT_EQ(entry.Value, TestDistanceBase[code]) << code;
        }
    }
    FreeHuffmanTables(root);
}

TEST(Huffman, FixedLiteralCodeLinksAndUnusedSymbols) {
    const std::vector<uint16_t> lengths = FixedLiteralLengths();
    HuffmanEntry* root = nullptr;
    int32_t bits = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 288, 257, TestLengthBase, TestLengthExtra, root, bits),
              BuildComplete);
    const std::vector<uint32_t> codes = CanonicalCodes(lengths);
    // End of block: 7-bit code 0000000 directly in the root.
    EXPECT_EQ(root[codes[256]].Op, OpEndOfBlock);
    EXPECT_EQ(root[codes[256]].Bits, 7);
    // Literal 0 (8 bits) behind a 1-bit table, literal 255 (9 bits) behind a 2-bit one.
    EXPECT_EQ(root[codes[0] & 0x7F].Op, OpLiteral + 1);
    EXPECT_EQ(root[codes[0] & 0x7F].Bits, 7);
    EXPECT_EQ(root[codes[255] & 0x7F].Op, OpLiteral + 2);
    // Symbols 286 and 287 are OpInvalid leaves of 1 bit below the root.
    for (int symbol : {286, 287}) {
        const HuffmanEntry& link = root[codes[symbol] & 0x7F];
        const HuffmanEntry& leaf = link.Link[codes[symbol] >> 7];
        EXPECT_EQ(leaf.Op, OpInvalid);
        EXPECT_EQ(leaf.Bits, 1);
    }
    FreeHuffmanTables(root);
}

TEST(Huffman, DummyCodesFillTheTableBelowTheRoot) {
    const std::vector<uint16_t> lengths = Lengths({1, 2, 3, 4, 5, 6, 15});
    HuffmanEntry* root = nullptr;
    int32_t bits = 6;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 7, 300, nullptr, nullptr, root, bits), BuildIncomplete);
    const HuffmanEntry& link = root[0x3F];  // the six 1-bits after 0, 10, ..., 111110
    ASSERT_EQ(link.Op, OpLiteral + 9);
    EXPECT_EQ(link.Bits, 6);
    int symbols = 0;
    int invalid = 0;
    for (int i = 0; i < 512; i++) {
        if (link.Link[i].Op == OpLiteral && link.Link[i].Value == 6) symbols++;
        if (link.Link[i].Op == OpInvalid) invalid++;
        EXPECT_EQ(link.Link[i].Bits, 9);
    }
    EXPECT_EQ(symbols, 1);
    EXPECT_EQ(invalid, 511);
    FreeHuffmanTables(root);
}

}  // namespace
