// inflate.cpp - Inflate: decoder for Deflate (method 8) entries. Not yet implemented: the entry
// is refused as an unsupported method.
#include "engine/decompressors.h"

namespace unzip {

ExtractResult Inflate() { return ResultUnsupported; }

}  // namespace unzip
