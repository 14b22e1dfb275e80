// entry_internal.h - a helper of the decoding core (entry.cpp), declared
// here so that tests can reach it alone; the engine's public face stays
// engine/unzip.h.
#pragma once

#include <cstdint>

#include "engine/context.h"

namespace unzip {

// Input position of the first byte after an entry's compressed data, once
// the decompressor for method has returned normally. dataStart is the input
// position of the data's first byte. For a stored entry it is dataStart +
// s.BytesConsumed; for the others the bit stream is first brought to a byte
// boundary (BitCount & 7 bits dropped), and the whole bytes still unread in
// BitBuffer are given back.
int64_t DataEndPosition(ExtractContext& s, int64_t dataStart, uint16_t method);

}  // namespace unzip
