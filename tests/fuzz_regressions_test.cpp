// fuzz_regressions_test.cpp - replays every input a fuzz target ever found
// (fuzz/regressions/<target>/) through the same harness, in the ordinary
// test build, plus a few degenerate inputs every harness must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace {

struct Harness {
    const char* Name;
    int (*Function)(const uint8_t*, size_t);
};

const Harness Harnesses[] = {
    {"zip_directory", FuzzZipDirectory}, {"extract_archive", FuzzExtractArchive},
    {"inflate", FuzzInflate},            {"inflate_zlib", FuzzInflateAgainstZlib},
    {"explode", FuzzExplode},            {"unshrink", FuzzUnshrink},
    {"unreduce", FuzzUnreduce},          {"huffman", FuzzHuffmanTable},
    {"local_entry", FuzzLocalEntry},     {"installer_inputs", FuzzInstallerInputs},
};

struct FuzzRegressions : ::testing::TestWithParam<Harness> {
    void TearDown() override { FuzzSupport::ClearScratch(); }
};

}  // namespace

TEST_P(FuzzRegressions, ReplaysFoundInputsAndDegenerateOnes) {
    const Harness& harness = GetParam();
    std::filesystem::path folder = std::filesystem::path(QX_FUZZ_DIR) / "regressions" / harness.Name;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::vector<uint8_t> input = TestSupport::ReadHostFile(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(harness.Function(input.data(), input.size()), 0);
    }
    for (size_t size : {0, 1, 3, 30, 2048, 5000}) {
        std::vector<uint8_t> zeros(size, 0), ones(size, 0xFF);
        std::vector<uint8_t> noise = TestSupport::RandomBytes(size, static_cast<uint32_t>(size));
        EXPECT_EQ(harness.Function(zeros.data(), zeros.size()), 0);
        EXPECT_EQ(harness.Function(ones.data(), ones.size()), 0);
        EXPECT_EQ(harness.Function(noise.data(), noise.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegressions, ::testing::ValuesIn(Harnesses),
                         [](const auto& info) { return std::string(info.param.Name); });
