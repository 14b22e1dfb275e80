// zip_read_test.cpp - the central directory reader: the archive test (plain
// and behind a DOS executable), the end record search across its 4096-byte
// windows and through comments, the entry fields, the 63995/63996-byte
// boundary of streaming and long streamed directories, damaged directories
// and the cursor's open/closed rule. Archives are built by the test archive
// writer into a fresh host folder, reached through its Windows path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "engine/zip_format.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/fault_injection.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/legacy_fixtures.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace ZipRead;
using TestSupport::Bytes;
using TestSupport::BuildZip;
using TestSupport::BuiltZip;
using TestSupport::StoredEntry;
using TestSupport::EntryPlan;
using TestSupport::ZipOptions;

namespace {

// What ListPath brings back from one open-and-walk. Both results start as DirFailed, so a value
// that was not filled in can't pass for a ready entry.
struct Listed {
    int32_t FirstResult = DirFailed;
    int32_t LastResult = DirFailed;  // the result that ended the walk
    uint16_t DirLengthAtOpen = 0;
    // The copies are shallow: DirBuffer is cleared in them, but EntryRecord is not, so the tests
    // take just EntryRecordLength from a snapshot. A test that compares record bytes has to walk a
    // live cursor itself.
    std::vector<ZipDirCursor> Entries;  // snapshots, DirBuffer cleared
    bool ClosedAfter = false;
    ZipDirCursor Final{};  // the cursor once the walk ended
};

// Fixture that writes bytes into the host folder and hands back the Windows path the reader is
// given. Without a name the file is a.zip, so a test that loops over archives replaces the same
// file each time round.
struct ZipReadTest : TestSupport::EngineTest {
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "a.zip") {
        TestSupport::WriteHostFile(Host + "/" + name, bytes);
        return Win + "\\" + name;
    }
    Listed List(const std::vector<uint8_t>& bytes) { return ListPath(Write(bytes)); }
    // Opens the archive and walks it to its end, taking a snapshot per entry. It also checks the
    // closed rule for its callers: whatever ended the walk, even a failed open, a further
    // NextZipEntry must answer DirNone.
    static Listed ListPath(const std::string& path) {
        Listed listed;
        ZipDirCursor cursor;
        // A zeroed cursor has a null DirBuffer, which is the closed state.
        std::memset(&cursor, 0, sizeof cursor);
        int32_t result = OpenZipDirectory(path.c_str(), cursor);
        listed.FirstResult = result;
        listed.DirLengthAtOpen = cursor.DirLength;
        // A successful open already stands on the first entry, so the snapshot is taken before
        // NextZipEntry moves on. The other way round would lose entry 0.
        while (result == DirEntryReady) {
            ZipDirCursor copy = cursor;
            copy.DirBuffer = nullptr;
            listed.Entries.push_back(copy);
            result = NextZipEntry(cursor);
        }
        listed.LastResult = result;
        listed.ClosedAfter = cursor.DirBuffer == nullptr;
        // Taken before the extra NextZipEntry below, so that Final shows the cursor just as the
        // walk left it.
        listed.Final = cursor;
        EXPECT_EQ(NextZipEntry(cursor), DirNone);
        // The cursor is closed already here; this second close must do no harm.
        CloseZipDirectory(cursor);
        return listed;
    }
    static std::vector<std::string> Names(const Listed& listed) {
        std::vector<std::string> names;
        for (const ZipDirCursor& e : listed.Entries) names.push_back(e.EntryName);
        return names;
    }
};

// A directory of exactly dirBytes bytes (without the end record) from
// entryCount stored entries, padded with file comments.
BuiltZip ZipWithDirectorySize(size_t dirBytes, size_t entryCount) {
    std::vector<EntryPlan> entries;
    size_t used = 0;
    for (size_t i = 0; i < entryCount; i++) {
        char name[16];
        // The name has 10 characters whatever i is, as the remainder keeps the number to five
        // digits. An entry without its comment is thus 46 + 10 = 56 bytes.
        std::snprintf(name, sizeof name, "e%05u.txt", static_cast<unsigned>(i % 100000));
        entries.push_back(StoredEntry(name, Bytes("x")));
        used += ZipFormat::CentralEntry::Size + std::strlen(name);
    }
    // dirBytes must be at least 56 * entryCount, or this unsigned subtraction wraps. For 63995
    // bytes and 40 entries, 2240 are used and 61755 are left for comments.
    size_t padding = dirBytes - used;
    for (size_t i = 0; i < entryCount; i++) {
        // The share is taken from what is still left, so it shrinks from entry to entry: of 61755
        // bytes the first of 40 gets 1543, the second 60212 / 40 = 1505. The last takes the whole
        // rest, which makes the total exact despite the rounding. A single entry gets everything,
        // 63939 bytes for a directory of 63995.
        size_t share = i + 1 == entryCount ? padding : padding / entryCount;
        entries[i].Comment.assign(share, 'c');
        padding -= share;
    }
    BuiltZip zip = BuildZip(entries);
    // Measures the built archive, so that a boundary test can't go on with a directory of another
    // size than it asked for.
    EXPECT_EQ(zip.EndRecordOffset - zip.CentralDirectoryOffset, dirBytes);
    return zip;
}

}  // namespace

// --- The archive test ---

TEST_F(ZipReadTest, ArchiveTestAcceptsPlainArchivesAndDosSelfExtractors) {
    BuiltZip plain = BuildZip({StoredEntry("a.txt", Bytes("alpha"))});
    EXPECT_TRUE(IsZipArchive(Write(plain.Bytes, "plain.zip").c_str()));

    struct StubCase {
        uint32_t ImageSize;
        size_t Gap;  // bytes between the image and the archive
        bool Expected;
    };
    // The archive may start right at the image's end or one byte after it, for image sizes that
    // are whole 512-byte pages (1536) and for those that are not (1000). Two bytes of gap are too
    // many.
    for (StubCase c : {StubCase{512, 0, true}, StubCase{1000, 0, true}, StubCase{1000, 1, true},
                       StubCase{1000, 2, false}, StubCase{1536, 1, true}}) {
        std::vector<uint8_t> prefix = TestSupport::DosStub(c.ImageSize);
        // The gap is counted from the image's end, so the zeros go after the stub and the
        // archive's first header lands at ImageSize + Gap.
        prefix.insert(prefix.end(), c.Gap, 0);
        ZipOptions options;
        options.Prefix = prefix;
        BuiltZip zip = BuildZip({StoredEntry("a.txt", Bytes("alpha"))}, options);
        EXPECT_EQ(IsZipArchive(Write(zip.Bytes, "sfx.exe").c_str()), c.Expected)
            << "image " << c.ImageSize << " gap " << c.Gap;
    }
}

TEST_F(ZipReadTest, ArchiveTestRejectsEverythingElse) {
    // The local header signature is complete, so it is the length that must get this file
    // rejected.
    std::vector<uint8_t> shortZip = {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0, 0};  // 9 bytes
    // "MZ" with one page and a last-page count: image size -512 + 100 < 0.
    std::vector<uint8_t> negativeImage = {'M', 'Z', 100, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x4B, 0x03, 0x04};
    // An executable whose image ends at the end of the file.
    std::vector<uint8_t> bareStub = TestSupport::DosStub(600);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The names end in .zip or .exe, as in the accepted cases above, so the contents decide. For
    // negative.exe the page count is zero and the last-page count 100, which gives 0 * 512 - 512 +
    // 100 = -412.
    for (const Case& c : {Case{"empty.zip", {}}, Case{"short.zip", shortZip}, Case{"text.zip", Bytes("PK but not an archive")},
                          Case{"negative.exe", negativeImage}, Case{"bare.exe", bareStub}})
        EXPECT_FALSE(IsZipArchive(Write(c.Bytes, c.Name).c_str())) << c.Name;

    // The contents are a good archive, so the missing extension is what makes the test fail for
    // this name.
    BuiltZip zip = BuildZip({StoredEntry("a.txt", Bytes("alpha"))});
    Write(zip.Bytes, "nodot");
    EXPECT_FALSE(IsZipArchive((Win + "\\nodot").c_str()));
    EXPECT_FALSE(IsZipArchive((Win + "\\missing.zip").c_str()));
    // A path of 304 characters, longer than the 259 that the reader keeps of an entry name.
    EXPECT_FALSE(IsZipArchive(std::string(300, 'x').append(".zip").c_str()));

    // A folder is no archive, and becomes the current folder.
    std::filesystem::create_directory(Host + "/folder.zip");
    // The trailing backslash makes this a folder path although the name looks like an archive. The
    // call has a side effect on the process's current folder, which the lines below read back.
    EXPECT_FALSE(IsZipArchive((Win + "\\folder.zip\\").c_str()));
    char current[512];
    ASSERT_EQ(Platform::GetCurrentFolder(current, sizeof current), 0u);
    // Compared as host paths, since the current folder is reported in Windows form.
    EXPECT_EQ(std::filesystem::path(Platform::ToHostPath(current)), std::filesystem::path(Host + "/folder.zip"));
}

// --- Entries ---

TEST_F(ZipReadTest, HandsOutEveryFieldOfEachEntryInDirectoryOrder) {
    EntryPlan dos = StoredEntry("docs/a/b.txt", Bytes("hello"));
    // The low byte, 0x21, is what DosAttributes must show; the upper three bytes are filled to
    // prove that they are dropped.
    dos.ExternalAttributes = 0x12345621;
    dos.DosDateTime = 0x5A6B8C21;
    dos.Flags = 0x0806;
    // The extra field and the comment lie between this entry and the next one. If either length
    // were left out of the step, the walk would miss the second entry.
    dos.CentralExtra = std::vector<uint8_t>(300, 0xEE);
    // Holds the signature of a central directory entry, so a reader that searched for the next
    // signature instead of stepping by lengths would stop here.
    dos.Comment = "a file comment with PK\x01\x02 inside";
    EntryPlan unix = StoredEntry("unix.txt", Bytes("unix data"));
    // Host system 3 is Unix. The low attribute byte is 0x21 again, but for this host the reader
    // must answer 0, as the check on the second entry shows.
    unix.HostSystem = 3;
    unix.ExternalAttributes = 0x81A40021;
    // The data stays stored; the reader takes the method from the directory and does not decode
    // anything.
    unix.Method = 8;
    EntryPlan longName = StoredEntry(std::string(300, 'n'), Bytes("z"));
    // The explicit length of 8 keeps the zero byte and the text behind it in the name. The
    // reader's name must end at the zero, as "cut".
    EntryPlan zeroInName = StoredEntry(std::string("cut\0tail", 8), Bytes("z"));
    ZipOptions options;
    options.Prefix = TestSupport::DosStub(700);
    BuiltZip zip = BuildZip({dos, unix, longName, zeroInName}, options);

    Listed listed = List(zip.Bytes);
    ASSERT_EQ(listed.FirstResult, DirEntryReady);
    EXPECT_EQ(listed.LastResult, DirEnded);
    EXPECT_TRUE(listed.ClosedAfter);
    ASSERT_EQ(listed.Entries.size(), 4u);
    const ZipDirCursor& a = listed.Entries[0];
    EXPECT_STREQ(a.EntryName, "docs\\a\\b.txt");
    EXPECT_EQ(a.HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[0]));
    // The offset counts the 700-byte prefix: the first local header follows the stub directly.
    EXPECT_EQ(a.HeaderOffset, 700);
    EXPECT_EQ(a.UnpackedSize, 5u);
    EXPECT_EQ(a.PackedSize, 5u);
    EXPECT_EQ(a.EntryCrc, TestSupport::Crc32(Bytes("hello")));
    EXPECT_EQ(a.DosDateTime, 0x5A6B8C21u);
    EXPECT_EQ(a.BitFlags, 0x0806);
    EXPECT_EQ(a.EntryMethod, 0);
    EXPECT_EQ(a.DosAttributes, 0x21);
    const ZipDirCursor& u = listed.Entries[1];
    EXPECT_STREQ(u.EntryName, "unix.txt");
    EXPECT_EQ(u.DosAttributes, 0);
    EXPECT_EQ(u.EntryMethod, 8);
    EXPECT_EQ(u.HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[1]));
    // A 300-character name is cut to 259 characters, and the entry after it is still found, since
    // the walk steps by the recorded length and not by the cut one.
    EXPECT_EQ(std::string(listed.Entries[2].EntryName), std::string(259, 'n'));
    EXPECT_STREQ(listed.Entries[3].EntryName, "cut");
    EXPECT_EQ(listed.Entries[3].HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[3]));
}

// --- Open results and the end record search ---

struct OpenCase {
    const char* Name;
    // A plain function pointer, so the table holds no archives: each is built when its own test
    // runs.
    std::vector<uint8_t> (*Make)();
    // The result of the open itself. Even DirEnded can be an open's answer, when the directory is
    // found but has no entry to hand out.
    int32_t Expected;
    size_t Entries;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.Name; }

// Two entries; bulk makes the first one large, so that the search windows
// do not reach the file's start early.
std::vector<uint8_t> OneEntry(const std::string& comment = "", size_t bulk = 0) {
    ZipOptions options;
    options.ArchiveComment = comment;
    std::vector<uint8_t> first = Bytes("alpha");
    first.resize(first.size() + bulk, 'a');
    return BuildZip({StoredEntry("a.txt", first), StoredEntry("b.txt", Bytes("beta"))}, options).Bytes;
}

// The archive with its end record's directory start replaced.
std::vector<uint8_t> WithDirStart(uint32_t dirStart) {
    BuiltZip zip = BuildZip({StoredEntry("a.txt", Bytes("alpha"))});
    // The directory stays where it was; just the pointer to it changes, so the result depends on
    // how the reader treats a wrong start.
    TestSupport::Patch32(zip.Bytes, zip.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, dirStart);
    return zip.Bytes;
}

// The rows go from files too short to hold an end record, through archives without entries, to end
// records with a misleading position or directory start. DirFailed stands for no usable end record
// or directory start, DirNone and DirEnded for one without entries.
const OpenCase OpenCases[] = {
    {"EmptyFile", [] { return std::vector<uint8_t>(); }, DirFailed, 0},
    {"OneByte", [] { return std::vector<uint8_t>{0x50}; }, DirFailed, 0},
    {"TwentyOneBytesWithSignature",
     [] {
         // One byte short of the 22 bytes of an end record, so the signature at the start must not
         // count.
         std::vector<uint8_t> b(21, 0);
         b[0] = 0x50, b[1] = 0x4B, b[2] = 5, b[3] = 6;
         return b;
     },
     DirFailed, 0},
    {"NoEndRecord", [] { return std::vector<uint8_t>(10000, 0x41); }, DirFailed, 0},
    {"ArchiveWithoutEntries", [] { return BuildZip({}).Bytes; }, DirNone, 0},
    {"EndRecordAt45",
     [] {
         // With no entries the end record lands at the prefix length. At 45 there is no room for
         // even one 46-byte central entry in front of it, and the open answers DirNone; the next
         // row, with 46 bytes, gets DirEnded.
         ZipOptions o;
         o.Prefix.assign(45, 0);
         return BuildZip({}, o).Bytes;
     },
     DirNone, 0},
    {"EmptyDirectoryAt46",
     [] {
         ZipOptions o;
         o.Prefix.assign(46, 0);
         return BuildZip({}, o).Bytes;
     },
     DirEnded, 0},
    {"TwoEntries", [] { return OneEntry(); }, DirEntryReady, 2},
    {"SignatureInTheLast21BytesIsNotTaken", [] { return OneEntry(std::string("tail PK\x05\x06 0123456789")); },
     DirEntryReady, 2},
    {"CommentRecordNearerTheEndWins",
     [] {
         // A second end record inside the comment, whose directory starts
         // right at itself: an empty directory.
         std::vector<uint8_t> b = OneEntry(std::string(40, ' '));
         // Ten bytes into the 40-byte comment, which leaves 30 bytes for a 22-byte record. Its
         // other fields stay spaces, the entry counts included, yet an empty directory is
         // expected: the start position decides.
         size_t fake = b.size() - 30;
         const uint8_t sig[4] = {0x50, 0x4B, 5, 6};
         std::memcpy(&b[fake], sig, 4);
         TestSupport::Patch32(b, fake + ZipFormat::EndRecord::DirectoryStart, static_cast<uint32_t>(fake));
         return b;
     },
     DirEnded, 0},
    {"DirStartAtTheEndRecordItself", [] {
         BuiltZip zip = BuildZip({StoredEntry("a.txt", Bytes("alpha"))});
         // A start equal to the end record's position leaves zero bytes of directory, which is
         // valid and empty. The next row, one byte further, gives a negative length and must fail.
         TestSupport::Patch32(zip.Bytes, zip.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, zip.EndRecordOffset);
         return zip.Bytes;
     }, DirEnded, 0},
    {"DirStartBehindTheEndRecord", [] {
         BuiltZip zip = BuildZip({StoredEntry("a.txt", Bytes("alpha"))});
         TestSupport::Patch32(zip.Bytes, zip.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, zip.EndRecordOffset + 1);
         return zip.Bytes;
     }, DirFailed, 0},
    {"DirStartBeyondTheFile", [] { return WithDirStart(0xFFFFFFF0u); }, DirFailed, 0},
    {"DirStartAtAnEntrysData", [] { return WithDirStart(3); }, DirEnded, 0},
};

struct OpenResultTest : ZipReadTest, ::testing::WithParamInterface<OpenCase> {};

// The walk in ListPath makes this cover more than the open: the rows with entries must also end
// closed after their last one.
TEST_P(OpenResultTest, AnswersAndLeavesTheCursorClosedOnAnythingButAnEntry) {
    const OpenCase& c = GetParam();
    Listed listed = List(c.Make());
    EXPECT_EQ(listed.FirstResult, c.Expected);
    EXPECT_EQ(listed.Entries.size(), c.Entries);
    EXPECT_TRUE(listed.ClosedAfter);
}

INSTANTIATE_TEST_SUITE_P(Archives, OpenResultTest, ::testing::ValuesIn(OpenCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The second path is the test's folder itself, which exists but can't be opened as an archive.
TEST_F(ZipReadTest, MissingArchiveFailsToOpen) {
    EXPECT_EQ(ListPath(Win + "\\missing.zip").FirstResult, DirFailed);
    EXPECT_EQ(ListPath(Win).FirstResult, DirFailed);
}

TEST_F(ZipReadTest, EndRecordIsFoundBehindCommentsOfAnyLength) {
    // Search windows of 4096 bytes overlapping by 22: with a comment of 4074
    // bytes the record is the first window's first byte; beyond that it moves
    // to later windows, also across their boundaries.
    for (size_t commentLength : {0u, 1u, 4073u, 4074u, 4075u, 4080u, 4095u, 8147u, 8148u, 8149u, 8170u, 65535u}) {
        std::string comment(commentLength, 'k');
        // Spreads the first half of the signature over the comment, so that the search meets false
        // starts and must compare all four bytes. Comments of 0 and 1 bytes are left as they are.
        for (size_t i = 0; i + 2 < commentLength; i += 97) comment[i] = 'P', comment[i + 1] = 'K';
        Listed listed = List(OneEntry(comment, 20000));
        EXPECT_EQ(listed.FirstResult, DirEntryReady) << "comment " << commentLength;
        EXPECT_EQ(Names(listed), (std::vector<std::string>{"a.txt", "b.txt"})) << "comment " << commentLength;
    }
}

TEST_F(ZipReadTest, ReadFailuresFailTheOpen) {
    std::string path = Write(OneEntry(std::string(9000, 'k')));
    // The record begins 9022 bytes before the end, beyond the second window's 8170, so the search
    // takes three reads. The fourth fetches the directory.
    for (uint32_t call : {1u, 2u, 3u, 4u}) {
        Platform::PlanFault(Platform::FaultOperation::Read, call, Platform::ErrorReadFault);
        EXPECT_EQ(ListPath(path).FirstResult, DirFailed) << "read " << call;
        // Without this a planned fault could carry over into the next round or into the final
        // open.
        Platform::ClearFaults();
    }
    // The same file opens once no fault is planned, so the failures above came from the reads.
    EXPECT_EQ(ListPath(path).FirstResult, DirEntryReady);
}

// --- Streaming ---

TEST_F(ZipReadTest, DirectoryOf63996BytesIsStreamedAndOneOf63995IsNot) {
    struct Case {
        size_t DirBytes;
        size_t EntryCount;
        uint16_t DirLength;
    };
    // The expected lengths are the directory size plus 4, so 63996 is the first size to reach
    // 64000. Single-entry rows put the same boundary inside one long comment instead of between
    // many entries.
    for (Case c : {Case{63995, 40, 63999}, Case{63996, 40, 64000}, Case{63996, 1, 64000}, Case{63995, 1, 63999}}) {
        BuiltZip zip = ZipWithDirectorySize(c.DirBytes, c.EntryCount);
        Listed listed = List(zip.Bytes);
        EXPECT_EQ(listed.DirLengthAtOpen, c.DirLength) << c.DirBytes;
        ASSERT_EQ(listed.Entries.size(), c.EntryCount) << c.DirBytes;
        EXPECT_EQ(listed.LastResult, DirEnded);
        for (size_t i = 0; i < c.EntryCount; i++)
            EXPECT_EQ(listed.Entries[i].HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[i]));
    }
}

TEST_F(ZipReadTest, LongDirectoriesStreamThroughTheBufferWithEntriesAcrossItsEnd) {
    // Entries of uneven length (extra fields and comments up to 20000 bytes)
    // so that refills happen at every kind of place inside an entry.
    std::vector<EntryPlan> entries;
    for (size_t i = 0; i < 400; i++) {
        EntryPlan e = StoredEntry("dir/" + std::to_string(i) + ".bin", Bytes(std::to_string(i)));
        // The lengths jump about between 0 and 1499: entry 1 gets 7919 % 1500 = 419 bytes, entry 2
        // gets 838. The fill is 'P' and the comments are 'K', so where a comment follows an extra
        // field the bytes read "PK" without being a signature.
        e.CentralExtra.assign((i * 7919) % 1500, 0x50);
        if (i % 37 == 0) e.Comment.assign(20000, 'K');
        entries.push_back(e);
    }
    ZipOptions options;
    options.ArchiveComment = "archive comment";
    BuiltZip zip = BuildZip(entries, options);
    // Guards the test's own premise: the directory must need several refills of the buffer. The 11
    // long comments alone give 220000 bytes.
    ASSERT_GT(zip.EndRecordOffset - zip.CentralDirectoryOffset, 300000u);
    Listed listed = List(zip.Bytes);
    // A streamed directory reports the limit as its length, not its real size.
    EXPECT_EQ(listed.DirLengthAtOpen, DirStreamLimit);
    ASSERT_EQ(listed.Entries.size(), entries.size());
    EXPECT_EQ(listed.LastResult, DirEnded);
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(listed.Entries[i].EntryName, "dir\\" + std::to_string(i) + ".bin");
        EXPECT_EQ(listed.Entries[i].HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[i]));
    }
}

// --- Damaged directories ---

TEST_F(ZipReadTest, DamagedDirectoryEndsTheWalkAfterTheGoodEntries) {
    struct Case {
        const char* Name;
        size_t EntryCount;  // 3 small entries, or many for a streamed directory
        size_t DamagedEntry;
        bool BadSignature;  // else a name length reaching past the directory
        size_t Expected;
    };
    // The number of entries expected equals the index of the damaged one: what comes before it
    // must still be handed out. The rows with 2000 entries have directories well over 64000 bytes,
    // so the same damage is met while streaming.
    for (Case c : {Case{"signature", 3, 1, true, 1}, Case{"length", 3, 2, false, 2},
                   Case{"streamed signature", 2000, 1500, true, 1500}, Case{"streamed length", 2000, 1999, false, 1999},
                   Case{"first entry", 3, 0, true, 0}}) {
        std::vector<EntryPlan> entries;
        for (size_t i = 0; i < c.EntryCount; i++) {
            entries.push_back(StoredEntry("entry" + std::to_string(i), Bytes("data")));
            entries.back().Comment.assign(20, 'c');
        }
        BuiltZip zip = BuildZip(entries);
        size_t at = zip.CentralDirectoryOffset;
        // Adds up the records in front of the damaged one; 20 is the comment length set above. For
        // "length", two records of 46 + 6 + 20 = 72 bytes put the damage 144 bytes into the
        // directory.
        for (size_t i = 0; i < c.DamagedEntry; i++) at += ZipFormat::CentralEntry::Size + entries[i].Name.size() + 20;
        // The signature is damaged in its third byte, 1 becoming 3, while "PK" stays intact.
        if (c.BadSignature)
            zip.Bytes[at + 2] = 3;
        else
            TestSupport::Patch16(zip.Bytes, at + ZipFormat::CentralEntry::NameLength, 0xFFFF);
        Listed listed = List(zip.Bytes);
        EXPECT_EQ(listed.Entries.size(), c.Expected) << c.Name;
        EXPECT_EQ(listed.LastResult, c.Expected == 0 ? listed.FirstResult : DirEnded) << c.Name;
        // Damage in the very first entry makes the open answer DirEnded and not DirFailed, as the
        // directory itself was found.
        EXPECT_EQ(listed.FirstResult, c.Expected == 0 ? DirEnded : DirEntryReady) << c.Name;
        EXPECT_TRUE(listed.ClosedAfter) << c.Name;
        // Where the walk stopped, for callers that report the damage.
        EXPECT_FALSE(listed.Final.EndedAtEndRecord) << c.Name;
        EXPECT_EQ(listed.Final.StopPosition, static_cast<int64_t>(at)) << c.Name;
        EXPECT_EQ(listed.Final.EndRecordPosition, zip.EndRecordOffset) << c.Name;
        // The count comes from the end record and is not lowered by the damage, so a caller can
        // compare it with the entries it received, for example 1 of 3.
        EXPECT_EQ(listed.Final.DeclaredEntries, c.EntryCount) << c.Name;
    }
}

// A whole directory, held at once or streamed: each entry's record is
// handed out as it stands in the file, and the walk ends at the end record,
// whose position, directory start and entry count are handed out too.
TEST_F(ZipReadTest, WalkHandsOutEachRecordAndEndsAtTheEndRecord) {
    for (size_t count : {size_t{3}, size_t{2000}}) {
        SCOPED_TRACE(count);
        std::vector<EntryPlan> entries;
        for (size_t i = 0; i < count; i++) {
            entries.push_back(StoredEntry("entry" + std::to_string(i), Bytes("data")));
            // Comments of 0 to 60 bytes give the records different lengths, so a walk with a fixed
            // step would soon fail the comparison below.
            entries.back().Comment.assign(i % 7 * 10, 'c');
        }
        BuiltZip zip = BuildZip(entries);
        ZipDirCursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        int32_t result = OpenZipDirectory(Write(zip.Bytes).c_str(), cursor);
        EXPECT_EQ(cursor.DirectoryStart, zip.CentralDirectoryOffset);
        size_t at = zip.CentralDirectoryOffset, seen = 0;
        // seen goes up after NextZipEntry, so inside the body it is the index of the entry the
        // cursor stands on.
        for (; result == DirEntryReady; result = NextZipEntry(cursor), seen++) {
            size_t length = ZipFormat::CentralEntry::Size + entries[seen].Name.size() + entries[seen].Comment.size();
            // Asserted before the bytes are compared, because the comparison reads that many bytes
            // from EntryRecord.
            ASSERT_EQ(cursor.EntryRecordLength, length);
            ASSERT_EQ(std::memcmp(cursor.EntryRecord, zip.Bytes.data() + at, length), 0) << seen;
            at += length;
        }
        EXPECT_EQ(seen, count);
        EXPECT_EQ(result, DirEnded);
        EXPECT_TRUE(cursor.EndedAtEndRecord);
        EXPECT_EQ(cursor.StopPosition, zip.EndRecordOffset);
        EXPECT_EQ(cursor.EndRecordPosition, zip.EndRecordOffset);
        EXPECT_EQ(cursor.DeclaredEntries, count);
        // The record pointer is valid while the cursor stands on an entry and is null once the
        // walk has ended.
        EXPECT_EQ(cursor.EntryRecord, nullptr);
    }
}

// Where the directory is found with the further rules: through the Zip64
// end record, and behind a prefix that the archive's offsets do not count
// (its entries then carry the shift), streamed or held at once. Without the
// rules the reader keeps its own: a moved directory is not found.
TEST_F(ZipReadTest, FurtherRulesFindZip64AndMovedDirectories) {
    struct Case {
        const char* Name;
        bool Zip64;
        size_t Prefix;
        bool OffsetsFromArchiveStart;
        size_t Count;
        DirOptions Options;
        size_t Expected;
        int64_t Shift;
    };
    // The two option flags turn on the Zip64 rule and the moved-directory rule, in that order. The
    // rows without the needed rule expect 0 entries from an archive that has 5, which pins down
    // the reader's own behaviour.
    const Case cases[] = {
        {"plain, no rules", false, 0, false, 5, {false, false}, 5, 0},
        {"plain, both rules", false, 0, false, 5, {true, true}, 5, 0},
        {"zip64", true, 0, false, 5, {true, false}, 5, 0},
        {"zip64 without the rule", true, 0, false, 5, {false, false}, 0, 0},
        {"prefix counted", false, 700, false, 5, {false, true}, 5, 0},
        {"prefix not counted", false, 700, true, 5, {false, true}, 5, 700},
        {"prefix not counted, no rule", false, 700, true, 5, {false, false}, 0, 0},
        {"prefix not counted, streamed", false, 700, true, 2000, {false, true}, 2000, 700},
        {"zip64 behind a prefix not counted", true, 700, true, 5, {true, true}, 5, 700},
        {"empty zip64", true, 0, false, 0, {true, false}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<EntryPlan> entries;
        for (size_t i = 0; i < c.Count; i++) {
            entries.push_back(StoredEntry("entry" + std::to_string(i), Bytes("data")));
            entries.back().Comment.assign(20, 'c');
        }
        ZipOptions options;
        options.Prefix.assign(c.Prefix, 'p');
        // Decides whether the recorded offsets leave out the prefix. With it set, the first entry
        // records offset 0 although its header is at 700.
        options.OffsetsFromArchiveStart = c.OffsetsFromArchiveStart;
        options.Zip64EndRecord = c.Zip64;
        BuiltZip zip = BuildZip(entries, options);
        ZipDirCursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        int32_t result = OpenZipDirectoryWith(Write(zip.Bytes).c_str(), cursor, c.Options);
        size_t seen = 0;
        for (; result == DirEntryReady; result = NextZipEntry(cursor), seen++)
            EXPECT_EQ(cursor.HeaderOffset + cursor.OffsetShift, zip.LocalHeaderOffsets[seen]) << seen;
        EXPECT_EQ(seen, c.Expected);
        // Leaves the rows whose directory is not found, where the checks below have nothing to
        // compare. The empty Zip64 row goes on, since 0 entries is also its full count.
        if (c.Expected != c.Count) continue;
        EXPECT_EQ(result, DirEnded);
        EXPECT_EQ(cursor.OffsetShift, c.Shift);
        EXPECT_EQ(cursor.Zip64, c.Zip64);
        EXPECT_EQ(cursor.DeclaredEntries, c.Count);
        EXPECT_EQ(cursor.DirectoryStart, zip.CentralDirectoryOffset);
        EXPECT_TRUE(cursor.EndedAtEndRecord);
        EXPECT_EQ(cursor.StopPosition, cursor.DirectoryEnd);
        // In a Zip64 archive the Zip64 end record follows the directory directly, before the
        // locator and the ordinary end record, so the walk has to stop there.
        EXPECT_EQ(cursor.DirectoryEnd, c.Zip64 ? zip.Zip64EndRecordOffset : zip.EndRecordOffset);
    }
}

// Offsets near the top of their 64-bit range in the Zip64 records of an
// archive behind a prefix: the directory is not found, and nothing wraps.
TEST_F(ZipReadTest, Zip64RecordsWithHugeOffsetsBehindAPrefixFail) {
    namespace Locator = ZipFormat::Zip64Locator;
    namespace End64 = ZipFormat::Zip64EndRecord;
    struct Case {
        const char* Name;
        size_t Field;  // offset of the patched field from the file's start
        uint64_t Value;
    };
    ZipOptions options;
    options.Prefix.assign(700, 'p');
    options.OffsetsFromArchiveStart = true;
    options.Zip64EndRecord = true;
    const BuiltZip zip = BuildZip({StoredEntry("a", Bytes("alpha"))}, options);
    // The locator lies directly in front of the ordinary end record, so its position follows from
    // its size.
    const size_t locator = zip.EndRecordOffset - Locator::Size;
    const Case cases[] = {
        {"directory start", zip.Zip64EndRecordOffset + End64::DirectoryStart, 0x7FFFFFFFFFFFFFEBull},
        {"directory start, top bit", zip.Zip64EndRecordOffset + End64::DirectoryStart, 0xFFFFFFFFFFFFFFFFull},
        {"record offset", locator + Locator::EndRecordOffset, 0xFFFFFFFFFFFFFFF0ull},
        {"record offset, top bit clear", locator + Locator::EndRecordOffset, 0x7FFFFFFFFFFFFFF0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy for each row, so that one patched field is tested at a time.
        std::vector<uint8_t> bytes = zip.Bytes;
        ZipFormat::Put64(bytes.data() + c.Field, c.Value);
        ZipDirCursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        int32_t result = OpenZipDirectoryWith(Write(bytes).c_str(), cursor, DirOptions{true, true});
        while (result == DirEntryReady) result = NextZipEntry(cursor);
        EXPECT_NE(result, DirEntryReady);
    }
}

// Entries longer than the stream buffer (a name, extra field and comment
// of up to 65535 bytes each) are read whole wherever they fall: first, in
// the middle of a refilled buffer, last before the end record, one after
// the other; the walk then goes on to the end record. Cut by the file's
// end, such an entry ends the walk.
TEST_F(ZipReadTest, EntriesLongerThanTheStreamBufferAreReadWhole) {
    // nameBytes must be at least the tag's length, as the subtraction is unsigned. The tag leads
    // the name, so it survives the cut to 259 characters and tells the entries apart.
    auto longEntry = [](const std::string& tag, size_t nameBytes, size_t extraBytes, size_t commentBytes) {
        EntryPlan e = StoredEntry(tag + std::string(nameBytes - tag.size(), 'n'), Bytes(tag));
        e.CentralExtra.assign(extraBytes, 1);
        e.Comment.assign(commentBytes, 'c');
        return e;
    };
    // With three fields at their 16-bit maximum this record takes 46 + 3 * 65535 = 196651 bytes,
    // about three times the 64000-byte buffer.
    EntryPlan widest = longEntry("w", 65535, 65535, 65535);
    EntryPlan name = longEntry("n", 65535, 0, 0);
    EntryPlan extra = longEntry("x", 10, 65535, 1000);
    EntryPlan first = StoredEntry("first", Bytes("f")), after = StoredEntry("after", Bytes("a"));
    std::vector<EntryPlan> many;
    // These records come to 81390 bytes, more than one buffer, so the long entry appended to them
    // is met after a refill.
    for (int i = 0; i < 1500; i++) many.push_back(StoredEntry("many-" + std::to_string(i), Bytes("m")));
    struct Case {
        const char* Name;
        std::vector<EntryPlan> Entries;
    };
    std::vector<EntryPlan> afterMany = many;
    afterMany.push_back(name);
    afterMany.push_back(after);
    const Case cases[] = {
        {"first", {widest, after}},
        {"between", {first, extra, after}},
        {"last", {first, name}},
        {"one after another", {name, widest, extra, name}},
        {"after a refill", afterMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Listed listed = List(BuildZip(c.Entries).Bytes);
        EXPECT_EQ(listed.DirLengthAtOpen, DirStreamLimit);
        ASSERT_EQ(listed.Entries.size(), c.Entries.size());
        for (size_t i = 0; i < c.Entries.size(); i++) {
            // The name handed out is cut, but the record length must cover the full name, extra
            // field and comment.
            EXPECT_EQ(std::string(listed.Entries[i].EntryName), c.Entries[i].Name.substr(0, 259));
            EXPECT_EQ(listed.Entries[i].EntryRecordLength, ZipFormat::CentralEntry::Size + c.Entries[i].Name.size() +
                                                               c.Entries[i].CentralExtra.size() +
                                                               c.Entries[i].Comment.size());
        }
        EXPECT_EQ(listed.LastResult, DirEnded);
        EXPECT_TRUE(listed.Final.EndedAtEndRecord);
        EXPECT_EQ(listed.Final.StopPosition, listed.Final.DirectoryEnd);
    }

    // The long entry cut short by the end of the file (its own end record
    // moved in front of it, so that the directory is found).
    BuiltZip zip = BuildZip({first, widest});
    // The first record takes 51 bytes, which leaves 99949 of the long entry's 196651. The cut lies
    // behind the directory's start, so the start in the end record stays right.
    std::vector<uint8_t> cut(zip.Bytes.begin(), zip.Bytes.begin() + zip.CentralDirectoryOffset + 100000);
    std::vector<uint8_t> end(zip.Bytes.begin() + zip.EndRecordOffset, zip.Bytes.end());
    cut.insert(cut.end(), end.begin(), end.end());
    Listed cutListed = List(cut);
    EXPECT_EQ(Names(cutListed), std::vector<std::string>{"first"});
    EXPECT_EQ(cutListed.LastResult, DirEnded);
    // The result is DirEnded here as for a whole directory; this flag tells the two apart.
    EXPECT_FALSE(cutListed.Final.EndedAtEndRecord);
}

TEST_F(ZipReadTest, FailedRefillEndsAStreamedWalk) {
    BuiltZip zip = ZipWithDirectorySize(200000, 100);
    std::string path = Write(zip.Bytes);
    // Reads: the end record window, the first 64000 bytes, then refills.
    Platform::PlanFault(Platform::FaultOperation::Read, 3, Platform::ErrorReadFault);
    Listed listed = ListPath(path);
    EXPECT_EQ(listed.FirstResult, DirEntryReady);
    // The entries of the first buffer are handed out, those needing the failed refill are not. The
    // failure shows as DirEnded, since the open had already succeeded.
    EXPECT_GT(listed.Entries.size(), 0u);
    EXPECT_LT(listed.Entries.size(), 100u);
    EXPECT_EQ(listed.LastResult, DirEnded);
}

TEST_F(ZipReadTest, EveryTruncationOfAnArchiveIsHandledCleanly) {
    ZipOptions options;
    options.ArchiveComment = "comment";
    std::vector<uint8_t> whole =
        BuildZip({StoredEntry("a/b.txt", Bytes("alpha")), StoredEntry("c.txt", Bytes("gamma"))}, options).Bytes;
    // Starts with the empty file and stops one byte short of the whole archive.
    for (size_t size = 0; size < whole.size(); size++) {
        Listed listed = List(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
        EXPECT_TRUE(listed.ClosedAfter);
        // An upper bound and not zero: cutting up to 7 bytes shortens just the archive comment and
        // leaves the directory and end record whole.
        EXPECT_LE(listed.Entries.size(), 2u);
    }
}

TEST_F(ZipReadTest, ClosedCursorAnswersNoneAndClosesHarmlessly) {
    ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    EXPECT_EQ(NextZipEntry(cursor), DirNone);
    CloseZipDirectory(cursor);
    CloseZipDirectory(cursor);

    // Closing an open cursor early, in both modes, releases it.
    for (size_t dirBytes : {1000u, 100000u}) {
        std::string path = Write(ZipWithDirectorySize(dirBytes, 10).Bytes);
        std::memset(&cursor, 0, sizeof cursor);
        ASSERT_EQ(OpenZipDirectory(path.c_str(), cursor), DirEntryReady);
        // Moves to the second of ten entries, so that the close comes in the middle of a walk.
        ASSERT_EQ(NextZipEntry(cursor), DirEntryReady);
        CloseZipDirectory(cursor);
        EXPECT_EQ(cursor.DirBuffer, nullptr);
        EXPECT_EQ(NextZipEntry(cursor), DirNone);
    }
}

// --- Archives made by other tools ---

TEST_F(ZipReadTest, ListsRealArchivesAsTheirMakersRecordedThem) {
    const std::vector<TestSupport::LegacyEntry> rows = TestSupport::ReadLegacyTable();
    // The fixtures may be absent on a machine; the test is then skipped with a note and does not
    // fail.
    if (rows.empty()) GTEST_SKIP() << TestSupport::LegacyFixturesNote();
    const std::string folder = TestSupport::LegacyFixturesFolder();
    struct Expected {
        std::string Name;
        uint16_t Method;
        uint16_t Flags;
        uint32_t Size;
    };
    std::map<std::string, std::vector<Expected>> archives;
    for (const TestSupport::LegacyEntry& row : rows) {
        std::string name = row.Name;
        // The table has forward slashes, while the reader hands out names with backslashes.
        for (char& c : name)
            if (c == '/') c = '\\';
        // Rows keep the table's order within their archive and are compared by index below, so the
        // table must list them in directory order.
        archives[row.Archive].push_back({name, row.Method, row.Flags, static_cast<uint32_t>(row.Size)});
    }
    ASSERT_FALSE(archives.empty());
    for (const auto& [archive, expected] : archives) {
        std::string path = Platform::FromHostPath(folder + "/" + archive);
        EXPECT_TRUE(IsZipArchive(path.c_str())) << archive;
        Listed listed = ListPath(path);
        EXPECT_EQ(listed.LastResult, DirEnded) << archive;
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(listed.Entries.size(), expected.size()) << archive;
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(listed.Entries[i].EntryName, expected[i].Name) << archive;
            EXPECT_EQ(listed.Entries[i].EntryMethod, expected[i].Method) << archive << " " << expected[i].Name;
            EXPECT_EQ(listed.Entries[i].BitFlags, expected[i].Flags) << archive << " " << expected[i].Name;
            EXPECT_EQ(listed.Entries[i].UnpackedSize, expected[i].Size) << archive << " " << expected[i].Name;
        }
    }
}
