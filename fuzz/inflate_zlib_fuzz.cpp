// inflate_zlib_fuzz.cpp - differential target: whenever zlib decodes a raw
// deflate stream without error, our extraction of the same stream must give
// the same bytes. zlib is the oracle here only.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/zip_format.h"
#include "archive/extract_entry.h"
#include "engine/unzip.h"
#include "fuzz/fuzz_support.h"

size_t FuzzInflateAgainstZlib(const uint8_t* data, size_t size) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    // One buffer for the whole run: clearing 4 MiB for every input would
    // cost more than decoding it.
    static std::vector<uint8_t> expected(1 << 22);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = expected.data();
    z.avail_out = static_cast<uInt>(expected.size());
    int status = inflate(&z, Z_FINISH);
    size_t consumed = z.total_in, produced = z.total_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END) return 0;

    std::vector<uint8_t> archive = FuzzSupport::OneEntryArchive(8, 0, static_cast<uint32_t>(consumed),
                                                                static_cast<uint32_t>(produced), data, consumed);
    uint32_t crc = static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(produced)));
    ZipFormat::Put32(&archive[ZipFormat::LocalHeader::Crc], crc);
    std::string archivePath = FuzzSupport::WriteScratchFile("diff.zip", archive.data(), archive.size());
    std::string output = FuzzSupport::ScratchWin() + "out\\diff.bin";
    int32_t result = unzip::ExtractEntry(archivePath.c_str(), output.c_str(), 0, 0, 0, 0);
    if (result != unzip::ResultOk) __builtin_trap();
    std::string outHost = FuzzSupport::ScratchHost() + "/out/diff.bin";
    // Read in one piece: outputs reach 4 MiB, and a byte-wise stream
    // iterator under the sanitizers took seconds for them.
    std::ifstream in(outHost, std::ios::binary | std::ios::ate);
    if (!in || static_cast<size_t>(in.tellg()) != produced) __builtin_trap();
    static std::vector<uint8_t> actual(1 << 22);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(actual.data()), static_cast<std::streamsize>(produced));
    if (!in || !std::equal(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(produced), expected.begin()))
        __builtin_trap();
    std::error_code ec;
    std::filesystem::remove(outHost, ec);
    return 1 + produced;
}
