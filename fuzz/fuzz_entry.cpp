// fuzz_entry.cpp - the libFuzzer entry point of one fuzz target; the build
// compiles it once per target with QX_FUZZ_FUNCTION naming the harness.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QX_FUZZ_FUNCTION(data, size); }
