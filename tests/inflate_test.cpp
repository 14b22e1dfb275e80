// inflate_test.cpp - Inflate through ExtractEntry: zlib-made raw deflate
// streams of varied inputs at every level and strategy extract byte for byte
// (with and without data descriptors, and with the bits left after the last
// block standing on the next byte of the archive); hand-made streams, written
// field by field with the bit writer, give each result code at the point it
// arises; and every prefix of a valid stream fails cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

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
#include "tests/support/extract_one.h"
#include "tests/support/bit_writer.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::BitWriter;
using TestSupport::EntryPlan;

namespace {

bool AbortEveryReport = false;
void Receiver(uint16_t, int16_t, uint16_t* percent) {
    if (AbortEveryReport) *percent = 0xFFFF;
}

// Where the bits Inflate left behind say the deflate data ended: the next
// whole bytes, from BitBuffer and then InputBuffer, without any refill.
std::vector<uint8_t> BytesAfterLastBlock(size_t count) {
    DumpBits(State, State.BitCount & 7);
    std::vector<uint8_t> bytes;
    for (uint32_t bits = State.BitBuffer, n = State.BitCount; n >= 8 && bytes.size() < count; bits >>= 8, n -= 8) {
        bytes.push_back(static_cast<uint8_t>(bits));
    }
    for (int32_t i = State.InputPos; i <= State.InputLast && bytes.size() < count; i++) {
        bytes.push_back(State.InputBuffer[i]);
    }
    return bytes;
}

struct InflateTest : TestSupport::EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        AbortEveryReport = false;
        Platform::SetProgressReceiver(Receiver);
    }
    void TearDown() override {
        EngineTest::TearDown();
        AbortEveryReport = false;
    }

    // Writes an archive with the one entry (cut right after its data when
    // truncate is set) and extracts it to out.bin; output is what was written.
    ExtractResult Extract(const EntryPlan& entry, std::vector<uint8_t>& output, bool truncate = false) {
        TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
        if (truncate) {
            zip.Bytes.resize(zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size + entry.Name.size() +
                             entry.LocalExtra.size() + entry.Data.size());
        }
        if (entry.Method == 8) return ExtractOneEntry(zip.Bytes, zip.LocalHeaderOffsets[0], &output, 1);
        // The installer's engine takes only the classic methods: others go
        // as the tool asks for them.
        TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
        const std::string archive = Win + "\\a.zip", out = Win + "\\out.bin";
        TestSupport::EntryRequest request{};
        request.ArchivePath = archive.c_str();
        request.OutputPath = out.c_str();
        request.LocalHeaderOffset = zip.LocalHeaderOffsets[0];
        request.ProgressWindow = 1;
        const ExtractResult result = TestSupport::ExtractEntryAs(request);
        output.clear();
        if (TestSupport::HostFileExists(Host + "/out.bin")) output = TestSupport::ReadHostFile(Host + "/out.bin");
        return result;
    }
};

// --- Differential against zlib ---

struct Combination {
    int Level;
    int Strategy;
};

const std::vector<Combination> AllCombinations = {
    {0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {2, Z_DEFAULT_STRATEGY}, {3, Z_DEFAULT_STRATEGY},
    {4, Z_DEFAULT_STRATEGY}, {5, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {7, Z_DEFAULT_STRATEGY},
    {8, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},
    {6, Z_RLE},              {6, Z_FIXED},            {9, Z_FIXED}};
const std::vector<Combination> FewCombinations = {
    {0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {6, Z_HUFFMAN_ONLY}, {6, Z_FIXED}};

std::vector<uint8_t> LongRuns(size_t size) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> noise = TestSupport::RandomBytes(size, 5);
    for (size_t i = 0; out.size() < size; i++) {
        const size_t run = 1 + (noise[i % size] * 37u + i) % 5000;
        out.insert(out.end(), run, noise[(i * 7) % size]);
    }
    out.resize(size);
    return out;
}

// Repeats of short patterns (periods 1 to 15, 3 to 400 bytes long) between
// random bytes: matches at every short distance, of every length, at every
// window position.
std::vector<uint8_t> ShortPeriods(size_t size) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> noise = TestSupport::RandomBytes(size, 9);
    for (size_t i = 0; out.size() < size; i += 3) {
        const size_t period = 1 + noise[i % size] % 15;
        const size_t run = 3 + (noise[(i + 1) % size] * 7u + i) % 400;
        out.insert(out.end(), noise.begin() + static_cast<long>(i % (size - 16)),
                   noise.begin() + static_cast<long>(i % (size - 16) + 1 + noise[(i + 2) % size] % 16));
        const size_t start = out.size();
        for (size_t k = 0; k < period; k++) out.push_back(noise[(i * 13 + k) % size]);
        for (size_t k = period; k < run; k++) out.push_back(out[start + k - period]);
    }
    out.resize(size);
    return out;
}

struct ZlibCase {
    const char* Name;
    std::vector<uint8_t> (*Input)();
    bool Few;  // the large input runs fewer combinations
};
void PrintTo(const ZlibCase& c, std::ostream* os) { *os << c.Name; }

const ZlibCase ZlibCases[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, false},
    {"OneByte", [] { return std::vector<uint8_t>{'Q'}; }, false},
    {"Text", [] { return TestSupport::TextBytes(100000, 1); }, false},
    {"Binary", [] { return TestSupport::MixedBytes(150000, 2); }, false},
    {"Random", [] { return TestSupport::RandomBytes(70000, 3); }, false},
    {"LongRuns", [] { return LongRuns(200000); }, false},
    {"ShortPeriods", [] { return ShortPeriods(200000); }, false},
    {"Size32767", [] { return TestSupport::MixedBytes(32767, 4); }, false},
    {"Size32768", [] { return TestSupport::MixedBytes(32768, 5); }, false},
    {"Size32769", [] { return TestSupport::MixedBytes(32769, 6); }, false},
    {"Size65536", [] { return TestSupport::TextBytes(65536, 7); }, false},
    {"ThreeMegabytes", [] { return TestSupport::MixedBytes(3 << 20, 8); }, true},
};

struct ZlibDifferentialTest : InflateTest, ::testing::WithParamInterface<ZlibCase> {};

TEST_P(ZlibDifferentialTest, ExtractsByteForByte) {
    const std::vector<uint8_t> data = GetParam().Input();
    for (const Combination& combination : GetParam().Few ? FewCombinations : AllCombinations) {
        const std::vector<uint8_t> compressed = TestSupport::ZlibRawDeflate(data, combination.Level, combination.Strategy);
        for (bool descriptor : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "level " << combination.Level << " strategy "
                                              << combination.Strategy << (descriptor ? " with descriptor" : ""));
            EntryPlan entry = TestSupport::CompressedEntry("d", 8, compressed, data);
            entry.DataDescriptor = descriptor;
            std::vector<uint8_t> output;
            ASSERT_EQ(Extract(entry, output), ResultOk);
            ASSERT_EQ(output.size(), data.size());
            ASSERT_TRUE(output == data);
            EXPECT_EQ(State.CrcValue, TestSupport::Crc32(data));
            // Inflate leaves the bits after its last block standing on the
            // next bytes of the archive: the descriptor or the central directory.
            const std::vector<uint8_t> signature =
                descriptor ? std::vector<uint8_t>{'P', 'K', 7, 8} : std::vector<uint8_t>{'P', 'K', 1, 2};
            const std::vector<uint8_t> next = BytesAfterLastBlock(4);
            EXPECT_EQ(next, std::vector<uint8_t>(signature.begin(), signature.begin() + next.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inflate, ZlibDifferentialTest, ::testing::ValuesIn(ZlibCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Hand-made streams ---

const uint16_t LengthBaseRfc[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LengthExtraRfc[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DistanceBaseRfc[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtraRfc[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int CodeLengthOrderRfc[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void PutBlockHeader(BitWriter& w, bool last, int type) {
    w.PutBits(last ? 1 : 0, 1);  // BFINAL
    w.PutBits(type, 2);          // BTYPE
}

// A prefix code given by its lengths, with the canonical codes of RFC 1951.
struct Code {
    std::vector<uint16_t> Lengths;
    std::vector<uint32_t> Codes;
    explicit Code(std::vector<uint16_t> lengths) : Lengths(std::move(lengths)), Codes(Lengths.size()) {
        uint32_t counts[17] = {};
        for (uint16_t length : Lengths) counts[length]++;
        counts[0] = 0;
        uint32_t next[17] = {};
        for (int length = 1, code = 0; length <= 16; length++) {
            code = (code + counts[length - 1]) << 1;
            next[length] = code;
        }
        for (size_t s = 0; s < Lengths.size(); s++) {
            if (Lengths[s] != 0) Codes[s] = next[Lengths[s]]++;
        }
    }
    void Put(BitWriter& w, int symbol) const { w.PutCodeMsbFirst(Codes[symbol], Lengths[symbol]); }
};

const Code& FixedLiterals() {
    static const Code code([] {
        std::vector<uint16_t> lengths(288);
        for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return lengths;
    }());
    return code;
}
const Code& FixedDistances() {
    static const Code code(std::vector<uint16_t>(32, 5));
    return code;
}

// A length (3..258) as its symbol and extra bits.
void PutLength(BitWriter& w, const Code& literals, int length) {
    int i = 28;
    while (LengthBaseRfc[i] > length) i--;
    literals.Put(w, 257 + i);
    w.PutBits(length - LengthBaseRfc[i], LengthExtraRfc[i]);  // length extra bits
}
// A distance (1..32768) as its symbol and extra bits.
void PutDistance(BitWriter& w, const Code& distances, int distance) {
    int i = 29;
    while (DistanceBaseRfc[i] > distance) i--;
    distances.Put(w, i);
    w.PutBits(distance - DistanceBaseRfc[i], DistanceExtraRfc[i]);  // distance extra bits
}
void PutMatch(BitWriter& w, const Code& literals, const Code& distances, int length, int distance) {
    PutLength(w, literals, length);
    PutDistance(w, distances, distance);
}

// Deflate64: lengths past 258 (up to 65538) as symbol 285 with 16 extra
// bits (length - 3), 258 as 284 with its largest extra bits; distances past 32768 (up to 65536) as symbols 30 and
// 31, bases 32769 and 49153 with 14 extra bits.
void PutMatch64(BitWriter& w, const Code& literals, const Code& distances, int length, int distance) {
    if (length > 258) {
        literals.Put(w, 285);
        w.PutBits(length - 3, 16);  // length extra bits
    } else if (length == 258) {
        literals.Put(w, 284);  // Deflate's 285 stands for 258 alone
        w.PutBits(258 - 227, 5);
    } else {
        PutLength(w, literals, length);
    }
    if (distance > 32768) {
        const int symbol = distance > 49152 ? 31 : 30;
        distances.Put(w, symbol);
        w.PutBits(distance - (symbol == 31 ? 49153 : 32769), 14);  // distance extra bits
    } else {
        PutDistance(w, distances, distance);
    }
}

// A stored block of the given bytes.
void PutStored(BitWriter& w, bool last, const std::vector<uint8_t>& bytes) {
    PutBlockHeader(w, last, 0);
    w.AlignToByte();
    w.PutBits(static_cast<uint32_t>(bytes.size()), 16);     // LEN
    w.PutBits(~static_cast<uint32_t>(bytes.size()), 16);    // NLEN
    for (uint8_t b : bytes) w.PutByte(b);
}

// One code-length symbol of a dynamic header with its repeat bits.
struct LengthToken {
    int Symbol;
    int Repeat = 0;  // extra bits of 16, 17, 18
};
std::vector<LengthToken> Plain(const std::vector<uint16_t>& lengths) {
    std::vector<LengthToken> tokens;
    for (uint16_t length : lengths) tokens.push_back({length});
    return tokens;
}

// 13 lengths of 4 bits and 6 of 5 bits: a complete code-length code.
std::vector<uint16_t> DefaultCodeLengthLengths() {
    std::vector<uint16_t> lengths(19, 4);
    for (int s = 13; s < 19; s++) lengths[s] = 5;
    return lengths;
}

// The header of a dynamic block: HLIT, HDIST, HCLEN, the code-length code
// lengths in transmission order, then the tokens.
void PutDynamicHeader(BitWriter& w, bool last, int hlit, int hdist, const std::vector<LengthToken>& tokens,
                      const std::vector<uint16_t>& codeLengthLengths = DefaultCodeLengthLengths(), int hclen = 19) {
    PutBlockHeader(w, last, 2);
    w.PutBits(hlit - 257, 5);   // HLIT
    w.PutBits(hdist - 1, 5);    // HDIST
    w.PutBits(hclen - 4, 4);    // HCLEN
    for (int j = 0; j < hclen; j++) w.PutBits(codeLengthLengths[CodeLengthOrderRfc[j]], 3);
    const Code codeLengths(codeLengthLengths);
    for (const LengthToken& token : tokens) {
        codeLengths.Put(w, token.Symbol);
        if (token.Symbol == 16) w.PutBits(token.Repeat, 2);
        if (token.Symbol == 17) w.PutBits(token.Repeat, 3);
        if (token.Symbol == 18) w.PutBits(token.Repeat, 7);
    }
}

// HLIT lengths with the given symbols set.
std::vector<uint16_t> LiteralLengths(int hlit, std::initializer_list<std::pair<int, uint16_t>> set) {
    std::vector<uint16_t> lengths(hlit, 0);
    for (auto [symbol, length] : set) lengths[symbol] = length;
    return lengths;
}
std::vector<uint16_t> Concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 'a', 'b', end of block and length 3 (symbol 257), two bits each.
std::vector<uint16_t> SmallLiteralLengths() { return LiteralLengths(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}); }

std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

struct StreamCase {
    std::string Name;
    std::vector<uint8_t> Stream;
    ExtractResult Expected;
    std::vector<uint8_t> Output;  // what the entry declares (size, CRC-32); checked when Expected is ResultOk
    bool Truncate = false;        // the archive ends right after the stream
    bool Abort = false;           // the receiver answers 0xFFFF to every report
    uint32_t FailingWrite = 0;    // the n-th write fails
    uint16_t Method = 8;          // 9: the stream is Deflate64
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    auto add = [&](std::string name, ExtractResult expected, std::vector<uint8_t> output, auto write) {
        BitWriter w;
        write(w);
        cases.push_back({std::move(name), w.Finish(), expected, std::move(output)});
        return &cases.back();
    };
    const Code& fl = FixedLiterals();
    const Code& fd = FixedDistances();
    const std::vector<uint8_t> window = TestSupport::RandomBytes(32768, 11);

    cases.push_back({"ShortestStream", {0x03, 0x00}, ResultOk, {}});
    add("StoredEmpty", ResultOk, {}, [](BitWriter& w) { PutStored(w, true, {}); });
    add("BlocksShareTheWindow", ResultOk, Text("abcabcd"), [&](BitWriter& w) {
        PutStored(w, false, Text("abc"));
        PutBlockHeader(w, true, 1);
        PutMatch(w, fl, fd, 3, 3);
        fl.Put(w, 'd');
        fl.Put(w, 256);
    });
    add("StoredLengthCheckFails", ResultArchiveError, {}, [](BitWriter& w) {
        PutBlockHeader(w, true, 0);
        w.AlignToByte();
        w.PutBits(5, 16);       // LEN
        w.PutBits(0xFFFB, 16);  // NLEN, not ~5
        for (int i = 0; i < 5; i++) w.PutByte('x');
    });
    add("BlockType3", ResultArchiveError, {}, [](BitWriter& w) { PutBlockHeader(w, true, 3); });
    add("LiteralThen258AtDistance1", ResultOk, std::vector<uint8_t>(259, 'a'), [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        fl.Put(w, 'a');
        PutMatch(w, fl, fd, 258, 1);
        fl.Put(w, 256);
    });
    for (int symbol : {286, 287}) {
        add("FixedLengthSymbol" + std::to_string(symbol), ResultArchiveError, {}, [&](BitWriter& w) {
            PutBlockHeader(w, true, 1);
            fl.Put(w, 'a');
            fl.Put(w, symbol);
            fd.Put(w, 0);
            fl.Put(w, 256);
        });
    }
    for (int symbol : {30, 31}) {
        add("FixedDistanceSymbol" + std::to_string(symbol), ResultArchiveError, {}, [&](BitWriter& w) {
            PutBlockHeader(w, true, 1);
            fl.Put(w, 'a');
            PutLength(w, fl, 3);
            fd.Put(w, symbol);
            fl.Put(w, 256);
        });
    }
    // Nothing compares distances with the bytes produced: the window starts zeroed.
    add("DistanceBeforeTheEntryReadsZeros", ResultOk, {'x', 0, 0, 0}, [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        fl.Put(w, 'x');
        PutMatch(w, fl, fd, 3, 100);
        fl.Put(w, 256);
    });
    std::vector<uint8_t> expected = window;
    expected.insert(expected.end(), window.begin(), window.begin() + 258);
    add("Distance32768ReadsAtTheWritePosition", ResultOk, expected, [&](BitWriter& w) {
        PutStored(w, false, window);
        PutBlockHeader(w, true, 1);
        PutMatch(w, fl, fd, 258, 32768);
        fl.Put(w, 256);
    });
    const std::vector<uint8_t> head(window.begin(), window.begin() + 32700);
    expected = head;
    expected.insert(expected.end(), head.begin(), head.begin() + 258);
    add("CopySplitAtTheWindowEnd", ResultOk, expected, [&](BitWriter& w) {
        PutStored(w, false, head);
        PutBlockHeader(w, true, 1);
        PutMatch(w, fl, fd, 258, 32700);
        fl.Put(w, 256);
    });
    const std::vector<uint8_t> almost(window.begin(), window.begin() + 32766);
    expected = almost;
    for (int i = 0; i < 20; i++) expected.push_back(expected[expected.size() - 3]);
    add("OverlappingCopyAcrossTheWindowEnd", ResultOk, expected, [&](BitWriter& w) {
        PutStored(w, false, almost);
        PutBlockHeader(w, true, 1);
        PutMatch(w, fl, fd, 20, 3);
        fl.Put(w, 256);
    });

    // Distances from 32768 down to 32768 - 300 and every length, one literal
    // between matches, over three windows: sources that wrap the window's end
    // far ahead of the write position, just ahead of it (overlapping the
    // match across the end) and at it, at every write position.
    expected = window;
    std::vector<std::pair<int, int>> matches;
    for (int i = 0; expected.size() < 4 * 32768; i++) {
        const int length = 3 + (i * 7) % 256;
        const int distance = 32768 - (i * 13) % 301;
        matches.push_back({length, distance});
        for (int k = 0; k < length; k++) expected.push_back(expected[expected.size() - distance]);
        expected.push_back(static_cast<uint8_t>(i));
    }
    add("LongDistancesAtEveryWindowPosition", ResultOk, expected, [&](BitWriter& w) {
        PutStored(w, false, window);
        PutBlockHeader(w, true, 1);
        for (size_t i = 0; i < matches.size(); i++) {
            PutMatch(w, fl, fd, matches[i].first, matches[i].second);
            fl.Put(w, static_cast<uint8_t>(i));
        }
        fl.Put(w, 256);
    });

    // Dynamic blocks.
    add("DynamicLiteralsAndMatch", ResultOk, Text("abbbb"), [&](BitWriter& w) {
        const std::vector<uint16_t> distance = {1};
        PutDynamicHeader(w, true, 258, 1, Plain(Concat(SmallLiteralLengths(), distance)));
        const Code literals(SmallLiteralLengths()), distances(distance);
        literals.Put(w, 'a');
        literals.Put(w, 'b');
        PutMatch(w, literals, distances, 3, 1);
        literals.Put(w, 256);
    });
    add("DynamicIncompleteLiteralCode", ResultArchiveError, {}, [&](BitWriter& w) {
        const std::vector<uint16_t> literal = LiteralLengths(257, {{'a', 2}, {'b', 2}, {256, 2}});
        PutDynamicHeader(w, true, 257, 1, Plain(Concat(literal, {1})));
        const Code literals(literal);
        literals.Put(w, 256);
    });
    add("DynamicIncompleteDistanceCode", ResultOk, Text("abbbbbbb"), [&](BitWriter& w) {
        const std::vector<uint16_t> distance = {2, 2, 2};  // pattern 11 unused
        PutDynamicHeader(w, true, 258, 3, Plain(Concat(SmallLiteralLengths(), distance)));
        const Code literals(SmallLiteralLengths()), distances(distance);
        literals.Put(w, 'a');
        literals.Put(w, 'b');
        PutMatch(w, literals, distances, 3, 1);
        PutMatch(w, literals, distances, 3, 3);
        literals.Put(w, 256);
    });
    add("DynamicUnusedDistancePattern", ResultArchiveError, {}, [&](BitWriter& w) {
        const std::vector<uint16_t> distance = {2, 2, 2};
        PutDynamicHeader(w, true, 258, 3, Plain(Concat(SmallLiteralLengths(), distance)));
        const Code literals(SmallLiteralLengths());
        literals.Put(w, 'a');
        PutLength(w, literals, 3);
        w.PutCodeMsbFirst(3, 2);  // distance pattern 11
        literals.Put(w, 256);
    });
    add("DynamicLiteralsWithoutDistanceCode", ResultOk, Text("ab"), [&](BitWriter& w) {
        PutDynamicHeader(w, true, 258, 1, Plain(Concat(SmallLiteralLengths(), {0})));
        const Code literals(SmallLiteralLengths());
        literals.Put(w, 'a');
        literals.Put(w, 'b');
        literals.Put(w, 256);
    });
    add("DynamicMatchWithoutDistanceCode", ResultArchiveError, {}, [&](BitWriter& w) {
        PutDynamicHeader(w, true, 258, 1, Plain(Concat(SmallLiteralLengths(), {0})));
        const Code literals(SmallLiteralLengths());
        literals.Put(w, 'a');
        literals.Put(w, 257);
        literals.Put(w, 256);
    });
    add("DynamicHdist32Symbol30", ResultArchiveError, {}, [&](BitWriter& w) {
        const std::vector<uint16_t> distance(32, 5);
        PutDynamicHeader(w, true, 258, 32, Plain(Concat(SmallLiteralLengths(), distance)));
        const Code literals(SmallLiteralLengths()), distances(distance);
        literals.Put(w, 'a');
        literals.Put(w, 257);
        distances.Put(w, 30);
        literals.Put(w, 256);
    });
    add("DynamicLengthSymbol286", ResultArchiveError, {}, [&](BitWriter& w) {
        const std::vector<uint16_t> literal = LiteralLengths(287, {{'a', 2}, {'b', 2}, {256, 2}, {286, 2}});
        PutDynamicHeader(w, true, 287, 1, Plain(Concat(literal, {1})));
        const Code literals(literal), distances({1});
        literals.Put(w, 'a');
        literals.Put(w, 286);
        distances.Put(w, 0);
        literals.Put(w, 256);
    });
    // Code lengths with repeats for 'a' 2, 'b' 2, end of block 1, everything
    // else 0: 97 zeros, 2, 2, 138 + 19 zeros, 1 for symbol 256, then one
    // run of 3 zeros for symbol 257 and two distance lengths.
    const std::vector<LengthToken> repeated = {{18, 97 - 11}, {2}, {2}, {18, 138 - 11}, {18, 19 - 11}, {1}, {17, 0}};
    const Code abEnd(LiteralLengths(258, {{'a', 2}, {'b', 2}, {256, 1}}));
    auto abThenEnd = [&](BitWriter& w) {
        abEnd.Put(w, 'a');
        abEnd.Put(w, 'b');
        abEnd.Put(w, 256);
    };
    add("RepeatRunsIntoDistanceLengthsAndFillsThem", ResultOk, Text("ab"), [&](BitWriter& w) {
        PutDynamicHeader(w, true, 258, 2, repeated);
        abThenEnd(w);
    });
    add("RepeatOverrunsTheLengthsByOne", ResultArchiveError, {}, [&](BitWriter& w) {
        PutDynamicHeader(w, true, 258, 1, repeated);
        abThenEnd(w);
    });
    add("FirstRepeatOfPreviousRepeatsZero", ResultOk, Text("ab"), [&](BitWriter& w) {
        std::vector<LengthToken> tokens = repeated;
        tokens[0] = {18, 94 - 11};
        tokens.insert(tokens.begin(), {16, 0});  // 3 times the previous length, 0
        PutDynamicHeader(w, true, 258, 2, tokens);
        abThenEnd(w);
    });
    add("CodeLengthCodeEmpty", ResultArchiveError, {}, [&](BitWriter& w) {
        PutDynamicHeader(w, true, 257, 1, {}, std::vector<uint16_t>(19, 0), 4);
    });
    add("CodeLengthCodeIncomplete", ResultArchiveError, {}, [&](BitWriter& w) {
        PutDynamicHeader(w, true, 258, 2, repeated, std::vector<uint16_t>(19, 5));
        abThenEnd(w);
    });
    add("OnlyEndOfBlockWithOneBitCode", ResultOk, {}, [&](BitWriter& w) {
        PutDynamicHeader(w, true, 257, 1, {{18, 138 - 11}, {18, 118 - 11}, {1}, {0}});
        w.PutBits(0, 1);  // end of block
    });

    // Input running out: the archive ends right after the stream.
    add("TruncatedStoredBlock", ResultReadError, {}, [&](BitWriter& w) {
        PutBlockHeader(w, true, 0);
        w.AlignToByte();
        w.PutBits(1000, 16);    // LEN
        w.PutBits(~1000u, 16);  // NLEN
        for (int i = 0; i < 10; i++) w.PutByte('s');
    })->Truncate = true;
    add("TruncatedFixedBlock", ResultReadError, {}, [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        for (int i = 0; i < 100; i++) fl.Put(w, 'a');
    })->Truncate = true;
    // 'a' has 1 bit, end of block 2, symbols 128..255 9 bits: a 9-bit root,
    // so every symbol fetches 9 bits whatever its length. The stream is 2048
    // bytes, one input block; the symbol that starts the block's last byte
    // makes the refill that meets the end of the file.
    std::vector<uint16_t> shortCodes = LiteralLengths(257, {{'a', 1}, {256, 2}});
    for (int s = 128; s < 256; s++) shortCodes[s] = 9;
    const Code shortCode(shortCodes);
    for (int literalsInLastByte : {0, 1}) {
        BitWriter w;
        PutDynamicHeader(w, true, 257, 1, Plain(Concat(shortCodes, {0})));
        std::vector<uint8_t> output;
        while (static_cast<int>(w.Bytes.size() * 8) + w.PendingCount < 2047 * 8 + literalsInLastByte) {
            shortCode.Put(w, 'a');
            output.push_back('a');
        }
        shortCode.Put(w, 256);
        StreamCase c{literalsInLastByte ? "InputEndsWhileALiteralIsFetched" : "InputEndsWhileEndOfBlockIsFetched",
                     w.Finish(), literalsInLastByte ? ResultReadError : ResultOk, output, true};
        EXPECT_EQ(c.Stream.size(), 2048u);
        cases.push_back(c);
    }

    // Abort and write failures.
    const std::vector<uint8_t> noise = TestSupport::RandomBytes(5000, 12);
    add("AbortInStoredBlock", ResultAborted, {}, [&](BitWriter& w) { PutStored(w, true, noise); })->Abort = true;
    add("AbortInFixedBlock", ResultAborted, {}, [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        for (uint8_t b : noise) fl.Put(w, b);
        fl.Put(w, 256);
    })->Abort = true;
    std::vector<uint8_t> windowAndTail = window;
    windowAndTail.insert(windowAndTail.end(), {'t', 'a', 'i', 'l'});
    add("FullWindowFlushFails", ResultWriteError, windowAndTail, [&](BitWriter& w) {
        PutStored(w, false, window);
        PutStored(w, true, Text("tail"));
    })->FailingWrite = 1;
    add("FinalFlushFails", ResultWriteError, Text("a"), [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        fl.Put(w, 'a');
        fl.Put(w, 256);
    })->FailingWrite = 1;

    // Deflate64 (method 9): a 64 KiB window, lengths up to 65538 and
    // distances up to 65536.
    auto add64 = [&](std::string name, ExtractResult expected, std::vector<uint8_t> output, auto write) {
        StreamCase* c = add("Deflate64" + std::move(name), expected, std::move(output), write);
        c->Method = 9;
        return c;
    };
    const std::vector<uint8_t> wide = TestSupport::RandomBytes(65536, 21);
    auto putWide = [&](BitWriter& w) {
        PutStored(w, false, std::vector<uint8_t>(wide.begin(), wide.begin() + 40000));
        PutStored(w, false, std::vector<uint8_t>(wide.begin() + 40000, wide.end()));
    };
    expected = wide;
    expected.insert(expected.end(), wide.begin(), wide.begin() + 300);
    add64("Distance65536ReadsAtTheWritePosition", ResultOk, expected, [&](BitWriter& w) {
        putWide(w);
        PutBlockHeader(w, true, 1);
        PutMatch64(w, fl, fd, 300, 65536);
        fl.Put(w, 256);
    });
    // Every length and distance code that Deflate lacks, over four windows:
    // long lengths (259, 65538, and 285 for short lengths too), distance
    // codes 30 and 31 at their bounds, a literal between matches.
    std::vector<std::pair<int, int>> wideMatches = {{3, 32769}, {65538, 49152}, {259, 49153}, {258, 65536},
                                                    {4000, 40000}, {70, 1}, {65538, 2}, {300, 65535}};
    for (int i = 0; i < 120; i++) wideMatches.push_back({3 + (i * 977) % 3000, 32769 + (i * 4099) % 32768});
    expected = wide;
    for (size_t i = 0; i < wideMatches.size(); i++) {
        for (int k = 0; k < wideMatches[i].first; k++) expected.push_back(expected[expected.size() - wideMatches[i].second]);
        expected.push_back(static_cast<uint8_t>(i));
    }
    add64("LongLengthsAndDistanceCodes30And31", ResultOk, expected, [&](BitWriter& w) {
        putWide(w);
        PutBlockHeader(w, true, 1);
        for (size_t i = 0; i < wideMatches.size(); i++) {
            PutMatch64(w, fl, fd, wideMatches[i].first, wideMatches[i].second);
            fl.Put(w, static_cast<uint8_t>(i));
        }
        fl.Put(w, 256);
    });
    // Length 285 written for a length of 3 (16 extra bits of 0), then in a
    // dynamic block whose only length code is 285.
    add64("Length285CarriesItsExtraBits", ResultOk, Text("abababab"), [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        fl.Put(w, 'a');
        fl.Put(w, 'b');
        fl.Put(w, 285);
        w.PutBits(0, 16);  // length extra bits: 3
        PutDistance(w, fd, 2);
        fl.Put(w, 285);
        w.PutBits(0, 16);
        PutDistance(w, fd, 2);
        fl.Put(w, 256);
    });
    add64("DynamicLength285AndDistance31", ResultOk, [&] {
        std::vector<uint8_t> out = wide;
        for (int k = 0; k < 1000; k++) out.push_back(out[out.size() - 65536]);
        return out;
    }(), [&](BitWriter& w) {
        putWide(w);
        const std::vector<uint16_t> literal = LiteralLengths(286, {{'a', 2}, {256, 2}, {285, 1}});
        std::vector<uint16_t> distance(32, 0);
        distance[31] = 1;
        PutDynamicHeader(w, true, 286, 32, Plain(Concat(literal, distance)));
        const Code literals(literal), distances(distance);
        literals.Put(w, 285);
        w.PutBits(1000 - 3, 16);
        distances.Put(w, 31);
        w.PutBits(65536 - 49153, 14);
        literals.Put(w, 256);
    });
    add64("LengthSymbol286StaysInvalid", ResultArchiveError, {}, [&](BitWriter& w) {
        PutBlockHeader(w, true, 1);
        fl.Put(w, 'a');
        fl.Put(w, 286);
        fd.Put(w, 0);
        fl.Put(w, 256);
    });
    std::vector<uint8_t> wideAndTail = wide;
    wideAndTail.insert(wideAndTail.end(), {'t', 'a', 'i', 'l'});
    add64("FullWindowFlushFails", ResultWriteError, wideAndTail, [&](BitWriter& w) {
        putWide(w);
        PutStored(w, true, Text("tail"));
    })->FailingWrite = 1;
    return cases;
}

struct StreamTest : InflateTest, ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, GivesItsResult) {
    const StreamCase& c = GetParam();
    AbortEveryReport = c.Abort;
    if (c.FailingWrite != 0) Platform::PlanFault(Platform::FaultOperation::Write, c.FailingWrite, 112);
    std::vector<uint8_t> output;
    EXPECT_EQ(Extract(TestSupport::CompressedEntry("d", c.Method, c.Stream, c.Output), output, c.Truncate), c.Expected);
    if (c.Expected == ResultOk) {
        EXPECT_EQ(output.size(), c.Output.size());
        EXPECT_TRUE(output == c.Output);
    }
}

INSTANTIATE_TEST_SUITE_P(Inflate, StreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return info.param.Name; });

// Every prefix of a valid stream, with the archive ending right after it,
// fails and leaves nothing behind, or (when the bytes cut off held nothing
// but bits fetched past the end-of-block code) extracts the whole data.
TEST_F(InflateTest, EveryPrefixOfAStreamFailsCleanly) {
    const std::vector<uint8_t> data = TestSupport::TextBytes(2500, 13);
    const std::vector<uint8_t> stream = TestSupport::ZlibRawDeflate(data, 9, Z_DEFAULT_STRATEGY);
    for (size_t size = 0; size < stream.size(); size++) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> prefix(stream.begin(), stream.begin() + size);
        std::vector<uint8_t> output;
        const ExtractResult result = Extract(TestSupport::CompressedEntry("d", 8, prefix, data), output, true);
        if (result == ResultOk) {
            EXPECT_TRUE(output == data);
            continue;
        }
        EXPECT_TRUE(result == ResultCrcError || result == ResultReadError || result == ResultArchiveError) << result;
        EXPECT_FALSE(TestSupport::HostFileExists(Host + "/out.bin"));
    }
}

}  // namespace
