// explode.cpp - Explode: decoder for Implode (method 6) entries, a sliding
// dictionary of 4 or 8 KiB whose literals (optionally), match lengths and the
// high part of match distances are prefix-coded with trees sent as code
// lengths at the start of the data. Why it is built this way:
// - the decoding loop is one template instantiated per form of the stream
//   (literal tree or raw literals, 6 or 7 raw distance bits), so no flag bit
//   is tested per item;
// - the whole 32 KiB OutputWindow is the sliding dictionary (unzip_state.h),
//   whose match copy Unreduce shares;
// - items that cannot reach past the current input block are decoded from
//   local copies of the bit reader, under the fast-path rule (NeedBits).
#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/decompressors.h"
#include "engine/huffman.h"
#include "engine/context.h"

namespace unzip {

namespace {

// EntryFlags bits that select the form of an imploded stream.
constexpr uint16_t FlagLargeDictionary = 0x0002;  // 8 KiB, 7 raw low distance bits (else 4 KiB, 6)
constexpr uint16_t FlagLiteralTree = 0x0004;      // literals coded, shortest match 3 (else raw, 2)

// Wished lookup widths of the three tables; the distance table gets one bit
// more for entries whose compressed size exceeds LargeEntryCompressedSize.
constexpr int32_t LiteralLookupBits = 9;
constexpr int32_t LengthLookupBits = 7;
constexpr int32_t DistanceLookupBits = 7;
constexpr int32_t LargeDistanceLookupBits = 8;
constexpr int32_t LargeEntryCompressedSize = 200000;

constexpr uint16_t LiteralSymbols = 256;
constexpr uint16_t LengthDistanceSymbols = 64;
// Length symbol 63 is followed by one raw byte added to its base.
constexpr uint16_t LongLengthSymbol = 63;

// Constant tables indexed by symbol 0..63: Value and Op of the length and
// distance table entries.
template <uint16_t Step, uint16_t Offset>
constexpr auto MakeBaseTable() {
    struct Table { uint16_t Entry[LengthDistanceSymbols]; } table{};
    for (uint16_t i = 0; i < LengthDistanceSymbols; i++) table.Entry[i] = static_cast<uint16_t>(Step * i + Offset);
    return table;
}
constexpr auto ExplodeLengthBase2 = MakeBaseTable<1, 2>();     // 2 .. 65, without a literal tree
constexpr auto ExplodeLengthBase3 = MakeBaseTable<1, 3>();     // 3 .. 66, with a literal tree
constexpr auto ExplodeDistanceBase4K = MakeBaseTable<64, 1>();   // 1 .. 4033
constexpr auto ExplodeDistanceBase8K = MakeBaseTable<128, 1>();  // 1 .. 8065
constexpr auto ExplodeExtraBits = [] {
    struct Table { uint16_t Entry[LengthDistanceSymbols]; } table{};
    table.Entry[LongLengthSymbol] = 8;
    return table;
}();
static_assert(ExplodeLengthBase2.Entry[63] == 65 && ExplodeLengthBase3.Entry[63] == 66);
static_assert(ExplodeDistanceBase4K.Entry[63] == 4033 && ExplodeDistanceBase8K.Entry[63] == 8065);
static_assert(ExplodeExtraBits.Entry[62] == 0 && ExplodeExtraBits.Entry[63] == 8);

// ReadTreeLengths: reads one tree description with ReadInputByte (not
// through BitBuffer) and stores expectedCount (256 or 64) code lengths, in
// symbol order, into lengths. The description is a byte N and N + 1 bytes,
// each holding a code length - 1 in its low four bits and a repeat count - 1
// in its high four. Returns 0, or ResultArchiveError as soon as a byte would
// store more than expectedCount lengths, or after the last byte when fewer
// were stored. Every stored length lies in 1..16.
[[nodiscard]] ExtractResult ReadTreeLengths(ExtractContext& s, uint16_t* lengths, uint16_t expectedCount) {
    uint8_t lastIndex = 0;
    ReadInputByte(s, lastIndex);
    uint32_t stored = 0;
    for (uint32_t i = 0; i <= lastIndex; i++) {
        uint8_t description = 0;
        ReadInputByte(s, description);
        uint16_t codeLength = static_cast<uint16_t>((description & 15) + 1);
        uint32_t repeat = (description >> 4) + 1u;
        if (stored + repeat > expectedCount) return ResultArchiveError;
        for (uint32_t r = 0; r < repeat; r++) lengths[stored++] = codeLength;
    }
    return stored == expectedCount ? 0 : ResultArchiveError;
}

// The most input bytes one item can pull: it uses at most 1 + 7 + 16 + 16 + 8
// = 48 bits, and the accumulator holds at most MaxHeldBits (23) before and
// after, so at most 71 bits = 9 bytes enter it.
constexpr int32_t MaxItemInputBytes = 9;

// Decodes one symbol with an Explode table of lookupBits index bits. The
// stream holds every code with its bits inverted relative to the canonical
// code the table was built for, so the table is indexed with the complement
// of the peeked bits. Returns the leaf, or null for a pattern without a
// symbol (OpInvalid).
template <typename Reader>
inline const HuffmanEntry* DecodeSymbol(Reader& bits, const HuffmanEntry* table, int32_t lookupBits) {
    uint8_t width = static_cast<uint8_t>(lookupBits);
    bits.Need(width);
    const HuffmanEntry* entry = table + (~bits.Bits() & BitMasks[width]);
    while (entry->Op > OpLiteral) {
        if (entry->Op == OpInvalid) return nullptr;
        bits.Dump(entry->Bits);
        width = static_cast<uint8_t>(entry->Op - OpLiteral);
        bits.Need(width);
        entry = entry->Link + (~bits.Bits() & BitMasks[width]);
    }
    bits.Dump(entry->Bits);
    return entry;
}

// ExplodeCodes: the decoding loop, one instance per form of the stream.
// CodedLiterals: literals are decoded with literalTable (else 8 raw bits;
// literalTable and literalBits are then unused). LowDistanceBits: 7 raw low
// bits of a distance (8 KiB dictionary) or 6 (4 KiB). Decodes until
// UncompressedSize bytes are out (a last match is copied whole, so a few more
// may follow), or AbortRequested or InputExhausted is found before an item.
// Returns ResultOk; ResultArchiveError at an invalid code (bytes since the
// last flush are not written); ResultWriteError when a flush fails;
// ResultAborted (nothing more flushed); ResultReadError when the input ran
// out (after flushing the window).
template <bool CodedLiterals, uint8_t LowDistanceBits>
[[nodiscard]] ExtractResult ExplodeCodes(ExtractContext& s, const HuffmanEntry* literalTable, const HuffmanEntry* lengthTable,
                                         const HuffmanEntry* distanceTable, int32_t literalBits,
                                         int32_t lengthBits, int32_t distanceBits) {
    // Distances reach at most 8192 back, within the dictionary even before
    // its first flush.
    SlidingDictionary dictionary{s, s.OutputWindow, WindowSize, 0, true};
    int64_t remaining = ExpectedOutputBytes(s);

    // One item: a literal or a match, with the window flushed when full.
    // ResultOk to go on, else the result that ends the decoding.
    auto decodeItem = [&](auto& bits) -> ExtractResult {
        bits.Need(1);
        if ((bits.Bits() & 1) != 0) {
            bits.Dump(1);
            remaining--;
            uint8_t literal;
            if constexpr (CodedLiterals) {
                const HuffmanEntry* entry = DecodeSymbol(bits, literalTable, literalBits);
                if (entry == nullptr) return ResultArchiveError;
                literal = static_cast<uint8_t>(entry->Value);
            } else {
                (void)literalTable;
                (void)literalBits;
                bits.Need(8);
                literal = static_cast<uint8_t>(bits.Bits());
                bits.Dump(8);
            }
            return PutDictionaryByte(dictionary, literal) ? ResultOk : ResultWriteError;
        }

        // A match: raw low distance bits, distance code, length code and,
        // for length symbol 63, a raw byte added to the length.
        bits.Dump(1);
        bits.Need(LowDistanceBits);
        uint32_t distance = bits.Bits() & BitMasks[LowDistanceBits];
        bits.Dump(LowDistanceBits);
        const HuffmanEntry* entry = DecodeSymbol(bits, distanceTable, distanceBits);
        if (entry == nullptr) return ResultArchiveError;
        distance += entry->Value;
        entry = DecodeSymbol(bits, lengthTable, lengthBits);
        if (entry == nullptr) return ResultArchiveError;
        uint32_t length = entry->Value;
        if (entry->Op != 0) {
            bits.Need(8);
            length += bits.Bits() & 0xFF;
            bits.Dump(8);
        }
        remaining -= length;
        return CopyDictionaryMatch(dictionary, distance, length) ? ResultOk : ResultWriteError;
    };

    while (remaining > 0 && !s.AbortRequested && !s.InputExhausted) {
        ExtractResult result;
        if (s.InputLast - s.InputPos >= MaxItemInputBytes) {
            // Only a refill changes AbortRequested, InputExhausted and
            // InputLast, so items inside the block need not test them.
            BlockBits bits{s};
            const int32_t last = s.InputLast;
            do {
                result = decodeItem(bits);
            } while (result == ResultOk && remaining > 0 && last - bits.Pos >= MaxItemInputBytes);
            bits.Store();
        } else {
            StateBits bits{s};
            result = decodeItem(bits);
        }
        if (result != ResultOk) return result;
    }

    if (s.AbortRequested) return ResultAborted;
    if (!FlushWindow(s, dictionary.Position)) return ResultWriteError;
    return s.InputExhausted ? ResultReadError : ResultOk;
}

// Builds one Explode table, accepting only a complete code. On failure
// nothing of this table remains allocated.
[[nodiscard]] bool BuildCompleteTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                                      const uint16_t* baseTable, HuffmanEntry*& table, int32_t& lookupBits) {
    const uint16_t* extraTable = baseTable != nullptr ? ExplodeExtraBits.Entry : nullptr;
    int32_t built = BuildHuffmanTable(lengths, count, simpleCount, baseTable, extraTable, table, lookupBits);
    if (built == BuildComplete && table != nullptr) return true;
    if (built == BuildComplete || built == BuildIncomplete) FreeHuffmanTables(table);
    table = nullptr;
    return false;
}

}  // namespace

ExtractResult Explode(ExtractContext& s) {
    StartBitStream(s);
    bool literalTree = (s.EntryFlags & FlagLiteralTree) != 0;
    bool largeDictionary = (s.EntryFlags & FlagLargeDictionary) != 0;
    int32_t literalBits = LiteralLookupBits;
    int32_t lengthBits = LengthLookupBits;
    int32_t distanceBits =
        s.CompressedSize > LargeEntryCompressedSize ? LargeDistanceLookupBits : DistanceLookupBits;

    HuffmanEntry* literalTable = nullptr;
    HuffmanEntry* lengthTable = nullptr;
    HuffmanEntry* distanceTable = nullptr;
    auto finish = [&](ExtractResult result) {
        FreeHuffmanTables(distanceTable);
        FreeHuffmanTables(lengthTable);
        FreeHuffmanTables(literalTable);
        return result;
    };

    // Descriptions in stream order: literal tree (when present), length tree,
    // distance tree; the coded data starts at the byte after the last one.
    uint16_t lengths[LiteralSymbols];
    if (literalTree) {
        if (ReadTreeLengths(s, lengths, LiteralSymbols) != 0) return finish(ResultArchiveError);
        if (!BuildCompleteTable(lengths, LiteralSymbols, LiteralSymbols, nullptr, literalTable, literalBits)) {
            return finish(ResultArchiveError);
        }
    }
    if (ReadTreeLengths(s, lengths, LengthDistanceSymbols) != 0) return finish(ResultArchiveError);
    const uint16_t* lengthBase = literalTree ? ExplodeLengthBase3.Entry : ExplodeLengthBase2.Entry;
    if (!BuildCompleteTable(lengths, LengthDistanceSymbols, 0, lengthBase, lengthTable, lengthBits)) {
        return finish(ResultArchiveError);
    }
    if (ReadTreeLengths(s, lengths, LengthDistanceSymbols) != 0) return finish(ResultArchiveError);
    const uint16_t* distanceBase = largeDictionary ? ExplodeDistanceBase8K.Entry : ExplodeDistanceBase4K.Entry;
    if (!BuildCompleteTable(lengths, LengthDistanceSymbols, 0, distanceBase, distanceTable, distanceBits)) {
        return finish(ResultArchiveError);
    }

    ExtractResult result;
    if (literalTree && largeDictionary) {
        result = ExplodeCodes<true, 7>(s, literalTable, lengthTable, distanceTable, literalBits, lengthBits, distanceBits);
    } else if (literalTree) {
        result = ExplodeCodes<true, 6>(s, literalTable, lengthTable, distanceTable, literalBits, lengthBits, distanceBits);
    } else if (largeDictionary) {
        result = ExplodeCodes<false, 7>(s, nullptr, lengthTable, distanceTable, 0, lengthBits, distanceBits);
    } else {
        result = ExplodeCodes<false, 6>(s, nullptr, lengthTable, distanceTable, 0, lengthBits, distanceBits);
    }
    return finish(result);
}

}  // namespace unzip
