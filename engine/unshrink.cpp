// unshrink.cpp - Unshrink: decoder for Shrink (method 1) entries. Not yet implemented: the entry
// is refused as an unsupported method.
#include "engine/decompressors.h"

namespace unzip {

ExtractResult Unshrink() { return ResultUnsupported; }

}  // namespace unzip
