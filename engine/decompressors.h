// decompressors.h - one decompressor per method family, each reading through
// the bit stream and writing through the output window of the context it is
// given (context.h), and nothing else. The entry's opening (entry.h) calls
// exactly one of them per entry, through the method registry (methods.h),
// after it has positioned the input at the entry's data, set up the output,
// the sizes, the flags and the CRC-32. Each returns an ExtractResult (0 when
// its stream ended normally).
#pragma once

#include <cstdint>

#include "engine/context.h"
#include "engine/unzip.h"

namespace unzip {

// Method 0: copies CompressedSize bytes through OutputWindow in chunks of up
// to 32768. ResultOk, ResultWriteError, ResultReadError, ResultAborted.
[[nodiscard]] ExtractResult StoredCopy(ExtractContext& s);
// Method 1 (Shrink): ResultOk (also for CompressedSize 0: nothing output),
// ResultWriteError, ResultReadError (the input ran out before the
// compressed size), ResultArchiveError (bad control code, width past 13, a
// prefix chain longer than the stack), ResultAborted, ResultUnsupported
// (sizes that follow the data, unknown).
[[nodiscard]] ExtractResult Unshrink(ExtractContext& s);
// Methods 2..5 (Reduce, factor = method - 1): ResultOk or ResultWriteError.
[[nodiscard]] ExtractResult Unreduce(ExtractContext& s, uint16_t method);
// Method 6 (Implode): ResultOk, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted.
[[nodiscard]] ExtractResult Explode(ExtractContext& s);
// Method 8 (Deflate): ResultOk, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted.
[[nodiscard]] ExtractResult Inflate(ExtractContext& s);
// Method 9 (Deflate64), in a 64 KiB window of its own: the results of
// Inflate, and ResultWriteError (ErrorNotEnoughMemory) when the window
// cannot be had.
[[nodiscard]] ExtractResult Inflate64(ExtractContext& s);

}  // namespace unzip
