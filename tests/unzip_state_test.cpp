// unzip_state_test.cpp - the engine's shared services: CRC-32 against its
// published check values, the LSB-first bit reader and the byte reader on one
// stream, the block refill with its end-of-data rule, the progress percentage
// with its abort answer and abort key, and the window flush (CRC fed even when
// the write fails). Input comes from a real file opened through the platform.
// Last, every decompressor reads through an input block that ends at an
// unreadable page, so a read past the block crashes the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;

namespace {

// What the progress receiver saw, and what it answers.
struct ReceiverLog {
    std::vector<uint16_t> Percents;
    std::vector<uint16_t> Windows;
    std::vector<int16_t> Commands;
    bool AnswerAbort = false;
};
ReceiverLog Log;

void RecordingReceiver(uint16_t window, int16_t command, uint16_t* percent) {
    Log.Percents.push_back(*percent);
    Log.Windows.push_back(window);
    Log.Commands.push_back(command);
    if (Log.AnswerAbort) *percent = 0xFFFF;
}

struct UnzipStateTest : TestSupport::EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        Log = ReceiverLog{};
        Platform::SetProgressReceiver(RecordingReceiver);
    }
    void TearDown() override {
        // What a test opened or allocated through the state directly.
        if (State.ArchiveFile) Platform::CloseFile(State.ArchiveFile);
        if (State.OutputFile) Platform::CloseFile(State.OutputFile);
        delete[] State.OutputWindow;
        EngineTest::TearDown();
    }
    // Opens bytes as the archive, positioned at its start, with the input
    // state a decompressor sets before its first read.
    void OpenInput(const std::vector<uint8_t>& bytes, uint64_t compressedSize) {
        TestSupport::WriteHostFile(Host + "/input.bin", bytes);
        ASSERT_EQ(Platform::OpenFileRead((Win + "\\input.bin").c_str(), State.ArchiveFile), 0u);
        State.CompressedSize = compressedSize;
        State.InputPos = 0;
        State.InputLast = -1;
        State.BitBuffer = 0;
        State.BitCount = 0;
    }
    // An output whose declared size is unknown (sizes after the data).
    void OpenOutput() {
        ASSERT_EQ(Platform::CreateFileWrite((Win + "\\output.bin").c_str(), State.OutputFile), 0u);
        State.OutputWindow = new uint8_t[WindowSize]();
        State.UncompressedSize = DeferredSizeMarker;
        State.SizesDeferred = true;
    }
};

// --- CRC-32 ---

TEST_F(UnzipStateTest, CrcOfTheCheckStringIsThePublishedValue) {
    const char* digits = "123456789";
    State.CrcValue = 0xFFFFFFFF;
    UpdateCrc(State, reinterpret_cast<const uint8_t*>(digits), 9);
    EXPECT_EQ(~State.CrcValue, 0xCBF43926u);
    // Fed in pieces, the running value is the same.
    State.CrcValue = 0xFFFFFFFF;
    UpdateCrc(State, reinterpret_cast<const uint8_t*>(digits), 4);
    UpdateCrc(State, reinterpret_cast<const uint8_t*>(digits) + 4, 5);
    EXPECT_EQ(~State.CrcValue, 0xCBF43926u);
}

TEST_F(UnzipStateTest, CrcTableMatchesPublishedEntries) {
    EXPECT_EQ(CrcTable[0], 0x00000000u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

// UpdateCrc works on 16 and 64 bytes at a time; every length around those
// strides, at every alignment, and any split into two calls must give what
// the plain one-bit-at-a-time definition gives.
TEST_F(UnzipStateTest, CrcMatchesBitwiseDefinitionAtEveryLengthAndAlignment) {
    auto bitwise = [](uint32_t crc, const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; i++) {
            crc ^= data[i];
            for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return crc;
    };
    std::vector<uint8_t> data = TestSupport::RandomBytes(70000, 91);
    for (size_t align = 0; align < 16; align++)
        for (size_t size = 0; size <= 300; size++) {
            State.CrcValue = 0xFFFFFFFF - static_cast<uint32_t>(size);
            UpdateCrc(State, data.data() + align, static_cast<int32_t>(size));
            ASSERT_EQ(State.CrcValue, bitwise(0xFFFFFFFF - static_cast<uint32_t>(size), data.data() + align, size))
                << "align " << align << " size " << size;
        }
    uint32_t whole = bitwise(0xFFFFFFFF, data.data() + 3, 65536);
    for (size_t split : {0, 1, 15, 16, 63, 64, 65, 1000, 32768, 65535}) {
        State.CrcValue = 0xFFFFFFFF;
        UpdateCrc(State, data.data() + 3, static_cast<int32_t>(split));
        UpdateCrc(State, data.data() + 3 + split, static_cast<int32_t>(65536 - split));
        EXPECT_EQ(State.CrcValue, whole) << "split " << split;
    }
    std::vector<uint8_t> ones(5000, 0xFF), zeros(5000, 0);
    for (const auto* run : {&ones, &zeros}) {
        State.CrcValue = 0xFFFFFFFF;
        UpdateCrc(State, run->data(), 5000);
        EXPECT_EQ(State.CrcValue, bitwise(0xFFFFFFFF, run->data(), 5000));
    }
}

TEST_F(UnzipStateTest, CrcCountZeroOrNegativeChangesNothing) {
    const uint8_t byte = 0x55;
    State.CrcValue = 0x12345678;
    UpdateCrc(State, &byte, 0);
    UpdateCrc(State, &byte, -5);
    EXPECT_EQ(State.CrcValue, 0x12345678u);
}

// --- Bit reader and byte reader ---

TEST_F(UnzipStateTest, NeedBitsTakesBytesLeastSignificantBitFirst) {
    OpenInput({0xB4, 0x01, 0xEE}, 3);
    NeedBits(State, 16);
    EXPECT_EQ(State.BitCount, 16);
    EXPECT_EQ(State.InputPos, 2);  // exactly two bytes read
    EXPECT_EQ(State.BitBuffer & BitMasks[16], 0x01B4u);
    EXPECT_EQ(State.BitBuffer & BitMasks[3], 0x4u);
}

TEST_F(UnzipStateTest, FirstThreeBitsNeedOneByte) {
    OpenInput({0xB4, 0x01}, 2);
    NeedBits(State, 3);
    EXPECT_EQ(State.BitCount, 8);
    EXPECT_EQ(State.InputPos, 1);
    EXPECT_EQ(State.BitBuffer & BitMasks[3], 0x4u);
    DumpBits(State, 3);
    EXPECT_EQ(State.BitCount, 5);
    EXPECT_EQ(State.BitBuffer, 0xB4u >> 3);
}

TEST_F(UnzipStateTest, ByteAndBitReadsShareOneStream) {
    OpenInput({0x11, 0x22, 0x33, 0x44, 0x55}, 5);
    NeedBits(State, 8);
    EXPECT_EQ(State.BitBuffer & 0xFF, 0x11u);
    DumpBits(State, 8);
    uint8_t byte = 0;
    ReadInputByte(State, byte);
    EXPECT_EQ(byte, 0x22);
    NeedBits(State, 16);  // takes 0x33 and 0x44 into the accumulator
    EXPECT_EQ(State.BitBuffer & 0xFFFF, 0x4433u);
    ReadInputByte(State, byte);  // the byte after them, not the ones held as bits
    EXPECT_EQ(byte, 0x55);
}

// The masks of the low n bits, n = 0..16, written out.
TEST_F(UnzipStateTest, BitMasksHoldLowOnes) {
    const uint16_t expected[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                   0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
    for (int n = 0; n <= 16; n++) EXPECT_EQ(BitMasks[n], expected[n]) << n;
}

// --- Refill ---

struct RefillCase {
    const char* Name;
    uint64_t CompressedSize;
    bool SecondReadIsReal;
};
void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.Name; }

struct RefillRuleTest : UnzipStateTest, ::testing::WithParamInterface<RefillCase> {};

// After one block of 2048 bytes, a further block is read only while the
// bytes consumed exceed the compressed size by 2 or less.
TEST_P(RefillRuleTest, SecondBlockIsReadOnlyWithinTwoBytesOfTheData) {
    const RefillCase& c = GetParam();
    std::vector<uint8_t> bytes = TestSupport::RandomBytes(5000, 7);
    OpenInput(bytes, c.CompressedSize);
    RefillInput(State);
    EXPECT_EQ(State.BytesConsumed, 2048);
    EXPECT_EQ(State.InputLast, 2047);
    EXPECT_EQ(State.InputPos, 0);
    EXPECT_FALSE(State.InputExhausted);
    EXPECT_EQ(State.InputBlockBase, 0);
    EXPECT_EQ(0, std::memcmp(State.InputBuffer, bytes.data(), 2048));
    EXPECT_NE(State.LastPumpTick, 0u);

    State.InputPos = 2048;
    RefillInput(State);
    EXPECT_EQ(State.InputPos, 0);
    EXPECT_EQ(State.InputLast, 2047);
    EXPECT_EQ(State.InputBlockBase, 2048);  // a served-again block counts too
    if (c.SecondReadIsReal) {
        EXPECT_EQ(State.BytesConsumed, 4096);
        EXPECT_FALSE(State.InputExhausted);
        EXPECT_EQ(0, std::memcmp(State.InputBuffer, bytes.data() + 2048, 2048));
    } else {
        EXPECT_EQ(State.BytesConsumed, 2048);
        EXPECT_TRUE(State.InputExhausted);
        EXPECT_EQ(0, std::memcmp(State.InputBuffer, bytes.data(), 2048));  // the same block again
        // No read was made: the archive still stands after the first block.
        uint8_t next = 0;
        uint32_t got = 0;
        ASSERT_EQ(Platform::ReadFile(State.ArchiveFile, &next, 1, got), 0u);
        EXPECT_EQ(next, bytes[2048]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefillRuleTest,
    ::testing::Values(RefillCase{"Size100", 100, false}, RefillCase{"ThreeBytesShort", 2045, false},
                      RefillCase{"TwoBytesShort", 2046, true}, RefillCase{"ExactBlock", 2048, true},
                      RefillCase{"DeferredSizes", DeferredSizeMarker, true},
                      // Sizes are unsigned and 64-bit: no size is negative
                      // or wraps in the rule's arithmetic.
                      RefillCase{"Above2GiB", 0x80000000u, true}, RefillCase{"Largest32Bit", 0xFFFFFFFFu, true},
                      RefillCase{"Above4GiB", 0x100000000u, true}, RefillCase{"Largest64Bit", UINT64_MAX, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UnzipStateTest, RefillAtEndOfFileCountsAWholeBlock) {
    std::vector<uint8_t> bytes = TestSupport::RandomBytes(10, 3);
    OpenInput(bytes, 5000);
    RefillInput(State);
    EXPECT_EQ(State.BytesConsumed, 10);
    EXPECT_EQ(State.InputLast, 9);
    EXPECT_FALSE(State.InputExhausted);
    RefillInput(State);
    EXPECT_TRUE(State.InputExhausted);
    EXPECT_EQ(State.BytesConsumed, 10 + 2048);
    EXPECT_EQ(State.InputLast, 2047);
    EXPECT_EQ(State.InputPos, 0);
}

TEST_F(UnzipStateTest, ReadPastTheEndKeepsServingWithExhaustedSet) {
    OpenInput({1, 2, 3}, 3);
    uint8_t byte = 0;
    for (int i = 0; i < 3; i++) ReadInputByte(State, byte);
    EXPECT_EQ(byte, 3);
    EXPECT_FALSE(State.InputExhausted);
    NeedBits(State, 16);  // end of file: the refill never fails, it only flags
    EXPECT_TRUE(State.InputExhausted);
    EXPECT_EQ(State.BitCount, 16);
}

// --- Progress ---

struct ProgressCase {
    const char* Name;
    uint64_t BytesConsumed;
    uint64_t CompressedSize;
    int Expected;  // percentage sent, -1 for none
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.Name; }

struct ProgressPercentTest : UnzipStateTest, ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressPercentTest, SendsTheTruncatedPercentageWhenItChanges) {
    const ProgressCase& c = GetParam();
    State.ProgressWindow = 7;
    State.ProgressCommand = -3;
    State.BytesConsumed = c.BytesConsumed;
    State.CompressedSize = c.CompressedSize;
    ReportProgress(State);
    if (c.Expected < 0) {
        EXPECT_TRUE(Log.Percents.empty());
        EXPECT_EQ(State.LastPercent, 0);
    } else {
        ASSERT_EQ(Log.Percents.size(), 1u);
        EXPECT_EQ(Log.Percents[0], c.Expected);
        EXPECT_EQ(Log.Windows[0], 7);
        EXPECT_EQ(Log.Commands[0], -3);
        EXPECT_EQ(State.LastPercent, c.Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Percentages, ProgressPercentTest,
    ::testing::Values(ProgressCase{"Half", 50, 100, 50}, ProgressCase{"Truncated", 2, 3, 66},
                      ProgressCase{"IntegerFormulaAtOneMillion", 1000000, 3000000, 33},
                      ProgressCase{"FloatFormulaAboveOneMillion", 1000001, 3000003, 33},
                      // 30 000 000 x 100 does not fit 32 bits
                      ProgressCase{"LargeEntry", 30000000, 60000000, 50},
                      ProgressCase{"FarPastTheEndIsHundred", 5000, 100, 100},
                      ProgressCase{"FloatPastTheEndIsHundred", 2000000000, 1000, 100},
                      ProgressCase{"ZeroSizeSendsNothing", 2048, 0, -1},
                      ProgressCase{"SamePercentSendsNothing", 10, 100000, -1},
                      ProgressCase{"DeferredSizeStillZero", 21474835, DeferredSizeMarker, -1},
                      ProgressCase{"DeferredSizeFirstPercent", 21474836, DeferredSizeMarker, 1},
                      // Past 2 and 4 GiB the percentage is still of the whole.
                      ProgressCase{"Above2GiB", 0xC0000000u, 0xFFFFFFFFu, 75},
                      ProgressCase{"Above4GiB", 0x300000000u, 0x400000000u, 75},
                      ProgressCase{"IntegerFormulaOfAHugeSize", 1000000, 0x400000000u, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(UnzipStateTest, AbortAnswerSetsTheFlagAndTheNextChangeClearsIt) {
    State.ProgressWindow = 1;
    State.CompressedSize = 100;
    State.BytesConsumed = 10;
    Log.AnswerAbort = true;
    ReportProgress(State);
    EXPECT_TRUE(State.AbortRequested);
    EXPECT_EQ(State.LastPercent, 10);  // the answer goes to the word, not to LastPercent

    // The same percentage again: nothing is sent and the flag stays.
    Log.AnswerAbort = false;
    ReportProgress(State);
    EXPECT_EQ(Log.Percents.size(), 1u);
    EXPECT_TRUE(State.AbortRequested);

    // A new percentage, answered normally, clears it.
    State.BytesConsumed = 20;
    ReportProgress(State);
    ASSERT_EQ(Log.Percents.size(), 2u);
    EXPECT_EQ(Log.Percents[1], 20);
    EXPECT_FALSE(State.AbortRequested);
}

TEST_F(UnzipStateTest, WithoutWindowTheAbortKeyIsPolledOnChange) {
    State.ProgressWindow = 0;
    State.ProgressCommand = Platform::VirtualKeyCancel;
    State.CompressedSize = 100;
    Platform::SetAbortKeyDown(true);
    State.BytesConsumed = 10;
    ReportProgress(State);
    EXPECT_TRUE(State.AbortRequested);
    EXPECT_TRUE(Log.Percents.empty());  // no window: no report

    Platform::SetAbortKeyDown(false);
    ReportProgress(State);  // same percentage: no poll
    EXPECT_TRUE(State.AbortRequested);
    State.BytesConsumed = 20;
    ReportProgress(State);
    EXPECT_FALSE(State.AbortRequested);
}

TEST_F(UnzipStateTest, NoWindowAndNoKeyLeaveTheFlagAlone) {
    State.ProgressWindow = 0;
    State.ProgressCommand = 0;
    State.CompressedSize = 100;
    State.BytesConsumed = 50;
    Platform::SetAbortKeyDown(true);
    State.AbortRequested = false;
    ReportProgress(State);
    EXPECT_FALSE(State.AbortRequested);
    EXPECT_EQ(State.LastPercent, 50);
    State.AbortRequested = true;
    State.BytesConsumed = 60;
    ReportProgress(State);
    EXPECT_TRUE(State.AbortRequested);
}

TEST_F(UnzipStateTest, ZeroCompressedSizeNeitherSendsNorPolls) {
    State.ProgressWindow = 0;
    State.ProgressCommand = Platform::VirtualKeyCancel;
    State.CompressedSize = 0;
    State.BytesConsumed = 4096;
    State.LastPercent = 50;
    Platform::SetAbortKeyDown(true);
    ReportProgress(State);
    EXPECT_FALSE(State.AbortRequested);
    EXPECT_EQ(State.LastPercent, 50);
}

// --- Window flush ---

TEST_F(UnzipStateTest, FlushOfNothingWritesNothingAndSucceeds) {
    OpenOutput();
    State.CrcValue = 0xFFFFFFFF;
    EXPECT_TRUE(FlushWindow(State, 0));
    EXPECT_EQ(State.CrcValue, 0xFFFFFFFFu);
    int64_t size = -1;
    ASSERT_EQ(Platform::GetFileSize(State.OutputFile, size), 0u);
    EXPECT_EQ(size, 0);
}

TEST_F(UnzipStateTest, FlushWritesTheWindowStartAndFeedsTheCrc) {
    OpenOutput();
    std::vector<uint8_t> data = TestSupport::RandomBytes(WindowSize, 11);
    std::memcpy(State.OutputWindow, data.data(), data.size());
    State.CrcValue = 0xFFFFFFFF;
    EXPECT_TRUE(FlushWindow(State, WindowSize));
    EXPECT_TRUE(FlushWindow(State, 100));
    Platform::CloseFile(State.OutputFile);
    State.OutputFile = nullptr;
    std::vector<uint8_t> expected = data;
    expected.insert(expected.end(), data.begin(), data.begin() + 100);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/output.bin"), expected);
    EXPECT_EQ(~State.CrcValue, TestSupport::Crc32(expected));
}

// The declared size bounds what is written: a flush that would pass it
// writes nothing and says so; the size as the header holds it is unsigned.
TEST_F(UnzipStateTest, FlushStopsAtTheDeclaredSize) {
    OpenOutput();
    State.UncompressedSize = 150;
    State.SizesDeferred = false;
    EXPECT_TRUE(FlushWindow(State, 100));
    EXPECT_TRUE(FlushWindow(State, 50));
    EXPECT_FALSE(State.LongerThanDeclared);
    EXPECT_FALSE(FlushWindow(State, 1));
    EXPECT_TRUE(State.LongerThanDeclared);
    EXPECT_EQ(State.OutputError, 0u);
    int64_t size = -1;
    ASSERT_EQ(Platform::GetFileSize(State.OutputFile, size), 0u);
    EXPECT_EQ(size, 150);

    State.LongerThanDeclared = false;
    State.BytesWritten = 0;
    State.UncompressedSize = 0xFFFFFFF0u;
    EXPECT_TRUE(FlushWindow(State, WindowSize));
    EXPECT_FALSE(State.LongerThanDeclared);

    // A real size that happens to equal the marker bounds the output like
    // any other; only sizes that follow the data leave it unbounded.
    State.UncompressedSize = DeferredSizeMarker;
    State.SizesDeferred = false;
    State.BytesWritten = DeferredSizeMarker - 10;
    EXPECT_FALSE(FlushWindow(State, 11));
    EXPECT_TRUE(State.LongerThanDeclared);
    State.LongerThanDeclared = false;
    State.SizesDeferred = true;
    EXPECT_TRUE(FlushWindow(State, 11));
    State.UncompressedSize = 0x100000000u;
    State.SizesDeferred = false;
    State.BytesWritten = 0xFFFFFFF0u;
    EXPECT_TRUE(FlushWindow(State, 16));
    EXPECT_FALSE(FlushWindow(State, 1));
}

TEST_F(UnzipStateTest, FailedWriteStillFeedsTheCrc) {
    TestSupport::WriteHostFile(Host + "/readonly.bin", {});
    // A file open for reading only refuses every write.
    ASSERT_EQ(Platform::OpenFileRead((Win + "\\readonly.bin").c_str(), State.OutputFile), 0u);
    State.OutputWindow = new uint8_t[WindowSize]();
    std::memcpy(State.OutputWindow, "123456789", 9);
    State.UncompressedSize = 9;
    State.CrcValue = 0xFFFFFFFF;
    EXPECT_FALSE(FlushWindow(State, 9));
    EXPECT_EQ(~State.CrcValue, 0xCBF43926u);
    EXPECT_NE(State.OutputError, 0u);
    EXPECT_FALSE(State.LongerThanDeclared);
}

}  // namespace

namespace {

// InputBufferSize bytes whose end touches a page that may not be read.
class GuardedBlock {
public:
    GuardedBlock() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        Page = info.dwPageSize;
        Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (Base != nullptr && !VirtualProtect(Base + Page, Page, PAGE_NOACCESS, &old)) Release();
#else
        Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Base = base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
        if (Base != nullptr && mprotect(Base + Page, Page, PROT_NONE) != 0) Release();
#endif
    }
    ~GuardedBlock() { Release(); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    uint8_t* Block() const { return Base == nullptr ? nullptr : Base + Page - InputBufferSize; }

private:
    void Release() {
        if (Base == nullptr) return;
#ifdef _WIN32
        VirtualFree(Base, 0, MEM_RELEASE);
#else
        munmap(Base, 2 * Page);
#endif
        Base = nullptr;
    }
    uint8_t* Base = nullptr;
    size_t Page = 0;
};

struct GuardedCase {
    const char* Name;
    std::function<TestSupport::EntryPlan(const std::vector<uint8_t>&)> MakeEntry;
};
std::ostream& operator<<(std::ostream& os, const GuardedCase& c) { return os << c.Name; }

TestSupport::EntryPlan Imploded(const std::vector<uint8_t>& data, bool literalTree, bool largeDictionary) {
    TestSupport::ImplodeOptions options;
    options.LiteralTree = literalTree;
    options.LargeDictionary = largeDictionary;
    TestSupport::EntryPlan entry = TestSupport::CompressedEntry("a.bin", 6, TestSupport::Implode(data, options), data);
    entry.Flags = TestSupport::ImplodeFlags(options);
    return entry;
}

const GuardedCase GuardedCases[] = {
    // The driver reads a local extra field of up to a whole block into it.
    {"StoredWithBlockSizedExtra",
     [](const std::vector<uint8_t>& data) {
         TestSupport::EntryPlan entry = TestSupport::StoredEntry("a.bin", data);
         entry.LocalExtra.assign(InputBufferSize, 0);
         entry.LocalExtra[0] = 0x99;  // an unknown tag with 2044 bytes of data
         entry.LocalExtra[1] = 0x99;
         entry.LocalExtra[2] = static_cast<uint8_t>((InputBufferSize - 4) & 0xFF);
         entry.LocalExtra[3] = static_cast<uint8_t>((InputBufferSize - 4) >> 8);
         return entry;
     }},
    {"Deflated", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 8, TestSupport::ZlibRawDeflate(data, 6), data);
     }},
    {"DeflatedStoredBlocks", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 8, TestSupport::ZlibRawDeflate(data, 0), data);
     }},
    {"DeflatedHuffmanOnly", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 8, TestSupport::ZlibRawDeflate(data, 6, 2), data);
     }},
    {"Shrunk", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 1, TestSupport::ShrinkBytes(data), data);
     }},
    {"ReducedFactor1", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 2, TestSupport::ReduceCompress(data, 1), data);
     }},
    {"ReducedFactor4", [](const std::vector<uint8_t>& data) {
         return TestSupport::CompressedEntry("a.bin", 5, TestSupport::ReduceCompress(data, 4), data);
     }},
    {"ImplodedLiteralTree8K", [](const std::vector<uint8_t>& data) { return Imploded(data, true, true); }},
    {"ImplodedRawLiterals4K", [](const std::vector<uint8_t>& data) { return Imploded(data, false, false); }},
};

struct GuardedInputTest : UnzipStateTest, ::testing::WithParamInterface<GuardedCase> {};

TEST_P(GuardedInputTest, DecodesWithoutReadingPastTheBlock) {
    GuardedBlock guard;
    ASSERT_NE(guard.Block(), nullptr) << "no guarded page could be set up";
    // Mixed data, so that every path of each decoder runs over many blocks.
    const std::vector<uint8_t> data = TestSupport::MixedBytes(150000, 31);
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({GetParam().MakeEntry(data)}).Bytes);
    State.InputBuffer = guard.Block();
    const ExtractResult result =
        ExtractEntry((Win + "\\a.zip").c_str(), (Win + "\\out.bin").c_str(), 0, 0, 0, 0);
    State.InputBuffer = InputBlock;
    ASSERT_EQ(result, ResultOk);
    EXPECT_TRUE(TestSupport::ReadHostFile(Host + "/out.bin") == data);
}

INSTANTIATE_TEST_SUITE_P(EveryDecompressor, GuardedInputTest, ::testing::ValuesIn(GuardedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
