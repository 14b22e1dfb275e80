// unzip_state.h - the engine's single working state and the services every
// decompressor shares: 2048-byte input blocks, the LSB-first bit reader, the
// 32 KiB output window with its flush and running CRC-32, the message pump
// and the progress report. One extraction at a time (EngineBusy), so the
// state lives in one module-level variable rather than an object passed
// around; ResetUnzipState() is the one place that clears it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace unzip {

constexpr int InputBufferSize = 2048;
constexpr int WindowSize = 32768;

// General purpose flag bits of the local header that the driver and the
// cipher read (Explode reads bits 1 and 2 itself).
constexpr uint16_t FlagEncrypted = 0x0001;       // the data is encrypted
constexpr uint16_t FlagDataDescriptor = 0x0008;  // sizes and CRC-32 follow the data

struct UnzipState {
    // Input. InputBuffer[InputPos..InputLast] are the unread bytes of the
    // current block; InputLast = -1 means empty, so the next read refills.
    uint8_t InputBuffer[InputBufferSize];
    int16_t InputPos;
    int32_t InputLast;
    // Bit accumulator: the next bit of the stream is bit 0; BitCount <= 23
    // since NeedBits is never asked for more than 16.
    uint32_t BitBuffer;
    uint8_t BitCount;
    // Stream-relative offset of InputBuffer[0]: the bytes served in earlier
    // blocks of this entry (a reused block counts again). Lets the driver find
    // where the compressed data ended in the file.
    int64_t InputBlockBase;

    Platform::File* ArchiveFile;  // open read-only at the entry's data
    Platform::File* OutputFile;   // the output being written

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
    uint32_t OutputError;     // the platform's error of the failed output creation or write, or 0
    bool ReplacesArchive;     // the output was refused: it would replace the archive being read
    bool TargetExists;        // the output was refused: something is at its name and it may not be replaced
    bool NoPassword;          // encrypted, and no password was given
    bool WrongPassword;       // the password failed the encryption header's check
    bool AesEncrypted;        // encrypted with AES, which the engine does not decrypt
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

    // Driver.
    bool EngineBusy;
    uint32_t LastPumpTick;  // TickCount() at the last PumpMessages; 0 before any
    char* TokenCursor;      // where NextPathToken resumes; null when used up
    uint32_t LastOsError;   // error of the last failed time or attribute setting
    uint16_t TempSerial;    // serial of the next temporary output name to try (wraps)

    // Unshrink: the table, stack and output buffer are carved out of OutputWindow.
    int16_t ShrinkBufferPos;
    int16_t ShrinkFreeHead;

    // Unreduce.
    uint8_t FollowerCounts[256];
    int32_t ReduceFactor;
};

extern UnzipState State;

// Clears every field to its program-start value (zero, false, null). Tests
// call it in SetUp(); it frees nothing.
void ResetUnzipState();

// BitMasks[n] = 2^n - 1 for n = 0..16.
extern const uint16_t BitMasks[17];
// The reflected CRC-32 table for polynomial 0xEDB88320.
extern const std::array<uint32_t, 256> CrcTable;

// Updates CrcValue over count bytes (nothing for count <= 0).
void UpdateCrc(const uint8_t* data, int32_t count);
// The CRC-32 of size bytes following data whose CRC-32 is previous (0 for
// none), for callers outside an extraction; CrcValue is left as it was.
uint32_t Crc32Of(const uint8_t* data, size_t size, uint32_t previous = 0);
// Records LastPumpTick and dispatches the thread's pending messages.
void PumpMessages();
// Reports the percentage of compressed input consumed when it changed; may
// set or clear AbortRequested (receiver answered 0xFFFF, or abort key down).
void ReportProgress();
// Reads up to count bytes of the entry's data from ArchiveFile at its
// position into buffer; got receives how many (0 at the end of the file).
// The bytes come decrypted when the entry is encrypted. The platform's error
// code, 0 on success.
[[nodiscard]] uint32_t ReadEntryData(uint8_t* buffer, uint32_t count, uint32_t& got);
// Reads the next block of up to 2048 bytes, or, more than 2 bytes past the
// compressed data, serves the same block again with InputExhausted set.
void RefillInput();
// Reads one byte of input (not through BitBuffer).
void ReadInputByte(uint8_t& destination);

// Ensures at least n (<= 16) bits are in BitBuffer.
inline void NeedBits(uint8_t n) {
    while (State.BitCount < n) {
        if (State.InputPos > State.InputLast) RefillInput();
        State.BitBuffer |= static_cast<uint32_t>(State.InputBuffer[State.InputPos++]) << State.BitCount;
        State.BitCount += 8;
    }
}
// Drops n (<= BitCount) bits.
inline void DumpBits(uint8_t n) {
    State.BitBuffer >>= n;
    State.BitCount -= n;
}

// UncompressedSize as a signed count of the bytes still to come, for the
// decompressors that count down and copy a last match whole (so the count
// may go below 0). No file reaches 2^63 bytes; a larger field counts as that.
inline int64_t ExpectedOutputBytes() {
    return State.UncompressedSize > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                       : static_cast<int64_t>(State.UncompressedSize);
}

// Writes the first n (0..32768) bytes of OutputWindow to OutputFile and
// feeds them to the CRC-32 (also when the write fails). True when all n
// bytes were written. False, with nothing written, when they would take the
// output past the declared UncompressedSize (LongerThanDeclared set); false
// with OutputError set when the write failed.
[[nodiscard]] bool FlushWindow(uint32_t n);

}  // namespace unzip
