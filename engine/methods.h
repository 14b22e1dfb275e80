// methods.h - the method registry: every compression method the engine
// decodes, by its number in the ZIP format, with its name and its
// decompressor. A method is added here, with its decompressor in a file of
// its own (decompressors.h); nothing else in the engine names methods. The
// encryption in front of a method is the entry's (flag bit 0: the
// traditional cipher, decrypt.h), applied to the input before any of them.
#pragma once

#include <cstdint>

#include "engine/context.h"
#include "engine/unzip.h"

namespace unzip {

struct Method {
    uint16_t Number;
    const char* Name;  // as a listing names it: "stored", "deflated", "reduced:2", ...
    // Decodes the entry s is opened at (its method in s.EntryMethod).
    ExtractResult (*Decode)(ExtractContext& s);
};

// The method numbered number, or null when the engine does not decode it.
const Method* FindMethod(uint16_t number);

}  // namespace unzip
