// unshrink.cpp - Unshrink: decoder for Shrink (method 1) entries, a dynamic
// LZW stream of 9- to 13-bit codes with control code 256 (then 1: widen the
// codes by one bit; then 2: partial clear, freeing the table's leaf codes).
// The code table and the decode stack are carved out of the 32 KiB
// OutputWindow; decoded bytes gather in an output buffer of 32 KiB of its own
// and are written a full buffer at a time (a 767-byte buffer in the window
// made one system call per 767 bytes). The stream
// ends by size: codes are read while the compressed bits not yet consumed can
// hold one more code of the current width (or until the input runs out).
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/decompressors.h"
#include "engine/unshrink_internal.h"
#include "engine/context.h"

namespace unzip {

namespace {

// Layout of OutputWindow during Unshrink (byte offsets):
//   (unused)          0 ..   766
//   ShrinkPrefix    767 .. 16638  signed 16-bit entry per code 257..8192, native byte order,
//                                 not 2-byte aligned (read and written through memcpy)
//   ShrinkSuffix  16639 .. 24574  one byte per code 257..8192
//   ShrinkStack   24575 .. 32767  decode stack, positions 0..8192
constexpr int ShrinkPrefixOffset = 767;
constexpr uint32_t ShrinkOutputSize = WindowSize;
constexpr int FirstTableCode = 257;
constexpr int LastTableCode = 8192;  // has an entry, but stays free: see LastAssignedCode
// The last code ever assigned: a 13-bit stream can name no higher one, and
// the encoders that wrote the archives keep no entry for a code they cannot
// send. Assigning 8192 as well would keep its prefix from being freed by
// the next partial clear, and every later code would then differ from the
// encoder's.
constexpr int LastAssignedCode = 8191;
constexpr int TableCodes = LastTableCode - FirstTableCode + 1;
constexpr int ShrinkSuffixOffset = ShrinkPrefixOffset + 2 * TableCodes;
constexpr int ShrinkStackOffset = ShrinkSuffixOffset + TableCodes;
constexpr int StackTop = 8192;
static_assert(ShrinkSuffixOffset == 16639 && ShrinkStackOffset == 24575);
static_assert(ShrinkStackOffset + StackTop + 1 == WindowSize, "the stack ends the window");

constexpr int ControlCode = 256;
constexpr int ControlWiden = 1;
constexpr int ControlPartialClear = 2;
constexpr int MinCodeWidth = 9;
constexpr int MaxCodeWidth = 13;
// The bit budget is a signed 64-bit count of compressed bits; a compressed
// size past what it can count (no file is that large) counts as this many.
constexpr uint64_t MaxBudgetBytes = static_cast<uint64_t>(INT64_MAX) / 8;

// Bit 15 of an entry in use marks it during PartialClear.
constexpr uint16_t ClearMark = 0x8000;

// The helpers take the window's address from the caller: stores through
// byte pointers may alias the context, so reading its OutputWindow on every
// access would reload it after each store.
inline int16_t GetPrefix(const uint8_t* window, int code) {
    assert(code >= FirstTableCode && code <= LastTableCode);
    int16_t entry;
    std::memcpy(&entry, window + ShrinkPrefixOffset + 2 * (code - FirstTableCode), sizeof entry);
    return entry;
}
inline void SetPrefix(uint8_t* window, int code, int16_t entry) {
    assert(code >= FirstTableCode && code <= LastTableCode);
    std::memcpy(window + ShrinkPrefixOffset + 2 * (code - FirstTableCode), &entry, sizeof entry);
}
inline uint8_t& Suffix(uint8_t* window, int code) {
    assert(code >= FirstTableCode && code <= LastTableCode);
    return window[ShrinkSuffixOffset + (code - FirstTableCode)];
}
inline uint8_t* Stack(uint8_t* window) { return window + ShrinkStackOffset; }

// Puts the stack positions from..StackTop (the string in output order) in
// the output buffer, flushing each full buffer as PutShrinkByte would.
bool PutShrinkBytes(ExtractContext& s, int from) {
    const uint8_t* stack = Stack(s.OutputWindow);
    uint32_t remaining = static_cast<uint32_t>(StackTop + 1 - from);
    while (remaining > 0) {
        uint32_t room = ShrinkOutputSize - s.ShrinkBufferPos;
        uint32_t count = remaining < room ? remaining : room;
        std::memcpy(s.ShrinkOutput + s.ShrinkBufferPos, stack + from, count);
        s.ShrinkBufferPos += count;
        from += static_cast<int>(count);
        remaining -= count;
        if (s.ShrinkBufferPos == ShrinkOutputSize) {
            bool written = FlushShrinkBuffer(s);
            s.ShrinkBufferPos = 0;
            if (!written) return false;
        }
    }
    return true;
}

// The most input bytes one step of the decoding loop can pull: a code and,
// after the control code, its action, each at most 13 bits taken a byte at
// a time.
constexpr int32_t MaxStepInputBytes = 4;

template <typename Reader>
inline int ReadCode(Reader& bits, int width, uint16_t mask, int64_t& budget) {
    bits.Need(static_cast<uint8_t>(width));
    int code = static_cast<int>(bits.Bits() & mask);
    bits.Dump(static_cast<uint8_t>(width));
    budget -= width;
    return code;
}

}  // namespace

bool FlushShrinkBuffer(ExtractContext& s) {
    assert(s.ShrinkBufferPos <= ShrinkOutputSize);
    return FlushOutput(s, s.ShrinkOutput, s.ShrinkBufferPos);
}

bool PutShrinkByte(ExtractContext& s, uint8_t value) {
    assert(s.ShrinkBufferPos < ShrinkOutputSize);
    s.ShrinkOutput[s.ShrinkBufferPos++] = value;
    if (s.ShrinkBufferPos < ShrinkOutputSize) return true;
    bool written = FlushShrinkBuffer(s);
    s.ShrinkBufferPos = 0;
    return written;
}

void PartialClear(ExtractContext& s) {
    uint8_t* window = s.OutputWindow;
    int top = s.ShrinkFreeHead - 1;  // 257..top are all in use
    for (int code = FirstTableCode; code <= top; code++) {
        SetPrefix(window, code, static_cast<int16_t>(static_cast<uint16_t>(GetPrefix(window, code)) | ClearMark));
    }
    // A considered code that is some considered code's prefix is no leaf.
    // Prefixes outside 257..top carry no mark and are left alone: in a
    // corrupt stream one can be a free code, whose entry is a list link.
    for (int code = FirstTableCode; code <= top; code++) {
        int prefix = static_cast<uint16_t>(GetPrefix(window, code)) & ~ClearMark;
        if (prefix >= FirstTableCode && prefix <= top) {
            SetPrefix(window, prefix, static_cast<int16_t>(static_cast<uint16_t>(GetPrefix(window, prefix)) & ~ClearMark));
        }
    }
    // The leaves become the new free list, in increasing order, followed by
    // the old list (which starts at top + 1).
    int lastFreed = 0;
    for (int code = FirstTableCode; code <= top; code++) {
        if ((static_cast<uint16_t>(GetPrefix(window, code)) & ClearMark) == 0) continue;
        if (lastFreed == 0) {
            s.ShrinkFreeHead = static_cast<int16_t>(code);
        } else {
            SetPrefix(window, lastFreed, static_cast<int16_t>(-code));
        }
        lastFreed = code;
    }
    if (lastFreed != 0) SetPrefix(window, lastFreed, static_cast<int16_t>(-(top + 1)));
}

ExtractResult Unshrink(ExtractContext& s) {
    if (s.SizesDeferred) return ResultUnsupported;

    StartBitStream(s);
    s.WindowPos = 0;
    s.ShrinkBufferPos = 0;
    // An empty file may be shrunk to no bytes at all: there is no first code.
    if (s.CompressedSize == 0) return ResultOk;

    // The output buffer lives while Unshrink runs, however it returns.
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[ShrinkOutputSize]);
    if (output == nullptr) return ResultWriteError;
    struct OutputHolder {
        ExtractContext& S;
        OutputHolder(ExtractContext& context, uint8_t* bytes) : S(context) { S.ShrinkOutput = bytes; }
        ~OutputHolder() { S.ShrinkOutput = nullptr; }
    } holder(s, output.get());

    uint8_t* window = s.OutputWindow;
    std::memset(window, 0, WindowSize);
    for (int code = FirstTableCode; code <= LastTableCode; code++) SetPrefix(window, code, static_cast<int16_t>(-(code + 1)));
    s.ShrinkFreeHead = FirstTableCode;

    int width = MinCodeWidth;
    uint16_t mask = BitMasks[width];
    uint64_t budgetBytes = s.CompressedSize < MaxBudgetBytes ? s.CompressedSize : MaxBudgetBytes;
    int64_t budget = static_cast<int64_t>(budgetBytes) * 8;
    StateBits first{s};
    int previous = ReadCode(first, width, mask, budget);
    uint8_t lastFirstByte = static_cast<uint8_t>(previous);
    if (!PutShrinkByte(s, lastFirstByte)) return ResultWriteError;

    // One code (with its action after the control code) through either
    // reader: ResultOk to go on, else the result that ends the decoding.
    auto step = [&](auto& bits) -> ExtractResult {
        int code = ReadCode(bits, width, mask, budget);
        if (code == ControlCode) {
            int action = ReadCode(bits, width, mask, budget);
            if (action == ControlWiden) {
                if (++width > MaxCodeWidth) return ResultArchiveError;
                mask = BitMasks[width];
            } else if (action == ControlPartialClear) {
                PartialClear(s);
            } else {
                return ResultArchiveError;
            }
            return ResultOk;
        }

        if (code < ControlCode) {
            lastFirstByte = static_cast<uint8_t>(code);
            if (!PutShrinkByte(s, lastFirstByte)) return ResultWriteError;
        } else {
            // Push the string's bytes from its end; the stack runs down from
            // StackTop, so the string lies at pos + 1 .. StackTop in order.
            int pos = StackTop;
            int walk = code;
            if (GetPrefix(window, walk) < 0) {
                // A free code: the encoder has just defined it as the
                // previous string plus that string's first byte.
                Stack(window)[pos--] = lastFirstByte;
                walk = previous;
            }
            while (walk > ControlCode) {
                // A chain longer than the stack only comes from a prefix
                // chain that runs back into itself.
                if (pos < 0) return ResultArchiveError;
                Stack(window)[pos--] = Suffix(window, walk);
                walk = GetPrefix(window, walk);
            }
            lastFirstByte = static_cast<uint8_t>(walk);
            if (!PutShrinkByte(s, lastFirstByte)) return ResultWriteError;
            if (!PutShrinkBytes(s, pos + 1)) return ResultWriteError;
        }

        if (s.ShrinkFreeHead <= LastAssignedCode) {
            int added = s.ShrinkFreeHead;
            assert(GetPrefix(window, added) < 0);  // the head of the free list is free
            s.ShrinkFreeHead = static_cast<int16_t>(-GetPrefix(window, added));
            SetPrefix(window, added, static_cast<int16_t>(previous));
            Suffix(window, added) = lastFirstByte;
        }
        previous = code;
        return ResultOk;
    };

    // The budget ends the stream. A file that ends before it (a compressed
    // size past the archive's end) would only serve its last block again,
    // endlessly with a 64-bit budget: running out of input ends it too.
    while (!s.AbortRequested && !s.InputExhausted && width <= budget) {
        ExtractResult result;
        if (s.InputLast - s.InputPos >= MaxStepInputBytes) {
            // Only a refill changes AbortRequested and InputExhausted, so
            // the steps inside the block need not test them.
            BlockBits bits{s};
            do {
                result = step(bits);
            } while (result == ResultOk && width <= budget && bits.BytesLeft() > MaxStepInputBytes);
            bits.Store();
        } else {
            StateBits bits{s};
            result = step(bits);
        }
        if (result != ResultOk) return result;
    }

    if (s.AbortRequested) return ResultAborted;
    if (s.InputExhausted) return ResultReadError;
    return FlushShrinkBuffer(s) ? ResultOk : ResultWriteError;
}

}  // namespace unzip
