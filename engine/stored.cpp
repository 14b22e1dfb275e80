// stored.cpp - StoredCopy: the copy of a stored (method 0) entry. The data
// goes from the archive straight into OutputWindow and out in chunks of up to
// 32768 bytes; the input buffer and bit reader are not used, so the archive
// stands just after the data when the copy ends.
#include <cstdint>

#include "engine/decompressors.h"
#include "engine/unzip_state.h"

namespace unzip {

ExtractResult StoredCopy() {
    while (State.BytesConsumed < State.CompressedSize && !State.AbortRequested) {
        uint64_t left = State.CompressedSize - State.BytesConsumed;
        uint32_t chunk = left < WindowSize ? static_cast<uint32_t>(left) : WindowSize;
        uint32_t got = 0;
        uint32_t error = ReadEntryData(State.OutputWindow, chunk, got);
        if (error != 0 || got < chunk) return ResultReadError;
        if (!FlushWindow(chunk)) return ResultWriteError;
        State.BytesConsumed += chunk;
        PumpMessages();
        ReportProgress();
    }
    return State.AbortRequested ? ResultAborted : ResultOk;
}

}  // namespace unzip
