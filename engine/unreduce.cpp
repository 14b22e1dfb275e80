// unreduce.cpp - Unreduce: decoder for Reduce (methods 2 to 5) entries. Not
// yet implemented: the entry is refused as an unsupported method.
#include "engine/decompressors.h"

namespace unzip {

ExtractResult Unreduce(uint16_t) { return ResultUnsupported; }

}  // namespace unzip
