// discard_test.cpp - extraction into the discarding output (a tool's test of
// an archive): every entry is decoded and checked as a real extraction
// checks it, with the same result, while no file, folder or temporary file
// is made, on a folder that refuses new files too; the discarding output is
// the platform's, so its failures and its writes show as a file's would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::Bytes;
using TestSupport::EntryPlan;

namespace {

std::vector<uint16_t> Reports;
void Receiver(uint16_t, int16_t, uint16_t* percent) { Reports.push_back(*percent); }

struct DiscardTest : TestSupport::EngineTest {
    std::string ArchiveWin;
    void SetUp() override {
        EngineTest::SetUp();
        Reports.clear();
        Platform::SetProgressReceiver(Receiver);
        ArchiveWin = Win + "\\a.zip";
        std::filesystem::create_directory(Host + "/out");
    }
    // Every name below the test folder.
    std::vector<std::string> Tree() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Host))
            names.push_back(entry.path().lexically_relative(Host).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ExtractResult Extract(const std::string& output, bool discard, uint16_t attributes = 0) const {
        TestSupport::EntryRequest request{};
        request.ArchivePath = ArchiveWin.c_str();
        request.OutputPath = output.empty() ? nullptr : output.c_str();
        request.Attributes = attributes;
        request.ProgressWindow = 1;
        request.Discard = discard;
        return ExtractEntryAs(request, &Last, &Tool);
    }
    // The tool's extraction and what its last entry answered.
    mutable QXUnzip::Extraction Tool;
    mutable EntryResult Last;
};

struct DiscardCase {
    const char* Name;
    void (*Prepare)(EntryPlan&);
    ExtractResult Expected;
};
void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.Name; }

std::vector<uint8_t> Text() { return TestSupport::TextBytes(100000, 21); }

const DiscardCase DiscardCases[] = {
    {"Stored", [](EntryPlan&) {}, ResultOk},
    {"Deflated",
     [](EntryPlan& e) { e = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(Text()), Text()); },
     ResultOk},
    {"DeflatedWithDescriptor",
     [](EntryPlan& e) {
         e = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(Text()), Text());
         e.DataDescriptor = true;
     },
     ResultOk},
    {"CrcMismatch", [](EntryPlan& e) { e.Crc ^= 1; }, ResultCrcError},
    {"DescriptorCrcMismatch",
     [](EntryPlan& e) {
         e.DataDescriptor = true;
         e.LocalSizesZero = false;
         e.Crc ^= 0x100;
     },
     ResultCrcError},
    {"LongerThanDeclared", [](EntryPlan& e) { e.UncompressedSize -= 1; }, ResultArchiveError},
    {"DataCutShort", [](EntryPlan&) {}, ResultReadError},  // the archive ends halfway through the data
    {"BadDeflateData",
     [](EntryPlan& e) {
         e.Method = 8;
         e.Data = {0xFF, 0xFF, 0xFF, 0xFF};
     },
     ResultArchiveError},
    {"Unsupported", [](EntryPlan& e) { e.Method = 12; }, ResultUnsupported},
    {"Encrypted", [](EntryPlan& e) { e.Flags = 1; }, ResultEncrypted},
};

struct DiscardResultTest : DiscardTest, ::testing::WithParamInterface<DiscardCase> {};

// The discarding output gives what the real extraction gives, with the same
// progress reports, and leaves nothing: no output, no temporary file, no
// folder of the output path made, the current folder unchanged.
TEST_P(DiscardResultTest, SameResultAsARealExtractionAndNothingMade) {
    const DiscardCase& c = GetParam();
    EntryPlan entry = TestSupport::StoredEntry("s", Text());
    c.Prepare(entry);
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    if (c.Expected == ResultReadError) zip.Bytes.resize(30 + entry.Name.size() + entry.Data.size() / 2);
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
    std::vector<std::string> before = Tree();

    char folder[512];
    ASSERT_EQ(Platform::GetCurrentFolder(folder, sizeof folder), 0u);
    ASSERT_EQ(Extract(Win + "\\out\\new\\deeper\\file.txt", true), c.Expected);
    std::vector<uint16_t> discardReports = Reports;
    EXPECT_EQ(Tree(), before);
    char after[512];
    ASSERT_EQ(Platform::GetCurrentFolder(after, sizeof after), 0u);
    EXPECT_STREQ(after, folder);
    Reports.clear();
    EXPECT_EQ(Extract("", true), c.Expected);  // no output path at all

    Reports.clear();
    ASSERT_EQ(Extract(Win + "\\out\\file.txt", false), c.Expected);
    EXPECT_EQ(Reports, discardReports);
    EXPECT_EQ(TestSupport::HostFileExists(Host + "/out/file.txt"), c.Expected == ResultOk);
}

INSTANTIATE_TEST_SUITE_P(Entries, DiscardResultTest, ::testing::ValuesIn(DiscardCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A folder entry makes no folder.
TEST_F(DiscardTest, FolderEntriesMakeNothing) {
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({TestSupport::StoredEntry("f/", {})}).Bytes);
    std::vector<std::string> before = Tree();
    EXPECT_EQ(Extract(Win + "\\out\\f\\", true), ResultOk);
    EXPECT_EQ(Extract(Win + "\\out\\g", true, Platform::AttrDirectory), ResultOk);
    EXPECT_EQ(Tree(), before);
}

// Where no file may be made, the entries are still tested.
TEST_F(DiscardTest, WorksWhereNothingCanBeWritten) {
    if (TestSupport::RunningUnderWine()) GTEST_SKIP() << "a folder's permissions mean nothing to Windows";
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({TestSupport::StoredEntry("s", Text())}).Bytes);
    std::filesystem::permissions(Host + "/out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(Extract(Win + "\\out\\s", false), ResultWriteError);
    EXPECT_EQ(Extract(Win + "\\out\\s", true), ResultOk);
    EXPECT_TRUE(std::filesystem::is_empty(Host + "/out"));
}

// The discarding output is the platform's: a failure to open it or to write
// to it is a write error with its reason, as for a file.
TEST_F(DiscardTest, DiscardingOutputFailuresAreWriteErrors) {
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({TestSupport::StoredEntry("s", Text())}).Bytes);
    Platform::PlanFault(Platform::FaultOperation::Create, 1, Platform::ErrorAccessDenied);
    EXPECT_EQ(Extract("", true), ResultWriteError);
    EXPECT_EQ(Last.OsError, Platform::ErrorAccessDenied);
    Platform::PlanFault(Platform::FaultOperation::Write, 2, Platform::ErrorWriteFault);
    EXPECT_EQ(Extract("", true), ResultWriteError);
    EXPECT_EQ(Last.OsError, Platform::ErrorWriteFault);
    Platform::ClearFaults();
    EXPECT_EQ(Extract("", true), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, Text().size());
}

}  // namespace
