// fuzz_entry.cpp - the libFuzzer entry point of one fuzz target; the build
// compiles it once per target with QX_FUZZ_FUNCTION naming the harness.
#include "fuzz/fuzz_support.h"

// libFuzzer wants 0 (keep the input if it is new); the harness's count is
// for the regression replay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)QX_FUZZ_FUNCTION(data, size);
    return 0;
}
