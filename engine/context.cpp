// context.cpp - the services of an extraction's context: block refill with
// its end-of-data rule, the byte reader, the input from a file or memory
// (decrypted on the way when the entry is), the window flush into the
// sink, the message pump and the progress report with its abort answer.
#include "engine/context.h"

#include <cassert>
#include <cstring>

#include "engine/decrypt.h"
#include "platform/events.h"

namespace unzip {

void StartBitStream(ExtractContext& s) {
    s.InputPos = 0;
    s.InputLast = -1;
    s.BitBuffer = 0;
    s.BitCount = 0;
}

const uint16_t BitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

void UpdateCrc(ExtractContext& s, const uint8_t* data, int32_t count) {
    if (count <= 0) return;
    s.CrcValue = UpdateCrcRegister(s.CrcValue, data, static_cast<size_t>(count));
}

void PumpMessages(ExtractContext& s) {
    s.LastPumpTick = Platform::TickCount();
    Platform::PumpMessages(s.ProgressWindow);
}

void ReportProgress(ExtractContext& s) {
    if (s.CompressedSize == 0) return;
    uint64_t percent;
    if (s.BytesConsumed > 1000000) {
        double exact = static_cast<double>(s.BytesConsumed) * 100.0 / static_cast<double>(s.CompressedSize);
        percent = exact >= 100.0 ? 100 : static_cast<uint64_t>(exact);
    } else {
        percent = s.BytesConsumed * 100 / s.CompressedSize;
    }
    if (percent > 100) percent = 100;
    if (static_cast<int16_t>(percent) == s.LastPercent) return;
    s.LastPercent = static_cast<int16_t>(percent);
    if (s.ProgressWindow != 0) {
        uint16_t word = static_cast<uint16_t>(percent);
        Platform::SendProgress(s.ProgressWindow, s.ProgressCommand, &word);
        s.AbortRequested = word == 0xFFFF;
    } else if (s.ProgressCommand != 0) {
        s.AbortRequested = Platform::KeyIsDown(s.ProgressCommand);
    }
}

uint32_t ReadEntryData(ExtractContext& s, uint8_t* buffer, uint32_t count, uint32_t& got) {
    uint32_t error = 0;
    if (s.ArchiveFile != nullptr) {
        error = Platform::ReadFile(s.ArchiveFile, buffer, count, got);
    } else {
        uint64_t left = s.InputBytesPos < s.InputBytesSize ? s.InputBytesSize - s.InputBytesPos : 0;
        got = left < count ? static_cast<uint32_t>(left) : count;
        if (got > 0) std::memcpy(buffer, s.InputBytes + s.InputBytesPos, got);
        s.InputBytesPos += got;
    }
    // One test per block keeps the cipher's cost off unencrypted entries.
    if (s.Encrypted) DecryptBytes(s, buffer, got);
    return error;
}

void RefillInput(ExtractContext& s) {
    s.InputBlockBase += s.InputLast + 1;
    // Blocks are whole, so the last real read usually runs past the entry's
    // data; the bytes read there stay available (a data descriptor follows).
    // More than 2 bytes past the data, the same block is served again.
    if (s.BytesConsumed > 2 && s.BytesConsumed - 2 > s.CompressedSize) {
        s.InputExhausted = true;
        s.InputLast = InputBufferSize - 1;
    } else {
        PumpMessages(s);
        ReportProgress(s);
        uint32_t got = 0;
        uint32_t error = ReadEntryData(s, s.InputBuffer, InputBufferSize, got);
        if (error != 0 || got == 0) {
            got = InputBufferSize;
            s.InputExhausted = true;
        }
        s.BytesConsumed += got;
        s.InputLast = static_cast<int32_t>(got) - 1;
    }
    s.InputPos = 0;
}

void ReadInputByte(ExtractContext& s, uint8_t& destination) {
    if (s.InputPos > s.InputLast) RefillInput(s);
    destination = s.InputBuffer[s.InputPos++];
}

bool FlushOutput(ExtractContext& s, const uint8_t* bytes, uint32_t n) {
    assert(n <= Deflate64WindowSize);
    if (n == 0) return true;
    // A stream that decodes to more than its header declares is damaged or
    // hostile (a few bytes of deflate can claim gigabytes): it stops here.
    // Sizes that follow the data leave the CRC-32 as the only check.
    if (!s.SizesDeferred && s.BytesWritten + n > s.UncompressedSize) {
        s.LongerThanDeclared = true;
        return false;
    }
    uint32_t written = n;
    uint32_t error = 0;
    if (s.OutputFile != nullptr)
        error = Platform::WriteFile(s.OutputFile, bytes, n, written);
    else if (s.OutputMemory != nullptr)
        s.OutputMemory->insert(s.OutputMemory->end(), bytes, bytes + n);
    UpdateCrc(s, bytes, static_cast<int32_t>(n));
    s.BytesWritten += written;
    if (error == 0 && written != n) error = Platform::ErrorDiskFull;
    if (error != 0) s.OutputError = error;
    return error == 0;
}

}  // namespace unzip
