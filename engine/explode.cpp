// explode.cpp - Explode: decoder for Implode (method 6) entries. Not yet implemented: the entry
// is refused as an unsupported method.
#include "engine/decompressors.h"

namespace unzip {

ExtractResult Explode() { return ResultUnsupported; }

}  // namespace unzip
