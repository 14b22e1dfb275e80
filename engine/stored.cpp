// stored.cpp - StoredCopy: the copy of a stored (method 0) entry. The data
// goes from the archive straight into OutputWindow and out in chunks of up to
// 32768 bytes; the input buffer and bit reader are not used, so the archive
// stands just after the data when the copy ends.
#include <cstdint>

#include "engine/decompressors.h"
#include "engine/context.h"

namespace unzip {

ExtractResult StoredCopy(ExtractContext& s) {
    while (s.BytesConsumed < s.CompressedSize && !s.AbortRequested) {
        uint64_t left = s.CompressedSize - s.BytesConsumed;
        uint32_t chunk = left < WindowSize ? static_cast<uint32_t>(left) : WindowSize;
        uint32_t got = 0;
        uint32_t error = ReadEntryData(s, s.OutputWindow, chunk, got);
        if (error != 0 || got < chunk) return ResultReadError;
        if (!FlushWindow(s, chunk)) return ResultWriteError;
        s.BytesConsumed += chunk;
        PumpMessages(s);
        ReportProgress(s);
    }
    return s.AbortRequested ? ResultAborted : ResultOk;
}

}  // namespace unzip
