// extract_entry_test.cpp - the entry driver: every result code in the order
// the checks run, a file that was at the target surviving every failure,
// the temporary output, data descriptors (with and without signature, across
// block boundaries, after a block that ends just past the data), folder
// entries and the folder walk, progress reports, time and attributes, and the
// path helpers. Archives are built by the test archive writer into a fresh
// host folder, reached through its Windows path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "archive/extract_entry.h"
#include "archive/placement.h"
#include "engine/entry_internal.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/fault_injection.h"
#include "tests/support/engine_test.h"
#include "tests/support/method_cases.h"
#include "tests/support/host_files.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::Bytes;
using TestSupport::EntryPlan;
using Platform::FaultOperation;

namespace {

// --- Progress receiver ---

enum class Answer { None, AbortAll, AbortFirst, AbortFinal };

// What Receiver saw during a run and how it is to answer. OnFirstReport is a plain function
// pointer, so the lambdas given to it cannot capture; tests that need a path or a flag inside the
// hook keep it in a static local variable.
struct ReportLog {
    std::vector<uint16_t> Percents;
    std::vector<bool> ToLastPercent;  // lParam was the address of State.LastPercent
    Answer Reply = Answer::None;
    void (*OnFirstReport)() = nullptr;
};
// Global because the progress receiver is a plain function with no context argument. SetUp assigns
// a fresh ReportLog, so neither percentages nor a Reply or hook carry over from one test to the
// next.
ReportLog Log;

// Records one report and answers it through the same pointer: writing 0xFFFF over the percentage
// is the request to abort. The value is stored before that, so Log holds what was sent and not the
// answer.
void Receiver(uint16_t, int16_t, uint16_t* percent) {
    // The address tells the two senders apart. The driver's own 0 % and 100 % reports point at
    // State.LastPercent, while those made during the copy point elsewhere.
    bool toLast = percent == reinterpret_cast<uint16_t*>(&State.LastPercent);
    Log.Percents.push_back(*percent);
    Log.ToLastPercent.push_back(toLast);
    // The report has already been added, so a size of 1 means this is the first one. The hook runs
    // while the engine waits inside the call, which lets a test look at the output folder while
    // the output file is still open.
    if (Log.Percents.size() == 1 && Log.OnFirstReport) Log.OnFirstReport();
    // AbortFinal needs both conditions. The last chunk of an entry can report 100 % too, and
    // answering that one would test an abort during the copy instead of an abort after it.
    bool abort = Log.Reply == Answer::AbortAll || (Log.Reply == Answer::AbortFirst && Log.Percents.size() == 1) ||
                 (Log.Reply == Answer::AbortFinal && toLast && *percent == 100);
    if (abort) *percent = 0xFFFF;
}

std::vector<std::string> ListHost(const std::string& hostFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order. Sorting by character code makes lists
    // comparable and explains the expected ones: capitals come before small letters and the tilde
    // after both, as in Other.TXT, new.txt, ~qx0000.tmp.
    std::sort(names.begin(), names.end());
    return names;
}

// Base of the tests here. The archive lives in arc and the output goes to out, so a listing of out
// shows just what extraction made or left behind. The base class SetUp has to come first, because
// the folders are created below Host.
struct ExtractEntryTest : TestSupport::EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        Log = ReportLog{};
        Platform::SetProgressReceiver(Receiver);
        std::filesystem::create_directory(Host + "/arc");
        std::filesystem::create_directory(Host + "/out");
    }
    std::string ArchivePath() const { return W("arc\\a.zip"); }
    void WriteArchive(const std::vector<uint8_t>& bytes) const { TestSupport::WriteHostFile(Host + "/arc/a.zip", bytes); }
    // Writes the archive afresh and extracts its first entry, so a test may call it repeatedly
    // with different archives. The reason goes to Last, which is shared by successive calls. The
    // default window is nonzero because the tests that inspect Log rely on reports being sent.
    ExtractResult Extract(const TestSupport::BuiltZip& zip, const std::string& output, uint16_t attributes = 0,
                          uint16_t window = 1, int16_t command = 0) {
        WriteArchive(zip.Bytes);
        return ExtractEntry(ArchivePath().c_str(), output.c_str(), attributes,
                            static_cast<int32_t>(zip.LocalHeaderOffsets[0]), window, command, &Last);
    }
    // What the last entry answered, with its reason.
    EntryResult Last;
    // EXPECT is used and not ASSERT, since a fatal assertion returns without a value and is
    // allowed only in functions returning void. The same holds for ModificationTime.
    std::string CurrentFolder() const {
        char buffer[512];
        EXPECT_EQ(Platform::GetCurrentFolder(buffer, sizeof buffer), 0u);
        return buffer;
    }
    // Modification time of a host file, seconds since 1970.
    static time_t ModificationTime(const std::string& hostPath) {
        // Zeroed first, so that a failed stat gives the time 0 after the reported failure and not
        // an arbitrary value.
        struct stat st {};
        EXPECT_EQ(stat(hostPath.c_str(), &st), 0);
        return st.st_mtime;
    }
};

// --- Every result code, in the order the checks run ---

enum class Previous { File, ReadOnlyFile, Folder };

// One run of ExtractEntry, described by its departures from a plain success. Left alone, the
// defaults extract a small stored entry over an existing file with a window and no fault; a case
// changes just the fields it is about.
struct Scenario {
    EntryPlan Entry = TestSupport::StoredEntry("entry.txt", Bytes("new contents of the entry"));
    bool ArchiveMissing = false;
    // NearEnd starts 29 bytes before the end of the archive, one byte short of a 30-byte local
    // header, so the header cannot be read whole. PastEnd points 100 bytes beyond the end, and
    // Negative is -30.
    enum { AtHeader, NearEnd, PastEnd, Negative } Offset = AtHeader;
    bool CorruptSignature = false;
    // Signed and wider than the 32-bit header field, so that -1 can mean no change while 0 and the
    // full unsigned range remain usable as values to write.
    int64_t LocalCompressedSize = -1;  // replaces the header's field when not -1
    int64_t LocalUncompressedSize = -1;
    size_t KeepAfterData = SIZE_MAX;   // cut the archive this many bytes after the entry's data
    size_t OutputLength = 0;           // pad the output name to this many characters in all
    uint16_t Attributes = 0;
    uint16_t Window = 1;
    int16_t Command = 0;
    bool KeyDown = false;
    Answer Reply = Answer::None;
    bool Busy = false;
    int64_t PumpAgoMilliseconds = -1;  // -1: LastPumpTick 0
    Previous Before = Previous::File;
    FaultOperation Fault = FaultOperation::Read;
    uint32_t FaultCall = 0;  // the n-th call of Fault fails (0: none)
    uint32_t FaultError = 0;
};

// Prepare is a function pointer filled from captureless lambdas. It receives a Scenario with its
// defaults and turns it into the case, and the test body then applies all fields in one fixed
// order.
struct ResultCase {
    const char* Name;
    void (*Prepare)(Scenario&);
    ExtractResult Expected;
    bool OutputOpened;  // the 0 % report was sent
};
// GoogleTest finds this function by its name and prints the case name in failure messages;
// otherwise it would dump the bytes of the structure. The other parameter types below have one for
// the same reason.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.Name; }

struct ResultOrderTest : ExtractEntryTest, ::testing::WithParamInterface<ResultCase> {};

// Builds a sound archive, damages it as the scenario asks, prepares the target and the engine
// state, extracts once and then checks the result along with what must hold after any outcome:
// handles released, no stray file, and the old target intact unless the result is ResultOk.
TEST_P(ResultOrderTest, AnswersInCheckOrderAndKeepsThePreviousFile) {
    const ResultCase& c = GetParam();
    Scenario s;
    c.Prepare(s);
    // The tick count runs from system start, and the cases subtract up to 35000 ms from it. On a
    // system that has just started, the difference would wrap below zero or could be 0, the value
    // that stands for never pumped.
    if (s.Busy && Platform::TickCount() < 60000) GTEST_SKIP() << "system started less than a minute ago";

    TestSupport::BuiltZip zip = TestSupport::BuildZip({s.Entry});
    size_t nameStart = zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size;
    // The data follows the fixed header, the name and the local extra field. For the default name
    // entry.txt without an extra field that is 30 + 9 = 39 bytes after the start of the header.
    // KeepAfterData is counted from the end of the data found this way.
    size_t dataStart = nameStart + s.Entry.Name.size() + s.Entry.LocalExtra.size();
    // The signature is the bytes 50 4B 03 04. Changing the last of them leaves something that
    // still begins like a zip record, so the check has to compare all four bytes.
    if (s.CorruptSignature) zip.Bytes[zip.LocalHeaderOffsets[0] + 3] = 0x05;
    // The size fields are patched after the archive is built, so the header disagrees with data
    // that is itself unchanged. Letting the builder know the wrong size could change more than the
    // header.
    if (s.LocalCompressedSize >= 0) {
        TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::CompressedSize, static_cast<uint32_t>(s.LocalCompressedSize));
    }
    if (s.LocalUncompressedSize >= 0) {
        TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::UncompressedSize,
                static_cast<uint32_t>(s.LocalUncompressedSize));
    }
    // Cuts off everything behind the kept bytes. In DescriptorCutOff the data is 25 bytes long, so
    // with the 39 bytes before it and 6 kept bytes the archive ends 70 bytes after the start of
    // the header, in the middle of the descriptor's CRC.
    if (s.KeepAfterData != SIZE_MAX) zip.Bytes.resize(dataStart + s.Entry.Data.size() + s.KeepAfterData);
    int32_t offset = static_cast<int32_t>(zip.LocalHeaderOffsets[0]);
    if (s.Offset == Scenario::NearEnd) offset = static_cast<int32_t>(zip.Bytes.size()) - 29;
    if (s.Offset == Scenario::PastEnd) offset = static_cast<int32_t>(zip.Bytes.size()) + 100;
    if (s.Offset == Scenario::Negative) offset = -30;
    if (!s.ArchiveMissing) WriteArchive(zip.Bytes);

    std::string output = W("out\\");
    std::string name = "target.txt";
    // Pads the file name and not the folder, so the Windows path has exactly OutputLength
    // characters wherever the test folder lies. The condition keeps the unsigned subtraction from
    // wrapping when no length is asked for or the path is already that long.
    if (s.OutputLength > output.size() + name.size()) name.insert(0, s.OutputLength - output.size() - name.size(), 'n');
    output += name;
    std::string hostTarget = Host + "/out/" + name;
    std::vector<uint8_t> previous = Bytes("previous contents");
    if (s.Before == Previous::Folder) {
        std::filesystem::create_directory(hostTarget);
    } else {
        TestSupport::WriteHostFile(hostTarget, previous);
        // Write permission is taken away only after the old contents are in place, since the file
        // could not be filled afterwards.
        if (s.Before == Previous::ReadOnlyFile)
            std::filesystem::permissions(hostTarget, std::filesystem::perms::all & ~std::filesystem::perms::owner_write &
                                                         ~std::filesystem::perms::group_write &
                                                         ~std::filesystem::perms::others_write);
    }
    // Taken once the target exists, so that the comparison at the end expects exactly the same
    // names. A leftover temporary file would show up as an additional name, and a lost target as a
    // missing one.
    std::vector<std::string> listingBefore = ListHost(Host + "/out");

    Log.Reply = s.Reply;
    Platform::SetAbortKeyDown(s.KeyDown);
    if (s.Busy) {
        State.EngineBusy = true;
        // Dates the last pump relative to now: 25000 ms ago must still count as busy, and 35000 ms
        // ago as abandoned. A tick of 0 means never pumped, and BusyNeverPumped expects that to be
        // refused too and not taken for a very old pump.
        State.LastPumpTick = s.PumpAgoMilliseconds < 0 ? 0 : Platform::TickCount() - static_cast<uint32_t>(s.PumpAgoMilliseconds);
    }
    State.AbortRequested = true;  // cleared by every call, the refused one included
    // Planned directly before the extraction, because the fault is chosen by counting calls: the
    // numbers in the cases refer to the order of operations inside ExtractEntry.
    Platform::PlanFault(s.Fault, s.FaultCall, s.FaultError);

    ExtractResult result = ExtractEntry(ArchivePath().c_str(), output.c_str(), s.Attributes, offset, s.Window, s.Command);

    EXPECT_EQ(result, c.Expected);
    // The abort flag was set before the call. Finding it still set is acceptable after
    // ResultAborted alone; otherwise an old request would have survived into an entry that nobody
    // aborted.
    EXPECT_FALSE(State.AbortRequested && result != ResultAborted);
    // A refused call must leave the busy flag set, because it belongs to the extraction already
    // running. After any other result the flag must be clear, or the next entry would be refused.
    EXPECT_EQ(State.EngineBusy, result == ResultBusy);
    EXPECT_EQ(State.OutputWindow, nullptr);
    EXPECT_EQ(State.ArchiveFile, nullptr);
    EXPECT_EQ(State.OutputFile, nullptr);
    // The reports serve as evidence of how far the call got: at least one means the output was
    // opened, none means it was refused before that. Cases with window 0 are left out because
    // their abort goes through the key state and not through a report.
    if (s.Window != 0) {
        EXPECT_EQ(!Log.Percents.empty(), c.OutputOpened);
        if (!Log.Percents.empty()) {
            EXPECT_TRUE(Log.ToLastPercent[0]);
            EXPECT_EQ(Log.Percents[0], 0);
        }
    }
    // Nothing is left beside the target: no temporary file, no other name.
    EXPECT_EQ(ListHost(Host + "/out"), listingBefore);
    // A folder at the target cannot be read as a file, and the listing above already shows that it
    // is still there. For files, the contents are the new data after ResultOk and the old bytes
    // after any other result.
    if (s.Before != Previous::Folder) {
        EXPECT_EQ(TestSupport::ReadHostFile(hostTarget), result == ResultOk ? s.Entry.Data : previous);
    }
}

constexpr int64_t Deflated = 8;

// Several cases contain two problems at once, and the expected result shows which check runs
// first. Read together they fix the order: busy, opening the archive, header signature, method,
// encryption, output path. Moving a check in the driver makes one of these pairs fail.
INSTANTIATE_TEST_SUITE_P(
    Checks, ResultOrderTest,
    ::testing::Values(
        ResultCase{"Extracted", [](Scenario&) {}, ResultOk, true},
        ResultCase{"BusyPumpedRecently",
                   [](Scenario& s) {
                       s.Busy = true;
                       s.PumpAgoMilliseconds = 25000;
                       // The archive is missing as well, so ResultBusy here proves that the busy
                       // check comes before the archive is opened; the other order would give
                       // ResultReadError.
                       s.ArchiveMissing = true;
                   },
                   ResultBusy, false},
        ResultCase{"BusyNeverPumped",
                   [](Scenario& s) {
                       s.Busy = true;
                       s.PumpAgoMilliseconds = -1;
                   },
                   ResultBusy, false},
        ResultCase{"StaleBusyIsFreed",
                   [](Scenario& s) {
                       s.Busy = true;
                       s.PumpAgoMilliseconds = 35000;
                   },
                   ResultOk, true},
        ResultCase{"ArchiveMissing",
                   [](Scenario& s) {
                       s.ArchiveMissing = true;
                       // The output path is also too long at 265 characters. ResultReadError and
                       // not ResultWriteError shows that the archive is opened before the length
                       // of the path is judged.
                       s.OutputLength = 265;
                   },
                   ResultReadError, false},
        ResultCase{"NegativeOffset", [](Scenario& s) { s.Offset = Scenario::Negative; }, ResultArchiveError, false},
        ResultCase{"HeaderCutByEndOfFile", [](Scenario& s) { s.Offset = Scenario::NearEnd; }, ResultArchiveError,
                   false},
        ResultCase{"OffsetPastEndOfFile", [](Scenario& s) { s.Offset = Scenario::PastEnd; }, ResultArchiveError,
                   false},
        ResultCase{"BadSignature", [](Scenario& s) { s.CorruptSignature = true; }, ResultArchiveError, false},
        ResultCase{"BadSignatureBeforeMethod",
                   [](Scenario& s) {
                       s.CorruptSignature = true;
                       s.Entry.Method = 9;
                   },
                   ResultArchiveError, false},
        ResultCase{"Method7", [](Scenario& s) { s.Entry.Method = 7; }, ResultUnsupported, false},
        ResultCase{"Method9", [](Scenario& s) { s.Entry.Method = 9; }, ResultUnsupported, false},
        ResultCase{"Method12", [](Scenario& s) { s.Entry.Method = 12; }, ResultUnsupported, false},
        ResultCase{"Method14", [](Scenario& s) { s.Entry.Method = 14; }, ResultUnsupported, false},
        ResultCase{"Method32", [](Scenario& s) { s.Entry.Method = 32; }, ResultUnsupported, false},
        ResultCase{"Method65535", [](Scenario& s) { s.Entry.Method = 0xFFFF; }, ResultUnsupported, false},
        ResultCase{"EncryptedDeflate",
                   [](Scenario& s) {
                       s.Entry.Method = Deflated;
                       s.Entry.Flags = 1;
                   },
                   ResultEncrypted, false},
        ResultCase{"EncryptedMethod9IsUnsupported",
                   [](Scenario& s) {
                       s.Entry.Method = 9;
                       // Both the method and the encryption flag would be refused. The expected
                       // ResultUnsupported puts the method check ahead of the encryption check.
                       s.Entry.Flags = 1;
                   },
                   ResultUnsupported, false},
        ResultCase{"EncryptedBeforeOutput",
                   [](Scenario& s) {
                       s.Entry.Flags = 1;
                       // The overlong path would give ResultWriteError by itself, so
                       // ResultEncrypted shows that encryption is refused before the output path
                       // is looked at.
                       s.OutputLength = 265;
                   },
                   ResultEncrypted, false},
        ResultCase{"OutputPathOver259", [](Scenario& s) { s.OutputLength = 260; }, ResultWriteError, false},
        ResultCase{"OutputPathOf259", [](Scenario& s) { s.OutputLength = 259; }, ResultOk, true},
        ResultCase{"TargetIsAFolder", [](Scenario& s) { s.Before = Previous::Folder; }, ResultWriteError, false},
        ResultCase{"TargetIsReadOnly", [](Scenario& s) { s.Before = Previous::ReadOnlyFile; }, ResultWriteError,
                   false},
        ResultCase{"StoredDataCutShort",
                   [](Scenario& s) { s.LocalCompressedSize = 100000; }, ResultReadError, true},
        ResultCase{"DescriptorCutOff",
                   [](Scenario& s) {
                       s.Entry.DataDescriptor = true;
                       // The header keeps its sizes so that the stored data is copied in full and
                       // the failure comes from the descriptor. With zero sizes a stored entry
                       // copies nothing and would read its descriptor where the data starts.
                       s.Entry.LocalSizesZero = false;
                       s.KeepAfterData = 6;  // signature and half the CRC
                   },
                   ResultReadError, true},
        // Unshrink refuses an entry whose sizes follow its data: a
        // decompressor's code passes through after the output was opened.
        ResultCase{"DecompressorRefusal",
                   [](Scenario& s) {
                       s.Entry.Method = 1;
                       s.Entry.DataDescriptor = true;
                   },
                   ResultUnsupported, true},
        ResultCase{"CrcMismatch", [](Scenario& s) { s.Entry.Crc ^= 0x00010000; }, ResultCrcError, true},
        // Data that decodes to more than the header declares stops there:
        // a few hundred bytes of deflate can claim gigabytes.
        ResultCase{"DeflatedDataLongerThanDeclared",
                   [](Scenario& s) {
                       // Four MiB of zeros deflate to a few kilobytes. The header is patched to
                       // declare 10 bytes, so decoding has to stop at the declared size and cannot
                       // wait for the end of the compressed data.
                       std::vector<uint8_t> zeros(4 << 20, 0);
                       s.Entry = TestSupport::CompressedEntry("bomb", 8, TestSupport::ZlibRawDeflate(zeros, 9), zeros);
                       s.LocalUncompressedSize = 10;
                   },
                   ResultArchiveError, true},
        ResultCase{"StoredDataLongerThanDeclared", [](Scenario& s) { s.LocalUncompressedSize = 10; },
                   ResultArchiveError, true},
        ResultCase{"DescriptorCrcMismatch",
                   [](Scenario& s) {
                       s.Entry.DataDescriptor = true;
                       s.Entry.LocalSizesZero = false;
                       s.Entry.Crc ^= 1;
                   },
                   ResultCrcError, true},
        ResultCase{"HeaderReadFails",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::Read;
                       // Reads are counted in the order the driver makes them: the first fetches
                       // the local header, the second the data and the third the descriptor. A
                       // failure at the header counts as ResultArchiveError, while the two later
                       // ones give ResultReadError.
                       s.FaultCall = 1;
                       s.FaultError = Platform::ErrorReadFault;
                   },
                   ResultArchiveError, false},
        ResultCase{"OutputCannotBeCreated",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::Create;
                       s.FaultCall = 1;
                       s.FaultError = Platform::ErrorAccessDenied;
                   },
                   ResultWriteError, false},
        ResultCase{"TakenTemporaryNameIsSkipped",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::Create;
                       s.FaultCall = 1;
                       // An existing file is the one creation error that makes the driver go on to
                       // the next temporary name. Access denied, in the case above, ends the entry
                       // at once with ResultWriteError.
                       s.FaultError = Platform::ErrorFileExists;
                   },
                   ResultOk, true},
        ResultCase{"DataReadFails",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::Read;
                       s.FaultCall = 2;
                       s.FaultError = Platform::ErrorReadFault;
                   },
                   ResultReadError, true},
        ResultCase{"DescriptorReadFails",
                   [](Scenario& s) {
                       s.Entry.DataDescriptor = true;
                       s.Entry.LocalSizesZero = false;
                       s.Fault = FaultOperation::Read;
                       // The entry is small enough for its data to arrive in a single read, which
                       // is why the third read is the one for the descriptor. A longer entry would
                       // move that number.
                       s.FaultCall = 3;
                       s.FaultError = Platform::ErrorReadFault;
                   },
                   ResultReadError, true},
        ResultCase{"DiskFull",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::Write;
                       s.FaultCall = 1;
                       s.FaultError = Platform::ErrorDiskFull;
                   },
                   ResultWriteError, true},
        ResultCase{"FinalMoveFails",
                   [](Scenario& s) {
                       // The move onto the target is the last step that can lose the old file. The
                       // data is complete by then, yet a failure must still leave the previous
                       // contents and remove the temporary file.
                       s.Fault = FaultOperation::Rename;
                       s.FaultCall = 1;
                       s.FaultError = Platform::ErrorSharingViolation;
                   },
                   ResultWriteError, true},
        ResultCase{"TimeSettingFailureLeavesSuccess",
                   [](Scenario& s) {
                       s.Fault = FaultOperation::SetTime;
                       s.FaultCall = 1;
                       s.FaultError = Platform::ErrorAccessDenied;
                   },
                   ResultOk, true},
        ResultCase{"AbortKeyDuringCopy",
                   [](Scenario& s) {
                       s.Window = 0;
                       // With window 0 the abort comes from the keyboard: Command names the key to
                       // watch and KeyDown holds it down. AbortKeyWithoutCommandIgnored has the
                       // same key down but leaves Command at 0, and the entry succeeds.
                       s.Command = Platform::VirtualKeyCancel;
                       s.KeyDown = true;
                   },
                   ResultAborted, true},
        ResultCase{"AbortAnswerDuringCopy", [](Scenario& s) { s.Reply = Answer::AbortAll; }, ResultAborted, true},
        ResultCase{"AbortAnswerToFinalReport", [](Scenario& s) { s.Reply = Answer::AbortFinal; }, ResultAborted,
                   true},
        ResultCase{"AbortAnswerToFirstReportIgnored", [](Scenario& s) { s.Reply = Answer::AbortFirst; }, ResultOk,
                   true},
        ResultCase{"AbortKeyWithoutCommandIgnored",
                   [](Scenario& s) {
                       s.Window = 0;
                       s.KeyDown = true;
                   },
                   ResultOk, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- A successful entry ---

TEST_F(ExtractEntryTest, StoredEntryGetsContentsTimeAndAttributes) {
    std::vector<uint8_t> data = TestSupport::MixedBytes(100000, 5);  // four chunks
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("a/b.bin", data)});
    ASSERT_EQ(Extract(zip, W("out\\b.bin"), Platform::AttrReadOnly), ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/b.bin"), data);
    // The archive holds a DOS time, which is local time without a zone, so the expected value is
    // converted from local time to UTC before it is compared with the host's time stamp.
    EXPECT_EQ(ModificationTime(Host + "/out/b.bin"), TestSupport::LocalToUtc(2025, 3, 11, 17, 33, 2));
    EXPECT_EQ(Platform::GetAttributes(W("out\\b.bin").c_str()) & Platform::AttrReadOnly, Platform::AttrReadOnly);
    // A failure to set the time or the attributes does not change the result, so ResultOk alone
    // would not show that both went through. The recorded error has to be looked at separately.
    EXPECT_EQ(State.LastOsError, 0u);
    EXPECT_EQ(ListHost(Host + "/out"), std::vector<std::string>{"b.bin"});
    // 0 % from the driver, then one report per chunk, then 100 % from the driver.
    std::vector<uint16_t> expected = {0, 32, 65, 98, 100, 100};
    // Percentages are rounded down after each chunk of 32768 bytes: 32768, 65536 and 98304 of
    // 100000 give 32, 65 and 98, and the short fourth chunk gives 100. The driver then sends its
    // own 100 although the value has not changed.
    EXPECT_EQ(Log.Percents, expected);
    EXPECT_TRUE(Log.ToLastPercent.front());
    EXPECT_TRUE(Log.ToLastPercent.back());
    EXPECT_EQ(State.LastPercent, 100);
}

TEST_F(ExtractEntryTest, FirstReportAnsweredWithAbortLetsTheNextEqualPercentThrough) {
    // 3 309 569 bytes: the first chunk of 32 768 is still 0 %, which is sent
    // only because the abort answer replaced the last percentage.
    std::vector<uint8_t> data(32768 * 101 + 1, 0x41);
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("big", data)});
    Log.Reply = Answer::AbortFirst;
    ASSERT_EQ(Extract(zip, W("out\\big")), ResultOk);
    ASSERT_GE(Log.Percents.size(), 3u);
    EXPECT_EQ(Log.Percents[0], 0);
    EXPECT_EQ(Log.Percents[1], 0);
    EXPECT_FALSE(Log.ToLastPercent[1]);
    // After the second chunk 65536 of 3309569 bytes are done, 1.98 %, which is rounded down to 1.
    // From here on the percentage changes in the normal way again.
    EXPECT_EQ(Log.Percents[2], 1);
}

TEST_F(ExtractEntryTest, InvalidDosTimeLeavesTheFileTimeAsWritten) {
    EntryPlan entry = TestSupport::StoredEntry("e", Bytes("abc"));
    entry.DosDateTime = 0x5A0B8C21;  // month 0
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    time_t before = time(nullptr);
    ASSERT_EQ(Extract(zip, W("out\\e")), ResultOk);
    // The five seconds allow for file systems that store times coarsely and for small differences
    // between the two clocks. The point is that the time is recent and not some date made from
    // month 0.
    EXPECT_GE(ModificationTime(Host + "/out/e"), before - 5);  // the time it was written
    // The failure stays recorded when no attribute setting follows it.
    entry.Crc ^= 1;
    // With the CRC wrong the entry fails, but the time has been tried by then, so the error from
    // month 0 is still recorded. In the successful run above, setting the attributes comes
    // afterwards and replaces it.
    ASSERT_EQ(Extract(TestSupport::BuildZip({entry}), W("out\\f")), ResultCrcError);
    EXPECT_EQ(State.LastOsError, Platform::ErrorInvalidParameter);
}

// --- Temporary output ---

TEST_F(ExtractEntryTest, DataGoesToATemporaryFileUntilTheEntrySucceeds) {
    TestSupport::WriteHostFile(Host + "/out/target.txt", Bytes("previous"));
    // Serial 0 is taken by some other file: it is skipped, not touched.
    TestSupport::WriteHostFile(Host + "/out/~qx0000.tmp", Bytes("not ours"));
    static std::string hostOut;
    hostOut = Host + "/out";
    Log.OnFirstReport = [] {
        EXPECT_TRUE(TestSupport::HostFileExists(hostOut + "/~qx0001.tmp"));
        EXPECT_EQ(TestSupport::ReadHostFile(hostOut + "/target.txt"), Bytes("previous"));
    };
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("x", Bytes("fresh"))});
    ASSERT_EQ(Extract(zip, W("out\\target.txt")), ResultOk);
    // One chunk is enough for five bytes: 0 % from the driver, 100 % from the chunk and 100 % from
    // the driver. The check also proves that the hook above really ran.
    EXPECT_EQ(Log.Percents.size(), 3u);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/target.txt"), Bytes("fresh"));
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/~qx0000.tmp"), Bytes("not ours"));
    EXPECT_EQ(ListHost(Host + "/out"), (std::vector<std::string>{"target.txt", "~qx0000.tmp"}));
}

// With nothing at the target there is no earlier file to keep: the data goes
// to the target's own name. A file there under another letter case is kept
// until the entry succeeds, and keeps its spelling.
TEST_F(ExtractEntryTest, NewFileIsWrittenUnderItsOwnName) {
    static std::string hostOut;
    hostOut = Host + "/out";
    Log.OnFirstReport = [] { EXPECT_EQ(ListHost(hostOut), std::vector<std::string>{"new.txt"}); };
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("x", Bytes("fresh"))});
    ASSERT_EQ(Extract(zip, W("out\\new.txt")), ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/new.txt"), Bytes("fresh"));

    TestSupport::WriteHostFile(Host + "/out/Other.TXT", Bytes("previous"));
    // Clears the reports of the first extraction. The hook fires only when the log holds exactly
    // one report, so without this it would never run for the second entry.
    Log = ReportLog{};
    Log.OnFirstReport = [] {
        EXPECT_EQ(ListHost(hostOut), (std::vector<std::string>{"Other.TXT", "new.txt", "~qx0000.tmp"}));
    };
    ASSERT_EQ(Extract(zip, W("out\\other.txt")), ResultOk);
    EXPECT_EQ(ListHost(Host + "/out"), (std::vector<std::string>{"Other.TXT", "new.txt"}));
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/Other.TXT"), Bytes("fresh"));
}

// The reasons behind a result, for callers that name them.
TEST_F(ExtractEntryTest, DetailNamesWhyTheLastEntryFailed) {
    EntryPlan stored = TestSupport::StoredEntry("x", Bytes("0123456789abcdef"));
    TestSupport::BuiltZip zip = TestSupport::BuildZip({stored});
    // The entry holds 16 bytes and its header now declares 10. The same result code covers other
    // kinds of archive damage, so the reason is what tells a caller that the data ran past its
    // declared size.
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::UncompressedSize, 10);
    ASSERT_EQ(Extract(zip, W("out\\long")), ResultArchiveError);
    EXPECT_EQ(Last.Why, Reason::LongerThanDeclared);
    EXPECT_FALSE(TestSupport::HostFileExists(Host + "/out/long"));

    Platform::PlanFault(FaultOperation::Write, 1, Platform::ErrorDiskFull);
    ASSERT_EQ(Extract(TestSupport::BuildZip({stored}), W("out\\full")), ResultWriteError);
    EXPECT_EQ(Last.OsError, Platform::ErrorDiskFull);
    // Last still held LongerThanDeclared from the entry before. A call must replace the whole
    // answer, not just the fields that belong to its own failure.
    EXPECT_NE(Last.Why, Reason::LongerThanDeclared);

    ASSERT_EQ(Extract(TestSupport::BuildZip({stored}), W("out\\") + std::string(300, 'n')), ResultWriteError);
    EXPECT_EQ(Last.OsError, Platform::ErrorFilenameTooLong);

    // Sizes after the data leave the CRC-32 as the only check.
    EntryPlan deferred = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(stored.Data), stored.Data);
    deferred.DataDescriptor = true;
    ASSERT_EQ(Extract(TestSupport::BuildZip({deferred}), W("out\\deferred")), ResultOk);
    // Two failures with error codes came before this one through the same Last, so 0 shows that a
    // success clears the code.
    EXPECT_EQ(Last.OsError, 0u);
}

// An entry never replaces the archive it is read from, whatever name
// reaches it: the later entries would be read from the new file.
TEST_F(ExtractEntryTest, EntryNeverReplacesTheArchiveBeingRead) {
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("SELF.ZIP", Bytes("replacement"))});
    WriteArchive(zip.Bytes);
    // The first name differs from the archive's in letter case alone and the second is identical.
    // The hard link added below has nothing in common with it by name, so comparing path strings
    // is not enough to pass.
    std::vector<std::string> targets = {W("arc\\A.ZIP"), W("arc\\a.zip")};
    std::error_code linked;
    // Not all file systems support hard links. The overload with an error code does not throw, and
    // when the link cannot be made, that target is left out while the others are still tested.
    std::filesystem::create_hard_link(Host + "/arc/a.zip", Host + "/out/linked.zip", linked);
    if (!linked) targets.push_back(W("out\\linked.zip"));
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // Calls ExtractEntry directly because Extract would write the archive again before each
        // attempt and hide damage done by the one before. The offset 0 is the first entry, which
        // starts the file.
        ASSERT_EQ(ExtractEntry(ArchivePath().c_str(), target.c_str(), 0, 0, 0, 0, &Last), ResultWriteError);
        EXPECT_EQ(Last.Why, Reason::ReplacesArchive);
        EXPECT_EQ(TestSupport::ReadHostFile(Host + "/arc/a.zip"), zip.Bytes);
    }
    EXPECT_EQ(ListHost(Host + "/arc"), std::vector<std::string>{"a.zip"});
}

// A failed entry removes the file it created, and only that one: a file
// that another process put at the name meanwhile stays.
TEST_F(ExtractEntryTest, FailedEntryRemovesOnlyTheFileItMade) {
    static std::string hostTarget;
    static bool reported, replaced;
    hostTarget = Host + "/out/target.txt";
    // Static variables keep their values when the test is repeated in the same process, so they
    // are reset here and not just initialised.
    reported = replaced = false;
    // Plays the other process: while the entry's output is open, it removes the file and puts a
    // different one at the same name. Where the removal is not possible, it returns with replaced
    // still false. The exception is caught here so that it does not travel through the engine,
    // which is the caller of the hook.
    Log.OnFirstReport = [] {
        reported = true;
        // Windows keeps the name of an open file until it is closed.
        std::error_code ec;
        if (!std::filesystem::remove(hostTarget, ec) || ec) return;
        try {
            TestSupport::WriteHostFile(hostTarget, Bytes("put there by another process"));
            replaced = true;
        } catch (const std::exception&) {
        }
    };
    EntryPlan entry = TestSupport::StoredEntry("x", Bytes("fresh"));
    entry.Crc ^= 1;
    ASSERT_EQ(Extract(TestSupport::BuildZip({entry}), W("out\\target.txt")), ResultCrcError);
    // The 0 % report comes while the output is open, on every system.
    ASSERT_TRUE(reported) << "no progress report while the output was open";
#ifdef _WIN32
    if (!replaced) GTEST_SKIP() << "an open file cannot be replaced here";
#endif
    ASSERT_TRUE(replaced) << "an open file's name could not be taken over";
    EXPECT_EQ(TestSupport::ReadHostFile(hostTarget), Bytes("put there by another process"));
}

TEST_F(ExtractEntryTest, NoFileBeforeMeansNoFileAfterAFailure) {
    EntryPlan entry = TestSupport::StoredEntry("x", Bytes("fresh"));
    entry.Crc ^= 1;
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    ASSERT_EQ(Extract(zip, W("out\\target.txt")), ResultCrcError);
    EXPECT_TRUE(ListHost(Host + "/out").empty());
}

// --- Deferred sizes and data descriptors ---

TEST_F(ExtractEntryTest, DeflatedEntryWithSizesAfterItsDataGetsTheMarker) {
    std::vector<uint8_t> data = TestSupport::TextBytes(5000, 2);
    EntryPlan entry = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(data, 6), data);
    entry.DataDescriptor = true;
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    ExtractResult result = Extract(zip, W("out\\d"));
    // The header of this entry has zero sizes. For a deflated entry with a descriptor the driver
    // puts the marker in their place, so that decoding is not held to a declared size of 0 and
    // runs to the end of the deflate stream.
    EXPECT_EQ(State.CompressedSize, DeferredSizeMarker);
    EXPECT_EQ(State.UncompressedSize, DeferredSizeMarker);
    EXPECT_EQ(result, ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/d"), data);
}

TEST_F(ExtractEntryTest, HeaderSizesStayWhenPresentOrStored) {
    std::vector<uint8_t> data = TestSupport::TextBytes(500, 2);
    EntryPlan deflated = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(data, 6), data);
    deflated.DataDescriptor = true;
    deflated.LocalSizesZero = false;
    (void)Extract(TestSupport::BuildZip({deflated}), W("out\\d"));
    // A descriptor alone does not bring in the marker: sizes that the header does give are kept.
    // For a stored entry, zero sizes stay zero as well, because stored data has no end of its own
    // that a decoder could find.
    EXPECT_EQ(State.CompressedSize, static_cast<int32_t>(deflated.Data.size()));
    EXPECT_EQ(State.UncompressedSize, 500);

    EntryPlan stored = TestSupport::StoredEntry("s", {});
    stored.DataDescriptor = true;
    ASSERT_EQ(Extract(TestSupport::BuildZip({stored}), W("out\\s")), ResultOk);
    EXPECT_EQ(State.CompressedSize, 0);
    EXPECT_EQ(State.UncompressedSize, 0);
}

// A stored entry whose header has bit 3 and zero sizes copies nothing and
// reads its descriptor where its data starts.
struct ZeroSizeStoredCase {
    const char* Name;
    std::vector<uint8_t> Data;
    bool DescriptorSignature;
    ExtractResult Expected;
};
void PrintTo(const ZeroSizeStoredCase& c, std::ostream* os) { *os << c.Name; }

struct ZeroSizeStoredTest : ExtractEntryTest, ::testing::WithParamInterface<ZeroSizeStoredCase> {};

TEST_P(ZeroSizeStoredTest, ReadsTheDescriptorAtTheDataStart) {
    const ZeroSizeStoredCase& c = GetParam();
    EntryPlan entry = TestSupport::StoredEntry("z", c.Data);
    entry.DataDescriptor = true;
    entry.DescriptorSignature = c.DescriptorSignature;
    TestSupport::WriteHostFile(Host + "/out/z", Bytes("previous"));
    // The output is empty on success whatever bytes follow the header, because the header's size
    // of 0 decides how much is copied. A failure leaves the previous file.
    ASSERT_EQ(Extract(TestSupport::BuildZip({entry}), W("out\\z")), c.Expected);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/z"), c.Expected == ResultOk ? std::vector<uint8_t>{}
                                                                                   : Bytes("previous"));
    EXPECT_EQ(ListHost(Host + "/out"), std::vector<std::string>{"z"});
}

// The CRC-32 of no data is 0, so success depends on the four bytes taken as the CRC. ABCD is
// neither a signature nor zero and gives a mismatch. A signature followed by four zeros passes, as
// do four zeros alone, and the x and y behind them are not looked at.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ZeroSizeStoredTest,
    ::testing::Values(ZeroSizeStoredCase{"EmptyWithSignature", {}, true, ResultOk},
                      ZeroSizeStoredCase{"EmptyWithoutSignature", {}, false, ResultOk},
                      ZeroSizeStoredCase{"DataIsCopiedNowhere", Bytes("ABCDEFGHIJKL"), true, ResultCrcError},
                      ZeroSizeStoredCase{"DataStartsLikeAnEmptyDescriptor",
                                         {0x50, 0x4B, 0x07, 0x08, 0, 0, 0, 0, 'x', 'y'}, true, ResultOk},
                      ZeroSizeStoredCase{"DataStartsWithZeroCrc", {0, 0, 0, 0, 'x', 'y'}, false, ResultOk}),
    [](const auto& info) { return std::string(info.param.Name); });

// Stored entries with their sizes in the header and a descriptor after the
// data, placed on each side of the 2048-byte block edge.
struct StoredDescriptorCase {
    const char* Name;
    size_t DataSize;
    bool Signature;
    bool CorruptDescriptorCrc;
};
void PrintTo(const StoredDescriptorCase& c, std::ostream* os) { *os << c.Name; }

struct StoredDescriptorTest : ExtractEntryTest, ::testing::WithParamInterface<StoredDescriptorCase> {};

TEST_P(StoredDescriptorTest, TakesTheCrcFromTheDescriptorBytes) {
    const StoredDescriptorCase& c = GetParam();
    std::vector<uint8_t> data = TestSupport::RandomBytes(c.DataSize, static_cast<uint32_t>(c.DataSize));
    EntryPlan entry = TestSupport::StoredEntry("s", data);
    entry.DataDescriptor = true;
    entry.LocalSizesZero = false;
    entry.DescriptorSignature = c.Signature;
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    // Where the descriptor starts: header, one byte for the name s, then the data. With a
    // signature the CRC is 4 bytes further on, so the flipped bit always lands in the CRC and
    // never in the signature.
    size_t descriptor = zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::Size + 1 + data.size();
    if (c.CorruptDescriptorCrc) zip.Bytes[descriptor + (c.Signature ? 4 : 0)] ^= 0x80;
    WriteArchive(zip.Bytes);
    ExtractResult result = ExtractEntry(ArchivePath().c_str(), W("out\\s").c_str(), 0, 0, 0, 0);
    EXPECT_EQ(result, c.CorruptDescriptorCrc ? ResultCrcError : ResultOk);
    if (result == ResultOk) {
        EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/s"), data);
    }
}

// Header and name take 31 bytes, so 2048 - 31 - 6 = 2011 bytes of data end at offset 2042. The
// signature then fills 2042 to 2045 and the CRC 2046 to 2049, across the edge at 2048. With 2015
// bytes the descriptor starts at 2046, and its first four bytes cross the edge, signature or CRC.
INSTANTIATE_TEST_SUITE_P(
    BlockEdges, StoredDescriptorTest,
    ::testing::Values(StoredDescriptorCase{"Small", 10, true, false},
                      StoredDescriptorCase{"SmallWithoutSignature", 10, false, false},
                      StoredDescriptorCase{"CrcCrossesEdge", 2048 - 31 - 6, true, false},
                      StoredDescriptorCase{"SignatureCrossesEdge", 2048 - 31 - 2, true, false},
                      StoredDescriptorCase{"CrcCrossesEdgeWithoutSignature", 2048 - 31 - 2, false, false},
                      StoredDescriptorCase{"AfterChunkEdge", 32768, true, false},
                      StoredDescriptorCase{"WrongDescriptorCrc", 2048 - 31 - 6, true, true},
                      StoredDescriptorCase{"WrongDescriptorCrcWithoutSignature", 2048 - 31 - 6, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A deflated entry whose data ends 3 to 7 bytes before the end of its last
// 2048-byte block: no further block is read, yet the descriptor is read
// from the file where the data ended.
struct BlockTailCase {
    const char* Name;
    int BytesPastData;  // from the data's end to the end of the block that holds it
    bool Signature;
};
void PrintTo(const BlockTailCase& c, std::ostream* os) { *os << c.Name; }

struct DeflateDescriptorTest : ExtractEntryTest, ::testing::WithParamInterface<BlockTailCase> {};

TEST_P(DeflateDescriptorTest, DescriptorAfterALastBlockEndingJustPastTheData) {
    const BlockTailCase& c = GetParam();
    // The compressed data fills two blocks except for the last BytesPastData bytes. FivePast, for
    // example, wants 4096 - 5 = 4091 bytes.
    size_t wanted = 2 * 2048 - c.BytesPastData;
    std::vector<uint8_t> data, compressed;
    // Looks for an input whose compressed form has exactly the wanted length. Level 0 stores the
    // data and adds a few bytes, 5 for one stored block, so the right size lies slightly below the
    // target. If none fits, the assertion after the loop stops the test before it can check a
    // different layout.
    for (size_t size = wanted - 40; size <= wanted; size++) {
        data = TestSupport::RandomBytes(size, 9);
        compressed = TestSupport::ZlibRawDeflate(data, 0);
        if (compressed.size() == wanted) break;
    }
    ASSERT_EQ(compressed.size(), wanted);
    EntryPlan entry = TestSupport::CompressedEntry("d", 8, compressed, data);
    entry.DataDescriptor = true;
    entry.LocalSizesZero = false;
    entry.DescriptorSignature = c.Signature;
    ExtractResult result = Extract(TestSupport::BuildZip({entry}), W("out\\d"));
    EXPECT_EQ(result, ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/d"), data);
}

// Shared by the test of the whole driver and the test of the refill alone. Tails of 3 to 7 bytes
// are the special situation; 0, 2 and 8 lie outside that range and go through the ordinary refill.
const BlockTailCase BlockTailCases[] = {
    {"ThreePast", 3, true},  {"FourPast", 4, true},         {"FivePast", 5, true},
    {"SixPast", 6, true},    {"SevenPast", 7, true},        {"TwoPast", 2, true},
    {"EightPast", 8, true},  {"FivePastNoSignature", 5, false}, {"AtEdgeNoSignature", 0, false},
};

INSTANTIATE_TEST_SUITE_P(BlockTails, DeflateDescriptorTest, ::testing::ValuesIn(BlockTailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same situation through the refill alone, with a decompressor stood in
// for by bit reads: the next block is not read (the one served holds stale
// bytes where the descriptor should be), and the end of the data is still
// found exactly.
struct DataEndTest : ExtractEntryTest, ::testing::WithParamInterface<BlockTailCase> {};

TEST_P(DataEndTest, EndOfCompressedDataIsFoundWithoutAnotherBlock) {
    const BlockTailCase& c = GetParam();
    const int64_t prefix = 77;  // header and name before the data
    const int32_t compressedSize = 2 * 2048 - c.BytesPastData;
    std::vector<uint8_t> file = TestSupport::RandomBytes(prefix + compressedSize, 4);
    std::vector<uint8_t> descriptor = {0x50, 0x4B, 0x07, 0x08, 0xDE, 0xC0, 0xAD, 0x0B};
    file.insert(file.end(), descriptor.begin(), descriptor.end());
    // Filler behind the descriptor, so that a refill reaching this far finds bytes in the file and
    // does not run into its end.
    file.resize(file.size() + 4096, 0xEE);
    TestSupport::WriteHostFile(Host + "/arc/stream.bin", file);
    ASSERT_EQ(Platform::OpenFileRead(W("arc\\stream.bin").c_str(), State.ArchiveFile), 0u);
    ASSERT_EQ(Platform::SeekFile(State.ArchiveFile, prefix), 0u);
    // Sets up the state of an entry whose data has not been touched. InputPos 0 with InputLast -1
    // describes an empty block, so the first NeedBits has to read one, and it starts at the data
    // because of the seek above.
    State.CompressedSize = compressedSize;
    State.BytesConsumed = 0;
    State.InputBlockBase = 0;
    State.InputPos = 0;
    State.InputLast = -1;
    State.BitBuffer = 0;
    State.BitCount = 0;

    // Codes of 13 bits until the last 3 bits of the data, then a look-ahead of
    // 16 bits as decoders do: it reaches up to 2 bytes past the data.
    int64_t bitsLeft = int64_t{compressedSize} * 8 - 3;
    while (bitsLeft >= 13) {
        NeedBits(State, 13);
        DumpBits(State, 13);
        bitsLeft -= 13;
    }
    // Fewer than 13 bits are left here. With a tail of 5 the data has 4091 * 8 - 3 = 32725 usable
    // bits; 2517 codes of 13 bits take 32721 of them, which leaves 4.
    NeedBits(State, static_cast<uint8_t>(bitsLeft));
    DumpBits(State, static_cast<uint8_t>(bitsLeft));
    NeedBits(State, 16);  // the last 3 bits of the data are padding, never dropped
    EXPECT_FALSE(State.InputExhausted);

    // The look-ahead has fetched bits from beyond the data, so the number of bytes consumed is too
    // high by whole bytes that still wait in the bit buffer. The exact end requires counting those
    // back.
    EXPECT_EQ(DataEndPosition(State, prefix, 8), prefix + compressedSize);
    // The three padding bits must be gone too, leaving a whole number of bytes. Otherwise the
    // 16-bit reads below would take the following bytes shifted.
    EXPECT_EQ(State.BitCount % 8, 0);

    // Reading the 8 descriptor bytes on through the bit stream instead takes
    // them from a block served again when the data ends 3 to 7 bytes before
    // the block's end.
    for (int i = 0; i < 4; i++) {
        NeedBits(State, 16);
        DumpBits(State, 16);
    }
    EXPECT_EQ(State.InputExhausted, c.BytesPastData >= 3 && c.BytesPastData <= 7);
    // The file was opened by the test itself and not by ExtractEntry, so the test has to close it
    // and clear the pointer in the shared state.
    Platform::CloseFile(State.ArchiveFile);
    State.ArchiveFile = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BlockTails, DataEndTest, ::testing::ValuesIn(BlockTailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ExtractEntryTest, StoredDataEndsAfterTheBytesCopied) {
    State.BytesConsumed = 1234;
    State.BitCount = 13;  // the bit reader is not involved
    // For method 0 the end is just the data start plus the bytes copied, 100 + 1234. The 13 bits
    // left in the buffer must not move it back.
    EXPECT_EQ(DataEndPosition(State, 100, 0), 1334);
}

// --- Folders ---

TEST_F(ExtractEntryTest, FolderAttributeMakesAFolderEntry) {
    ASSERT_EQ(Extract(TestSupport::BuildZip({TestSupport::StoredEntry("f", Bytes("x"))}), W("out\\A\\B"),
                      Platform::AttrDirectory),
              ResultOk);
    EXPECT_TRUE(std::filesystem::is_directory(Host + "/out/A/B"));
    EXPECT_TRUE(std::filesystem::is_empty(Host + "/out/A/B"));
    EXPECT_TRUE(Log.Percents.empty());
    EXPECT_EQ(CurrentFolder(), W("out\\A\\B"));
    // A folder entry returns early, without opening any output. The busy flag and the window have
    // to be released on this path as well, or the next entry would be refused.
    EXPECT_FALSE(State.EngineBusy);
    EXPECT_EQ(State.OutputWindow, nullptr);
}

TEST_F(ExtractEntryTest, TrailingBackslashMakesAFolderEntry) {
    std::filesystem::create_directory(Host + "/out/A");
    ASSERT_EQ(Extract(TestSupport::BuildZip({TestSupport::StoredEntry("f", Bytes("x"))}), W("out\\A\\B\\")),
              ResultOk);
    EXPECT_TRUE(std::filesystem::is_directory(Host + "/out/A/B"));
    EXPECT_EQ(ListHost(Host + "/out/A"), std::vector<std::string>{"B"});
    EXPECT_EQ(CurrentFolder(), W("out\\A\\B"));
}

TEST_F(ExtractEntryTest, FolderEntryPathLimitCountsTheAddedBackslash) {
    TestSupport::BuiltZip zip = TestSupport::BuildZip({TestSupport::StoredEntry("f", Bytes("x"))});
    std::string prefix = W("out\\");
    // The limit of 259 characters includes the backslash that is added to a folder path: 258 + 1
    // just fits and 259 + 1 does not. The filler is computed from the prefix, so the lengths hold
    // for any test folder.
    std::string fits = prefix + std::string(258 - prefix.size(), 'f');
    std::string tooLong = prefix + std::string(259 - prefix.size(), 'g');
    EXPECT_EQ(Extract(zip, tooLong, Platform::AttrDirectory), ResultWriteError);
    EXPECT_TRUE(ListHost(Host + "/out").empty());
    EXPECT_EQ(Extract(zip, fits, Platform::AttrDirectory), ResultOk);
    EXPECT_EQ(ListHost(Host + "/out").size(), 1u);
}

TEST_F(ExtractEntryTest, MissingFoldersAreMadeOnTheWayToTheFile) {
    std::vector<uint8_t> data = Bytes("deep contents");
    ASSERT_EQ(Extract(TestSupport::BuildZip({TestSupport::StoredEntry("f", data)}), W("out\\X\\Y\\f.txt")),
              ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/X/Y/f.txt"), data);
    EXPECT_EQ(ListHost(Host + "/out/X/Y"), std::vector<std::string>{"f.txt"});
    // The walk makes and enters one folder after the other, and the current folder stays at the
    // last one after the entry is done. Callers with relative paths have to allow for that.
    EXPECT_EQ(CurrentFolder(), W("out\\X\\Y"));
}

TEST_F(ExtractEntryTest, AFolderThatCannotBeMadeFailsTheEntry) {
    TestSupport::WriteHostFile(Host + "/out/X", Bytes("a file where a folder is wanted"));
    ASSERT_EQ(Extract(TestSupport::BuildZip({TestSupport::StoredEntry("f", Bytes("x"))}), W("out\\X\\Y\\f.txt")),
              ResultWriteError);
    EXPECT_EQ(ListHost(Host + "/out"), std::vector<std::string>{"X"});
    EXPECT_EQ(CurrentFolder(), W("out"));  // the walk stopped before X
    EXPECT_TRUE(Log.Percents.empty());
}

// --- The supported set against what extracts ---

// The methods the engine extracts: stored, shrunk, reduced with factors 1
// to 4, imploded, deflated. Each one in the supported set extracts a small
// entry of that method; every other method number is outside the set and
// refused as unsupported.
using TestSupport::MethodCase;
const std::vector<MethodCase> ExtractedMethods = TestSupport::ClassicMethodCases();

struct SupportedMethodTest : ExtractEntryTest, ::testing::WithParamInterface<MethodCase> {};

TEST_P(SupportedMethodTest, IsInTheSetAndExtracts) {
    const MethodCase& c = GetParam();
    // Bit m of the set stands for method m, so deflate with number 8 is bit 8. The extraction
    // below then shows that the bit is not just a claim.
    EXPECT_NE(SupportedMethods() & (1u << c.Method), 0u);
    std::vector<uint8_t> data = TestSupport::TextBytes(3000, c.Method);
    EntryPlan entry = TestSupport::CompressedEntry("m", c.Method, c.Encode(data), data);
    // The flags have to match the encoder. In the zip format an imploded entry, for instance,
    // keeps its dictionary size and number of trees in flag bits, and the data cannot be decoded
    // without them.
    entry.Flags = c.Flags;
    ASSERT_EQ(Extract(TestSupport::BuildZip({entry}), W("out\\m.bin")), ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/m.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(Methods, SupportedMethodTest, ::testing::ValuesIn(ExtractedMethods),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ExtractEntryTest, EveryOtherMethodIsOutsideTheSetAndUnsupported) {
    std::vector<uint16_t> others;
    for (uint16_t m = 0; m < 40; m++) others.push_back(m);
    others.push_back(0xFFFF);
    for (uint16_t method : others) {
        if (std::any_of(ExtractedMethods.begin(), ExtractedMethods.end(),
                        [&](const MethodCase& c) { return c.Method == method; }))
            continue;
        SCOPED_TRACE(method);
        // The set has one bit for each method below 32, and shifting a 32-bit value by 32 or more
        // is undefined. Higher numbers are checked through the extraction result alone.
        if (method < 32) {
            EXPECT_EQ(SupportedMethods() & (1u << method), 0u);
        }
        EntryPlan entry = TestSupport::StoredEntry("m", Bytes("contents"));
        entry.Method = method;
        EXPECT_EQ(Extract(TestSupport::BuildZip({entry}), W("out\\m.bin")), ResultUnsupported);
    }
}

// --- Helpers ---

TEST_F(ExtractEntryTest, PathTokensSplitInPlace) {
    char text[] = "C:\\A\\\\B\\";
    std::vector<std::string> tokens;
    std::vector<char*> starts;
    for (char* t = NextPathToken(text, '\\'); t != nullptr; t = NextPathToken(nullptr, '\\')) {
        tokens.push_back(t);
        starts.push_back(t);
    }
    // Unlike strtok, the splitter keeps empty tokens: two backslashes in a row give one between
    // them, and a backslash at the end gives one after it. A folder path with a trailing backslash
    // therefore ends in an empty token.
    EXPECT_EQ(tokens, (std::vector<std::string>{"C:", "A", "", "B", ""}));
    EXPECT_EQ(starts.back(), text + sizeof text - 1);  // the last, empty token is the terminator
    // Passing null continues in the text of the last call that gave one, so the position is
    // remembered between calls. Once the text is used up, further calls keep answering null until
    // a new text is given.
    EXPECT_EQ(NextPathToken(nullptr, '\\'), nullptr);

    char single[] = "name";
    EXPECT_STREQ(NextPathToken(single, '\\'), "name");
    EXPECT_EQ(NextPathToken(nullptr, '\\'), nullptr);
}

TEST_F(ExtractEntryTest, DosDateTimeSplitsIntoItsFields) {
    // The year is counted from 1980 and the seconds in steps of two, so the fields 45 and 1 become
    // 2025 and 2. The date is in the upper 16 bits and the time in the lower 16.
    DosDateTimeParts parts = SplitDosDateTime(0x5A6B8C21);  // fields 45, 3, 11, 17, 33, 1
    EXPECT_EQ(parts.Year, 2025);
    EXPECT_EQ(parts.Month, 3);
    EXPECT_EQ(parts.Day, 11);
    EXPECT_EQ(parts.Hour, 17);
    EXPECT_EQ(parts.Minute, 33);
    EXPECT_EQ(parts.Second, 2);
    // With all bits set, each field has its largest value, such as month 15 and second 62. The
    // split passes them on without a range check; refusing them is left to SetOutputFileTime.
    DosDateTimeParts last = SplitDosDateTime(0xFFFFFFFF);
    EXPECT_EQ(last.Year, 2107);
    EXPECT_EQ(last.Month, 15);
    EXPECT_EQ(last.Day, 31);
    EXPECT_EQ(last.Hour, 31);
    EXPECT_EQ(last.Minute, 63);
    EXPECT_EQ(last.Second, 62);
}

struct InvalidTimeCase {
    const char* Name;
    uint32_t DosDateTime;
};
void PrintTo(const InvalidTimeCase& c, std::ostream* os) { *os << c.Name; }

struct InvalidTimeTest : ExtractEntryTest, ::testing::WithParamInterface<InvalidTimeCase> {};

TEST_P(InvalidTimeTest, LeavesTheFileTimeAsItWas) {
    TestSupport::WriteHostFile(Host + "/out/t", Bytes("t"));
    Platform::File* file = nullptr;
    ASSERT_EQ(Platform::CreateFileWrite(W("out\\t").c_str(), file), 0u);
    // A valid time goes in first, giving the file a known stamp. If the invalid value then changed
    // anything, the final comparison with that stamp would fail, which a check against the current
    // time could miss.
    SetOutputFileTime(file, 0x5A6B8C21);
    EXPECT_EQ(State.LastOsError, 0u);
    SetOutputFileTime(file, GetParam().DosDateTime);
    EXPECT_EQ(State.LastOsError, Platform::ErrorInvalidParameter);
    Platform::CloseFile(file);
    EXPECT_EQ(ModificationTime(Host + "/out/t"), TestSupport::LocalToUtc(2025, 3, 11, 17, 33, 2));
}

// Variations of the valid value 0x5A6B8C21 with a date or time that does not exist. February 30
// has a month and a day that are each within range, so the day must be checked against the month.
// Seconds 60 and 62 come from the field values 30 and 31, which five bits can hold.
INSTANTIATE_TEST_SUITE_P(DosValues, InvalidTimeTest,
                         ::testing::Values(InvalidTimeCase{"MonthZero", 0x5A0B8C21},
                                           InvalidTimeCase{"MonthThirteen", 0x5BAB8C21},
                                           InvalidTimeCase{"DayZero", 0x5A608C21},
                                           InvalidTimeCase{"February30", 0x5A5E8C21},
                                           InvalidTimeCase{"Hour24", 0x5A6BC421},
                                           InvalidTimeCase{"Minute60", 0x5A6B8F81},
                                           InvalidTimeCase{"Second60", 0x5A6B8C3E},
                                           InvalidTimeCase{"Second62", 0x5A6B8C3F}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
