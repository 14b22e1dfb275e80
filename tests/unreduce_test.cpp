// unreduce_test.cpp - reduced entries (methods 2 to 5) through ExtractEntry:
// round trips through our own Reduce encoder for every factor over varied
// data; hand-made streams for the edges of both layers (escaped 144, the
// longest match and farthest distance of each factor, matches reaching
// before the first byte, empty follower sets, indexes past a set's count,
// each index width); truncated streams, sizes that follow the data, failing
// writes. (Real archives: legacy_fixtures_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "engine/decompressors.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/fault_injection.h"
#include "tests/support/engine_test.h"
#include "tests/support/bit_writer.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace unzip;
using TestSupport::BitWriter;
using TestSupport::FollowerChoice;
using TestSupport::EntryPlan;

namespace {

std::vector<uint8_t> Repeat(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct UnreduceTest : TestSupport::EngineTest {
    std::string OutHost() const { return Host + "/out.bin"; }
    // Extracts the first entry of an archive made of entry; output holds
    // the extracted bytes when the entry succeeded.
    ExtractResult Extract(const EntryPlan& entry, std::vector<uint8_t>* output = nullptr) {
        return ExtractOneEntry(entry, output);
    }
};

// --- Round trips through the encoder ---

struct RoundTripCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
    FollowerChoice Choice = FollowerChoice::Cheapest;
};

std::vector<uint8_t> LongRuns() {
    std::vector<uint8_t> out = Concat({Repeat(100000, 'a'), Repeat(40000, 0), Repeat(3, 'b'), Repeat(20000, 144)});
    std::vector<uint8_t> noise = TestSupport::RandomBytes(4000, 9);
    for (size_t i = 0; i < noise.size(); i++) out.insert(out.end(), 1 + noise[i] % 700, noise[(i + 1) % noise.size()]);
    return out;
}

std::vector<uint8_t> HalfEscapes() {
    std::vector<uint8_t> out = TestSupport::RandomBytes(80000, 5);
    for (size_t i = 0; i < out.size(); i += 2) out[i] = TestSupport::ReduceEscape;
    return out;
}

const RoundTripCase RoundTripCases[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }},
    {"OneByte", [] { return std::vector<uint8_t>{'Q'}; }},
    {"OneEscapeByte", [] { return std::vector<uint8_t>{144}; }},
    {"Text", [] { return TestSupport::TextBytes(200000, 1); }},
    {"TextAllFollowers", [] { return TestSupport::TextBytes(200000, 2); }, FollowerChoice::MostFrequent},
    {"OneDictionaryOfText", [] { return TestSupport::TextBytes(16384, 3); }},
    {"Binary", [] { return TestSupport::MixedBytes(300000, 4); }},
    {"Random", [] { return TestSupport::RandomBytes(65536, 6); }},
    {"RandomAllFollowers", [] { return TestSupport::RandomBytes(65536, 7); }, FollowerChoice::MostFrequent},
    {"LongRuns", LongRuns},
    {"AllEscapeBytes", [] { return Repeat(70000, 144); }},
    {"HalfEscapeBytes", HalfEscapes, FollowerChoice::MostFrequent},
    {"TwoMegabytes", [] { return TestSupport::MixedBytes(2 << 20, 8); }},
};

struct UnreduceRoundTrip : UnreduceTest, ::testing::WithParamInterface<std::tuple<int, RoundTripCase>> {};

TEST_P(UnreduceRoundTrip, ExtractsTheOriginal) {
    const int factor = std::get<0>(GetParam());
    const RoundTripCase& c = std::get<1>(GetParam());
    std::vector<uint8_t> data = c.Make();
    std::vector<uint8_t> compressed = TestSupport::ReduceCompress(data, factor, c.Choice);
    std::vector<uint8_t> output;
    ASSERT_EQ(Extract(TestSupport::CompressedEntry("r.bin", static_cast<uint16_t>(factor + 1), compressed, data),
                      &output),
              ResultOk);
    ASSERT_EQ(output.size(), data.size());
    EXPECT_TRUE(output == data);
}

INSTANTIATE_TEST_SUITE_P(Factors, UnreduceRoundTrip,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::ValuesIn(RoundTripCases)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).Name) + "Factor" +
                                    std::to_string(std::get<0>(info.param));
                         });

// --- Hand-made streams ---

// All 256 follower sets empty: every byte that follows is 8 raw bits.
void PutEmptySets(BitWriter& out) {
    for (int value = 255; value >= 0; value--) out.PutBits(0, 6);  // follower count of value
}

// The sets given for some byte values, the others empty, in stream order.
void PutSets(BitWriter& out, const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& sets) {
    for (int value = 255; value >= 0; value--) {
        const std::vector<uint8_t>* set = nullptr;
        for (const auto& entry : sets)
            if (entry.first == value) set = &entry.second;
        out.PutBits(set != nullptr ? static_cast<uint32_t>(set->size()) : 0, 6);  // follower count of value
        if (set != nullptr)
            for (uint8_t follower : *set) out.PutBits(follower, 8);  // follower
    }
}

struct StreamCase {
    std::string Name;
    int Factor;
    std::vector<uint8_t> Stream;    // compressed data
    std::vector<uint8_t> Expected;  // what comes out (its CRC goes into the header)
    int32_t Size;                   // UncompressedSize in the header
};

// A case given by the bytes the lower layer carries, coded by the encoder.
StreamCase FromTokens(const std::string& name, int factor, const std::vector<uint8_t>& tokens,
                      const std::vector<uint8_t>& expected) {
    return {name, factor, TestSupport::ReduceLowerLayer(tokens, FollowerChoice::MostFrequent), expected,
            static_cast<int32_t>(expected.size())};
}

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    // 144 0 is one literal 144 and one byte of the size: with a size of 3
    // the second 144 0 is never reached.
    cases.push_back(FromTokens("EscapeZeroIsOne144", 1, {'A', 144, 0, 'B', 144, 0}, {'A', 144, 'B'}));
    // The longest match of each factor: V = length mask, then 255 more.
    const uint8_t lengthMasks[] = {127, 63, 31, 15};
    const int longest[] = {385, 321, 289, 273};
    for (int factor = 1; factor <= 4; factor++) {
        cases.push_back(FromTokens("LongestMatchFactor" + std::to_string(factor), factor,
                                   {'a', 144, lengthMasks[factor - 1], 255, 0},
                                   Repeat(1 + static_cast<size_t>(longest[factor - 1]), 'a')));
    }
    // The farthest distance of each factor: every distance bit of V set and
    // low byte 255, a 4-byte match (L = 1) at 512, 1024, 2048, 4096.
    for (int factor = 1; factor <= 4; factor++) {
        size_t distance = size_t{256} << factor;
        std::vector<uint8_t> data(distance);
        for (size_t i = 0; i < distance; i++) data[i] = static_cast<uint8_t>(i * 7 % 143);
        std::vector<uint8_t> tokens = data;
        uint8_t v = static_cast<uint8_t>(((1u << factor) - 1) << (8 - factor) | 1);
        tokens.insert(tokens.end(), {144, v, 255});
        std::vector<uint8_t> expected = data;
        expected.insert(expected.end(), data.begin(), data.begin() + 4);
        cases.push_back(FromTokens("FarthestDistanceFactor" + std::to_string(factor), factor, tokens, expected));
    }
    // Length 5 (L = 2) at distance 3 after two bytes: the first source byte
    // lies before the output and reads as 0, the rest repeats the pattern.
    cases.push_back(FromTokens("MatchStartingBeforeFirstByte", 1, {'a', 'b', 144, 2, 2},
                               {'a', 'b', 0, 'a', 'b', 0, 'a'}));
    // Length 5 at distance 512 after one byte: all of it before the output.
    cases.push_back(FromTokens("MatchWhollyBeforeFirstByte", 1, {'x', 144, 128 | 2, 255}, Concat({{'x'}, Repeat(5, 0)})));
    {
        // 'H' has the one follower 'i'; every other set, that of 'i'
        // included, is empty and costs no flag bit.
        BitWriter out;
        PutSets(out, {{'H', {'i'}}});
        out.PutBits('H', 8);  // raw byte: the set of 0 is empty
        out.PutBits(0, 1);    // flag: follower index follows
        out.PutBits(0, 1);    // index 0 of a 1-follower set: 'i'
        out.PutBits('!', 8);  // raw byte: the set of 'i' is empty
        cases.push_back({"EmptySetCostsNoFlagBit", 1, out.Finish(), {'H', 'i', '!'}, 3});
    }
    {
        // The first byte is coded against the set of 0, here 3 followers
        // with 2-bit indexes; index 3 is past them and gives the unfilled slot.
        BitWriter out;
        PutSets(out, {{0, {'a', 'b', 'c'}}});
        out.PutBits(0, 1);  // flag: index
        out.PutBits(3, 2);  // index 3, beyond the count: byte 0
        out.PutBits(0, 1);  // flag: index (context is 0 again)
        out.PutBits(1, 2);  // index 1: 'b'
        cases.push_back({"IndexBeyondCountIsZero", 2, out.Finish(), {0, 'b'}, 2});
    }
    {
        // The escape, length and distance bytes are context too: after the
        // escape sequence 144 0 the next byte is coded against the set of 0,
        // not of the 144 that was output.
        BitWriter out;
        PutSets(out, {{0, {'k', 'a'}}, {'a', {144}}, {144, {0}}});
        out.PutBits(0, 1);  // flag: index
        out.PutBits(1, 1);  // set of 0, index 1: 'a'
        out.PutBits(0, 1);  // flag: index
        out.PutBits(0, 1);  // set of 'a', index 0: 144
        out.PutBits(0, 1);  // flag: index
        out.PutBits(0, 1);  // set of 144, index 0: 0
        out.PutBits(0, 1);  // flag: index
        out.PutBits(0, 1);  // set of 0, index 0: 'k'
        cases.push_back({"EscapeBytesAreContext", 3, out.Finish(), {'a', 144, 'k'}, 3});
    }
    // Each index width, taken from the table of widths: a set of n
    // followers 1..n for byte 0, the last index, then a raw 'Z' (the set of
    // n is empty), which lands right only if the width was.
    const std::pair<int, int> widths[] = {{1, 1},  {2, 1},  {3, 2},  {4, 2},  {5, 3},  {8, 3},
                                          {9, 4},  {16, 4}, {17, 5}, {32, 5}, {33, 6}, {63, 6}};
    for (auto [count, width] : widths) {
        std::vector<uint8_t> set;
        for (int i = 1; i <= count; i++) set.push_back(static_cast<uint8_t>(i));
        BitWriter out;
        PutSets(out, {{0, set}});
        out.PutBits(0, 1);                                         // flag: index
        out.PutBits(static_cast<uint32_t>(count - 1), width);      // last index
        out.PutBits('Z', 8);                                       // raw byte
        cases.push_back({"IndexWidthOf" + std::to_string(count) + "Followers", 4, out.Finish(),
                         {static_cast<uint8_t>(count), 'Z'}, 2});
    }
    {
        // Sets are bit-packed with the data: 6-bit counts, no alignment.
        BitWriter out;
        PutEmptySets(out);
        for (uint8_t b : {'o', 'k'}) out.PutBits(b, 8);  // raw byte
        cases.push_back({"NoAlignmentAfterSets", 1, out.Finish(), {'o', 'k'}, 2});
    }
    return cases;
}

struct UnreduceStream : UnreduceTest, ::testing::WithParamInterface<StreamCase> {};

TEST_P(UnreduceStream, GivesItsBytes) {
    const StreamCase& c = GetParam();
    EntryPlan entry =
        TestSupport::CompressedEntry("s.bin", static_cast<uint16_t>(c.Factor + 1), c.Stream, c.Expected);
    entry.UncompressedSize = static_cast<uint32_t>(c.Size);
    std::vector<uint8_t> output;
    ASSERT_EQ(Extract(entry, &output), ResultOk);
    EXPECT_TRUE(output == c.Expected) << ::testing::PrintToString(output);
}

INSTANTIATE_TEST_SUITE_P(HandMade, UnreduceStream, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return info.param.Name; });

// --- Damaged input, sizes after the data, failing writes ---

// A match that would take the output past the size the header declares
// fails the entry there: nothing is left.
TEST_F(UnreduceTest, MatchPastTheDeclaredSizeFails) {
    StreamCase c = FromTokens("MatchPastSize", 1, {'a', 144, 4, 0, 'z'}, Repeat(8, 'a'));
    EntryPlan entry = TestSupport::CompressedEntry("s.bin", 2, c.Stream, c.Expected);
    entry.UncompressedSize = 3;
    EXPECT_EQ(Extract(entry), ResultArchiveError);
    EXPECT_FALSE(TestSupport::HostFileExists(OutHost()));
}

TEST_F(UnreduceTest, EveryCutOfTheStreamFailsCleanly) {
    std::vector<uint8_t> data = TestSupport::TextBytes(6000, 11);
    std::vector<uint8_t> compressed = TestSupport::ReduceCompress(data, 2);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{150}, compressed.size() / 2, compressed.size() - 3}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(cut));
        // Decoding goes on over stale input up to the declared size; a last
        // match across it fails as data longer than declared.
        ExtractResult result = Extract(TestSupport::CompressedEntry("c.bin", 3, part, data));
        EXPECT_TRUE(result == ResultCrcError || result == ResultArchiveError) << result;
        EXPECT_FALSE(TestSupport::HostFileExists(OutHost()));
    }
}

TEST_F(UnreduceTest, FlippedByteGivesCrcError) {
    std::vector<uint8_t> data = TestSupport::TextBytes(20000, 12);
    std::vector<uint8_t> compressed = TestSupport::ReduceCompress(data, 3);
    compressed[compressed.size() / 2] ^= 0x10;
    ExtractResult result = Extract(TestSupport::CompressedEntry("f.bin", 4, compressed, data));
    EXPECT_TRUE(result == ResultCrcError || result == ResultArchiveError) << result;
}

// Reduce has no end marker: with its sizes after the data, an entry is
// decoded until the archive's file ends, and Unreduce itself reports no
// failure. The bytes read past the data are decoded too, so the entry as a
// whole fails and leaves no output.
TEST_F(UnreduceTest, SizesAfterTheDataDecodeUntilTheInputEnds) {
    std::vector<uint8_t> data = TestSupport::TextBytes(5000, 13);
    EntryPlan entry = TestSupport::CompressedEntry("d.bin", 5, TestSupport::ReduceCompress(data, 4), data);
    entry.DataDescriptor = true;
    EXPECT_NE(Extract(entry), ResultOk);
    EXPECT_FALSE(TestSupport::HostFileExists(OutHost()));

    // Unreduce alone, on the same archive with both sizes deferred.
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
    ASSERT_EQ(Platform::OpenFileRead((Win + "\\a.zip").c_str(), State.ArchiveFile), 0u);
    ASSERT_EQ(Platform::SeekFile(State.ArchiveFile, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size + entry.Name.size()), 0u);
    ASSERT_EQ(Platform::CreateFileNew((Win + "\\out.bin").c_str(), State.OutputFile), 0u);
    State.OutputWindow = static_cast<uint8_t*>(std::calloc(WindowSize, 1));
    State.CompressedSize = DeferredSizeMarker;
    State.UncompressedSize = DeferredSizeMarker;
    State.CrcValue = 0xFFFFFFFF;
    EXPECT_EQ(Unreduce(State, 5), ResultOk);
    EXPECT_TRUE(State.InputExhausted);
    (void)Platform::CloseFile(State.ArchiveFile);
    ASSERT_EQ(Platform::CloseFile(State.OutputFile), 0u);
    std::free(State.OutputWindow);
    ResetUnzipState();
    std::vector<uint8_t> output = TestSupport::ReadHostFile(OutHost());
    ASSERT_GT(output.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), output.begin()));
}

TEST_F(UnreduceTest, FailedWriteIsWriteError) {
    // 40000 bytes: two full dictionaries and a last part, one write each.
    std::vector<uint8_t> data = TestSupport::TextBytes(40000, 14);
    EntryPlan entry = TestSupport::CompressedEntry("w.bin", 2, TestSupport::ReduceCompress(data, 1), data);
    for (uint32_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(failing);
        Platform::PlanFault(Platform::FaultOperation::Write, failing, Platform::ErrorDiskFull);
        EXPECT_EQ(Extract(entry), ResultWriteError);
        EXPECT_FALSE(TestSupport::HostFileExists(OutHost()));
        Platform::ClearFaults();
    }
}

}  // namespace
