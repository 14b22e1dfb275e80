// context.h - the context of one extraction and the services every
// decompressor shares: the input (an archive file, or the archive's bytes in
// memory) read in blocks of InputBufferSize bytes, the LSB-first bit reader
// with the rule that binds every fast path, the 32 KiB output window with its
// flush into the output sink (a file, memory, or nothing) and the running
// CRC-32, the sliding-dictionary copy of Explode and Unreduce, the message
// pump and the progress report. Every decompressor and service takes the
// context explicitly and touches nothing else, so extractions in different
// threads, each with a context of its own, never meet. The installer's one
// context is the process-wide State (unzip_state.h).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/crc32.h"
#include "platform/files.h"

namespace unzip {

constexpr int InputBufferSize = 2048;
constexpr int WindowSize = 32768;
// The window Deflate64 decodes in, a block of its own for such an entry;
// the largest a flush writes at once.
constexpr uint32_t Deflate64WindowSize = 65536;

// General purpose flag bits of the local header that the driver and the
// cipher read (Explode reads bits 1 and 2 itself).
constexpr uint16_t FlagEncrypted = 0x0001;       // the data is encrypted
constexpr uint16_t FlagDataDescriptor = 0x0008;  // sizes and CRC-32 follow the data

// The most bits the accumulator holds between reads: NeedBits is never asked
// for more than 16, and tops up a byte at a time from below that.
constexpr uint8_t MaxHeldBits = 23;

// Fields are grouped by who sets them: the one who opens an entry (the
// input, the output, the sizes, the flags), the services (the block and the
// bit reader, the byte counts, the CRC-32), the decompressors (their own
// tables). Zero-initialised ({}) is "no entry"; InputBuffer must then be
// pointed at a block of its own before the first entry.
struct ExtractContext {
    // Input. InputBuffer[InputPos..InputLast] are the unread bytes of the
    // current block; InputLast = -1 means empty, so the next read refills.
    // InputBuffer points at InputBufferSize bytes of their own (never inside
    // this structure), so that a read past the block reaches no neighbouring
    // field; tests may point it at a block that ends at an unreadable page.
    uint8_t* InputBuffer;
    int16_t InputPos;
    int32_t InputLast;
    // Bit accumulator: the next bit of the stream is bit 0; BitCount <=
    // MaxHeldBits.
    uint32_t BitBuffer;
    uint8_t BitCount;
    // Stream-relative offset of InputBuffer[0]: the bytes served in earlier
    // blocks of this entry (a reused block counts again). Lets the driver find
    // where the compressed data ended in the file.
    int64_t InputBlockBase;

    // Where the entry's bytes come from: ArchiveFile, open read-only and
    // positioned at the next byte; or, when it is null, InputBytes, the
    // archive in memory, from InputBytesPos on.
    Platform::File* ArchiveFile;
    const uint8_t* InputBytes;
    uint64_t InputBytesSize;
    uint64_t InputBytesPos;
    // Where the output goes: OutputFile; or, when it is null, OutputMemory
    // (appended to); or, when both are null, nowhere (only counted and
    // checked).
    Platform::File* OutputFile;
    std::vector<uint8_t>* OutputMemory;

    // Sizes are unsigned and 64-bit: 32-bit header fields hold up to
    // 4 GiB - 1, Zip64 fields more. CompressedSize counts the bytes the
    // decompressor reads (for an encrypted entry, the data after its
    // encryption header).
    uint64_t CompressedSize;    // or DeferredSizeMarker
    uint64_t UncompressedSize;  // or DeferredSizeMarker
    // The sizes follow the data and nobody gave them: both sizes hold
    // DeferredSizeMarker, which then bounds nothing but the refill and the
    // byte counts of Explode and Unreduce (a real entry may have a size equal
    // to the marker, so the flag, not the value, says which it is).
    bool SizesDeferred;
    uint64_t BytesConsumed;     // compressed bytes read since the entry's data start
    // Output accounting: the bytes flushed for this entry, which FlushWindow
    // keeps within UncompressedSize unless the sizes follow the data.
    uint64_t BytesWritten;
    bool LongerThanDeclared;  // the data decoded past the declared size
    uint32_t OutputError;     // the platform's error of the failed output write, or 0
    uint16_t EntryMethod;      // compression method of the local header
    uint16_t EntryFlags;       // general purpose bit flags of the local header
    uint32_t CrcValue;         // running CRC-32 (all ones before, complemented after)
    // Traditional encryption: every byte of the entry's data is decrypted as
    // it is read (ReadEntryData), with Keys advanced through it. Keys are all
    // zero outside an encrypted entry's extraction.
    bool Encrypted;
    uint32_t Keys[3];

    // Output window: allocated and zero-filled per entry, WindowSize bytes.
    uint8_t* OutputWindow;
    uint16_t WindowPos;  // Inflate's write position in OutputWindow

    // Progress and abort.
    uint16_t ProgressWindow;   // 0: no window
    int16_t ProgressCommand;   // wParam of the reports, or the abort key without a window
    int16_t LastPercent;       // the percentage last reported
    bool AbortRequested;
    bool InputExhausted;       // a refill found no more of the entry's data, or a read failed

    uint32_t LastPumpTick;  // TickCount() at the last PumpMessages; 0 before any

    // Unshrink: the table and stack are carved out of OutputWindow; decoded
    // bytes gather in ShrinkOutput (ShrinkOutputSize bytes of their own,
    // while Unshrink runs) up to ShrinkBufferPos.
    uint8_t* ShrinkOutput;
    uint32_t ShrinkBufferPos;
    int16_t ShrinkFreeHead;

    // Unreduce: the follower set of each byte value, the first
    // FollowerCounts[value] (0..63) of its 64 slots read from the stream,
    // the others 0 (an index past the count reads 0).
    uint8_t FollowerCounts[256];
    uint8_t FollowerSets[256][64];
    int32_t ReduceFactor;
};

// BitMasks[n] = 2^n - 1 for n = 0..16.
extern const uint16_t BitMasks[17];

// Updates s.CrcValue over count bytes (nothing for count <= 0).
void UpdateCrc(ExtractContext& s, const uint8_t* data, int32_t count);
// Records LastPumpTick and dispatches the thread's pending messages.
void PumpMessages(ExtractContext& s);
// Reports the percentage of compressed input consumed when it changed; may
// set or clear AbortRequested (receiver answered 0xFFFF, or abort key down).
void ReportProgress(ExtractContext& s);
// Reads up to count bytes of the entry's data from the input at its
// position into buffer; got receives how many (0 at the end). The bytes
// come decrypted when the entry is encrypted. The platform's error code, 0
// on success.
[[nodiscard]] uint32_t ReadEntryData(ExtractContext& s, uint8_t* buffer, uint32_t count, uint32_t& got);
// Reads the next block of up to 2048 bytes, or, more than 2 bytes past the
// compressed data, serves the same block again with InputExhausted set.
void RefillInput(ExtractContext& s);
// Reads one byte of input (not through BitBuffer).
void ReadInputByte(ExtractContext& s, uint8_t& destination);
// Starts the entry's bit stream: an empty block (the first read refills) and
// an empty accumulator. Every decompressor that reads through InputBuffer
// calls it first.
void StartBitStream(ExtractContext& s);

// Ensures at least n (<= 16) bits are in BitBuffer.
//
// The fast-path rule. NeedBits takes one byte at a time and refills the
// block at exactly the read that needs a byte past it; the refill is where
// the messages are pumped, progress is reported (and AbortRequested may
// change) and InputExhausted is set. Inflate, Explode and Unreduce each
// have a faster path that takes bytes of the current block ahead of time or
// keeps the accumulator in locals. Such a path never calls RefillInput,
// runs only while what it decodes cannot need a byte past the block, and
// leaves the context as the bit-by-bit path would (at most MaxHeldBits bits held,
// whole bytes it fetched but did not use given back to the block). So
// refills, and with them progress, abort and InputExhausted, happen at the
// same reads on either path, and the results are the same.
inline void NeedBits(ExtractContext& s, uint8_t n) {
    assert(n <= 16);
    while (s.BitCount < n) {
        if (s.InputPos > s.InputLast) RefillInput(s);
        s.BitBuffer |= static_cast<uint32_t>(s.InputBuffer[s.InputPos++]) << s.BitCount;
        s.BitCount += 8;
    }
    assert(s.BitCount <= MaxHeldBits);
}
// Drops n (<= BitCount) bits.
inline void DumpBits(ExtractContext& s, uint8_t n) {
    s.BitBuffer >>= n;
    s.BitCount -= n;
}

// Two bit readers with one interface (Need, Dump, Bits), for decoding loops
// written once for both. StateBits is the context's reader above, refilling
// the input as needed. BlockBits works on local copies of BitBuffer,
// BitCount and InputPos and never refills: it serves only what cannot reach
// past the current input block (the fast-path rule beside NeedBits), and
// Store() hands its state back. Kept in locals, the accumulator survives the
// decoder's byte stores into the window, which the compiler must otherwise
// assume may change the context.
struct StateBits {
    ExtractContext& S;
    void Need(uint8_t n) { NeedBits(S, n); }
    void Dump(uint8_t n) { DumpBits(S, n); }
    uint32_t Bits() const { return S.BitBuffer; }
};
struct BlockBits {
    ExtractContext& S;
    uint32_t Buffer = S.BitBuffer;
    uint32_t Count = S.BitCount;
    int32_t Pos = S.InputPos;
    const int32_t Last = S.InputLast;
    const uint8_t* const Input = S.InputBuffer;

    void Need(uint8_t n) {
        while (Count < n) {
            assert(Pos <= Last);
            Buffer |= static_cast<uint32_t>(Input[Pos++]) << Count;
            Count += 8;
        }
        assert(Count <= MaxHeldBits);
    }
    void Dump(uint8_t n) {
        Buffer >>= n;
        Count -= n;
    }
    uint32_t Bits() const { return Buffer; }
    // The unread bytes of the block.
    int32_t BytesLeft() const { return Last + 1 - Pos; }
    void Store() const {
        S.BitBuffer = Buffer;
        S.BitCount = static_cast<uint8_t>(Count);
        S.InputPos = static_cast<int16_t>(Pos);
    }
};

// UncompressedSize as a signed count of the bytes still to come, for the
// decompressors that count down and copy a last match whole (so the count
// may go below 0). No file reaches 2^63 bytes; a larger field counts as that.
inline int64_t ExpectedOutputBytes(const ExtractContext& s) {
    return s.UncompressedSize > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(s.UncompressedSize);
}

// Writes n (0..Deflate64WindowSize) bytes of output to the sink and feeds them to the
// CRC-32 (also when the write fails). True when all n bytes were written.
// False, with nothing written, when they would take the output past the
// declared UncompressedSize (LongerThanDeclared set); false with OutputError
// set when the write failed.
[[nodiscard]] bool FlushOutput(ExtractContext& s, const uint8_t* bytes, uint32_t n);
// FlushOutput of the first n bytes of OutputWindow.
[[nodiscard]] inline bool FlushWindow(ExtractContext& s, uint32_t n) { return FlushOutput(s, s.OutputWindow, n); }

// The sliding dictionary of Explode and Unreduce: the first Size bytes of
// OutputWindow (a power of two, at most WindowSize), written at Position,
// flushed whole and written again from 0 when it fills (Position < Size
// between steps). FirstPass holds until the first flush: the bytes at and
// after Position hold no output of this entry yet, and a match reaching
// back before the entry's first byte reads zeros there.
struct SlidingDictionary {
    ExtractContext& Context;  // whose window it is and whose output it flushes to
    uint8_t* Bytes;
    uint32_t Size;
    uint32_t Position;
    bool FirstPass;
};

// Flushes a full dictionary and starts it again. False when the write failed.
[[nodiscard]] inline bool FlushDictionaryWhenFull(SlidingDictionary& dictionary) {
    if (dictionary.Position < dictionary.Size) return true;
    dictionary.Position = 0;
    dictionary.FirstPass = false;
    return FlushWindow(dictionary.Context, dictionary.Size);
}

// Appends one byte. False when the flush of a full dictionary failed.
[[nodiscard]] inline bool PutDictionaryByte(SlidingDictionary& dictionary, uint8_t value) {
    dictionary.Bytes[dictionary.Position++] = value;
    return FlushDictionaryWhenFull(dictionary);
}

// Copies length bytes from distance (1..Size) back, in runs that stop where
// the source or the destination reaches the dictionary's end, so no byte
// copy needs a wrap test. A distance shorter than the length repeats the
// last distance bytes, as a front-to-back byte copy does. False when a
// flush failed.
[[nodiscard]] inline bool CopyDictionaryMatch(SlidingDictionary& dictionary, uint32_t distance, uint32_t length) {
    assert(distance >= 1 && distance <= dictionary.Size);
    const uint32_t mask = dictionary.Size - 1;
    uint32_t source = (dictionary.Position - distance) & mask;
    while (length > 0) {
        const uint32_t destination = dictionary.Position;
        uint32_t run = dictionary.Size - (source > destination ? source : destination);
        if (run > length) run = length;
        length -= run;
        uint8_t* out = dictionary.Bytes + destination;
        const uint8_t* in = dictionary.Bytes + source;
        if (dictionary.FirstPass && destination <= source) {
            std::memset(out, 0, run);
        } else if (destination <= source) {
            // Source ahead: a front-to-back copy reads each byte before it is
            // overwritten, which is what memmove does.
            std::memmove(out, in, run);
        } else if (destination - source >= run) {
            std::memcpy(out, in, run);
        } else {
            // Source just behind: byte by byte, so the copy repeats the pattern.
            for (uint32_t i = 0; i < run; i++) out[i] = in[i];
        }
        dictionary.Position += run;
        source = (source + run) & mask;
        if (!FlushDictionaryWhenFull(dictionary)) return false;
    }
    return true;
}

}  // namespace unzip
