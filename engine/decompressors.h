// decompressors.h - one decompressor per method family, each reading through
// the bit stream and writing through the output window of unzip_state.h.
// ExtractEntry calls exactly one of them per entry, after it has positioned
// ArchiveFile at the entry's data, opened OutputFile, set the sizes, flags and
// CrcValue. Each returns an ExtractResult (0 when its stream ended normally).
#pragma once

#include <cstdint>

#include "engine/unzip.h"

namespace unzip {

// Method 0: copies CompressedSize bytes through OutputWindow in chunks of up
// to 32768. ResultOk, ResultWriteError, ResultReadError, ResultAborted.
[[nodiscard]] ExtractResult StoredCopy();
// Method 1 (Shrink): ResultOk (also for CompressedSize 0: nothing output),
// ResultWriteError, ResultReadError (the input ran out before the
// compressed size), ResultArchiveError (bad control code, width past 13, a
// prefix chain longer than the stack), ResultAborted, ResultUnsupported
// (sizes that follow the data, unknown).
[[nodiscard]] ExtractResult Unshrink();
// Methods 2..5 (Reduce, factor = method - 1): ResultOk or ResultWriteError.
[[nodiscard]] ExtractResult Unreduce(uint16_t method);
// Method 6 (Implode): ResultOk, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted.
[[nodiscard]] ExtractResult Explode();
// Method 8 (Deflate): ResultOk, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted.
[[nodiscard]] ExtractResult Inflate();

}  // namespace unzip
