// inflate.cpp - Inflate: decoder for Deflate (method 8, RFC 1951) entries,
// block by block into OutputWindow, flushed whenever the window fills.
//
// Why it is built this way:
// - Decoding tables are built per block (fixed blocks too) and released
//   before the block returns, on every path.
// - The symbol loop has two paths with the same results. The fast one runs
//   while at least FastInputMargin bytes of the current input block are
//   unread: it keeps the bit accumulator (64 bits, refilled 8 bytes at a time
//   from the block) and the window position in locals, and never refills the
//   block. The slow one decodes one symbol through NeedBits/DumpBits, so every
//   block refill, and with it every change of InputExhausted or
//   AbortRequested, happens at exactly the read that needs the bytes.
// - The fast path reads the root tables through packed 32-bit copies made
//   once per block (literal, length and distance leaves; everything else
//   walks the real tables), and copies matches in 4, 8 or 16-byte words that
//   never write past the match's end: the bytes after it in the window are
//   still the output of 32 KiB ago that later distances may reach.
// - When the fast path ends it hands the whole bytes it fetched but did not
//   use back to InputBuffer, so State always holds at most the bits the
//   slow path would hold, and the bits left after the last block are the
//   next bytes of the archive.
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/decompressors.h"
#include "engine/huffman.h"
#include "engine/unzip_state.h"

namespace unzip {

namespace {

// Lengths of symbols 257..287 and distances of symbols 0..31 (RFC 1951
// section 3.2.5). 99 marks the symbols that must never occur (286, 287,
// distances 30, 31): the table builder turns them into OpInvalid.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,    33,
                                   49,   65,   97,   129,  193,  257,  385,  513,   769,   1025,  1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
// Transmission order of the code-length-code lengths.
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int32_t FixedLiteralBits = 7;
constexpr int32_t FixedDistanceBits = 5;
constexpr int32_t CodeLengthBits = 7;
constexpr int32_t DynamicLiteralBits = 9;
constexpr int32_t DynamicDistanceBits = 6;

constexpr int FixedLiteralCount = 288;
constexpr int FixedDistanceCount = 30;
constexpr int MaxLengthCodes = 288 + 32;

// The fast path loads 8 bytes at a time from the block. One symbol with its
// length and distance needs at most 15 + 5 + 15 + 13 = 48 bits, and a refill
// leaves at least 56 in the accumulator.
constexpr int32_t FastInputMargin = 8;
constexpr uint32_t MaxSymbolBits = 48;
// It writes without flushing while the window has room for what one pass of
// its loop can add: three entries of two literals, then a match of 258 bytes
// whose last 16-byte word may reach 15 bytes further.
constexpr uint32_t FastWindowMargin = 6 + 258 + 16;

// Lookup tables of the fast path, derived per block from the real tables:
// indexed with FastLiteralBits (FastDistanceBits) bits of the stream, each
// entry resolves a whole code of at most that many bits, whether it sits in
// the root or in a sub-table. Every entry is 32 bits; bits 0-7 always hold
// the number of bits to drop, extra bits included. An entry of 0 (a longer
// code, an invalid pattern, an empty table) sends the fast path through the
// real tables, which decide.
constexpr int FastLiteralBits = 11;
constexpr int FastDistanceBits = 8;
constexpr uint32_t FastLiteralSize = 1u << FastLiteralBits;
constexpr uint32_t FastDistanceSize = 1u << FastDistanceBits;
// Literal/length entries. A literal: bits 8-15 the byte; when a second
// literal's code fits into the same index bits, bit 24 is set and bits
// 16-23 hold it (bits 0-7 then cover both codes). A length: bits 8-15 the
// code's own length (its extra bits follow it), bits 16-24 the base length.
constexpr uint32_t FastLiteral = 0x80000000u;
constexpr uint32_t FastSecondLiteral = 0x01000000u;
constexpr uint32_t FastLength = 0x40000000u;
constexpr uint32_t FastEndOfBlock = 0x20000000u;
// Distance entries: bits 8-15 the code's own length, bits 16-31 the base
// distance; never 0 for a resolved code, since bits 0-7 are at least 1.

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
inline bool CopyMatch(uint8_t* window, uint32_t& wpos, uint32_t source, uint32_t length) {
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
            if (!FlushWindow(WindowSize)) return false;
            wpos = 0;
        }
    }
    return true;
}

// Reads one symbol through NeedBits/DumpBits. False for an empty table or an
// OpInvalid entry at any level.
inline bool ReadSymbol(const HuffmanEntry* table, int32_t lookupBits, const HuffmanEntry*& leaf) {
    if (table == nullptr) return false;
    NeedBits(static_cast<uint8_t>(lookupBits));
    const HuffmanEntry* entry = &table[State.BitBuffer & BitMasks[lookupBits]];
    while (entry->Op > OpLiteral) {
        if (entry->Op == OpInvalid) return false;
        DumpBits(entry->Bits);
        const uint8_t bits = static_cast<uint8_t>(entry->Op - OpLiteral);
        NeedBits(bits);
        entry = &entry->Link[State.BitBuffer & BitMasks[bits]];
    }
    DumpBits(entry->Bits);
    leaf = entry;
    return true;
}

// One literal/length symbol (and its distance) through the shared bit reader.
ExtractResult DecodeSymbolSlow(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                               int32_t literalBits, int32_t distanceBits, uint32_t& wpos) {
    const HuffmanEntry* leaf;
    if (!ReadSymbol(literalTable, literalBits, leaf)) return ResultArchiveError;
    if (leaf->Op == OpLiteral) {
        State.OutputWindow[wpos++] = static_cast<uint8_t>(leaf->Value);
        if (wpos == WindowSize) {
            if (!FlushWindow(WindowSize)) return ResultWriteError;
            wpos = 0;
        }
        return KeepDecoding;
    }
    if (leaf->Op == OpEndOfBlock) return ResultOk;
    uint8_t extra = leaf->Op;
    NeedBits(extra);
    const uint32_t length = static_cast<uint16_t>(leaf->Value + (State.BitBuffer & BitMasks[extra]));
    DumpBits(extra);
    if (!ReadSymbol(distanceTable, distanceBits, leaf)) return ResultArchiveError;
    extra = leaf->Op;
    NeedBits(extra);
    const uint32_t source = static_cast<uint16_t>(wpos - leaf->Value - (State.BitBuffer & BitMasks[extra]));
    DumpBits(extra);
    if (!CopyMatch(State.OutputWindow, wpos, source, length)) return ResultWriteError;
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

// Joins two literals into one entry wherever the second one's code fits into
// the index bits the first leaves. Downward, so that the entry read for the
// second literal (a smaller index) is still a single one.
void PairLiterals(uint32_t* fast) {
    for (uint32_t i = FastLiteralSize; i-- > 0;) {
        const uint32_t first = fast[i];
        if ((first & FastLiteral) == 0) continue;
        const uint32_t second = fast[i >> (first & 0xFF)];
        if ((second & FastLiteral) == 0 || (second & FastSecondLiteral) != 0) continue;
        const uint32_t bits = (first & 0xFF) + (second & 0xFF);
        if (bits > FastLiteralBits) continue;
        fast[i] = FastLiteral | FastSecondLiteral | (second & 0xFF00) << 8 | (first & 0xFF00) | bits;
    }
}

// Walks the real table for a code the fast table does not resolve, using
// the local accumulator (which holds enough bits). Null for an empty table
// or an invalid pattern.
inline const HuffmanEntry* WalkTable(const HuffmanEntry* table, int32_t lookupBits, uint64_t& bits,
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

// Drops the bits an entry accounts for and returns the value it holds
// (base plus extra bits), for length and distance entries.
inline uint32_t TakeValue(uint32_t entry, uint32_t base, uint64_t& bits, uint32_t& bitCount) {
    const uint32_t total = entry & 0xFF;
    const uint32_t codeLength = (entry >> 8) & 0xFF;
    const uint32_t value = base + static_cast<uint32_t>((bits & ((uint64_t{1} << total) - 1)) >> codeLength);
    bits >>= total;
    bitCount -= total;
    return value;
}

// Copies a match that lies wholly inside the window: distance <= the write
// position, and room for the whole match plus 16 bytes after it. Words may
// run past the match's end; the bytes there are history that later
// distances may still reach, so they are saved first and put back.
inline uint8_t* CopyMatchFast(uint8_t* out, uint32_t distance, uint32_t length, const uint8_t* window) {
    uint8_t* const end = out + length;
    uint8_t saved[16];
    if (distance >= 16) {
        std::memcpy(saved, end, 16);
        const uint8_t* from = out - distance;
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < end);
        std::memcpy(end, saved, 16);
        return end;
    }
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
// unread and the window has FastWindowMargin bytes of room. Returns the
// block's result, or KeepDecoding when a margin ran out. State's bit reader
// is consistent again on every return, and wpos is the new write position.
// Always inlined into the two compilations below.
[[gnu::always_inline]] inline ExtractResult DecodeSymbolsFastBody(
    const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable, int32_t literalBits, int32_t distanceBits,
    const uint32_t* fastLiterals, const uint32_t* fastDistances, uint32_t& wpos) {
    const uint8_t* const blockStart = State.InputBuffer;
    const uint8_t* const inputStart = blockStart + State.InputPos;
    const uint8_t* const inputLimit = blockStart + State.InputLast + 1 - FastInputMargin;
    const uint8_t* in = inputStart;
    uint64_t bits = State.BitBuffer;
    uint32_t bitCount = State.BitCount;
    uint8_t* const window = State.OutputWindow;
    uint8_t* out = window + wpos;
    uint8_t* const outLimit = window + WindowSize - FastWindowMargin;
    ExtractResult result = KeepDecoding;

    // Bits above bitCount hold the start of the next byte not yet counted;
    // they are the same bits the next load puts there.
    auto refill = [&] {
        bits |= LoadLittleEndian64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
    };
    // Stores the one or two literals of an entry. A single literal leaves
    // the byte after it as it was: it is history a distance of 32768 reaches.
    auto putLiterals = [&](uint32_t entry) {
        bits >>= entry & 0xFF;
        bitCount -= entry & 0xFF;
        const uint8_t second = (entry & FastSecondLiteral) != 0 ? static_cast<uint8_t>(entry >> 16) : out[1];
        out[0] = static_cast<uint8_t>(entry >> 8);
        out[1] = second;
        out += 1 + ((entry >> 24) & 1);
    };

    while (in <= inputLimit && out <= outLimit) {
        refill();
        uint32_t entry = fastLiterals[bits & (FastLiteralSize - 1)];
        if (entry & FastLiteral) {
            // Up to three entries of literals on one refill: each takes at
            // most FastLiteralBits of the 56.
            putLiterals(entry);
            entry = fastLiterals[bits & (FastLiteralSize - 1)];
            if (entry & FastLiteral) {
                putLiterals(entry);
                entry = fastLiterals[bits & (FastLiteralSize - 1)];
                if (entry & FastLiteral) {
                    putLiterals(entry);
                    continue;
                }
            }
            if (bitCount < MaxSymbolBits) {
                if (in > inputLimit) break;
                refill();
            }
        }

        uint32_t length;
        if (entry & FastLength) {
            length = TakeValue(entry, (entry >> 16) & 0x1FF, bits, bitCount);
        } else if (entry & FastEndOfBlock) {
            bits >>= entry & 0xFF;
            bitCount -= entry & 0xFF;
            result = ResultOk;
            break;
        } else {
            const HuffmanEntry* leaf = WalkTable(literalTable, literalBits, bits, bitCount);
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
            length = static_cast<uint16_t>(leaf->Value + (bits & BitMasks[leaf->Op]));
            bits >>= leaf->Op;
            bitCount -= leaf->Op;
        }

        uint32_t distance;
        entry = fastDistances[bits & (FastDistanceSize - 1)];
        if (entry != 0) {
            distance = TakeValue(entry, entry >> 16, bits, bitCount);
        } else {
            const HuffmanEntry* leaf = WalkTable(distanceTable, distanceBits, bits, bitCount);
            if (leaf == nullptr) {
                result = ResultArchiveError;
                break;
            }
            distance = leaf->Value + static_cast<uint32_t>(bits & BitMasks[leaf->Op]);
            bits >>= leaf->Op;
            bitCount -= leaf->Op;
        }

        uint32_t position = static_cast<uint32_t>(out - window);
        if (distance <= position) {
            out = CopyMatchFast(out, distance, length, window);
        } else if (distance <= WindowSize - length) {
            // The source starts near the window's end, at least length bytes
            // past the write position, and may go on at the window's start.
            const uint32_t source = position + WindowSize - distance;
            const uint32_t head = length < WindowSize - source ? length : WindowSize - source;
            std::memcpy(out, window + source, head);
            out += head;
            if (head < length) out = CopyMatchFast(out, static_cast<uint32_t>(out - window), length - head, window);
        } else {
            // Source and destination overlap across the window's end. The
            // window has room for the whole match, so this never flushes.
            const bool copied = CopyMatch(window, position, static_cast<uint16_t>(position - distance), length);
            assert(copied && position != 0);
            (void)copied;
            out = window + position;
        }
    }

    // Give back the whole bytes fetched from this block but not used; bits
    // taken in before this call stay (they may come from an earlier block).
    uint32_t unused = bitCount >> 3;
    const uint32_t fetched = static_cast<uint32_t>(in - inputStart);
    if (unused > fetched) unused = fetched;
    in -= unused;
    bitCount -= 8 * unused;
    assert(bitCount <= 24);
    State.BitBuffer = static_cast<uint32_t>(bits & ((uint64_t{1} << bitCount) - 1));
    State.BitCount = static_cast<uint8_t>(bitCount);
    State.InputPos = static_cast<int16_t>(in - blockStart);
    wpos = static_cast<uint32_t>(out - window);
    return result;
}

ExtractResult DecodeSymbolsFastPlain(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                                     int32_t literalBits, int32_t distanceBits, const uint32_t* fastLiterals,
                                     const uint32_t* fastDistances, uint32_t& wpos) {
    return DecodeSymbolsFastBody(literalTable, distanceTable, literalBits, distanceBits, fastLiterals, fastDistances,
                                 wpos);
}

// The same loop for x86 processors with BMI2, whose shifts by a variable
// count and bit extraction are single instructions without flag updates:
// the loop is mostly such shifts.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QX_INFLATE_BMI2 1
__attribute__((target("bmi2"))) ExtractResult DecodeSymbolsFastBmi2(
    const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable, int32_t literalBits, int32_t distanceBits,
    const uint32_t* fastLiterals, const uint32_t* fastDistances, uint32_t& wpos) {
    return DecodeSymbolsFastBody(literalTable, distanceTable, literalBits, distanceBits, fastLiterals, fastDistances,
                                 wpos);
}

bool HasBmi2() {
    static const bool has = __builtin_cpu_supports("bmi2");
    return has;
}
#endif

ExtractResult DecodeSymbolsFast(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                                int32_t literalBits, int32_t distanceBits, const uint32_t* fastLiterals,
                                const uint32_t* fastDistances, uint32_t& wpos) {
#ifdef QX_INFLATE_BMI2
    if (HasBmi2()) {
        return DecodeSymbolsFastBmi2(literalTable, distanceTable, literalBits, distanceBits, fastLiterals,
                                     fastDistances, wpos);
    }
#endif
    return DecodeSymbolsFastPlain(literalTable, distanceTable, literalBits, distanceBits, fastLiterals, fastDistances,
                                  wpos);
}

// Decodes literal/length and distance symbols until the end-of-block code.
// The flags are tested before every literal/length symbol; they change only
// inside RefillInput, which the fast path never calls.
ExtractResult InflateCodes(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable, int32_t literalBits,
                           int32_t distanceBits) {
    uint32_t fastLiterals[FastLiteralSize];
    uint32_t fastDistances[FastDistanceSize];
    BuildFastTable(literalTable, literalBits, FastLiteralBits, fastLiterals, FastLiteralEntry);
    PairLiterals(fastLiterals);
    BuildFastTable(distanceTable, distanceBits, FastDistanceBits, fastDistances, FastDistanceEntry);
    uint32_t wpos = State.WindowPos;
    ExtractResult result;
    for (;;) {
        if (State.AbortRequested || State.InputExhausted) {
            result = State.AbortRequested ? ResultAborted : ResultReadError;
            break;
        }
        if (State.InputLast + 1 - State.InputPos >= FastInputMargin && wpos <= WindowSize - FastWindowMargin) {
            result = DecodeSymbolsFast(literalTable, distanceTable, literalBits, distanceBits, fastLiterals,
                                       fastDistances, wpos);
            if (result != KeepDecoding) break;
            if (State.InputLast + 1 - State.InputPos >= FastInputMargin && wpos <= WindowSize - FastWindowMargin) {
                continue;
            }
        }
        result = DecodeSymbolSlow(literalTable, distanceTable, literalBits, distanceBits, wpos);
        if (result != KeepDecoding) break;
    }
    State.WindowPos = static_cast<uint16_t>(wpos);
    return result;
}

// A stored block: LEN, NLEN, then LEN bytes from the next byte boundary.
ExtractResult InflateStored() {
    DumpBits(State.BitCount & 7);
    NeedBits(16);
    uint32_t length = State.BitBuffer & 0xFFFF;
    DumpBits(16);
    NeedBits(16);
    if (length != (~State.BitBuffer & 0xFFFF)) return ResultArchiveError;
    DumpBits(16);
    while (length > 0 && !State.AbortRequested && !State.InputExhausted) {
        if (State.BitCount == 0 && State.InputPos <= State.InputLast) {
            // Bytes still in the block move as a run: no refill can happen, so
            // the flags cannot change within it.
            uint32_t run = static_cast<uint32_t>(State.InputLast + 1 - State.InputPos);
            if (run > length) run = length;
            if (run > static_cast<uint32_t>(WindowSize - State.WindowPos)) run = WindowSize - State.WindowPos;
            std::memcpy(State.OutputWindow + State.WindowPos, State.InputBuffer + State.InputPos, run);
            State.InputPos = static_cast<int16_t>(State.InputPos + run);
            State.WindowPos = static_cast<uint16_t>(State.WindowPos + run);
            length -= run;
        } else {
            length--;
            NeedBits(8);
            State.OutputWindow[State.WindowPos++] = static_cast<uint8_t>(State.BitBuffer);
            DumpBits(8);
        }
        if (State.WindowPos == WindowSize) {
            if (!FlushWindow(WindowSize)) return ResultWriteError;
            State.WindowPos = 0;
        }
    }
    if (State.AbortRequested) return ResultAborted;
    if (State.InputExhausted) return ResultReadError;
    return ResultOk;
}

// A block with the fixed codes of RFC 1951 section 3.2.6.
ExtractResult InflateFixed() {
    uint16_t lengths[FixedLiteralCount];
    for (int symbol = 0; symbol < FixedLiteralCount; symbol++) {
        lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    HuffmanEntry* literalTable = nullptr;
    int32_t literalBits = FixedLiteralBits;
    int32_t built = BuildHuffmanTable(lengths, FixedLiteralCount, 257, LengthBase, LengthExtra, literalTable,
                                      literalBits);
    if (built != BuildComplete) {
        if (built == BuildIncomplete) FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    for (int symbol = 0; symbol < FixedDistanceCount; symbol++) lengths[symbol] = 5;
    HuffmanEntry* distanceTable = nullptr;
    int32_t distanceBits = FixedDistanceBits;
    // Always incomplete: the patterns after symbol 29 are OpInvalid.
    built = BuildHuffmanTable(lengths, FixedDistanceCount, 0, DistanceBase, DistanceExtra, distanceTable,
                              distanceBits);
    if (built != BuildComplete && built != BuildIncomplete) {
        FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    const ExtractResult result = InflateCodes(literalTable, distanceTable, literalBits, distanceBits);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result;
}

// A block with its own codes: HLIT, HDIST, HCLEN, the code-length code, then
// the literal/length and distance lengths as one run-length coded sequence.
ExtractResult InflateDynamic() {
    NeedBits(5);
    const uint32_t literalCount = (State.BitBuffer & 0x1F) + 257;
    DumpBits(5);
    NeedBits(5);
    const uint32_t distanceCount = (State.BitBuffer & 0x1F) + 1;
    DumpBits(5);
    NeedBits(4);
    const uint32_t codeLengthCount = (State.BitBuffer & 0xF) + 4;
    DumpBits(4);

    uint16_t lengths[MaxLengthCodes] = {};
    for (uint32_t j = 0; j < codeLengthCount; j++) {
        NeedBits(3);
        lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(State.BitBuffer & 7);
        DumpBits(3);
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
        NeedBits(static_cast<uint8_t>(codeLengthBits));
        const HuffmanEntry* entry =
            codeLengthTable == nullptr ? nullptr : &codeLengthTable[State.BitBuffer & BitMasks[codeLengthBits]];
        if (entry == nullptr || entry->Op == OpInvalid) {
            FreeHuffmanTables(codeLengthTable);
            return ResultArchiveError;
        }
        DumpBits(entry->Bits);
        const uint16_t symbol = entry->Value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        uint32_t repeat;
        uint16_t value;
        if (symbol == 16) {
            NeedBits(2);
            repeat = 3 + (State.BitBuffer & 3);
            DumpBits(2);
            value = previous;
        } else if (symbol == 17) {
            NeedBits(3);
            repeat = 3 + (State.BitBuffer & 7);
            DumpBits(3);
            value = 0;
        } else {
            NeedBits(7);
            repeat = 11 + (State.BitBuffer & 0x7F);
            DumpBits(7);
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
    built = BuildHuffmanTable(lengths, static_cast<uint16_t>(literalCount), 257, LengthBase, LengthExtra,
                              literalTable, literalBits);
    if (built != BuildComplete) {
        if (built == BuildIncomplete) FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    HuffmanEntry* distanceTable = nullptr;
    int32_t distanceBits = DynamicDistanceBits;
    // An incomplete distance code is accepted; its unused patterns are OpInvalid.
    built = BuildHuffmanTable(lengths + literalCount, static_cast<uint16_t>(distanceCount), 0, DistanceBase,
                              DistanceExtra, distanceTable, distanceBits);
    if (built != BuildComplete && built != BuildIncomplete) {
        FreeHuffmanTables(literalTable);
        return ResultArchiveError;
    }
    const ExtractResult result = InflateCodes(literalTable, distanceTable, literalBits, distanceBits);
    FreeHuffmanTables(literalTable);
    FreeHuffmanTables(distanceTable);
    return result;
}

// One block: the last-block flag, the type, and the block itself.
ExtractResult InflateBlock(int32_t& lastBlock) {
    NeedBits(1);
    lastBlock = static_cast<int32_t>(State.BitBuffer & 1);
    DumpBits(1);
    NeedBits(2);
    const uint32_t type = State.BitBuffer & 3;
    DumpBits(2);
    switch (type) {
        case 0: return InflateStored();
        case 1: return InflateFixed();
        case 2: return InflateDynamic();
        default: return ResultArchiveError;
    }
}

}  // namespace

ExtractResult Inflate() {
    State.InputPos = 0;
    State.InputLast = -1;
    State.WindowPos = 0;
    State.BitCount = 0;
    State.BitBuffer = 0;
    int32_t lastBlock = 0;
    do {
        const ExtractResult result = InflateBlock(lastBlock);
        if (result != ResultOk) return result;
    } while (lastBlock == 0);
    return FlushWindow(State.WindowPos) ? ResultOk : ResultWriteError;
}

}  // namespace unzip
