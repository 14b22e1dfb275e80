// unreduce.cpp - Unreduce: decoder for Reduce entries (methods 2 to 5, the
// compression factor is method - 1). Two layers share one LSB-first bit
// stream. The lower layer yields bytes, each coded against the follower set
// of the byte before it (8 raw bits, or a short index into the set). The
// upper layer reads those bytes as plain bytes, or after the escape byte 144
// as a literal 144 or a match (length, distance) into the output so far.
// The first 16384 bytes of OutputWindow are the dictionary; matches are
// copied in runs that never cross its end, so the inner copies need no wrap
// test. Reduce has no end marker: decoding stops when UncompressedSize bytes
// are out or the input runs out, and the CRC check judges the rest.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "engine/decompressors.h"
#include "engine/unzip_state.h"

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

// The follower set of each byte value: 64 slots, the first
// FollowerCounts[value] from the stream, the others 0 (an index past the
// count reads 0). Allocated per entry by Unreduce, null outside it.
uint16_t (*FollowerSets)[FollowerSlots] = nullptr;

uint8_t TakeBits(uint8_t n) {
    NeedBits(n);
    auto value = static_cast<uint8_t>(State.BitBuffer & BitMasks[n]);
    DumpBits(n);
    return value;
}

// Reads the 256 follower sets, from byte value 255 down to 0: a 6-bit count,
// then that many 8-bit followers in slot order. They are packed in the bit
// stream of the data that follows, with no byte alignment in between.
void ReadFollowerSets() {
    for (int value = 255; value >= 0; value--) {
        uint8_t count = TakeBits(6);
        State.FollowerCounts[value] = count;
        for (int slot = 0; slot < count; slot++) FollowerSets[value][slot] = TakeBits(8);
    }
}

// Tops the accumulator up to at least 16 bits from bytes already in
// InputBuffer, never refilling it: the bytes enter BitBuffer exactly as
// NeedBits would take them, only earlier, so where the stream stands and
// when the input runs out stay as with single requests. True when the 9 bits
// that any one byte of the lower layer can need are there.
inline bool TopUpFromBlock() {
    while (State.BitCount < 16 && State.InputPos <= State.InputLast) {
        State.BitBuffer |= static_cast<uint32_t>(State.InputBuffer[State.InputPos++]) << State.BitCount;
        State.BitCount += 8;
    }
    return State.BitCount >= 9;
}

// The next byte of the lower layer, coded against the follower set of last:
// 8 raw bits when the set is empty; else a flag bit, then 8 raw bits (flag
// 1) or an index of FollowerIndexBits[count] bits (flag 0).
inline uint8_t DecodeByte(uint8_t last) {
    const uint8_t count = State.FollowerCounts[last];
    if (TopUpFromBlock()) {
        const uint32_t bits = State.BitBuffer;
        if (count == 0) {
            DumpBits(8);
            return static_cast<uint8_t>(bits);
        }
        if ((bits & 1) != 0) {
            DumpBits(9);
            return static_cast<uint8_t>(bits >> 1);
        }
        const uint8_t width = FollowerIndexBits[count];
        DumpBits(static_cast<uint8_t>(1 + width));
        return static_cast<uint8_t>(FollowerSets[last][(bits >> 1) & BitMasks[width]]);
    }
    // Near the end of a block: one request at a time, so that a refill
    // happens exactly when a bit of the next block is needed.
    if (count == 0) return TakeBits(8);
    if (TakeBits(1) != 0) return TakeBits(8);
    return static_cast<uint8_t>(FollowerSets[last][TakeBits(FollowerIndexBits[count])]);
}

// The dictionary being written: the first DictionarySize bytes of
// OutputWindow, WritePos < DictionarySize between steps. FirstPass holds
// until the first flush: positions at or after WritePos hold no output yet.
struct Dictionary {
    uint8_t* Bytes;
    uint32_t WritePos;
    bool FirstPass;
};

// Flushes a full dictionary and starts it again. False when the write failed.
[[nodiscard]] bool FlushWhenFull(Dictionary& dictionary) {
    if (dictionary.WritePos < DictionarySize) return true;
    dictionary.WritePos = 0;
    dictionary.FirstPass = false;
    return FlushWindow(DictionarySize);
}

// Copies length bytes from distance (1..4096) back, in runs that stop where
// the source or the destination reaches the dictionary's end. Positions
// before the entry's first byte read as zeros. False when a flush failed.
[[nodiscard]] bool CopyMatch(Dictionary& dictionary, uint32_t distance, uint32_t length) {
    uint32_t source = dictionary.WritePos + DictionarySize - distance;
    while (length > 0) {
        source &= DictionarySize - 1;
        uint32_t destination = dictionary.WritePos;
        uint32_t run = DictionarySize - (source > destination ? source : destination);
        if (run > length) run = length;
        length -= run;
        uint8_t* out = dictionary.Bytes + destination;
        const uint8_t* in = dictionary.Bytes + source;
        if (dictionary.FirstPass && destination <= source) {
            std::memset(out, 0, run);
        } else if (static_cast<int32_t>(destination - source) >= static_cast<int32_t>(run)) {
            std::memcpy(out, in, run);
        } else {
            // Overlapping a source just behind it: byte by byte, so that
            // the copy repeats the pattern.
            for (uint32_t i = 0; i < run; i++) out[i] = in[i];
        }
        dictionary.WritePos += run;
        source += run;
        if (!FlushWhenFull(dictionary)) return false;
    }
    return true;
}

ExtractResult DecodeEntry() {
    const int32_t factor = State.ReduceFactor;
    const uint8_t lengthMask = ReduceLengthMask[factor];
    const uint8_t distanceShift = ReduceDistanceShift[factor];
    const uint8_t distanceMask = ReduceDistanceMask[factor];

    Dictionary dictionary{State.OutputWindow, 0, true};
    // Bytes still expected; a match may take it below 0, since it is copied
    // whole even when it runs past the entry's size.
    int64_t remaining = ExpectedOutputBytes();
    // Upper layer: 0 plain bytes; 1 after an escape; 2 reading the length's
    // second byte; 3 reading the distance's low byte.
    int upperState = 0;
    uint8_t escapeFirst = 0;  // V, the byte after the escape
    uint32_t lengthSoFar = 0;  // L: the match is L + 3 bytes long
    // The follower context is every byte of the lower layer, escapes,
    // lengths and distance bytes included; it starts at 0.
    uint8_t last = 0;

    while (remaining > 0 && !State.InputExhausted) {
        uint8_t b = DecodeByte(last);
        last = b;
        switch (upperState) {
            case 0:
                if (b == EscapeByte) {
                    upperState = 1;
                    break;
                }
                dictionary.Bytes[dictionary.WritePos++] = b;
                remaining--;
                if (!FlushWhenFull(dictionary)) return ResultWriteError;
                break;
            case 1:
                if (b == 0) {
                    dictionary.Bytes[dictionary.WritePos++] = EscapeByte;
                    remaining--;
                    if (!FlushWhenFull(dictionary)) return ResultWriteError;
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
                if (!CopyMatch(dictionary, distance, length)) return ResultWriteError;
                upperState = 0;
                break;
            }
        }
    }
    if (!FlushWindow(dictionary.WritePos)) return ResultWriteError;
    return ResultOk;
}

}  // namespace

ExtractResult Unreduce(uint16_t method) {
    assert(method >= 2 && method <= 5);
    State.InputExhausted = false;
    State.BitBuffer = 0;
    State.BitCount = 0;
    State.InputPos = 0;
    State.InputLast = -1;

    FollowerSets = static_cast<uint16_t(*)[FollowerSlots]>(std::calloc(256, sizeof *FollowerSets));
    // Without memory for the sets nothing can be decoded; the driver answers
    // a window it cannot obtain the same way.
    if (FollowerSets == nullptr) return ResultWriteError;
    State.ReduceFactor = method - 1;
    ReadFollowerSets();
    ExtractResult result = DecodeEntry();
    std::free(FollowerSets);
    FollowerSets = nullptr;
    return result;
}

}  // namespace unzip
