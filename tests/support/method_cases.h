// method_cases.h - test-only: the classic compression methods, each with an
// encoder of our own (or zlib's) that makes its data, for the tests that run
// one case per method.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zlib_deflate.h"

namespace TestSupport {

struct MethodCase {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;  // the general purpose flags the method's data needs (Implode's)
    std::vector<uint8_t> (*Encode)(const std::vector<uint8_t>&);
};
inline void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.Name; }

// Stored, shrunk, reduced 1-4, imploded, deflated.
inline std::vector<MethodCase> ClassicMethodCases() {
    return {
        {"Stored", 0, 0, [](const std::vector<uint8_t>& d) { return d; }},
        {"Shrunk", 1, 0, [](const std::vector<uint8_t>& d) { return ShrinkBytes(d); }},
        {"Reduced1", 2, 0, [](const std::vector<uint8_t>& d) { return ReduceCompress(d, 1); }},
        {"Reduced2", 3, 0, [](const std::vector<uint8_t>& d) { return ReduceCompress(d, 2); }},
        {"Reduced3", 4, 0, [](const std::vector<uint8_t>& d) { return ReduceCompress(d, 3); }},
        {"Reduced4", 5, 0, [](const std::vector<uint8_t>& d) { return ReduceCompress(d, 4); }},
        {"Imploded", 6, ImplodeFlags({}), [](const std::vector<uint8_t>& d) { return Implode(d); }},
        {"Deflated", 8, 0, [](const std::vector<uint8_t>& d) { return ZlibRawDeflate(d); }},
    };
}

}  // namespace TestSupport
