// fuzz_regressions_test.cpp - replays every input a fuzz target ever found,
// and the inputs kept to show a harness's deepest checks
// (fuzz/regressions/<target>/), through the same harness, in the ordinary
// test build, plus a few degenerate inputs every harness must survive. A
// harness answers how much it checked of what the code under test made of
// an input: every kept input must get that far, but for those named
// "refused-...", which the code must refuse at the door (the harness then
// checks nothing); and every target must have kept inputs. A harness that
// stops short (a wrong path, a misread layout) or a folder that is missing
// or empty fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace {

struct Harness {
    const char* Name;
    size_t (*Function)(const uint8_t*, size_t);
};
void PrintTo(const Harness& h, std::ostream* os) { *os << h.Name; }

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

TEST_P(FuzzRegressions, ReplaysKeptInputsToTheHarnessesChecks) {
    const Harness& harness = GetParam();
    std::filesystem::path folder = std::filesystem::path(QX_FUZZ_DIR) / "regressions" / harness.Name;
    size_t replayed = 0;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::vector<uint8_t> input = TestSupport::ReadHostFile(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        size_t checked = harness.Function(input.data(), input.size());
        if (entry.path().filename().string().rfind("refused-", 0) == 0)
            EXPECT_EQ(checked, 0u) << "the code under test no longer refuses it";
        else
            EXPECT_GT(checked, 0u) << "the harness checked nothing of it";
        replayed++;
    }
    EXPECT_GT(replayed, 0u) << "no kept inputs in " << folder.string();
}

TEST_P(FuzzRegressions, SurvivesDegenerateInputs) {
    const Harness& harness = GetParam();
    for (size_t size : {0, 1, 3, 30, 2048, 5000}) {
        std::vector<uint8_t> zeros(size, 0), ones(size, 0xFF);
        std::vector<uint8_t> noise = TestSupport::RandomBytes(size, static_cast<uint32_t>(size));
        (void)harness.Function(zeros.data(), zeros.size());
        (void)harness.Function(ones.data(), ones.size());
        (void)harness.Function(noise.data(), noise.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzRegressions, ::testing::ValuesIn(Harnesses),
                         [](const auto& info) { return std::string(info.param.Name); });
