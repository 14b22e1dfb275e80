// stored.cpp - placeholder until the driver lands.
#include "engine/decompressors.h"
namespace unzip {
ExtractResult StoredCopy() { return ResultUnsupported; }
}  // namespace unzip
