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

// The fast path reads the root tables from packed 32-bit copies: bits 0-7
// the code's length, bits 8-11 the extra bits of a length or distance,
// bit 12 set for a literal, bit 13 for a length or distance, bits 16-31 the
// byte or the base value. Every other entry (end of block, link, invalid) is
// 0 and takes the walk through the tables themselves.
constexpr uint32_t PackedLiteral = 0x1000;
constexpr uint32_t PackedLength = 0x2000;
constexpr int32_t MaxPackedRootBits = 10;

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

// Fills the packed copy of a root table of 2^lookupBits entries.
void PackRoot(const HuffmanEntry* table, int32_t lookupBits, uint32_t* packed) {
    const uint32_t size = uint32_t{1} << lookupBits;
    for (uint32_t i = 0; i < size; i++) {
        const HuffmanEntry& entry = table[i];
        const uint32_t value = static_cast<uint32_t>(entry.Value) << 16 | entry.Bits;
        if (entry.Op == OpLiteral) {
            packed[i] = PackedLiteral | (value & 0xFF00FF);
        } else if (entry.Op < OpEndOfBlock) {
            packed[i] = PackedLength | static_cast<uint32_t>(entry.Op) << 8 | value;
        } else {
            packed[i] = 0;
        }
    }
}

// Decodes symbols while at least FastInputMargin bytes of the block are
// unread. Returns the block's result, or KeepDecoding when the margin ran out.
// State's bit reader and WindowPos are consistent again on every return.
ExtractResult DecodeSymbolsFast(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                                int32_t literalBits, int32_t distanceBits, const uint32_t* rootLiterals,
                                const uint32_t* rootDistances, uint32_t& wpos) {
    const uint8_t* const blockStart = State.InputBuffer;
    const uint8_t* const inputStart = blockStart + State.InputPos;
    const uint8_t* const inputEnd = blockStart + State.InputLast + 1;
    const uint8_t* in = inputStart;
    uint64_t bits = State.BitBuffer;
    uint32_t bitCount = State.BitCount;
    uint8_t* const window = State.OutputWindow;
    const uint64_t literalMask = BitMasks[literalBits];
    const uint64_t distanceMask = distanceTable == nullptr ? 0 : BitMasks[distanceBits];
    const uint32_t literalRunBits = static_cast<uint32_t>(literalBits);
    ExtractResult result = KeepDecoding;

    while (inputEnd - in >= FastInputMargin) {
        // Bits above bitCount hold the start of the next byte not yet counted;
        // they are the same bits the next load puts there.
        bits |= LoadLittleEndian64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;

        uint32_t packed = rootLiterals[bits & literalMask];
        // A run of literals resolved in the root table goes on while the
        // accumulator still holds a full root index (root entries take at
        // most literalBits each); else back to the refill.
        while (packed & PackedLiteral) {
            bits >>= static_cast<uint8_t>(packed);
            bitCount -= static_cast<uint8_t>(packed);
            window[wpos++] = static_cast<uint8_t>(packed >> 16);
            if (wpos == WindowSize) {
                if (!FlushWindow(WindowSize)) {
                    result = ResultWriteError;
                    goto done;
                }
                wpos = 0;
            }
            if (bitCount < literalRunBits) goto nextSymbol;
            packed = rootLiterals[bits & literalMask];
        }
        // Any other symbol, with its extra bits and distance, takes at most
        // MaxSymbolBits; the refill keeps the bits already looked at.
        if (bitCount < MaxSymbolBits) {
            if (inputEnd - in < FastInputMargin) break;
            bits |= LoadLittleEndian64(in) << bitCount;
            in += (63 - bitCount) >> 3;
            bitCount |= 56;
        }

        uint32_t length;
        if (packed & PackedLength) {
            bits >>= static_cast<uint8_t>(packed);
            bitCount -= static_cast<uint8_t>(packed);
            const uint32_t extra = (packed >> 8) & 0xF;
            length = static_cast<uint16_t>((packed >> 16) + (bits & BitMasks[extra]));
            bits >>= extra;
            bitCount -= extra;
        } else {
            const HuffmanEntry* entry = &literalTable[bits & literalMask];
            while (entry->Op > OpLiteral) {
                if (entry->Op == OpInvalid) {
                    result = ResultArchiveError;
                    goto done;
                }
                bits >>= entry->Bits;
                bitCount -= entry->Bits;
                entry = &entry->Link[bits & BitMasks[entry->Op - OpLiteral]];
            }
            bits >>= entry->Bits;
            bitCount -= entry->Bits;

            if (entry->Op == OpLiteral) {
                // A literal from a sub-table.
                window[wpos++] = static_cast<uint8_t>(entry->Value);
                if (wpos == WindowSize) {
                    if (!FlushWindow(WindowSize)) {
                        result = ResultWriteError;
                        goto done;
                    }
                    wpos = 0;
                }
                continue;
            }
            if (entry->Op == OpEndOfBlock) {
                result = ResultOk;
                goto done;
            }
            length = static_cast<uint16_t>(entry->Value + (bits & BitMasks[entry->Op]));
            bits >>= entry->Op;
            bitCount -= entry->Op;
        }

        uint32_t distance;
        packed = rootDistances[bits & distanceMask];
        if (packed & PackedLength) {
            bits >>= static_cast<uint8_t>(packed);
            bitCount -= static_cast<uint8_t>(packed);
            const uint32_t extra = (packed >> 8) & 0xF;
            distance = (packed >> 16) + static_cast<uint32_t>(bits & BitMasks[extra]);
            bits >>= extra;
            bitCount -= extra;
        } else {
            if (distanceTable == nullptr) {
                result = ResultArchiveError;
                goto done;
            }
            const HuffmanEntry* entry = &distanceTable[bits & distanceMask];
            while (entry->Op > OpLiteral) {
                if (entry->Op == OpInvalid) {
                    result = ResultArchiveError;
                    goto done;
                }
                bits >>= entry->Bits;
                bitCount -= entry->Bits;
                entry = &entry->Link[bits & BitMasks[entry->Op - OpLiteral]];
            }
            bits >>= entry->Bits;
            bitCount -= entry->Bits;
            distance = entry->Value + static_cast<uint32_t>(bits & BitMasks[entry->Op]);
            bits >>= entry->Op;
            bitCount -= entry->Op;
        }

        if (distance <= wpos && wpos + length < WindowSize) {
            // The usual match: one chunk that neither wraps nor fills the
            // window. Words of 8 bytes are safe when the distance is at least
            // 8: each reads bytes already final. The last word ends exactly
            // at the match's end and rewrites bytes with their own values.
            uint8_t* out = window + wpos;
            uint8_t* const end = out + length;
            wpos += length;
            if (length >= 8) {
                uint32_t step = distance;
                if (step < 8) {
                    if (step == 1) {
                        std::memset(out, out[-1], length);
                        continue;
                    }
                    // The output repeats with period distance, so it may also be
                    // read from a multiple of the distance of at least 8 bytes
                    // back, once that many bytes of the match exist; the first
                    // step - distance bytes go one by one.
                    step = distance * ((8 + distance - 1) / distance);
                    if (step > wpos - length || step - distance + 8 > length) {
                        for (; out < end; out++) *out = *(out - distance);
                        continue;
                    }
                    for (uint8_t* const first = out + (step - distance); out < first; out++) *out = *(out - distance);
                }
                if (step >= 16) {
                    for (; out + 16 <= end; out += 16) {
                        std::memcpy(out, out - step, 8);
                        std::memcpy(out + 8, out + 8 - step, 8);
                    }
                }
                for (; out + 8 <= end; out += 8) std::memcpy(out, out - step, 8);
                if (out < end) std::memcpy(end - 8, end - 8 - step, 8);
            } else if (distance >= 4 && length >= 4) {
                // Two words of 4 that overlap by 8 - length bytes: the second
                // reads only bytes before the match or written by the first.
                std::memcpy(out, out - distance, 4);
                std::memcpy(end - 4, end - 4 - distance, 4);
            } else if (distance == 1) {
                std::memset(out, out[-1], length);
            } else {
                for (; out < end; out++) *out = *(out - distance);
            }
            continue;
        }
        if (!CopyMatch(window, wpos, static_cast<uint16_t>(wpos - distance), length)) {
            result = ResultWriteError;
            goto done;
        }
    nextSymbol:;
    }

done:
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
    return result;
}

// Decodes literal/length and distance symbols until the end-of-block code.
// The flags are tested before every literal/length symbol; they change only
// inside RefillInput, which the fast path never calls.
ExtractResult InflateCodes(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable, int32_t literalBits,
                           int32_t distanceBits) {
    // The fast path's copy of the root table's literals. A complete
    // literal/length code over at most 288 symbols has a code of at most 9
    // bits, so the builder never hands back more root bits than that;
    // anything larger simply takes the slow path.
    uint32_t rootLiterals[1 << MaxPackedRootBits];
    uint32_t rootDistances[1 << MaxPackedRootBits] = {0};
    const bool fast = literalTable != nullptr && literalBits <= MaxPackedRootBits &&
                      (distanceTable == nullptr || distanceBits <= MaxPackedRootBits);
    if (fast) {
        PackRoot(literalTable, literalBits, rootLiterals);
        if (distanceTable != nullptr) PackRoot(distanceTable, distanceBits, rootDistances);
    }
    uint32_t wpos = State.WindowPos;
    ExtractResult result;
    for (;;) {
        if (State.AbortRequested || State.InputExhausted) {
            result = State.AbortRequested ? ResultAborted : ResultReadError;
            break;
        }
        if (fast && State.InputLast + 1 - State.InputPos >= FastInputMargin) {
            result = DecodeSymbolsFast(literalTable, distanceTable, literalBits, distanceBits, rootLiterals,
                                       rootDistances, wpos);
            if (result != KeepDecoding) break;
            continue;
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
