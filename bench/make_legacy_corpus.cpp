// make_legacy_corpus.cpp - qx_make_legacy_corpus: the legacy-method archives
// of the end-to-end benchmark. It takes the mixed file of bench/make-corpus
// out of stored.zip (its one entry, stored, so its bytes are the file) and
// writes one-entry archives of it shrunk (method 1; with partial clears when
// the code table is full, and again without them), reduced with factor 4
// (method 5) and imploded (method 6, 8 KiB dictionary, literal tree), each
// made by the project's own test encoders, so no outside tool is needed.
// An encoder that would take too long on the whole file gets a prefix of it;
// the bytes used are printed beside each archive.
// usage: qx_make_legacy_corpus CORPUS_DIR [MEGABYTES]
//   MEGABYTES: prefix of the mixed file to use (default: all of it)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace {

// Local file header of stored.zip's entry: name length at 26, extra length
// at 28, stored size at 18; the data follows the 30 bytes, name and extra.
std::vector<uint8_t> MixedFile(const std::string& storedZip) {
    std::vector<uint8_t> zip = TestSupport::ReadHostFile(storedZip);
    auto get16 = [&](size_t at) { return static_cast<uint32_t>(zip[at] | zip[at + 1] << 8); };
    if (zip.size() < 30 || zip[0] != 'P' || zip[1] != 'K' || zip[2] != 3 || zip[3] != 4 || get16(8) != 0) {
        std::fprintf(stderr, "qx_make_legacy_corpus: %s does not start with a stored entry\n", storedZip.c_str());
        std::exit(2);
    }
    size_t size = get16(18) | static_cast<size_t>(get16(20)) << 16;
    size_t start = 30 + get16(26) + get16(28);
    if (start > zip.size() || size > zip.size() - start) {
        std::fprintf(stderr, "qx_make_legacy_corpus: %s is cut short\n", storedZip.c_str());
        std::exit(2);
    }
    return std::vector<uint8_t>(zip.begin() + static_cast<std::ptrdiff_t>(start),
                                zip.begin() + static_cast<std::ptrdiff_t>(start + size));
}

void WriteArchive(const std::string& path, uint16_t method, uint16_t flags, const std::vector<uint8_t>& original,
                  std::vector<uint8_t> (*compress)(const std::vector<uint8_t>&)) {
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> stream = compress(original);
    TestSupport::EntryPlan entry = TestSupport::CompressedEntry("mixed.bin", method, stream, original);
    entry.Flags = flags;
    entry.DosDateTime = 0x58221883;  // 2024-01-02 03:04:06, the stamp of the other archives
    TestSupport::WriteHostFile(path, TestSupport::BuildZip({entry}).Bytes);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-13s %8.1f MB from %.1f MB (%.0f s to make)\n", path.substr(path.find_last_of('/') + 1).c_str(),
                static_cast<double>(stream.size()) / 1e6, static_cast<double>(original.size()) / 1e6, seconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qx_make_legacy_corpus CORPUS_DIR [MEGABYTES]\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<uint8_t> mixed = MixedFile(dir + "/stored.zip");
    if (argc == 3) {
        size_t limit = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) * 1000 * 1000;
        if (limit < mixed.size()) mixed.resize(limit);
    }
    WriteArchive(dir + "/shrunk.zip", 1, 0, mixed, [](const std::vector<uint8_t>& data) {
        return TestSupport::ShrinkBytes(data);
    });
    // 7-Zip stops with a data error at the first partial clear of the
    // stream above; this one, whose full table is kept, it extracts.
    WriteArchive(dir + "/shrunk-noclear.zip", 1, 0, mixed, [](const std::vector<uint8_t>& data) {
        TestSupport::ShrinkOptions options;
        options.ClearWhenFull = false;
        return TestSupport::ShrinkBytes(data, options);
    });
    WriteArchive(dir + "/reduced.zip", 5, 0, mixed, [](const std::vector<uint8_t>& data) {
        return TestSupport::ReduceCompress(data, 4);
    });
    TestSupport::ImplodeOptions implode;
    WriteArchive(dir + "/imploded.zip", 6, TestSupport::ImplodeFlags(implode), mixed,
                 [](const std::vector<uint8_t>& data) { return TestSupport::Implode(data, {}); });
    return 0;
}
