// methods.cpp - the method registry's table.
#include "engine/methods.h"

#include "engine/decompressors.h"

namespace unzip {

namespace {

ExtractResult DecodeReduced(ExtractContext& s) { return Unreduce(s, s.EntryMethod); }

const Method Methods[] = {
    {0, "stored", StoredCopy},          {1, "shrunk", Unshrink},
    {2, "reduced:1", DecodeReduced},    {3, "reduced:2", DecodeReduced},
    {4, "reduced:3", DecodeReduced},    {5, "reduced:4", DecodeReduced},
    {6, "imploded", Explode},           {8, "deflated", Inflate},
    {9, "deflate64", Inflate64},
};

}  // namespace

const Method* FindMethod(uint16_t number) {
    for (const Method& method : Methods)
        if (method.Number == number) return &method;
    return nullptr;
}

uint32_t SupportedMethods() {
    // The installer's methods are those of the classic PKZIP era.
    return 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 8;
}

}  // namespace unzip
