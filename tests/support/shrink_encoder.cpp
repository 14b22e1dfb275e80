// shrink_encoder.cpp - the test-only Shrink encoder. Greedy longest match
// through a child table (code, next byte) -> code. The decoder adds its
// entry for the previous code only when it reads the next code, after any
// control sequence in between, so the encoder makes each addition just
// before it matches the next string, after its own control sequences.
//
// A partial clear frees every leaf, and the decoder's next addition takes
// the previous code as its prefix; were that code a freed leaf, the new
// entry would point at a code about to be reused (or at itself). So before a
// clear the encoder makes sure the previous code is a literal, writing one
// single byte first when it is not.
#include "tests/support/shrink_encoder.h"

#include <cassert>
#include <cstddef>

#include "tests/support/bit_writer.h"

namespace TestSupport {

namespace {

constexpr int FirstCode = 257;
constexpr int LastCode = 8191;  // the last code a 13-bit stream can send; the table is full past it
constexpr int NoCode = -1;

struct Encoder {
    BitWriter Out;
    ShrinkStats Stats;
    int Width = 9;
    // Prefix[c]: >= 0 the code c extends; < 0 free, minus the next free code.
    std::vector<int> Prefix = std::vector<int>(LastCode + 1, 0);
    std::vector<uint8_t> Suffix = std::vector<uint8_t>(LastCode + 1, 0);
    int FreeHead = FirstCode;
    // Child[code * 256 + byte]: the code of that string plus that byte.
    std::vector<int16_t> Child = std::vector<int16_t>(static_cast<std::size_t>(LastCode + 1) * 256, NoCode);

    Encoder() {
        for (int c = FirstCode; c <= LastCode; c++) Prefix[c] = -(c + 1);
    }

    void PutCode(int code) {
        assert(code >= 0 && code <= LastCode && code != 256);
        while (code >= (1 << Width)) {
            Out.PutBits(256, Width);  // control code
            Out.PutBits(1, Width);    // widen
            Width++;
            Stats.Widenings++;
        }
        Out.PutBits(static_cast<uint32_t>(code), Width);
        Stats.Codes++;
    }

    void Add(int prefix, uint8_t byte) {
        if (FreeHead > LastCode) return;
        int code = FreeHead;
        FreeHead = -Prefix[code];
        Prefix[code] = prefix;
        Suffix[code] = byte;
        // A string already in the table keeps its first code; the copy is
        // never written and so never becomes a prefix.
        int16_t& slot = Child[static_cast<std::size_t>(prefix) * 256 + byte];
        if (slot == NoCode) slot = static_cast<int16_t>(code);
    }

    void PartialClear() {
        Out.PutBits(256, Width);  // control code
        Out.PutBits(2, Width);    // partial clear
        Stats.PartialClears++;
        int top = FreeHead - 1;
        std::vector<bool> isPrefix(LastCode + 1, false);
        for (int c = FirstCode; c <= top; c++) {
            if (Prefix[c] >= FirstCode && Prefix[c] <= top) isPrefix[Prefix[c]] = true;
        }
        int last = 0;
        for (int c = FirstCode; c <= top; c++) {
            if (isPrefix[c]) continue;
            int16_t& slot = Child[static_cast<std::size_t>(Prefix[c]) * 256 + Suffix[c]];
            if (slot == c) slot = NoCode;
            if (last == 0) {
                FreeHead = c;
            } else {
                Prefix[last] = -c;
            }
            last = c;
        }
        if (last != 0) Prefix[last] = -(top + 1);
    }
};

}  // namespace

std::vector<uint8_t> ShrinkBytes(const std::vector<uint8_t>& input, const ShrinkOptions& options, ShrinkStats* stats) {
    Encoder e;
    std::size_t size = input.size();
    if (size > 0) {
        // The first code is a literal: the table is empty.
        int previous = input[0];
        e.PutCode(previous);
        std::size_t pos = 1;
        while (pos < size) {
            if (e.FreeHead > LastCode && options.ClearWhenFull) {
                if (previous >= FirstCode) {
                    previous = input[pos++];
                    e.PutCode(previous);
                    continue;
                }
                e.PartialClear();
            }
            e.Add(previous, input[pos]);
            int code = input[pos];
            std::size_t length = 1;
            while (pos + length < size) {
                int next = e.Child[static_cast<std::size_t>(code) * 256 + input[pos + length]];
                if (next == NoCode) break;
                code = next;
                length++;
            }
            e.PutCode(code);
            previous = code;
            pos += length;
        }
    }
    if (stats != nullptr) *stats = e.Stats;
    return e.Out.Finish();
}

}  // namespace TestSupport
