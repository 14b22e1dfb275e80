// unshrink_test.cpp - Shrink (method 1) through ExtractEntry: round trips of
// our own encoder's streams (empty to several MB, full tables with and
// without partial clears), hand-made streams for the decoder's corner cases
// (a code defined by the step that reads it, control codes, partial clears
// and the reuse of freed codes, a prefix chain that runs into itself), the
// refusals (sizes after the data, sizes too large for the bit budget), write
// failures and abort, and the shrunk members of real archives when present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/events.h"
#include "platform/host_paths.h"
#include "platform/fault_injection.h"
#include "tests/support/engine_test.h"
#include "tests/support/bit_writer.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace unzip;
using TestSupport::BitWriter;
using TestSupport::Bytes;

namespace {

constexpr uint16_t MethodShrink = 1;

bool AbortEveryReport = false;
void AbortingReceiver(uint16_t, int16_t, uint16_t* percent) {
    if (AbortEveryReport) *percent = 0xFFFF;
}

struct UnshrinkTest : TestSupport::EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        AbortEveryReport = false;
        Platform::SetProgressReceiver(AbortingReceiver);
    }
    std::string OutputHost() const { return Host + "/out.bin"; }

    // Writes zip as the archive and extracts its first entry to out.bin.
    ExtractResult ExtractZip(const TestSupport::BuiltZip& zip) {
        return ExtractOneEntry(zip.Bytes, zip.LocalHeaderOffsets[0], nullptr, 1);
    }
    // Extracts a shrunk entry whose stream is compressed and whose recorded
    // CRC and size are those of original.
    ExtractResult Extract(const std::vector<uint8_t>& compressed, const std::vector<uint8_t>& original) {
        return ExtractZip(TestSupport::BuildZip({TestSupport::CompressedEntry("e", MethodShrink, compressed, original)}));
    }
    std::vector<uint8_t> Output() const { return TestSupport::ReadHostFile(OutputHost()); }
};

// --- Round trips through our own encoder ---

struct RoundTripCase {
    const char* Name;
    std::vector<uint8_t> (*Make)();
    bool ClearWhenFull;
    int MinPartialClears;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.Name; }

std::vector<uint8_t> LongRuns() {
    std::vector<uint8_t> out(1000000, 'a');  // strings grow to about 1400 bytes
    out.insert(out.end(), 200000, 0);
    for (int i = 0; i < 200; i++) out.insert(out.end(), static_cast<size_t>(i * 37 % 5000), static_cast<uint8_t>(i));
    return out;
}
std::vector<uint8_t> Binary() {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < 60000; i++) {
        uint32_t word = i * i + (i >> 3);
        for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return out;
}

const RoundTripCase RoundTripCases[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, true, 0},
    {"OneByte", [] { return Bytes("Z"); }, true, 0},
    {"OneFullBufferOf767", [] { return TestSupport::TextBytes(767, 1); }, true, 0},
    {"OneMoreThanABuffer", [] { return TestSupport::TextBytes(768, 2); }, true, 0},
    {"OneFullOutputBuffer", [] { return TestSupport::TextBytes(32768, 11); }, true, 0},
    {"OneMoreThanAnOutputBuffer", [] { return TestSupport::TextBytes(32769, 12); }, true, 0},
    {"AllByteValues", [] { std::vector<uint8_t> v; for (int i = 0; i < 256; i++) v.push_back(static_cast<uint8_t>(i)); return v; }, true, 0},
    {"Text", [] { return TestSupport::TextBytes(200000, 3); }, true, 1},
    {"Binary", Binary, true, 1},
    {"Random", [] { return TestSupport::RandomBytes(100000, 4); }, true, 5},
    {"LongRuns", LongRuns, true, 0},
    {"SeveralMegabytesMixed", [] { return TestSupport::MixedBytes(2 << 20, 5); }, true, 20},
    {"RandomFullTableWithoutClears", [] { return TestSupport::RandomBytes(100000, 6); }, false, 0},
    {"TextFullTableWithoutClears", [] { return TestSupport::TextBytes(300000, 7); }, false, 0},
};

struct UnshrinkRoundTrip : UnshrinkTest, ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(UnshrinkRoundTrip, ExtractsByteForByte) {
    const RoundTripCase& c = GetParam();
    std::vector<uint8_t> original = c.Make();
    TestSupport::ShrinkOptions options;
    options.ClearWhenFull = c.ClearWhenFull;
    TestSupport::ShrinkStats stats;
    std::vector<uint8_t> compressed = TestSupport::ShrinkBytes(original, options, &stats);
    EXPECT_GE(stats.PartialClears, c.MinPartialClears);

    ASSERT_EQ(Extract(compressed, original), ResultOk);
    EXPECT_TRUE(Output() == original) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnshrinkRoundTrip, ::testing::ValuesIn(RoundTripCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UnshrinkTest, EncoderWidensToThirteenBitsAndFillsTheTable) {
    // Guards the round trips above: they only prove something if the
    // encoder reaches every width and a full table.
    TestSupport::ShrinkStats stats;
    TestSupport::ShrinkOptions noClears;
    noClears.ClearWhenFull = false;
    (void)TestSupport::ShrinkBytes(TestSupport::RandomBytes(100000, 6), noClears, &stats);
    EXPECT_EQ(stats.Widenings, 4);
    EXPECT_EQ(stats.PartialClears, 0);
    EXPECT_GT(stats.Codes, 8192 - 257);  // more codes than table entries: the table was full
}

// --- Hand-made streams ---

struct Code {
    uint32_t Value;
    int Width;
};
struct StreamCase {
    const char* Name;
    std::vector<Code> Codes;   // written LSB first, in order
    ExtractResult Expected;
    std::string Output;        // with ResultOk: the bytes extracted
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

// Shorthands for 9-bit codes.
Code L(char c) { return {static_cast<uint8_t>(c), 9}; }
Code C(uint32_t code) { return {code, 9}; }

const StreamCase StreamCases[] = {
    // 257 is read while still free: it is the previous string plus its first
    // byte ("a" + "a"); the step then defines 257 as that.
    {"CodeDefinedByTheStepThatReadsIt", {L('a'), C(257), C(257)}, ResultOk, "aaaaa"},
    // Same with a longer previous string: 258 = "ab" + "a".
    {"FreeCodeAfterALongerString", {L('a'), L('b'), C(257), C(259)}, ResultOk, "abababa"},
    {"WidenedCodesAreReadWider", {L('a'), C(256), C(1), {'b', 10}, {257, 10}}, ResultOk, "abab"},
    {"WidenPastThirteenBits",
     {L('a'), C(256), C(1), {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13},
      {'b', 13}},
     ResultArchiveError, ""},
    {"ControlThree", {L('a'), C(256), C(3), L('b')}, ResultArchiveError, ""},
    {"ControlZero", {L('a'), C(256), C(0), L('b')}, ResultArchiveError, ""},
    {"ControlCodeTwice", {L('a'), C(256), C(256)}, ResultArchiveError, ""},
    // Nothing added yet: the clear frees nothing, and 257 is still the next
    // code assigned ("xy").
    {"PartialClearBeforeAnyCode", {L('x'), C(256), C(2), L('y'), L('z'), C(257)}, ResultOk, "xyzxy"},
    // The first clear frees 257 ("xy", a leaf); the second, before any new
    // code, has nothing to consider; 257 is then reassigned ("yz").
    {"PartialClearRightAfterAClear", {L('x'), L('y'), C(256), C(2), C(256), C(2), L('z'), C(257)}, ResultOk, "xyzyz"},
    // Before the clear: 257 "ab", 258 "bc", 259 "ca", 260 "abc" (on 257),
    // 261 "cad" (on 259). 257 and 259 are prefixes and stay; 258, 260, 261
    // are freed and reused in that order, then 262 (free before the clear).
    {"FreedCodesAreReusedLowestFirst",
     {L('a'), L('b'), L('c'), C(257), C(259), L('d'), C(256), C(2),
      L('e'), L('f'), L('g'), L('h'),          // define 258 "de", 260 "ef", 261 "fg", 262 "gh"
      C(258), C(260), C(261), C(262),           // "de" "ef" "fg" "gh"
      C(259), C(257)},                          // kept: "ca" "ab"
     ResultOk, "abcabcad" "efgh" "deeffggh" "caab"},
    // The stream ends when fewer bits remain than a code needs: the last 6
    // bits of the third byte are ones and are not read as a code.
    {"BitsShortOfACodeAreIgnored", {L('a'), L('b'), {0x3F, 6}}, ResultOk, "ab"},
    // 257 read while free defines itself as its own prefix; reading it again
    // follows the chain round and round. Must stop at the stack's end.
    {"PrefixChainRunningIntoItself", {C(257), C(257), C(257)}, ResultArchiveError, ""},
    {"PrefixChainRunningIntoItselfLater", {L('q'), C(258), C(258), C(258)}, ResultArchiveError, ""},
};

struct UnshrinkStream : UnshrinkTest, ::testing::WithParamInterface<StreamCase> {};

TEST_P(UnshrinkStream, GivesItsResultAndOutput) {
    const StreamCase& c = GetParam();
    BitWriter w;
    for (const Code& code : c.Codes) w.PutBits(code.Value, code.Width);
    std::vector<uint8_t> expected = Bytes(c.Output);

    ExtractResult result = Extract(w.Finish(), expected);

    EXPECT_EQ(result, c.Expected);
    if (c.Expected == ResultOk) {
        std::vector<uint8_t> output = Output();
        EXPECT_EQ(std::string(output.begin(), output.end()), c.Output);
    } else {
        EXPECT_FALSE(TestSupport::HostFileExists(OutputHost()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnshrinkStream, ::testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The table is full once code 8191 is assigned: a 13-bit stream cannot name
// 8192, so no entry is made for it. Literals define 257..8190, code 300
// ("rs") defines 8191, and the literal after it defines nothing. The clear
// then frees every code, 300 included, so 300 read next is a free code:
// the previous string "X" plus its first byte. (Were 8192 assigned on 300,
// 300 would be its prefix, stay in use and come out as "rs".)
TEST_F(UnshrinkTest, TableIsFullAtCode8191) {
    BitWriter w;
    std::string expected;
    for (int i = 0; i < 7935; i++) {
        char literal = static_cast<char>('a' + i % 26);
        w.PutBits(static_cast<uint8_t>(literal), 9);
        expected += literal;
    }
    for (uint32_t code : {300u, uint32_t{'X'}, 256u, 2u, 300u}) w.PutBits(code, 9);
    expected += std::string(1, expected[43]) + expected[44] + "X" + "XX";

    ASSERT_EQ(Extract(w.Finish(), Bytes(expected)), ResultOk);
    std::vector<uint8_t> output = Output();
    EXPECT_EQ(std::string(output.begin(), output.end()), expected);
}

// --- Refusals, write failures and abort ---

TEST_F(UnshrinkTest, SizesAfterTheDataAreUnsupported) {
    std::vector<uint8_t> original = TestSupport::TextBytes(5000, 8);
    auto entry = TestSupport::CompressedEntry("e", MethodShrink, TestSupport::ShrinkBytes(original), original);
    entry.DataDescriptor = true;
    EXPECT_EQ(ExtractZip(TestSupport::BuildZip({entry})), ResultUnsupported);
}

// The bit budget counts 64 bits: compressed sizes of 2^28 bytes and more
// are decoded, not refused. When the archive's file ends before the
// compressed size does, the input running out ends the entry; the last
// block served again is not decoded over and over.
TEST_F(UnshrinkTest, LargeCompressedSizesAreDecodedUntilTheInputEnds) {
    std::vector<uint8_t> original = Bytes("abc");
    for (uint32_t size : {0x10000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        auto entry = TestSupport::CompressedEntry("e", MethodShrink, TestSupport::ShrinkBytes(original), original);
        TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
        TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::CompressedSize, size);
        zip.Bytes.resize(zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size + entry.Name.size() + entry.Data.size());
        EXPECT_EQ(ExtractZip(zip), ResultReadError) << "compressed size " << size;
        EXPECT_FALSE(TestSupport::HostFileExists(OutputHost()));
    }
}

TEST_F(UnshrinkTest, LargestAcceptedSizeIsNotRefused) {
    // 2^28 - 1 is inside the budget: the stream decodes (its last bits are
    // what follows the data; 256 then 0 there stops it at once).
    BitWriter w;
    w.PutBits('a', 9);
    w.PutBits(256, 9);
    w.PutBits(0, 9);
    std::vector<uint8_t> original = Bytes("a");
    TestSupport::BuiltZip zip =
        TestSupport::BuildZip({TestSupport::CompressedEntry("e", MethodShrink, w.Finish(), original)});
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::CompressedSize, 0x0FFFFFFF);
    EXPECT_EQ(ExtractZip(zip), ResultArchiveError);
}

TEST_F(UnshrinkTest, FailedWriteEndsWithWriteError) {
    // 100,000 bytes: three full 32 KiB output buffers, then the rest.
    std::vector<uint8_t> original = TestSupport::TextBytes(100000, 9);
    std::vector<uint8_t> compressed = TestSupport::ShrinkBytes(original);
    for (uint32_t failing : {1u, 3u, 4u}) {  // a full buffer inside the loop, or the last write
        Platform::ClearFaults();
        Platform::PlanFault(Platform::FaultOperation::Write, failing, 112 /* disk full */);
        EXPECT_EQ(Extract(compressed, original), ResultWriteError) << "write " << failing;
    }
}

TEST_F(UnshrinkTest, AbortEndsWithAborted) {
    std::vector<uint8_t> original = TestSupport::RandomBytes(20000, 10);
    AbortEveryReport = true;
    EXPECT_EQ(Extract(TestSupport::ShrinkBytes(original), original), ResultAborted);
}

}  // namespace
