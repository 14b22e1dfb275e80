// inflate.cpp - Inflate: decoder for Deflate (method 8, RFC 1951) entries,
// block by block into OutputWindow, flushed whenever the window fills; and
// Inflate64 for Deflate64 (method 9), the same format with a 64 KiB window,
// distance codes 30 and 31 (14 extra bits each, up to 65536 back) and length
// code 285 standing for 3 plus 16 extra bits (up to 65538) instead of 258.
// Both are one template over the format, so Deflate's code is unchanged.
//
// Why it is built this way:
// - Decoding tables are built per block (fixed blocks too) and released
//   before the block returns, on every path.
// - The symbol loop has two paths with the same results, bound by the
//   fast-path rule beside NeedBits. The fast one runs while at least
//   FastInputMargin bytes of the current input block are unread and the
//   window is not about to fill: it keeps the bit accumulator (64 bits,
//   refilled 8 bytes at a time from the block) and the window position in
//   locals. The slow one decodes one symbol through NeedBits/DumpBits.
// - The fast path looks codes up in tables derived once per block from the
//   real ones (FastTables): one 32-bit entry resolves a whole literal,
//   length or distance code with the bits to drop, extra bits included.
//   Longer codes, end of block found in a sub-table, and invalid patterns
//   walk the real tables.
// - Matches are copied in 16- or 8-byte words. A word may run past the
//   match's end, so the bytes there (still the output of 32 KiB ago, which
//   later distances may reach) are saved before and put back after.
// - The fast loop is compiled twice, the second time for processors with
//   BMI2 (x86), and the processor picks one at run time.
// - When the fast path ends it hands the whole bytes it fetched but did not
//   use back to InputBuffer, so the bits left after the last block are the
//   next bytes of the archive.
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "engine/decompressors.h"
#include "engine/huffman.h"
#include "engine/context.h"

namespace unzip {

namespace {

// Lengths of symbols 257..287 and distances of symbols 0..31 (RFC 1951
// section 3.2.5). 99 marks the symbols that must never occur (286, 287,
// distances 30, 31 in Deflate): the table builder turns them into OpInvalid.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,    33,
                                   49,   65,   97,   129,  193,  257,  385,  513,   769,   1025,  1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
// Deflate64's length 285 has 16 extra bits, one more than a table entry's
// operation can say: its entry holds LongLengthMark (no length of Deflate's
// table, and above every fast-table length) and no extra bits, and the
// decoder reads the 16 bits itself.
constexpr uint16_t LongLengthMark = 0xFFFF;
constexpr uint32_t LongLengthBase = 3;
constexpr uint8_t LongLengthExtra = 16;
const uint16_t LengthBase64[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                   35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, LongLengthMark, 0, 0};
const uint16_t DistanceBase64[32] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,    33,
                                     49,   65,   97,   129,  193,  257,  385,  513,   769,   1025,  1537,
                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint16_t DistanceExtra64[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The two formats. MaxSymbolBits: the most bits one length (short of
// Deflate64's length 285) with its distance takes, extra bits included;
// the fast path refills once more after a length 285.
struct DeflateFormat {
    static constexpr bool Long = false;
    static constexpr uint32_t Window = WindowSize;
    static constexpr const uint16_t* LengthBases = LengthBase;
    static constexpr const uint16_t* DistanceBases = DistanceBase;
    static constexpr const uint16_t* DistanceExtras = DistanceExtra;
    static constexpr int FixedDistanceCount = 30;
    static constexpr uint32_t MaxSymbolBits = 15 + 5 + 15 + 13;
    static constexpr int32_t FastInputMargin = 8;
};
struct Deflate64Format {
    static constexpr bool Long = true;
    static constexpr uint32_t Window = Deflate64WindowSize;
    static constexpr const uint16_t* LengthBases = LengthBase64;
    static constexpr const uint16_t* DistanceBases = DistanceBase64;
    static constexpr const uint16_t* DistanceExtras = DistanceExtra64;
    static constexpr int FixedDistanceCount = 32;
    static constexpr uint32_t MaxSymbolBits = 15 + 5 + 15 + 14;
    // Room for the second refill after a length 285.
    static constexpr int32_t FastInputMargin = 16;
};

// Transmission order of the code-length-code lengths.
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int32_t FixedLiteralBits = 7;
constexpr int32_t FixedDistanceBits = 5;
constexpr int32_t CodeLengthBits = 7;
constexpr int32_t DynamicLiteralBits = 9;
constexpr int32_t DynamicDistanceBits = 6;

constexpr int FixedLiteralCount = 288;
constexpr int MaxLengthCodes = 288 + 32;

// The fast path loads 8 bytes at a time from the block. One symbol with its
// length and distance needs at most the format's MaxSymbolBits (48 in
// Deflate), and a refill leaves at least 56 in the accumulator. It runs
// while the format's FastInputMargin bytes of the block are unread.
// It runs while the window has room for four literals and one byte more,
// so that literals never fill the window there: the window is flushed as
// soon as it is full, before anything else happens, and only the slow path
// and the general copy do that. A match that would come within 16 bytes of
// the window's end (the reach of its last word) takes the general copy.
constexpr uint32_t FastWindowMargin = 5;
constexpr uint32_t CopyWordSlack = 16;

// Lookup tables of the fast path, derived per block from the real tables:
// indexed with FastLiteralBits (FastDistanceBits) bits of the stream, each
// entry resolves a whole code of at most that many bits, whether it sits in
// the root or in a sub-table. Every entry is 32 bits; its low 6 bits are the
// number of bits to drop, extra bits included, and bits 6 and 7 are 0, so
// the entry itself serves as a shift count. An entry of 0 (a longer code, an
// invalid pattern, an empty table) sends the fast path through the real
// tables, which decide.
constexpr int FastLiteralBits = 11;
constexpr int FastDistanceBits = 8;
constexpr uint32_t FastLiteralSize = 1u << FastLiteralBits;
constexpr uint32_t FastDistanceSize = 1u << FastDistanceBits;
// Literal/length entries. A literal: bit 31 set, bits 8-15 the byte. A
// length: bit 30 set, bits 8-15 the code's own length (its extra bits follow
// it), bits 16-24 the base length. End of block: bit 29.
constexpr uint32_t FastLiteral = 0x80000000u;
constexpr uint32_t FastLength = 0x40000000u;
constexpr uint32_t FastEndOfBlock = 0x20000000u;
// Distance entries: bits 8-15 the code's own length, bits 16-31 the base
// distance; never 0 for a resolved code, since the low bits are at least 1.

// A block's fast tables, with the real tables for the codes they leave out.
struct FastTables {
    uint32_t Literals[FastLiteralSize];
    uint32_t Distances[FastDistanceSize];
    const HuffmanEntry* LiteralTable;
    const HuffmanEntry* DistanceTable;
    int32_t LiteralBits;
    int32_t DistanceBits;
};

// Result of one step of the symbol loop that did not end the block.
constexpr ExtractResult KeepDecoding = -100;

uint64_t LoadLittleEndian64(const uint8_t* bytes) {
    uint64_t value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, sizeof value);
    } else {
        value = 0;
        for (int i = 7; i >= 0; i--) value = (value << 8) | bytes[i];
    }
    return value;
}

// Copies length bytes from window position source (taken modulo the window)
// to wpos, in chunks that stop at the window's end on either side; a full
// window is flushed as soon as it fills. Overlapping chunks (distance shorter
// than the chunk) must give the result of a front-to-back byte copy, which
// repeats the last distance bytes. False when a flush failed.
template <typename Format>
inline bool CopyWindowMatch(ExtractContext& s, uint8_t* window, uint32_t& wpos, uint32_t source, uint32_t length) {
    constexpr uint32_t WindowSize = Format::Window;
    while (length > 0) {
        source &= WindowSize - 1;
        uint32_t chunk = WindowSize - (source > wpos ? source : wpos);
        if (chunk > length) chunk = length;
        length -= chunk;
        uint8_t* out = window + wpos;
        const uint8_t* from = window + source;
        const int32_t distance = static_cast<int32_t>(wpos) - static_cast<int32_t>(source);
        if (distance >= static_cast<int32_t>(chunk)) {
            std::memcpy(out, from, chunk);
        } else if (distance <= 0) {
            // Source ahead of (or at) the destination: a forward byte copy reads
            // each byte before it is overwritten, which is what memmove does.
            std::memmove(out, from, chunk);
        } else if (distance == 1) {
            std::memset(out, *from, chunk);
        } else {
            uint32_t i = 0;
            if (distance >= 8) {
                for (; i + 8 <= chunk; i += 8) std::memcpy(out + i, from + i, 8);
            }
            for (; i < chunk; i++) out[i] = from[i];
        }
        wpos += chunk;
        source += chunk;
        if (wpos == WindowSize) {
            if (!FlushWindow(s, WindowSize)) return false;
            wpos = 0;
        }
    }
    return true;
}

// Reads one symbol through NeedBits/DumpBits. False for an empty table or an
// OpInvalid entry at any level.
inline bool ReadSymbol(ExtractContext& s, const HuffmanEntry* table, int32_t lookupBits, const HuffmanEntry*& leaf) {
    if (table == nullptr) return false;
    NeedBits(s, static_cast<uint8_t>(lookupBits));
    const HuffmanEntry* entry = &table[s.BitBuffer & BitMasks[lookupBits]];
    while (entry->Op > OpLiteral) {
        if (entry->Op == OpInvalid) return false;
        DumpBits(s, entry->Bits);
        const uint8_t bits = static_cast<uint8_t>(entry->Op - OpLiteral);
        NeedBits(s, bits);
        entry = &entry->Link[s.BitBuffer & BitMasks[bits]];
    }
    DumpBits(s, entry->Bits);
    leaf = entry;
    return true;
}

// One literal/length symbol (and its distance) through the shared bit reader.
template <typename Format>
ExtractResult DecodeSymbolSlow(ExtractContext& s, const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                               int32_t literalBits, int32_t distanceBits, uint32_t& wpos) {
    constexpr uint32_t WindowSize = Format::Window;
    const HuffmanEntry* leaf;
    if (!ReadSymbol(s, literalTable, literalBits, leaf)) return ResultArchiveError;
    if (leaf->Op == OpLiteral) {
        s.OutputWindow[wpos++] = static_cast<uint8_t>(leaf->Value);
        if (wpos == WindowSize) {
            if (!FlushWindow(s, WindowSize)) return ResultWriteError;
            wpos = 0;
        }
        return KeepDecoding;
    }
    if (leaf->Op == OpEndOfBlock) return ResultOk;
    uint8_t extra = leaf->Op;
    uint32_t base = leaf->Value;
    if (Format::Long && base == LongLengthMark) {
        base = LongLengthBase;
        extra = LongLengthExtra;
    }
    NeedBits(s, extra);
    const uint32_t length = base + (s.BitBuffer & BitMasks[extra]);
    DumpBits(s, extra);
    if (!ReadSymbol(s, distanceTable, distanceBits, leaf)) return ResultArchiveError;
    extra = leaf->Op;
    NeedBits(s, extra);
    const uint32_t source = static_cast<uint16_t>(wpos - leaf->Value - (s.BitBuffer & BitMasks[extra]));
    DumpBits(s, extra);
    if (!CopyWindowMatch<Format>(s, s.OutputWindow, wpos, source, length)) return ResultWriteError;
    return KeepDecoding;
}

// The fast-path entry of a literal/length leaf reached after codeLength bits.
uint32_t FastLiteralEntry(const HuffmanEntry& leaf, uint32_t codeLength) {
    if (leaf.Op == OpLiteral) return FastLiteral | (leaf.Value & 0xFFu) << 8 | codeLength;
    if (leaf.Op == OpEndOfBlock) return FastEndOfBlock | codeLength;
    if (leaf.Op < OpEndOfBlock && leaf.Value <= 258) {
        return FastLength | static_cast<uint32_t>(leaf.Value) << 16 | codeLength << 8 | (codeLength + leaf.Op);
    }
    return 0;
}

// The fast-path entry of a distance leaf reached after codeLength bits.
uint32_t FastDistanceEntry(const HuffmanEntry& leaf, uint32_t codeLength) {
    if (leaf.Op < OpEndOfBlock) {
        return static_cast<uint32_t>(leaf.Value) << 16 | codeLength << 8 | (codeLength + leaf.Op);
    }
    return 0;
}

// Fills a fast table of 2^fastBits entries from a real table with rootBits
// index bits: root leaves repeat every 2^rootBits entries, leaves of the
// first sub-tables are resolved as far as fastBits reach. Everything else,
// and the whole table when the root is wider than fastBits, is 0.
template <typename MakeEntry>
void BuildFastTable(const HuffmanEntry* table, int32_t rootBits, int fastBits, uint32_t* fast, MakeEntry makeEntry) {
    const uint32_t size = 1u << fastBits;
    if (table == nullptr || rootBits > fastBits) {
        std::memset(fast, 0, size * sizeof *fast);
        return;
    }
    const uint32_t rootSize = 1u << rootBits;
    for (uint32_t i = 0; i < rootSize; i++) {
        const HuffmanEntry& entry = table[i];
        fast[i] = entry.Op > OpLiteral ? 0 : makeEntry(entry, entry.Bits);
    }
    for (uint32_t i = rootSize; i < size; i += rootSize) std::memcpy(fast + i, fast, rootSize * sizeof *fast);
    for (uint32_t i = 0; i < rootSize; i++) {
        const HuffmanEntry& link = table[i];
        if (link.Op <= OpLiteral || link.Op == OpInvalid) continue;
        const uint32_t subMask = BitMasks[link.Op - OpLiteral];
        for (uint32_t high = 0; high < size >> rootBits; high++) {
            const HuffmanEntry& leaf = link.Link[high & subMask];
            const uint32_t codeLength = link.Bits + leaf.Bits;
            const bool resolved = leaf.Op <= OpLiteral && codeLength <= static_cast<uint32_t>(fastBits);
            fast[i | high << rootBits] = resolved ? makeEntry(leaf, codeLength) : 0;
        }
    }
}

// Walks the real table for a code the fast table does not resolve, using
// the local accumulator (which holds enough bits). Null for an empty table
// or an invalid pattern.
[[gnu::always_inline]] inline const HuffmanEntry* WalkTable(const HuffmanEntry* table, int32_t lookupBits, uint64_t& bits,
                                     uint32_t& bitCount) {
    if (table == nullptr) return nullptr;
    const HuffmanEntry* entry = &table[bits & BitMasks[lookupBits]];
    while (entry->Op > OpLiteral) {
        if (entry->Op == OpInvalid) return nullptr;
        bits >>= entry->Bits;
        bitCount -= entry->Bits;
        entry = &entry->Link[bits & BitMasks[entry->Op - OpLiteral]];
    }
    bits >>= entry->Bits;
    bitCount -= entry->Bits;
    return entry;
}

// Copies a match in 16-byte words from a source that is either at least 16
// bytes behind the destination (each word then reads only final bytes) or
// at or ahead of it (each word then reads bytes no earlier word has
// written, which is what a byte copy reads too); CopyWordSlack bytes of room
// after the match on both sides. The last word may run past the match's
// end; the bytes there are history that later distances may still reach,
// so they are saved first and put back.
inline uint8_t* CopyMatchWords(uint8_t* out, const uint8_t* from, uint32_t length) {
    uint8_t* const end = out + length;
    uint8_t saved[CopyWordSlack];
    std::memcpy(saved, end, CopyWordSlack);
    do {
        // Ahead of the destination the ranges of one word may overlap:
        // memmove loads the whole word before storing it.
        std::memmove(out, from, 16);
        out += 16;
        from += 16;
    } while (out < end);
    std::memcpy(end, saved, CopyWordSlack);
    return end;
}

// Copies a match whose source lies 1 to 15 bytes behind the destination,
// with CopyWordSlack bytes of room after it.
inline uint8_t* CopyMatchNear(uint8_t* out, uint32_t distance, uint32_t length, const uint8_t* window) {
    uint8_t* const end = out + length;
    uint8_t saved[8];
    if (distance >= 8) {
        std::memcpy(saved, end, 8);
        const uint8_t* from = out - distance;
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
        std::memcpy(end, saved, 8);
        return end;
    }
    if (distance == 1) {
        std::memset(out, out[-1], length);
        return end;
    }
    // A period of 2 to 7 bytes. The output repeats with period distance, so
    // it may also be read from a multiple of the distance of at least 8
    // bytes back, once that many bytes exist; the bytes before that point go
    // one by one.
    const uint32_t step = distance * ((8 + distance - 1) / distance);
    if (static_cast<uint32_t>(out - window) < step || step - distance + 8 > length) {
        for (; out < end; out++) *out = *(out - distance);
        return end;
    }
    for (uint8_t* const first = out + (step - distance); out < first; out++) *out = *(out - distance);
    std::memcpy(saved, end, 8);
    do {
        std::memcpy(out, out - step, 8);
        out += 8;
    } while (out < end);
    std::memcpy(end, saved, 8);
    return end;
}

// Decodes symbols while at least FastInputMargin bytes of the block are
// unread and the window has FastWindowMargin bytes of room. Returns the block's result, or KeepDecoding
// when a margin ran out. The context's bit reader is consistent again on every
// return, and wpos is the new write position. Always inlined into the two
// compilations below.
//
// bitCount: only its low 6 bits count; entries are subtracted whole (their
// low 6 bits are the bits dropped), and the bits above are left as they
// fall, which saves masking on every symbol.
template <typename Format>
[[gnu::always_inline]] inline ExtractResult DecodeSymbolsFastBody(ExtractContext& s, const FastTables& tables,
                                                                   uint32_t& wpos) {
    constexpr uint32_t WindowSize = Format::Window;
    const uint8_t* const blockStart = s.InputBuffer;
    const uint8_t* const inputStart = blockStart + s.InputPos;
    const uint8_t* const inputLimit = blockStart + s.InputLast + 1 - Format::FastInputMargin;
    const uint8_t* in = inputStart;
    uint64_t bits = s.BitBuffer;
    uint32_t bitCount = s.BitCount;
    uint8_t* const window = s.OutputWindow;
    uint8_t* const windowEnd = window + WindowSize;
    uint8_t* out = window + wpos;
    ExtractResult result = KeepDecoding;

    // Bits above the count hold the start of the next byte not yet counted;
    // they are the same bits the next load puts there.
    auto refill = [&]() __attribute__((always_inline)) {
        bits |= LoadLittleEndian64(in) << (bitCount & 63);
        in += 7 - ((bitCount >> 3) & 7);
        bitCount |= 56;
    };
    auto drop = [&](uint32_t count) __attribute__((always_inline)) {
        bits >>= count & 63;
        bitCount -= count;
    };
    auto putLiteral = [&](uint32_t entry) __attribute__((always_inline)) {
        drop(entry);
        *out++ = static_cast<uint8_t>(entry >> 8);
    };
    // A length or distance: base plus the extra bits after the code.
    auto takeValue = [&](uint32_t entry, uint32_t base) __attribute__((always_inline)) {
        const uint32_t value =
            base + static_cast<uint32_t>((bits & ((uint64_t{1} << (entry & 63)) - 1)) >> ((entry >> 8) & 63));
        drop(entry);
        return value;
    };

    while (in <= inputLimit) {
        if (out > windowEnd - FastWindowMargin) break;
        refill();
        uint32_t entry = tables.Literals[bits & (FastLiteralSize - 1)];
        if (entry & FastLiteral) {
            // Up to four literals on one refill: each takes at most
            // FastLiteralBits of the 56.
            putLiteral(entry);
            entry = tables.Literals[bits & (FastLiteralSize - 1)];
            if (entry & FastLiteral) {
                putLiteral(entry);
                entry = tables.Literals[bits & (FastLiteralSize - 1)];
                if (entry & FastLiteral) {
                    putLiteral(entry);
                    entry = tables.Literals[bits & (FastLiteralSize - 1)];
                    if (entry & FastLiteral) {
                        putLiteral(entry);
                        continue;
                    }
                }
            }
            if ((bitCount & 63) < Format::MaxSymbolBits) {
                if (in > inputLimit) break;
                refill();
            }
        }

        uint32_t length;
        if (entry & FastLength) {
            length = takeValue(entry, (entry >> 16) & 0x1FF);
        } else if (entry & FastEndOfBlock) {
            drop(entry);
            result = ResultOk;
            break;
        } else {
            const HuffmanEntry* leaf = WalkTable(tables.LiteralTable, tables.LiteralBits, bits, bitCount);
            if (leaf == nullptr) {
                result = ResultArchiveError;
                break;
            }
            if (leaf->Op == OpLiteral) {
                *out++ = static_cast<uint8_t>(leaf->Value);
                continue;
            }
            if (leaf->Op == OpEndOfBlock) {
                result = ResultOk;
                break;
            }
            if (Format::Long && leaf->Value == LongLengthMark) {
                // 16 extra bits, then a distance of up to 29 bits: the
                // accumulator is refilled in between (FastInputMargin
                // leaves the room).
                length = LongLengthBase + static_cast<uint32_t>(bits & 0xFFFF);
                drop(LongLengthExtra);
                refill();
            } else {
                length = static_cast<uint16_t>(leaf->Value + (bits & BitMasks[leaf->Op]));
                drop(leaf->Op);
            }
        }

        uint32_t distance;
        entry = tables.Distances[bits & (FastDistanceSize - 1)];
        if (entry != 0) {
            distance = takeValue(entry, entry >> 16);
        } else {
            const HuffmanEntry* leaf = WalkTable(tables.DistanceTable, tables.DistanceBits, bits, bitCount);
            if (leaf == nullptr) {
                result = ResultArchiveError;
                break;
            }
            distance = leaf->Value + static_cast<uint32_t>(bits & BitMasks[leaf->Op]);
            drop(leaf->Op);
        }

        // The source, taken around the window's end when it lies before the
        // window's start (then it is ahead of the destination).
        const uint8_t* from = out - distance;
        if (from < window) from += WindowSize;
        const uint8_t* const farther = from > out ? from : out;
        if (length + CopyWordSlack <= static_cast<uint32_t>(windowEnd - farther)) {
            // Words are safe unless the source is 1 to 15 bytes behind.
            if (static_cast<uint64_t>(out - from - 1) >= 15) {
                out = CopyMatchWords(out, from, length);
            } else {
                out = CopyMatchNear(out, distance, length, window);
            }
            continue;
        }
        // Near the window's end on either side, or source and destination
        // overlapping across it: the general copy, which flushes a full
        // window.
        uint32_t position = static_cast<uint32_t>(out - window);
        if (!CopyWindowMatch<Format>(s, window, position, position - distance, length)) {
            result = ResultWriteError;
            break;
        }
        out = window + position;
    }

    // Give back the whole bytes fetched from this block but not used; bits
    // taken in before this call stay (they may come from an earlier block).
    bitCount &= 63;
    uint32_t unused = bitCount >> 3;
    const uint32_t fetched = static_cast<uint32_t>(in - inputStart);
    if (unused > fetched) unused = fetched;
    in -= unused;
    bitCount -= 8 * unused;
    assert(bitCount <= MaxHeldBits);
    s.BitBuffer = static_cast<uint32_t>(bits & ((uint64_t{1} << bitCount) - 1));
    s.BitCount = static_cast<uint8_t>(bitCount);
    s.InputPos = static_cast<int16_t>(in - blockStart);
    wpos = static_cast<uint32_t>(out - window);
    return result;
}

template <typename Format>
ExtractResult DecodeSymbolsFastPlain(ExtractContext& s, const FastTables& tables, uint32_t& wpos) {
    return DecodeSymbolsFastBody<Format>(s, tables, wpos);
}

// The same loop for x86 processors with BMI2, whose shifts by a variable
// count and bit extraction are single instructions without flag updates:
// the loop is mostly such shifts.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QX_INFLATE_BMI2 1
template <typename Format>
__attribute__((target("bmi2"))) ExtractResult DecodeSymbolsFastBmi2(ExtractContext& s, const FastTables& tables,
                                                                     uint32_t& wpos) {
    return DecodeSymbolsFastBody<Format>(s, tables, wpos);
}

bool HasBmi2() {
    static const bool has = __builtin_cpu_supports("bmi2");
    return has;
}
#endif

template <typename Format>
ExtractResult DecodeSymbolsFast(ExtractContext& s, const FastTables& tables, uint32_t& wpos) {
#ifdef QX_INFLATE_BMI2
    if (HasBmi2()) return DecodeSymbolsFastBmi2<Format>(s, tables, wpos);
#endif
    return DecodeSymbolsFastPlain<Format>(s, tables, wpos);
}

// Decodes literal/length and distance symbols until the end-of-block code.
// The flags are tested before every literal/length symbol; they change only
// inside RefillInput, which the fast path never calls (the fast-path rule
// beside NeedBits).
template <typename Format>
ExtractResult InflateCodes(ExtractContext& s, const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable, int32_t literalBits,
                           int32_t distanceBits) {
    constexpr uint32_t WindowSize = Format::Window;
    constexpr int32_t FastInputMargin = Format::FastInputMargin;
    FastTables tables;
    BuildFastTable(literalTable, literalBits, FastLiteralBits, tables.Literals, FastLiteralEntry);
    BuildFastTable(distanceTable, distanceBits, FastDistanceBits, tables.Distances, FastDistanceEntry);
    tables.LiteralTable = literalTable;
    tables.DistanceTable = distanceTable;
    tables.LiteralBits = literalBits;
    tables.DistanceBits = distanceBits;
    uint32_t wpos = s.WindowPos;
    ExtractResult result;
    for (;;) {
        if (s.AbortRequested || s.InputExhausted) {
            result = s.AbortRequested ? ResultAborted : ResultReadError;
            break;
        }
        if (s.InputLast + 1 - s.InputPos >= FastInputMargin && wpos <= WindowSize - FastWindowMargin) {
            result = DecodeSymbolsFast<Format>(s, tables, wpos);
            if (result != KeepDecoding) break;
            if (s.InputLast + 1 - s.InputPos >= FastInputMargin && wpos <= WindowSize - FastWindowMargin) {
                continue;
            }
        }
        result = DecodeSymbolSlow<Format>(s, literalTable, distanceTable, literalBits, distanceBits, wpos);
        if (result != KeepDecoding) break;
    }
    s.WindowPos = static_cast<uint16_t>(wpos);
    return result;
}

// A stored block: LEN, NLEN, then LEN bytes from the next byte boundary.
template <typename Format>
ExtractResult InflateStored(ExtractContext& s) {
    constexpr uint32_t WindowSize = Format::Window;
    DumpBits(s, s.BitCount & 7);
    NeedBits(s, 16);
    uint32_t length = s.BitBuffer & 0xFFFF;
    DumpBits(s, 16);
    NeedBits(s, 16);
    if (length != (~s.BitBuffer & 0xFFFF)) return ResultArchiveError;
    DumpBits(s, 16);
    // The position is counted in 32 bits: Deflate64's window is 65536 bytes,
    // one more than WindowPos holds, and is flushed the moment it is full.
    uint32_t wpos = s.WindowPos;
    while (length > 0 && !s.AbortRequested && !s.InputExhausted) {
        if (s.BitCount == 0 && s.InputPos <= s.InputLast) {
            // Bytes still in the block move as a run (the fast-path rule
            // beside NeedBits): no refill happens, so the flags cannot change
            // within it.
            uint32_t run = static_cast<uint32_t>(s.InputLast + 1 - s.InputPos);
            if (run > length) run = length;
            if (run > WindowSize - wpos) run = WindowSize - wpos;
            std::memcpy(s.OutputWindow + wpos, s.InputBuffer + s.InputPos, run);
            s.InputPos = static_cast<int16_t>(s.InputPos + run);
            wpos += run;
            length -= run;
        } else {
            length--;
            NeedBits(s, 8);
            s.OutputWindow[wpos++] = static_cast<uint8_t>(s.BitBuffer);
            DumpBits(s, 8);
        }
        if (wpos == WindowSize) {
            if (!FlushWindow(s, WindowSize)) {
                s.WindowPos = 0;
                return ResultWriteError;
            }
            wpos = 0;
        }
    }
    s.WindowPos = static_cast<uint16_t>(wpos);
    if (s.AbortRequested) return ResultAborted;
    if (s.InputExhausted) return ResultReadError;
    return ResultOk;
}

// A block with the fixed codes of RFC 1951 section 3.2.6.
template <typename Format>
ExtractResult InflateFixed(ExtractContext& s) {
    constexpr int FixedDistanceCount = Format::FixedDistanceCount;
    uint16_t lengths[FixedLiteralCount];
    for (int symbol = 0; symbol < FixedLiteralCount; symbol++) {
        lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    HuffmanEntry* literalTable = nullptr;
    int32_t literalBits = FixedLiteralBits;
    int32_t built = BuildHuffmanTable(lengths, FixedLiteralCount, 257, Format::LengthBases, LengthExtra, literalTable,
                                      literalBits);
    if (built != BuildComplete) {
        if (built == BuildIncomplete) FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    for (int symbol = 0; symbol < FixedDistanceCount; symbol++) lengths[symbol] = 5;
    HuffmanEntry* distanceTable = nullptr;
    int32_t distanceBits = FixedDistanceBits;
    // In Deflate always incomplete: the patterns after symbol 29 are
    // OpInvalid.
    built = BuildHuffmanTable(lengths, FixedDistanceCount, 0, Format::DistanceBases, Format::DistanceExtras,
                              distanceTable, distanceBits);
    if (built != BuildComplete && built != BuildIncomplete) {
        FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    const ExtractResult result = InflateCodes<Format>(s, literalTable, distanceTable, literalBits, distanceBits);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result;
}

// A block with its own codes: HLIT, HDIST, HCLEN, the code-length code, then
// the literal/length and distance lengths as one run-length coded sequence.
template <typename Format>
ExtractResult InflateDynamic(ExtractContext& s) {
    NeedBits(s, 5);
    const uint32_t literalCount = (s.BitBuffer & 0x1F) + 257;
    DumpBits(s, 5);
    NeedBits(s, 5);
    const uint32_t distanceCount = (s.BitBuffer & 0x1F) + 1;
    DumpBits(s, 5);
    NeedBits(s, 4);
    const uint32_t codeLengthCount = (s.BitBuffer & 0xF) + 4;
    DumpBits(s, 4);

    uint16_t lengths[MaxLengthCodes] = {};
    for (uint32_t j = 0; j < codeLengthCount; j++) {
        NeedBits(s, 3);
        lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(s.BitBuffer & 7);
        DumpBits(s, 3);
    }
    HuffmanEntry* codeLengthTable = nullptr;
    int32_t codeLengthBits = CodeLengthBits;
    int32_t built = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, codeLengthTable, codeLengthBits);
    if (built != BuildComplete) {
        if (built == BuildIncomplete) FreeHuffmanTables(codeLengthTable);
        return ResultArchiveError;
    }

    // The code-length table is complete with at most 7-bit codes, so its root
    // holds every code and it has no sub-tables.
    const uint32_t total = literalCount + distanceCount;
    uint16_t previous = 0;
    uint32_t i = 0;
    while (i < total) {
        NeedBits(s, static_cast<uint8_t>(codeLengthBits));
        const HuffmanEntry* entry =
            codeLengthTable == nullptr ? nullptr : &codeLengthTable[s.BitBuffer & BitMasks[codeLengthBits]];
        if (entry == nullptr || entry->Op == OpInvalid) {
            FreeHuffmanTables(codeLengthTable);
            return ResultArchiveError;
        }
        DumpBits(s, entry->Bits);
        const uint16_t symbol = entry->Value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        uint32_t repeat;
        uint16_t value;
        if (symbol == 16) {
            NeedBits(s, 2);
            repeat = 3 + (s.BitBuffer & 3);
            DumpBits(s, 2);
            value = previous;
        } else if (symbol == 17) {
            NeedBits(s, 3);
            repeat = 3 + (s.BitBuffer & 7);
            DumpBits(s, 3);
            value = 0;
        } else {
            NeedBits(s, 7);
            repeat = 11 + (s.BitBuffer & 0x7F);
            DumpBits(s, 7);
            value = 0;
        }
        if (i + repeat > total) {
            FreeHuffmanTables(codeLengthTable);
            return ResultArchiveError;
        }
        while (repeat-- > 0) lengths[i++] = value;
        previous = value;
    }
    FreeHuffmanTables(codeLengthTable);

    HuffmanEntry* literalTable = nullptr;
    int32_t literalBits = DynamicLiteralBits;
    built = BuildHuffmanTable(lengths, static_cast<uint16_t>(literalCount), 257, Format::LengthBases, LengthExtra,
                              literalTable, literalBits);
    if (built != BuildComplete) {
        if (built == BuildIncomplete) FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    HuffmanEntry* distanceTable = nullptr;
    int32_t distanceBits = DynamicDistanceBits;
    // An incomplete distance code is accepted; its unused patterns are OpInvalid.
    built = BuildHuffmanTable(lengths + literalCount, static_cast<uint16_t>(distanceCount), 0, Format::DistanceBases,
                              Format::DistanceExtras, distanceTable, distanceBits);
    if (built != BuildComplete && built != BuildIncomplete) {
        FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    const ExtractResult result = InflateCodes<Format>(s, literalTable, distanceTable, literalBits, distanceBits);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result;
}

// One block: the last-block flag, the type, and the block itself.
template <typename Format>
ExtractResult InflateBlock(ExtractContext& s, int32_t& lastBlock) {
    NeedBits(s, 1);
    lastBlock = static_cast<int32_t>(s.BitBuffer & 1);
    DumpBits(s, 1);
    NeedBits(s, 2);
    const uint32_t type = s.BitBuffer & 3;
    DumpBits(s, 2);
    switch (type) {
        case 0: return InflateStored<Format>(s);
        case 1: return InflateFixed<Format>(s);
        case 2: return InflateDynamic<Format>(s);
        default: return ResultArchiveError;
    }
}

template <typename Format>
ExtractResult InflateStream(ExtractContext& s) {
    StartBitStream(s);
    s.WindowPos = 0;
    int32_t lastBlock = 0;
    do {
        const ExtractResult result = InflateBlock<Format>(s, lastBlock);
        if (result != ResultOk) return result;
    } while (lastBlock == 0);
    return FlushWindow(s, s.WindowPos) ? ResultOk : ResultWriteError;
}

}  // namespace

ExtractResult Inflate(ExtractContext& s) { return InflateStream<DeflateFormat>(s); }

ExtractResult Inflate64(ExtractContext& s) {
    // The context's window is Deflate's 32 KiB: Deflate64 decodes in a
    // zero-filled 64 KiB window of its own, for this entry only.
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[Deflate64Format::Window]());
    if (window == nullptr) {
        s.OutputError = Platform::ErrorNotEnoughMemory;
        return ResultWriteError;
    }
    uint8_t* const own = s.OutputWindow;
    s.OutputWindow = window.get();
    const ExtractResult result = InflateStream<Deflate64Format>(s);
    s.OutputWindow = own;
    return result;
}

}  // namespace unzip
