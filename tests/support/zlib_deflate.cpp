// zlib_deflate.cpp - raw deflate by zlib for tests, seeds and benchmarks.
#include "tests/support/zlib_deflate.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& data, int level, int strategy) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        std::fprintf(stderr, "zlib refused level %d strategy %d\n", level, strategy);
        std::abort();
    }
    std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        std::fprintf(stderr, "zlib deflate did not finish (%d)\n", result);
        std::abort();
    }
    return out;
}

}  // namespace TestSupport
