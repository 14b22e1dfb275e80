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

std::vector<uint8_t> ZlibRawDeflateZeros(uint64_t count) {
    // After a full flush zlib starts afresh, byte-aligned, and refers to
    // nothing before it: the piece made from one MiB of zeros then stands
    // for every further MiB, and the remainder ends the stream.
    constexpr size_t PieceBytes = 1 << 20;
    const std::vector<uint8_t> zeros(PieceBytes, 0);
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<uint8_t> buffer(deflateBound(&stream, PieceBytes) + 64);
    auto run = [&](size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        int result = deflate(&stream, flush);
        if (stream.avail_in != 0 || (flush == Z_FINISH ? result != Z_STREAM_END : result != Z_OK)) std::abort();
        return std::vector<uint8_t>(buffer.begin(), buffer.end() - stream.avail_out);
    };
    const std::vector<uint8_t> piece = run(PieceBytes, Z_FULL_FLUSH);
    const std::vector<uint8_t> tail = run(static_cast<size_t>(count % PieceBytes), Z_FINISH);
    deflateEnd(&stream);
    std::vector<uint8_t> out;
    out.reserve(piece.size() * (count / PieceBytes) + tail.size());
    for (uint64_t i = 0; i < count / PieceBytes; i++) out.insert(out.end(), piece.begin(), piece.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace TestSupport
