// explode_test.cpp - Explode (method 6) through ExtractEntry: round trips of
// the test Implode encoder over varied inputs in all four forms of the
// stream, hand-made streams for the descriptions, the longest matches, the
// zeros before the first byte and the whole copy of a last match, the
// distance lookup width that follows the compressed size, and every result
// code. (Real archives: legacy_fixtures_test.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "tests/support/implode_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace unzip;
using TestSupport::BitWriter;
using TestSupport::ImplodeOptions;
using TestSupport::EntryPlan;

namespace {

constexpr uint16_t MethodImplode = 6;

EntryPlan ImplodedEntry(const std::vector<uint8_t>& stream, uint16_t flags, const std::vector<uint8_t>& output,
                           uint32_t declaredSize) {
    EntryPlan entry = TestSupport::CompressedEntry("entry.bin", MethodImplode, stream, output);
    entry.Flags = flags;
    entry.UncompressedSize = declaredSize;
    return entry;
}

struct ExplodeTest : TestSupport::EngineTest {
    // Extracts the entry at offset from archive bytes; output receives the
    // file's contents when one was left.
    ExtractResult ExtractBytes(const std::vector<uint8_t>& archive, uint32_t offset, std::vector<uint8_t>& output,
                               int16_t abortKey = 0) {
        return ExtractOneEntry(archive, offset, &output, 0, abortKey);
    }
    ExtractResult ExtractFile(const std::string& archivePath, uint32_t offset, std::vector<uint8_t>& output,
                              int16_t abortKey = 0) {
        return ExtractOneEntryOf(archivePath, offset, &output, 0, abortKey);
    }
    ExtractResult ExtractPlan(const EntryPlan& entry, std::vector<uint8_t>& output) {
        return ExtractOneEntry(entry, &output);
    }
};

// --- Round trips of the test encoder, all four forms ---

struct InputCase {
    const char* Name;
    std::vector<uint8_t> (*Make)();
};

std::vector<uint8_t> LongRuns() {
    std::vector<uint8_t> data;
    for (int run = 0; run < 40; run++) data.insert(data.end(), 100 + run * 97, static_cast<uint8_t>(run * 37));
    return data;
}

const InputCase Inputs[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }},
    {"OneByte", [] { return std::vector<uint8_t>{0x5A}; }},
    {"Text", [] { return TestSupport::TextBytes(70000, 1); }},
    {"Binary", [] {
         std::vector<uint8_t> data;
         for (uint32_t i = 0; i < 60000; i++) data.push_back(static_cast<uint8_t>((i * i) >> 7 ^ (i % 251)));
         return data;
     }},
    {"Random", [] { return TestSupport::RandomBytes(50000, 2); }},
    {"LongRuns", LongRuns},
    {"Exactly32768", [] { return TestSupport::TextBytes(32768, 3); }},
    {"SeveralMegabytes", [] { return TestSupport::MixedBytes(2 << 20, 4); }},
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.Name; }

struct FormCase {
    const char* Name;
    ImplodeOptions Options;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.Name; }
const FormCase Forms[] = {
    {"LiteralTree8K", {true, true}},
    {"LiteralTree4K", {true, false}},
    {"RawLiterals8K", {false, true}},
    {"RawLiterals4K", {false, false}},
};

struct RoundTripTest : ExplodeTest, ::testing::WithParamInterface<std::tuple<InputCase, FormCase>> {};

TEST_P(RoundTripTest, ExtractsByteForByte) {
    const auto& [input, form] = GetParam();
    std::vector<uint8_t> data = input.Make();
    std::vector<uint8_t> stream = TestSupport::Implode(data, form.Options);
    EntryPlan entry = ImplodedEntry(stream, TestSupport::ImplodeFlags(form.Options), data,
                                       static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> output;
    ASSERT_EQ(ExtractPlan(entry, output), ResultOk);
    EXPECT_TRUE(output == data) << "output of " << output.size() << " bytes differs";
}

INSTANTIATE_TEST_SUITE_P(Explode, RoundTripTest, ::testing::Combine(::testing::ValuesIn(Inputs), ::testing::ValuesIn(Forms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// Every prefix of a valid stream, declared as the whole entry, fails cleanly
// (the bytes after it are the central directory).
TEST_F(ExplodeTest, EveryPrefixFails) {
    std::vector<uint8_t> data = TestSupport::TextBytes(300, 5);
    std::vector<uint8_t> stream = TestSupport::Implode(data, {true, false});
    for (size_t cut = 0; cut < stream.size(); cut++) {
        std::vector<uint8_t> prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<uint8_t> output;
        ExtractResult result = ExtractPlan(ImplodedEntry(prefix, TestSupport::ImplodeFlags({true, false}), data, 300), output);
        EXPECT_NE(result, ResultOk) << "prefix of " << cut << " bytes";
        EXPECT_TRUE(output.empty());
    }
}

// --- Hand-made streams ---

// Every symbol of a flat tree has a code of the same length, and its
// canonical code is the symbol itself.
std::vector<uint8_t> FlatTree(size_t symbols, uint16_t length) {
    return TestSupport::DescribeTree(std::vector<uint16_t>(symbols, length));
}
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

struct HandStream {
    std::vector<uint8_t> Stream;
    std::vector<uint8_t> Output;  // what the entry extracts to (its CRC goes in the header)
    uint32_t DeclaredSize;
};

struct StreamCase {
    const char* Name;
    uint16_t Flags;
    HandStream (*Make)();
    ExtractResult Expected;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

// Description bytes: (repeat - 1) << 4 | (length - 1); 0xF5 is 16 lengths of 6.
const StreamCase StreamCases[] = {
    {"LengthDescriptionOverruns64", 0,
     [] { return HandStream{{4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, {}, 1}; }, ResultArchiveError},
    {"LiteralDescriptionOverruns256", TestSupport::ImplodeLiteralTree,
     [] { return HandStream{Concat({{16}, Repeat(0xF7, 16), {0x07}}), {}, 1}; }, ResultArchiveError},
    {"DistanceDescriptionStopsShort", 0,
     [] { return HandStream{Concat({FlatTree(64, 6), {3, 0xF5, 0xF5, 0xF5, 0xE5}, Repeat(0xFF, 8)}), {}, 1}; },
     ResultArchiveError},
    {"LiteralDescriptionStopsShort", TestSupport::ImplodeLiteralTree,
     [] { return HandStream{Concat({{14}, Repeat(0xF7, 15), FlatTree(64, 6), FlatTree(64, 6)}), {}, 1}; },
     ResultArchiveError},
    // 64 codes of 7 bits fill half the code space.
    {"IncompleteLengthCode", 0,
     [] { return HandStream{Concat({FlatTree(64, 7), FlatTree(64, 6), Repeat(0xFF, 8)}), {}, 1}; },
     ResultArchiveError},
    {"IncompleteLiteralCode", TestSupport::ImplodeLiteralTree,
     [] { return HandStream{Concat({FlatTree(256, 9), FlatTree(64, 6), FlatTree(64, 6), Repeat(0xFF, 8)}), {}, 1}; },
     ResultArchiveError},
    {"OversubscribedDistanceCode", 0,
     [] { return HandStream{Concat({FlatTree(64, 6), FlatTree(64, 5), Repeat(0xFF, 8)}), {}, 1}; },
     ResultArchiveError},
    // 'a', then a match of distance 1 with length symbol 63 and extra byte
    // 255: 65 + 255 = 320 more bytes.
    {"LongestMatchRawLiterals", 0,
     [] {
         BitWriter bits;
         bits.PutBits(1, 1);    // literal
         bits.PutBits('a', 8);  // raw literal
         bits.PutBits(0, 1);    // match
         bits.PutBits(0, 6);    // low distance bits: distance - 1 = 0
         TestSupport::PutInvertedCode(bits, 0, 6);   // distance symbol 0
         TestSupport::PutInvertedCode(bits, 63, 6);  // length symbol 63
         bits.PutBits(255, 8);  // extra length byte
         return HandStream{Concat({FlatTree(64, 6), FlatTree(64, 6), bits.Finish()}), Repeat('a', 321), 321};
     },
     ResultOk},
    // With a literal tree the same match is 66 + 255 = 321 bytes.
    {"LongestMatchCodedLiterals", TestSupport::ImplodeLiteralTree | TestSupport::ImplodeLargeDictionary,
     [] {
         BitWriter bits;
         bits.PutBits(1, 1);                          // literal
         TestSupport::PutInvertedCode(bits, 'a', 8);  // literal code
         bits.PutBits(0, 1);                          // match
         bits.PutBits(0, 7);                          // low distance bits
         TestSupport::PutInvertedCode(bits, 0, 6);    // distance symbol 0
         TestSupport::PutInvertedCode(bits, 63, 6);   // length symbol 63
         bits.PutBits(255, 8);                        // extra length byte
         return HandStream{Concat({FlatTree(256, 8), FlatTree(64, 6), FlatTree(64, 6), bits.Finish()}),
                           Repeat('a', 322), 322};
     },
     ResultOk},
    // "AB", then distance 4 length 6: two bytes from before the entry (zeros),
    // then the entry's own bytes from its start.
    {"DistanceBeforeFirstByteReadsZeros", 0,
     [] {
         BitWriter bits;
         for (char c : {'A', 'B'}) {
             bits.PutBits(1, 1);  // literal
             bits.PutBits(static_cast<uint8_t>(c), 8);
         }
         bits.PutBits(0, 1);  // match
         bits.PutBits(3, 6);  // low distance bits: distance - 1 = 3
         TestSupport::PutInvertedCode(bits, 0, 6);  // distance symbol 0
         TestSupport::PutInvertedCode(bits, 4, 6);  // length symbol 4: 2 + 4 = 6
         return HandStream{Concat({FlatTree(64, 6), FlatTree(64, 6), bits.Finish()}),
                           {'A', 'B', 0, 0, 'A', 'B', 0, 0}, 8};
     },
     ResultOk},
    // A last match longer than the bytes still expected would take the
    // output past the size the header declares: the entry fails there.
    {"LastMatchPastTheSizeFails", 0,
     [] {
         BitWriter bits;
         bits.PutBits(1, 1);  // literal
         bits.PutBits('x', 8);
         bits.PutBits(0, 1);  // match
         bits.PutBits(0, 6);  // distance 1
         TestSupport::PutInvertedCode(bits, 0, 6);
         TestSupport::PutInvertedCode(bits, 8, 6);  // length 10
         return HandStream{Concat({FlatTree(64, 6), FlatTree(64, 6), bits.Finish()}), Repeat('x', 11), 3};
     },
     ResultArchiveError},
};

struct HandStreamTest : ExplodeTest, ::testing::WithParamInterface<StreamCase> {};

TEST_P(HandStreamTest, GivesItsResult) {
    const StreamCase& c = GetParam();
    HandStream hand = c.Make();
    std::vector<uint8_t> output;
    ASSERT_EQ(ExtractPlan(ImplodedEntry(hand.Stream, c.Flags, hand.Output, hand.DeclaredSize), output), c.Expected);
    if (c.Expected == ResultOk) {
        EXPECT_TRUE(output == hand.Output);
    } else {
        EXPECT_TRUE(output.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Explode, HandStreamTest, ::testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The distance table is indexed with 7 bits, or 8 when the compressed size
// exceeds 200000. The width shows only in how far the decoder reads ahead:
// the stream below ends its last distance code 7 bits before the end of the
// 98th input block, where the refill rule stops reading for both sizes, and
// its last length code takes exactly those 7 bits (1-bit distance code,
// 6-bit length codes). Looking 8 bits ahead runs out of input.
TEST_F(ExplodeTest, DistanceLookupWidthFollowsCompressedSize) {
    constexpr uint32_t blockEnd = 98 * InputBufferSize;  // the first block end past 200002
    // Distance code: symbol 0 of 1 bit, 2 of 6, 59 of 7, 2 of 8 (complete,
    // longest 8, so the wished width is not lowered below 8).
    std::vector<uint16_t> distanceLengths(64, 7);
    distanceLengths[0] = 1;
    distanceLengths[1] = distanceLengths[2] = 6;
    distanceLengths[62] = distanceLengths[63] = 8;
    std::vector<uint8_t> head = Concat({FlatTree(64, 6), TestSupport::DescribeTree(distanceLengths)});
    uint32_t distanceCode0 = TestSupport::CanonicalCodes(distanceLengths)[0];

    // Filler of raw literals (9 bits) and matches of distance 1, length 2
    // (14 bits) up to the last match.
    constexpr uint32_t matchBits = 1 + 6 + 1 + 6;
    uint64_t fillerBits = uint64_t{blockEnd} * 8 - head.size() * 8 - matchBits;
    uint32_t matches = 0;
    while ((fillerBits - matchBits * matches) % 9 != 0) matches++;
    uint64_t literals = (fillerBits - matchBits * matches) / 9;

    BitWriter bits;
    std::vector<uint8_t> output;
    auto putMatch = [&] {
        bits.PutBits(0, 1);  // match
        bits.PutBits(0, 6);  // distance 1
        TestSupport::PutInvertedCode(bits, distanceCode0, 1);
        TestSupport::PutInvertedCode(bits, 0, 6);  // length 2
        output.push_back(output.back());
        output.push_back(output.back());
    };
    for (uint64_t i = 0; i < literals; i++) {
        uint8_t literal = static_cast<uint8_t>(i * 7 + (i >> 9));
        bits.PutBits(1, 1);  // literal
        bits.PutBits(literal, 8);
        output.push_back(literal);
        if (i < matches) putMatch();
    }
    putMatch();
    std::vector<uint8_t> stream = Concat({head, bits.Finish()});
    ASSERT_EQ(stream.size(), blockEnd);

    for (uint32_t compressedSize : {200000u, 200001u}) {
        SCOPED_TRACE(compressedSize);
        TestSupport::BuiltZip zip = TestSupport::BuildZip(
            {ImplodedEntry(stream, 0, output, static_cast<uint32_t>(output.size()))});
        TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::CompressedSize, compressedSize);
        std::vector<uint8_t> extracted;
        ExtractResult result = ExtractBytes(zip.Bytes, zip.LocalHeaderOffsets[0], extracted);
        EXPECT_EQ(result, compressedSize == 200000 ? ResultOk : ResultReadError);
    }
}

// --- Result codes from the input, the output and the abort key ---

std::vector<uint8_t> LargeData() { return TestSupport::MixedBytes(300000, 9); }

TEST_F(ExplodeTest, DeferredSizesDecodePastTheDataUntilInputRunsOut) {
    std::vector<uint8_t> data = TestSupport::TextBytes(5000, 6);
    for (const FormCase& form : Forms) {
        SCOPED_TRACE(form.Name);
        EntryPlan entry = ImplodedEntry(TestSupport::Implode(data, form.Options),
                                           TestSupport::ImplodeFlags(form.Options), data,
                                           static_cast<uint32_t>(data.size()));
        entry.DataDescriptor = true;
        std::vector<uint8_t> output;
        // Every code is complete, so the decoder never meets an invalid one.
        EXPECT_EQ(ExtractPlan(entry, output), ResultReadError);
        EXPECT_TRUE(output.empty());
    }
}

TEST_F(ExplodeTest, ArchiveEndingInsideTheDataIsAReadError) {
    std::vector<uint8_t> data = LargeData();
    EntryPlan entry = ImplodedEntry(TestSupport::Implode(data, {}), TestSupport::ImplodeFlags({}), data,
                                       static_cast<uint32_t>(data.size()));
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    zip.Bytes.resize(zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size + entry.Name.size() + entry.Data.size() / 2);
    std::vector<uint8_t> output;
    EXPECT_EQ(ExtractBytes(zip.Bytes, zip.LocalHeaderOffsets[0], output), ResultReadError);
}

TEST_F(ExplodeTest, FailingWriteIsAWriteError) {
    std::vector<uint8_t> data = LargeData();
    EntryPlan entry = ImplodedEntry(TestSupport::Implode(data, {}), TestSupport::ImplodeFlags({}), data,
                                       static_cast<uint32_t>(data.size()));
    for (uint32_t failingWrite : {1u, 10u}) {  // a full window inside the loop; the final flush
        SCOPED_TRACE(failingWrite);
        Platform::PlanFault(Platform::FaultOperation::Write, failingWrite, 112);  // disk full
        std::vector<uint8_t> output;
        EXPECT_EQ(ExtractPlan(entry, output), ResultWriteError);
        Platform::ClearFaults();
    }
}

TEST_F(ExplodeTest, AbortKeyStopsTheEntry) {
    std::vector<uint8_t> data = LargeData();
    EntryPlan entry = ImplodedEntry(TestSupport::Implode(data, {}), TestSupport::ImplodeFlags({}), data,
                                       static_cast<uint32_t>(data.size()));
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    Platform::SetAbortKeyDown(true);
    std::vector<uint8_t> output;
    EXPECT_EQ(ExtractBytes(zip.Bytes, zip.LocalHeaderOffsets[0], output, Platform::VirtualKeyCancel), ResultAborted);
    EXPECT_TRUE(output.empty());
}

}  // namespace
