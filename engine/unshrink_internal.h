// unshrink_internal.h - the helpers of Unshrink, declared here so that tests
// can reach each one alone. They work on the table Unshrink lays out in
// OutputWindow and on its output buffer (see unshrink.cpp); only
// engine/unshrink.cpp and the tests include this header.
#pragma once

#include <cstdint>

#include "engine/context.h"

namespace unzip {

// Stores value at ShrinkOutput[ShrinkBufferPos] and advances ShrinkBufferPos;
// when the buffer is full, flushes it and sets ShrinkBufferPos to 0.
// False only when that flush failed.
[[nodiscard]] bool PutShrinkByte(ExtractContext& s, uint8_t value);
// FlushOutput of the ShrinkBufferPos bytes held in ShrinkOutput. Leaves
// ShrinkBufferPos as it is.
[[nodiscard]] bool FlushShrinkBuffer(ExtractContext& s);
// Frees the leaf codes among 257 .. ShrinkFreeHead - 1 (codes no other of
// them extends). The freed codes, lowest first, become the head of the free
// list, followed by the codes that were free before; nothing changes when no
// code is a leaf (or none is in use).
void PartialClear(ExtractContext& s);

}  // namespace unzip
