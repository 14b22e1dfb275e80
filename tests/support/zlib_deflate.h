// zlib_deflate.h - raw deflate streams made by zlib, the independent oracle
// that tests, seeds and benchmarks compare Inflate against. Test-only: the
// product never links zlib.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

// The raw deflate stream (no zlib header or trailer) of data at the given
// level (0..9) and zlib strategy (0 = default, 1 filtered, 2 Huffman only,
// 3 RLE, 4 fixed codes). Aborts the program if zlib refuses.
std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& data, int level = 6, int strategy = 0);

// The raw deflate stream of count zero bytes, made piece by piece, so that
// count may be far larger than memory (a few MB of stream per GiB).
std::vector<uint8_t> ZlibRawDeflateZeros(uint64_t count);

}  // namespace TestSupport
