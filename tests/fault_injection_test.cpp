// fault_injection_test.cpp - whole-archive extraction while a file operation
// fails (the platform layers' test seam, platform/fault_injection.h): a
// full disk or a failing read, create or move costs the entry it hits and
// nothing else. No partial or temporary file is left, a file that was at the
// target before keeps its content, and the entries after it are still
// extracted. A read error inside a compressed entry gives its method's result.
// (The driver's own fault cases, on one stored entry, are in
// extract_entry_test.cpp.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/qx_unzip.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/fault_injection.h"
#include "platform/runtime_error.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

#include "tests/support/implode_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/reduce_encoder.h"

using Platform::FaultOperation;
using Data = std::vector<uint8_t>;

namespace {

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One file entry of the test archive, as the destination must end up.
struct Item {
    std::string Name;  // "/" separators, as stored
    std::vector<uint8_t> Content;
    TestSupport::EntryPlan Written;
};

// Three file entries and a folder entry. Output is written in 32 KiB runs,
// so one.txt takes writes 1-2, sub/two.bin 3-6 and three.txt 7-9.
std::vector<Item> Items() {
    std::vector<Item> items;
    Data one = TestSupport::MixedBytes(40000, 11);
    Data two = TestSupport::MixedBytes(100000, 12);
    Data three = TestSupport::TextBytes(70000, 13);
    items.push_back({"one.txt", one, TestSupport::StoredEntry("one.txt", one)});
    items.push_back({"sub/two.bin", two, TestSupport::CompressedEntry("sub/two.bin", 8, RawDeflate(two), two)});
    items.push_back({"three.txt", three, TestSupport::StoredEntry("three.txt", three)});
    return items;
}

enum class Outcome { New, Previous, Missing, Wrong };

struct FaultInjectionTest : TestSupport::EngineTest {
    std::vector<Item> Entries = Items();

    void SetUp() override {
        EngineTest::SetUp();
        TestSupport::EntryPlan folder = TestSupport::StoredEntry("sub/", {});
        folder.ExternalAttributes = 0x10;
        std::vector<TestSupport::EntryPlan> zipEntries = {Entries[0].Written, folder, Entries[1].Written, Entries[2].Written};
        TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip(zipEntries).Bytes);
    }

    // A fresh destination, with an earlier file at every entry's target when
    // previous is set.
    void PrepareDestination(bool previous) {
        std::filesystem::remove_all(Host + "/dest");
        std::filesystem::create_directories(Host + "/dest/sub");
        if (previous)
            for (const Item& item : Entries) TestSupport::WriteHostFile(Host + "/dest/" + item.Name, PreviousContent(item));
    }
    static Data PreviousContent(const Item& item) { return TestSupport::Bytes("earlier " + item.Name); }

    // Extracts the archive with the n-th call of operation failing (n = 0:
    // none). The archive's size query may raise; that failure is the
    // caller's to report and ends the extraction.
    void ExtractWithFault(FaultOperation operation, uint32_t n, uint32_t error) {
        Platform::PlanFault(operation, n, error);
        try {
            QXUnzip::ExtractArchive(Win + "\\a.zip", Win + "\\dest\\");
        } catch (const Platform::RuntimeError&) {
        }
        Platform::ClearFaults();
        (void)Platform::SetCurrentFolder(SavedFolder);
    }

    Outcome OutcomeOf(const Item& item) const {
        std::string path = Host + "/dest/" + item.Name;
        if (!TestSupport::HostFileExists(path)) return Outcome::Missing;
        Data content = TestSupport::ReadHostFile(path);
        if (content == item.Content) return Outcome::New;
        if (content == PreviousContent(item)) return Outcome::Previous;
        return Outcome::Wrong;
    }
    std::vector<Outcome> Outcomes() const {
        std::vector<Outcome> outcomes;
        for (const Item& item : Entries) outcomes.push_back(OutcomeOf(item));
        return outcomes;
    }
    // Every path below the destination: the entries' files and "sub", and
    // nothing else (no temporary output left behind).
    std::set<std::string> DestinationTree() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Host + "/dest"))
            names.insert(std::filesystem::relative(entry.path(), Host + "/dest").generic_string());
        return names;
    }
    std::set<std::string> ExpectedTree(const std::vector<Outcome>& outcomes) const {
        std::set<std::string> names = {"sub"};
        for (size_t i = 0; i < Entries.size(); i++)
            if (outcomes[i] != Outcome::Missing) names.insert(Entries[i].Name);
        return names;
    }
};

// --- A full disk in the middle of an entry ---

struct DiskFullCase {
    const char* Name;
    bool PreviousFiles;
    Outcome Second;  // what sub/two.bin ends as
};

struct DiskFull : FaultInjectionTest, ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFull, InTheMiddleOfAnEntryCostsThatEntryOnly) {
    const DiskFullCase& c = GetParam();
    PrepareDestination(c.PreviousFiles);
    ExtractWithFault(FaultOperation::Write, 4, Platform::ErrorDiskFull);  // second run of sub/two.bin
    std::vector<Outcome> outcomes = Outcomes();
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::New, c.Second, Outcome::New}));
    EXPECT_EQ(DestinationTree(), ExpectedTree(outcomes));
}

INSTANTIATE_TEST_SUITE_P(Faults, DiskFull,
                         ::testing::Values(DiskFullCase{"KeepsThePreviousFile", true, Outcome::Previous},
                                           DiskFullCase{"LeavesNoPartialFile", false, Outcome::Missing}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Any one failing call, wherever it falls ---

struct SweepCase {
    const char* Name;
    FaultOperation Operation;
    uint32_t Error;
};

struct SingleFailure : FaultInjectionTest, ::testing::WithParamInterface<SweepCase> {};

// The n-th call fails, for every n until the extraction no longer reaches it:
// each file is then either the entry's content or the earlier file, at most
// one entry is lost (or all of them, when the failure hit the directory
// listing), and no other file appears.
TEST_P(SingleFailure, CostsAtMostTheEntryItHits) {
    const SweepCase& c = GetParam();
    int entryFailures = 0;
    uint32_t n = 1;
    for (; n <= 200; n++) {
        SCOPED_TRACE("call " + std::to_string(n));
        PrepareDestination(true);
        ExtractWithFault(c.Operation, n, c.Error);
        std::vector<Outcome> outcomes = Outcomes();
        int kept = 0;
        for (Outcome o : outcomes) {
            ASSERT_TRUE(o == Outcome::New || o == Outcome::Previous) << "entry neither extracted nor left as it was";
            kept += o == Outcome::Previous;
        }
        ASSERT_EQ(DestinationTree(), ExpectedTree(outcomes));
        if (kept == 0) break;  // the planned call was never made: all done
        ASSERT_TRUE(kept == 1 || kept == static_cast<int>(outcomes.size())) << kept << " entries lost to one failure";
        entryFailures += kept == 1;
    }
    EXPECT_LE(n, 200u);
    EXPECT_GE(entryFailures, static_cast<int>(Entries.size()));  // each entry was hit at least once
}

INSTANTIATE_TEST_SUITE_P(Faults, SingleFailure,
                         ::testing::Values(SweepCase{"Read", FaultOperation::Read, Platform::ErrorReadFault},
                                           SweepCase{"Write", FaultOperation::Write, Platform::ErrorDiskFull},
                                           SweepCase{"Create", FaultOperation::Create, Platform::ErrorAccessDenied},
                                           SweepCase{"Rename", FaultOperation::Rename,
                                                     Platform::ErrorSharingViolation}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- A read error inside a compressed entry ---

struct ReadErrorCase {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;
    std::vector<uint8_t> (*Compress)(const std::vector<uint8_t>&);
    std::set<unzip::ExtractResult> Expected;
};

struct ReadError : FaultInjectionTest, ::testing::WithParamInterface<ReadErrorCase> {};

// The third read of the extraction (header, first block, second block)
// fails: the refill hands out a meaningless block with InputExhausted set,
// and the method's own rule decides the result. The output never stays.
TEST_P(ReadError, InsideAnEntryGivesItsMethodsResult) {
    const ReadErrorCase& c = GetParam();
    Data original = TestSupport::MixedBytes(300000, 21);
    Data stream = c.Compress(original);
    ASSERT_GT(stream.size(), 3u * unzip::InputBufferSize);
    TestSupport::EntryPlan zipEntry = TestSupport::CompressedEntry("big.bin", c.Method, stream, original);
    zipEntry.Flags = c.Flags;
    TestSupport::WriteHostFile(Host + "/one.zip", TestSupport::BuildZip({zipEntry}).Bytes);
    PrepareDestination(false);
    std::string output = Win + "\\dest\\big.bin";

    Platform::PlanFault(FaultOperation::Read, 3, Platform::ErrorReadFault);
    unzip::ExtractResult result = unzip::ExtractEntry((Win + "\\one.zip").c_str(), output.c_str(), 0, 0, 0, 0);
    Platform::ClearFaults();

    EXPECT_TRUE(c.Expected.count(result)) << "result " << result;
    EXPECT_EQ(DestinationTree(), std::set<std::string>{"sub"});
    // Without the fault the same entry extracts.
    EXPECT_EQ(unzip::ExtractEntry((Win + "\\one.zip").c_str(), output.c_str(), 0, 0, 0, 0), unzip::ResultOk);
}

std::vector<ReadErrorCase> ReadErrorCases() {
    std::vector<ReadErrorCase> cases;
    // Inflate tests InputExhausted before every literal/length symbol.
    cases.push_back({"Deflated", 8, 0, RawDeflate, {unzip::ResultReadError}});
    // Explode tests it before every item, after flushing what it has.
    cases.push_back({"Imploded", 6, TestSupport::ImplodeFlags({}),
                     [](const std::vector<uint8_t>& data) { return TestSupport::Implode(data, {}); },
                     {unzip::ResultReadError}});
    // Unshrink stops when the input runs out, unless a code of the
    // meaningless block is bad first.
    cases.push_back({"Shrunk", 1, 0, [](const std::vector<uint8_t>& data) { return TestSupport::ShrinkBytes(data); },
                     {unzip::ResultReadError, unzip::ResultArchiveError}});
    // Unreduce ends normally when the input runs out; the CRC judges it.
    cases.push_back({"Reduced", 5, 0, [](const std::vector<uint8_t>& data) { return TestSupport::ReduceCompress(data, 4); },
                     {unzip::ResultCrcError}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadError, ::testing::ValuesIn(ReadErrorCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
