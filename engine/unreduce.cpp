// unreduce.cpp - Unreduce: decoder for Reduce entries (methods 2 to 5, the
// compression factor is method - 1). Two layers share one LSB-first bit
// stream. The lower layer yields bytes, each coded against the follower set
// of the byte before it (8 raw bits, or a short index into the set). The
// upper layer reads those bytes as plain bytes, or after the escape byte 144
// as a literal 144 or a match (length, distance) into the output so far.
// The first 16384 bytes of OutputWindow are the sliding dictionary
// (unzip_state.h), whose match copy Explode shares. Reduce has no end marker: decoding stops when UncompressedSize bytes
// are out or the input runs out, and the CRC check judges the rest.
#include <cassert>
#include <cstring>
#include <type_traits>

#include "engine/decompressors.h"
#include "engine/context.h"

namespace unzip {

namespace {

constexpr uint32_t DictionarySize = 16384;
constexpr uint8_t EscapeByte = 144;
constexpr int FollowerSlots = 64;

// Per factor (index 1..4): the bits of the escape's first byte V that hold
// the start of the length, and where the high bits of distance - 1 sit in V.
// Factor 1 allows lengths up to 127 + 255 + 3 = 385 and distances up to
// 2 * 256 = 512; factor 4 lengths up to 273 and distances up to 4096.
constexpr uint8_t ReduceLengthMask[5] = {0, 127, 63, 31, 15};
constexpr uint8_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
constexpr uint8_t ReduceDistanceMask[5] = {0, 1, 3, 7, 15};

// Width of a follower index for a set of n followers (1..63): 1 for n <= 2,
// else the smallest w with 2^w >= n. Entry 0 is unused (an empty set is
// coded without a flag or an index).
constexpr uint8_t FollowerIndexBits[64] = {
    0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6};
static_assert(FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 && FollowerIndexBits[8] == 3 &&
              FollowerIndexBits[9] == 4 && FollowerIndexBits[17] == 5 && FollowerIndexBits[33] == 6 &&
              FollowerIndexBits[63] == 6);

static_assert(sizeof ExtractContext::FollowerSets[0] == FollowerSlots);

// The most input bytes one byte of the lower layer can pull: it takes at
// most 9 bits, a byte at a time.
constexpr int32_t MaxByteInputBytes = 2;

template <typename Reader>
inline uint8_t TakeBits(Reader& bits, uint8_t n) {
    bits.Need(n);
    auto value = static_cast<uint8_t>(bits.Bits() & BitMasks[n]);
    bits.Dump(n);
    return value;
}

// Reads the 256 follower sets, from byte value 255 down to 0: a 6-bit count,
// then that many 8-bit followers in slot order. They are packed in the bit
// stream of the data that follows, with no byte alignment in between.
void ReadFollowerSets(ExtractContext& s) {
    StateBits bits{s};
    for (int value = 255; value >= 0; value--) {
        uint8_t count = TakeBits(bits, 6);
        s.FollowerCounts[value] = count;
        for (int slot = 0; slot < count; slot++) s.FollowerSets[value][slot] = TakeBits(bits, 8);
    }
}

// The next byte of the lower layer, coded against the follower set of last:
// 8 raw bits when the set is empty; else a flag bit, then 8 raw bits (flag
// 1) or an index of FollowerIndexBits[count] bits (flag 0).
template <typename Reader>
inline uint8_t DecodeByte(const ExtractContext& s, Reader& bits, uint8_t last) {
    const uint8_t count = s.FollowerCounts[last];
    if constexpr (std::is_same_v<Reader, BlockBits>) {
        // Inside the block the 9 bits any byte can need are taken at once
        // and the byte's form is read from them.
        bits.Need(9);
        const uint32_t peek = bits.Bits();
        if (count == 0) {
            bits.Dump(8);
            return static_cast<uint8_t>(peek);
        }
        if ((peek & 1) != 0) {
            bits.Dump(9);
            return static_cast<uint8_t>(peek >> 1);
        }
        const uint8_t width = FollowerIndexBits[count];
        bits.Dump(static_cast<uint8_t>(1 + width));
        return s.FollowerSets[last][(peek >> 1) & BitMasks[width]];
    }
    if (count == 0) return TakeBits(bits, 8);
    if (TakeBits(bits, 1) != 0) return TakeBits(bits, 8);
    return s.FollowerSets[last][TakeBits(bits, FollowerIndexBits[count])];
}

ExtractResult DecodeEntry(ExtractContext& s) {
    const int32_t factor = s.ReduceFactor;
    const uint8_t lengthMask = ReduceLengthMask[factor];
    const uint8_t distanceShift = ReduceDistanceShift[factor];
    const uint8_t distanceMask = ReduceDistanceMask[factor];

    SlidingDictionary dictionary{s, s.OutputWindow, DictionarySize, 0, true};
    // Bytes still expected; a match may take it below 0, since it is copied
    // whole even when it runs past the entry's size.
    int64_t remaining = ExpectedOutputBytes(s);
    // Upper layer: 0 plain bytes; 1 after an escape; 2 reading the length's
    // second byte; 3 reading the distance's low byte.
    int upperState = 0;
    uint8_t escapeFirst = 0;  // V, the byte after the escape
    uint32_t lengthSoFar = 0;  // L: the match is L + 3 bytes long
    // The follower context is every byte of the lower layer, escapes,
    // lengths and distance bytes included; it starts at 0.
    uint8_t last = 0;

    // One byte of the lower layer through either reader. False when a
    // flush failed.
    auto step = [&](auto& bits) -> bool {
        const uint8_t b = DecodeByte(s, bits, last);
        last = b;
        if (upperState == 0 && b != EscapeByte) {
            // A plain byte, by far the most common case.
            remaining--;
            return PutDictionaryByte(dictionary, b);
        }
        switch (upperState) {
            case 0:
                upperState = 1;
                break;
            case 1:
                if (b == 0) {
                    remaining--;
                    if (!PutDictionaryByte(dictionary, EscapeByte)) return false;
                    upperState = 0;
                    break;
                }
                escapeFirst = b;
                lengthSoFar = b & lengthMask;
                upperState = lengthSoFar == lengthMask ? 2 : 3;
                break;
            case 2:
                lengthSoFar += b;
                upperState = 3;
                break;
            default: {
                uint32_t distance = ((escapeFirst >> distanceShift) & distanceMask) * 256u + b + 1;
                uint32_t length = lengthSoFar + 3;
                remaining -= length;
                if (!CopyDictionaryMatch(dictionary, distance, length)) return false;
                upperState = 0;
                break;
            }
        }
        return true;
    };

    while (remaining > 0 && !s.InputExhausted) {
        bool written;
        if (s.InputLast - s.InputPos >= MaxByteInputBytes) {
            // Only a refill sets InputExhausted, so the bytes inside the
            // block need not test it.
            BlockBits bits{s};
            do {
                written = step(bits);
            } while (written && remaining > 0 && bits.BytesLeft() > MaxByteInputBytes);
            bits.Store();
        } else {
            StateBits bits{s};
            written = step(bits);
        }
        if (!written) return ResultWriteError;
    }
    if (!FlushWindow(s, dictionary.Position)) return ResultWriteError;
    return ResultOk;
}

}  // namespace

ExtractResult Unreduce(ExtractContext& s, uint16_t method) {
    assert(method >= 2 && method <= 5);
    s.InputExhausted = false;
    StartBitStream(s);
    std::memset(s.FollowerSets, 0, sizeof s.FollowerSets);
    s.ReduceFactor = method - 1;
    ReadFollowerSets(s);
    return DecodeEntry(s);
}

}  // namespace unzip
