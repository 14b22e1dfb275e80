// unzip_state.cpp - the shared engine state and its services: CRC-32, block
// refill with its end-of-data rule, the byte reader, the window flush, the
// message pump and the progress report with its abort answer.
#include "engine/unzip_state.h"

#include <array>
#include <cassert>
#include <cstring>

#include "platform/events.h"

namespace unzip {

UnzipState State;

void ResetUnzipState() { std::memset(&State, 0, sizeof State); }

const uint16_t BitMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
}  // namespace

const std::array<uint32_t, 256> CrcTable = MakeCrcTable();

void UpdateCrc(const uint8_t* data, int32_t count) {
    uint32_t crc = State.CrcValue;
    for (int32_t i = 0; i < count; i++) crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    State.CrcValue = crc;
}

void PumpMessages() {
    State.LastPumpTick = Platform::TickCount();
    Platform::PumpMessages(State.ProgressWindow);
}

void ReportProgress() {
    if (State.CompressedSize == 0) return;
    int64_t percent;
    if (State.BytesConsumed > 1000000) {
        double exact = static_cast<double>(State.BytesConsumed) * 100.0 / static_cast<double>(State.CompressedSize);
        percent = exact > 100.0 ? 100 : exact < -100.0 ? -100 : static_cast<int64_t>(exact);
    } else {
        percent = (static_cast<int64_t>(State.BytesConsumed) * 100) / State.CompressedSize;
    }
    if (percent > 100) percent = 100;
    if (percent == State.LastPercent) return;
    State.LastPercent = static_cast<int16_t>(percent);
    if (State.ProgressWindow != 0) {
        uint16_t word = static_cast<uint16_t>(percent);
        Platform::SendProgress(State.ProgressWindow, State.ProgressCommand, &word);
        State.AbortRequested = word == 0xFFFF;
    } else if (State.ProgressCommand != 0) {
        State.AbortRequested = Platform::KeyIsDown(State.ProgressCommand);
    }
}

void RefillInput() {
    State.InputBlockBase += State.InputLast + 1;
    // Blocks are whole, so the last real read usually runs past the entry's
    // data; the bytes read there stay available (a data descriptor follows).
    // More than 2 bytes past the data, the same block is served again.
    if (static_cast<int64_t>(State.CompressedSize) + 2 < State.BytesConsumed) {
        State.InputExhausted = true;
        State.InputLast = InputBufferSize - 1;
    } else {
        PumpMessages();
        ReportProgress();
        uint32_t got = 0;
        uint32_t error = Platform::ReadFile(State.ArchiveFile, State.InputBuffer, InputBufferSize, got);
        if (error != 0 || got == 0) {
            got = InputBufferSize;
            State.InputExhausted = true;
        }
        int64_t consumed = static_cast<int64_t>(State.BytesConsumed) + got;
        State.BytesConsumed = consumed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(consumed);
        State.InputLast = static_cast<int32_t>(got) - 1;
    }
    State.InputPos = 0;
}

void ReadInputByte(uint8_t& destination) {
    if (State.InputPos > State.InputLast) RefillInput();
    destination = State.InputBuffer[State.InputPos++];
}

bool FlushWindow(uint32_t n) {
    assert(n <= WindowSize);
    if (n == 0) return true;
    uint32_t written = 0;
    uint32_t error = Platform::WriteFile(State.OutputFile, State.OutputWindow, n, written);
    UpdateCrc(State.OutputWindow, static_cast<int32_t>(n));
    return error == 0 && written == n;
}

}  // namespace unzip
