// unzip_state.h - UnzipState, the installer's one extraction context: the
// process-wide State that the specified entry point ExtractEntry works in,
// one extraction at a time (EngineBusy), with the few fields only that
// entry point keeps (its busy flag, its folder walk, its last time or
// attribute error, its temporary names). Everything else a decompressor
// needs is the context's (context.h), which every decompressor takes
// explicitly; nothing below the entry point reads State.
#pragma once

#include <cstdint>

#include "engine/context.h"

namespace unzip {

struct UnzipState : ExtractContext {
    bool EngineBusy;
    char* TokenCursor;      // where NextPathToken resumes; null when used up
    uint32_t LastOsError;   // error of the last failed time or attribute setting
    uint16_t TempSerial;    // serial of the next temporary output name to try (wraps)
};

// The entry point's input block, InputBufferSize bytes in an object of its own.
extern uint8_t InputBlock[InputBufferSize];
extern UnzipState State;

// Clears every field to its program-start value (zero, false, null;
// InputBuffer pointing at InputBlock). Tests call it in SetUp(); it frees
// nothing.
void ResetUnzipState();

}  // namespace unzip
