// qx_unzip_test.cpp - whole-archive extraction: folder and file entries in
// directory order, duplicates, failing entries that leave the others alone,
// inputs that are no archive, directories that end early or are streamed,
// and entry names that must never reach outside the destination folder
// (checked both on the target path and on what ends up on disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/qx_unzip.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace QXUnzip;
using TestSupport::Bytes;
using TestSupport::BuildZip;
using TestSupport::BuiltZip;
using TestSupport::ReadHostFile;
using TestSupport::StoredEntry;
using TestSupport::EntryPlan;

namespace {

// Host holds the archive (a.zip) and the destination (dest).
struct QXUnzipTest : TestSupport::EngineTest {
    std::string Archive(const std::vector<uint8_t>& bytes) {
        TestSupport::WriteHostFile(Host + "/a.zip", bytes);
        return Win + "\\a.zip";
    }
    std::string Dest() const { return Win + "\\dest\\"; }
    // Extracts every entry of archive into Dest() through one extraction,
    // one at a time as the tool does, running before(i) just ahead of
    // entry i: the outcomes in directory order.
    std::vector<EntryOutcome> ExtractEach(const std::string& archive,
                                          const std::function<void(size_t)>& before = nullptr) {
        Extraction extraction;
        extraction.ArchivePath = archive;
        extraction.DestFolder = Dest();
        ArchiveWalk walk;
        std::vector<EntryOutcome> outcomes;
        EXPECT_EQ(OpenArchiveWalk(archive, WalkRules::Tool, walk), ZipRead::DirEntryReady);
        WalkedEntry entry;
        while (NextWalkedEntry(walk, entry)) {
            if (before) before(outcomes.size());
            outcomes.push_back(ExtractEntryInto(extraction, entry));
            Platform::ClearFaults();
        }
        CloseArchiveWalk(walk);
        return outcomes;
    }
    // Every path below the host folder, relative to it, sorted.
    std::vector<std::string> Tree() const {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Host))
            paths.push_back(entry.path().lexically_relative(Host).generic_string() + (entry.is_directory() ? "/" : ""));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

using Paths = std::vector<std::string>;

}  // namespace

// --- Target paths ---

struct TargetCase {
    const char* Name;
    const char* Expected;  // "" when the entry is skipped
};

TEST(TargetPathInside, KeepsEveryNameInsideTheDestinationOrSkipsIt) {
    const TargetCase cases[] = {
        {"a.txt", "C:\\D\\a.txt"},
        {"docs\\a.txt", "C:\\D\\docs\\a.txt"},
        {"docs\\", "C:\\D\\docs\\"},
        {"", "C:\\D\\"},
        {"\\", "C:\\D\\"},
        {".\\a.txt", "C:\\D\\.\\a.txt"},
        {"a.b.c", "C:\\D\\a.b.c"},
        {"..a\\b..", "C:\\D\\..a\\b.."},
        {"CONFIG.SYS", "C:\\D\\CONFIG.SYS"},
        {"con2\\nullable", "C:\\D\\con2\\nullable"},
        // Leading and doubled separators only add empty components.
        {"\\x", "C:\\D\\x"},
        {"/etc/x", "C:\\D\\etc\\x"},
        {"\\\\server\\share\\x", "C:\\D\\server\\share\\x"},
        {"a\\\\b\\\\", "C:\\D\\a\\b\\"},
        // Parent steps, also as Windows reads them after dropping trailing
        // dots and spaces.
        {"..", ""},
        {"..\\x", ""},
        {"../x", ""},
        {"a\\..\\..\\x", ""},
        {"a\\..\\b", ""},
        {"a\\..", ""},
        {"docs\\..\\", ""},
        {".. \\x", ""},
        {"...\\x", ""},
        {". .\\x", ""},
        {"a\\.. .\\x", ""},
        // Drives and streams.
        {"C:\\x", ""},
        {"C:x", ""},
        {"c:", ""},
        {"a\\b:c", ""},
        {"file.txt:stream", ""},
        // Devices, wherever they stand and with any extension.
        {"CON", ""},
        {"nul.txt", ""},
        {"a\\com1\\b", ""},
        {"LPT9.log", ""},
        {"aux .txt", ""},
        {"Com\xB9", ""},
        // A file entry that would be the destination folder itself.
        {".", ""},
        {" ", ""},
        {"\\.", ""},
    };
    for (const TargetCase& c : cases)
        EXPECT_EQ(TargetPathInside("C:\\D\\", c.Name), c.Expected) << "name \"" << c.Name << "\"";
}

// --- Folders ---

TEST_F(QXUnzipTest, MakeFolderTreeCreatesMissingParentsAndIgnoresFailures) {
    MakeFolderTree(Win + "\\one\\two\\three\\");
    EXPECT_TRUE(FolderExists(Win + "\\one\\two\\three"));
    MakeFolderTree(Win + "\\one\\two\\three\\");  // already there
    MakeFolderTree("");

    // A file in the way: nothing is made below it, and nothing is raised.
    TestSupport::WriteHostFile(Host + "/blocker", Bytes("file"));
    MakeFolderTree(Win + "\\blocker\\below\\");
    EXPECT_FALSE(FolderExists(Win + "\\blocker"));
    EXPECT_FALSE(FolderExists(Win + "\\blocker\\below"));
    EXPECT_FALSE(FolderExists(Win + "\\missing"));
    EXPECT_EQ(Tree(), (Paths{"blocker", "one/", "one/two/", "one/two/three/"}));
}

// --- Listing ---

TEST_F(QXUnzipTest, ListArchiveAppendsEntriesInDirectoryOrderWithDuplicates) {
    EntryPlan folder = StoredEntry("docs/", {});
    BuiltZip zip = BuildZip({StoredEntry("b.txt", Bytes("1")), folder, StoredEntry("docs/a.txt", Bytes("2")),
                             StoredEntry("b.txt", Bytes("3"))});
    std::vector<ListedEntry> list = {{"kept", 7}};
    ListArchive(Archive(zip.Bytes), list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].Name, "kept");
    const char* names[] = {"b.txt", "docs\\", "docs\\a.txt", "b.txt"};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(list[i + 1].Name, names[i]);
        EXPECT_EQ(list[i + 1].HeaderOffset, static_cast<int32_t>(zip.LocalHeaderOffsets[i]));
    }
}

// --- Whole archives ---

TEST_F(QXUnzipTest, ExtractsFoldersAndFilesInDirectoryOrder) {
    std::vector<uint8_t> big = TestSupport::MixedBytes(100000, 3);
    EntryPlan bad = StoredEntry("bad.txt", Bytes("damaged contents"));
    bad.Crc ^= 1;
    EntryPlan unsupported = StoredEntry("odd.bin", Bytes("zzzz"));
    unsupported.Method = 9;
    TestSupport::ZipOptions options;
    options.Prefix = TestSupport::DosStub(1024);  // a self-extractor
    BuiltZip zip = BuildZip({StoredEntry("", {}), StoredEntry("empty/", {}), StoredEntry("docs/", {}),
                             StoredEntry("docs/readme.txt", Bytes("first")), StoredEntry("deep/er/big.bin", big),
                             bad, unsupported, StoredEntry("docs/readme.txt", Bytes("second")),
                             StoredEntry("../escape.txt", Bytes("no")), StoredEntry("last.txt", Bytes("last"))},
                            options);
    ExtractArchive(Archive(zip.Bytes), Dest());
    EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/", "dest/deep/", "dest/deep/er/", "dest/deep/er/big.bin", "dest/docs/",
                             "dest/docs/readme.txt", "dest/empty/", "dest/last.txt"}));
    EXPECT_EQ(ReadHostFile(Host + "/dest/docs/readme.txt"), Bytes("second"));
    EXPECT_EQ(ReadHostFile(Host + "/dest/deep/er/big.bin"), big);
    EXPECT_EQ(ReadHostFile(Host + "/dest/last.txt"), Bytes("last"));
}

TEST_F(QXUnzipTest, InputsThatAreNoArchiveCreateOnlyTheDestination) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<uint8_t> withoutEndRecord = BuildZip({StoredEntry("x.txt", Bytes("x"))}).Bytes;
    withoutEndRecord.resize(withoutEndRecord.size() - 22);
    for (const Case& c : {Case{"empty", {}}, Case{"text", Bytes("plain text, no archive")},
                          Case{"no entries", BuildZip({}).Bytes}, Case{"no end record", withoutEndRecord}}) {
        ExtractArchive(Archive(c.Bytes), Dest());
        EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/"})) << c.Name;
        std::filesystem::remove_all(Host + "/dest");
    }
    ExtractArchive(Win + "\\missing.zip", Dest());
    EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/"}));
    std::filesystem::create_directory(Host + "/folder.zip");
    ExtractArchive(Win + "\\folder.zip", Win + "\\dest\\two\\");
    EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/", "dest/two/", "folder.zip/"}));
}

TEST_F(QXUnzipTest, DirectoryEndingEarlyStillYieldsItsFirstEntries) {
    std::vector<EntryPlan> entries = {StoredEntry("one.txt", Bytes("1")), StoredEntry("two.txt", Bytes("2")),
                                         StoredEntry("three.txt", Bytes("3"))};
    BuiltZip zip = BuildZip(entries);
    size_t third = zip.CentralDirectoryOffset + 2 * 46 + entries[0].Name.size() + entries[1].Name.size();
    zip.Bytes[third] = 'X';
    ExtractArchive(Archive(zip.Bytes), Dest());
    EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/", "dest/one.txt", "dest/two.txt"}));
}

TEST_F(QXUnzipTest, StreamedDirectoryExtractsEveryEntry) {
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 60; i++) {
        entries.push_back(StoredEntry("f" + std::to_string(i), Bytes(std::to_string(i))));
        entries.back().Comment.assign(2000, 'c');
    }
    ExtractArchive(Archive(BuildZip(entries).Bytes), Dest());
    for (int i = 0; i < 60; i++) EXPECT_EQ(ReadHostFile(Host + "/dest/f" + std::to_string(i)), Bytes(std::to_string(i)));
}

TEST_F(QXUnzipTest, HostileNamesNeverReachOutsideTheDestination) {
    std::vector<EntryPlan> entries;
    for (const char* name : {"../x1", "..\\x2", ".. \\x3", "/x4", "C:\\x5", "C:x6", "\\\\server\\share\\x7",
                             "a/../../x8", "a/b/../../../x9", ".../x10", "nul", "sub/", "sub/../../x11/", "ok.txt"})
        entries.push_back(StoredEntry(name, Bytes("payload")));
    std::filesystem::create_directory(Host + "/inner");
    TestSupport::WriteHostFile(Host + "/inner/a.zip", BuildZip(entries).Bytes);
    ExtractArchive(Win + "\\inner\\a.zip", Win + "\\inner\\dest\\");
    std::vector<std::string> tree = Tree();
    EXPECT_EQ(tree, (Paths{"inner/", "inner/a.zip", "inner/dest/", "inner/dest/ok.txt", "inner/dest/server/",
                           "inner/dest/server/share/", "inner/dest/server/share/x7", "inner/dest/sub/",
                           "inner/dest/x4"}));
}

// --- Links below the destination ---

// A link (a junction on Windows) met at a folder of an entry's path below
// the destination is never written through, under any letter case; the
// destination itself is taken as it is, links included.
TEST_F(QXUnzipTest, NothingIsWrittenThroughALinkBelowTheDestination) {
    std::filesystem::create_directories(Host + "/out");
    std::filesystem::create_directories(Host + "/real/docs");
    TestSupport::WriteHostFile(Host + "/out/victim.txt", Bytes("orig"));
    std::error_code linked;
    std::filesystem::create_directory_symlink(Host + "/out", Host + "/real/SUB", linked);
    if (linked) GTEST_SKIP() << "links cannot be made here: " << linked.message();
    std::filesystem::create_directory_symlink(Host + "/out", Host + "/real/docs/sub");
    std::filesystem::create_directory_symlink(Host + "/real", Host + "/dest");

    struct Case {
        const char* Name;
        EntryRefusal Refusal;
        const char* Where;
    };
    const Case cases[] = {
        {"sub/victim.txt", EntryRefusal::ThroughLink, "sub"},
        {"Sub/new/deep.txt", EntryRefusal::ThroughLink, "Sub"},
        {"docs/sub/x.txt", EntryRefusal::ThroughLink, "docs\\sub"},
        {"docs/SUB/", EntryRefusal::ThroughLink, "docs\\SUB"},
        {"docs/ok.txt", EntryRefusal::None, ""},
        {"docs/more/ok.txt", EntryRefusal::None, ""},
    };
    std::vector<EntryPlan> entries;
    for (const Case& c : cases) entries.push_back(StoredEntry(c.Name, Bytes("new")));
    BuiltZip zip = BuildZip(entries);
    std::string archive = Archive(zip.Bytes);

    std::vector<EntryOutcome> outcomes = ExtractEach(archive);
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(outcomes[i].Refusal, cases[i].Refusal);
        EXPECT_EQ(outcomes[i].Where, cases[i].Where);
        if (outcomes[i].Refusal == EntryRefusal::None) {
            EXPECT_EQ(outcomes[i].Result.Code, unzip::ResultOk);
        }
    }
    auto outside = [&] {
        EXPECT_EQ(ReadHostFile(Host + "/out/victim.txt"), Bytes("orig"));
        EXPECT_FALSE(std::filesystem::exists(Host + "/out/new"));
        EXPECT_FALSE(std::filesystem::exists(Host + "/out/x.txt"));
        EXPECT_EQ(ReadHostFile(Host + "/real/docs/ok.txt"), Bytes("new"));
        EXPECT_EQ(ReadHostFile(Host + "/real/docs/more/ok.txt"), Bytes("new"));
    };
    outside();

    // The installer's whole-archive extraction keeps the same rule.
    std::filesystem::remove_all(Host + "/real/docs/more");
    std::filesystem::remove(Host + "/real/docs/ok.txt");
    ExtractArchive(archive, Dest());
    outside();
}

// Another process that swaps a folder of the destination for a link while
// the extraction runs never has an entry written through the link: at each
// point of the run (before an entry whose folder was found plain by the one
// before, before a folder is made, while a large entry is written, the test
// seam acting just before a chosen write), every entry that would go
// through the link fails by name, and nothing lands outside.
TEST_F(QXUnzipTest, AFolderSwappedForALinkDuringTheRunTakesNothingOutside) {
    std::filesystem::create_directories(Host + "/out");
    std::filesystem::create_directories(Host + "/dest");
    std::error_code linked;
    std::filesystem::create_directory_symlink(Host + "/out", Host + "/probe", linked);
    if (linked) GTEST_SKIP() << "links cannot be made here: " << linked.message();
    std::filesystem::remove(Host + "/probe");

    struct Swap {
        std::string Folder, Aside, Outside;
    };
    // Moves the folder aside when there is one, and puts the link in its place.
    auto swap = [](void* data) {
        const Swap& s = *static_cast<const Swap*>(data);
        std::error_code ignored;
        if (std::filesystem::exists(s.Folder)) std::filesystem::rename(s.Folder, s.Aside, ignored);
        std::filesystem::create_directory_symlink(s.Outside, s.Folder);
    };
    Swap a{Host + "/dest/a", Host + "/dest/a.aside", Host + "/out"};
    Swap b{Host + "/dest/b", Host + "/dest/b.aside", Host + "/out"};
    Swap c{Host + "/dest/c", Host + "/dest/c.aside", Host + "/out"};

    std::vector<uint8_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
    enum class When { Never, Before, WhileWriting };
    struct Step {
        const char* Name;
        When SwapWhen;
        Swap* What;
        const char* Where;  // the link the entry is refused for; null: the entry succeeds
    };
    const Step steps[] = {
        {"a/first.txt", When::Never, nullptr, nullptr},
        {"a/later.txt", When::Before, &a, "a"},
        {"a/deeper/more.txt", When::Never, nullptr, "a"},
        {"b/new/deep.txt", When::Before, &b, "b"},
        // A large entry goes on into the folder it began in (held open);
        // the entries after it fail.
        {"c/big.bin", When::WhileWriting, &c, nullptr},
        {"c/after.txt", When::Never, nullptr, "c"},
        {"c/", When::Never, nullptr, "c"},
    };
    std::vector<EntryPlan> entries;
    for (const Step& step : steps)
        entries.push_back(StoredEntry(step.Name, std::string(step.Name) == "c/big.bin" ? big : Bytes("new")));
    std::string archive = Archive(BuildZip(entries).Bytes);

    std::vector<EntryOutcome> outcomes = ExtractEach(archive, [&](size_t i) {
        if (steps[i].SwapWhen == When::Before) swap(steps[i].What);
        if (steps[i].SwapWhen == When::WhileWriting)
            Platform::PlanAction(Platform::FaultOperation::Write, 2, swap, steps[i].What);
    });
    ASSERT_EQ(outcomes.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(steps[i].Name);
        if (steps[i].Where == nullptr) {
            EXPECT_EQ(outcomes[i].Refusal, EntryRefusal::None);
            EXPECT_EQ(outcomes[i].Result.Code, unzip::ResultOk);
        } else {
            EXPECT_EQ(outcomes[i].Refusal, EntryRefusal::ThroughLink);
            EXPECT_EQ(outcomes[i].Where, steps[i].Where);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(Host + "/out")) << "written outside the destination";
    EXPECT_EQ(ReadHostFile(Host + "/dest/a.aside/first.txt"), Bytes("new"));
    EXPECT_EQ(ReadHostFile(Host + "/dest/c.aside/big.bin"), big);
}

// A large new output has no name until it is whole (where the host makes
// such files): a file another process puts at the name meanwhile is kept,
// the entry fails for it, and nothing of the output is left.
TEST_F(QXUnzipTest, AFileMadeAtTheNameWhileALargeOutputIsWrittenIsKept) {
    std::filesystem::create_directories(Host + "/dest");
    std::vector<uint8_t> big(UnnamedFrom + 1, 7);
    std::string archive = Archive(BuildZip({StoredEntry("big.bin", big)}).Bytes);
    std::string theirs = Host + "/dest/big.bin";
    Platform::PlanAction(Platform::FaultOperation::Rename, 1,
                         [](void* path) { TestSupport::WriteHostFile(*static_cast<std::string*>(path), Bytes("theirs")); },
                         &theirs);
    std::vector<EntryOutcome> outcomes = ExtractEach(archive);
    ASSERT_EQ(outcomes.size(), 1u);
    const EntryOutcome& outcome = outcomes[0];
    if (outcome.Result.Code == unzip::ResultOk) GTEST_SKIP() << "this file system makes no file without a name";
    EXPECT_EQ(outcome.Result.Code, unzip::ResultWriteError);
    EXPECT_EQ(outcome.Result.OsError, Platform::ErrorFileExists);
    EXPECT_EQ(ReadHostFile(theirs), Bytes("theirs"));
    EXPECT_EQ(Tree(), (Paths{"a.zip", "dest/", "dest/big.bin"}));
}
