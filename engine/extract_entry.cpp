// extract_entry.cpp - placeholder until the driver lands.
#include "engine/decompressors.h"
#include "engine/unzip.h"
namespace unzip {
uint32_t SupportedMethods() { return 0x17F; }
ExtractResult ExtractEntry(const char*, const char*, uint16_t, int32_t, uint16_t, int16_t) { return ResultUnsupported; }
}  // namespace unzip
