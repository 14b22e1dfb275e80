// hostile_archive_test.cpp - whole archives made to hurt the extractor: cut
// short anywhere, one bit flipped anywhere, offsets and lengths out of range,
// 65536 entries, names with path tricks the other tests do not try, entries
// that overlap, and the zip-bomb shapes. Every run goes through
// QXUnzip::ExtractArchive into a fresh destination four folders deep in a
// fresh temporary folder (which also holds the emulated drive C:). Each run
// must end, leave nothing outside the destination, and leave only files that
// are exactly the contents of an entry: a damaged entry is absent, never
// half there. (Target path rules: qx_unzip_test.cpp; the reader's own
// damaged directories: zip_read_test.cpp; failing file operations:
// fault_injection_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "archive/qx_unzip.h"
#include "archive/zip_read.h"
#include "engine/unzip_state.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/runtime_error.h"
#include "tests/support/sanitizers.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif


using TestSupport::BuildZip;
using TestSupport::BuiltZip;
using TestSupport::Bytes;
using TestSupport::CompressedEntry;
using TestSupport::StoredEntry;
using TestSupport::EntryPlan;

namespace {

using Data = std::vector<uint8_t>;
// What a destination holds: path below it ("/" separators) -> contents.
// Folders are left out: only files can carry wrong data.
using Files = std::map<std::string, Data>;

// Record layouts: local header + name + extra, central directory entry +
// name + extra + comment, end record + comment.
namespace Local = ZipFormat::LocalHeader;
namespace Central = ZipFormat::CentralEntry;
namespace End = ZipFormat::EndRecord;

// Offset of the i-th central directory entry of zip (built from entries).
size_t CentralEntryAt(const BuiltZip& zip, const std::vector<EntryPlan>& entries, size_t i) {
    size_t at = zip.CentralDirectoryOffset;
    for (size_t k = 0; k < i; k++)
        at += Central::Size + entries[k].Name.size() + entries[k].CentralExtra.size() + entries[k].Comment.size();
    return at;
}

// Host, the fixture's fresh folder: nothing may appear in it but Work's
// archive and destination.
struct HostileArchiveTest : TestSupport::EngineTest {
    std::string Top;   // Host
    std::string Work;  // Top/up1/up2/up3, holding a.zip and dest
    std::string EscapeName;  // the last component of every name that tries to climb out
    std::string SavedPrefix;
    bool HadPrefix = false;

    void SetUp() override {
        EngineTest::SetUp();
        Top = Host;
        Work = Top + "/up1/up2/up3";
        std::filesystem::create_directories(Work);
        EscapeName = "escaped-" + std::filesystem::path(Top).filename().string();
#ifndef _WIN32
        // Drive C: of the Linux layer goes inside Top, so that a name that
        // switched drives would show up in the check below.
        if (const char* prefix = std::getenv("QXSETUP_PREFIX")) SavedPrefix = prefix, HadPrefix = true;
        setenv("QXSETUP_PREFIX", (Top + "/prefix").c_str(), 1);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        if (HadPrefix)
            setenv("QXSETUP_PREFIX", SavedPrefix.c_str(), 1);
        else
            unsetenv("QXSETUP_PREFIX");
#endif
        EngineTest::TearDown();
    }

    std::string WinWork() const { return Platform::FromHostPath(Work); }

    // Extracts bytes, written as Work/a.zip, into a fresh Work/dest, checks
    // that nothing appeared outside it, and answers what it holds.
    Files Extract(const Data& bytes) {
        std::filesystem::remove_all(Work + "/dest");
        TestSupport::WriteHostFile(Work + "/a.zip", bytes);
        try {
            QXUnzip::ExtractArchive(WinWork() + "\\a.zip", WinWork() + "\\dest\\");
        } catch (const Platform::RuntimeError&) {
            ADD_FAILURE() << "the extraction raised";
        }
        (void)Platform::SetCurrentFolder(SavedFolder);
        ExpectNothingOutsideTheDestination();
        return FilesIn(Work + "/dest");
    }

    void ExpectNothingOutsideTheDestination() const {
        const std::set<std::string> allowed = {"up1", "up1/up2", "up1/up2/up3", "up1/up2/up3/a.zip",
                                               "up1/up2/up3/dest", "prefix", "prefix/drive_c"};
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Top, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string relative = it->path().lexically_relative(Top).generic_string();
            if (relative == "up1/up2/up3/dest") it.disable_recursion_pending();
            EXPECT_TRUE(allowed.count(relative)) << "outside the destination: " << relative;
        }
        // Names that climb further than Top would land in one of its parents.
        for (std::filesystem::path p = std::filesystem::path(Top).parent_path();; p = p.parent_path()) {
            EXPECT_FALSE(TestSupport::HostFileExists((p / EscapeName).string())) << "escaped to " << p;
            if (p == p.parent_path()) break;
        }
    }

    // Opened through the path object: a flipped bit may leave a name that
    // only the wide form names exactly on Windows.
    static std::vector<uint8_t> ReadPath(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << "cannot read " << path;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static Files FilesIn(const std::string& hostFolder) {
        Files files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(hostFolder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file())
                files[it->path().lexically_relative(hostFolder).generic_string()] = ReadPath(it->path());
        }
        return files;
    }
};

// --- An archive with one entry of every method ---

struct SampleEntry {
    std::string Name;
    Data Content;
    EntryPlan Written;
};

std::vector<SampleEntry> SampleEntries() {
    std::vector<SampleEntry> entries;
    auto add = [&](const std::string& name, const Data& content, EntryPlan zipEntry) {
        entries.push_back({name, content, zipEntry});
    };
    Data text = TestSupport::TextBytes(400, 1);
    Data mixed = TestSupport::MixedBytes(500, 2);
    add("plain.txt", text, StoredEntry("plain.txt", text));
    add("deflated.bin", mixed, CompressedEntry("deflated.bin", 8, TestSupport::ZlibRawDeflate(mixed), mixed));
    EntryPlan described = CompressedEntry("sub/described.txt", 8, TestSupport::ZlibRawDeflate(text), text);
    described.DataDescriptor = true;
    add("", {}, StoredEntry("sub/", {}));
    add("sub/described.txt", text, described);
    EntryPlan imploded = CompressedEntry("imploded.txt", 6, TestSupport::Implode(text), text);
    imploded.Flags = TestSupport::ImplodeFlags({});
    add("imploded.txt", text, imploded);
    add("shrunk.bin", mixed, CompressedEntry("shrunk.bin", 1, TestSupport::ShrinkBytes(mixed), mixed));
    add("reduced.txt", text, CompressedEntry("reduced.txt", 3, TestSupport::ReduceCompress(text, 2), text));
    return entries;
}

struct Sample {
    std::vector<SampleEntry> Entries = SampleEntries();
    std::vector<EntryPlan> WrittenEntries;
    BuiltZip Zip;
    Sample() {
        for (const SampleEntry& e : Entries) WrittenEntries.push_back(e.Written);
        TestSupport::ZipOptions options;
        options.ArchiveComment = "comment";
        Zip = BuildZip(WrittenEntries, options);
    }
    // Where entry i's bytes end: the next local header, or the directory.
    size_t EntryEnd(size_t i) const {
        return i + 1 < Entries.size() ? Zip.LocalHeaderOffsets[i + 1] : Zip.CentralDirectoryOffset;
    }
    // Where the bytes entry i needs end: the sizes of a data descriptor, its
    // last 8 bytes, are not read.
    size_t NeededEnd(size_t i) const { return EntryEnd(i) - (Entries[i].Written.DataDescriptor ? 8 : 0); }
    // Cut points: around every record boundary, and spread in between.
    std::vector<size_t> CutPoints(size_t end) const {
        std::set<size_t> points;
        for (size_t i = 0; i < Entries.size(); i++)
            for (size_t edge : {Zip.LocalHeaderOffsets[i] + size_t{0}, Zip.LocalHeaderOffsets[i] + Local::Size,
                                NeededEnd(i)})
                for (size_t p = edge - (edge >= 2 ? 2 : edge); p <= edge + 2; p++) points.insert(p);
        for (size_t p = 0; p < end; p += 37) points.insert(p);
        return std::vector<size_t>(points.begin(), points.lower_bound(end));
    }
    Files AllFiles() const {
        Files files;
        for (const SampleEntry& e : Entries)
            if (!e.Name.empty()) files[e.Name] = e.Content;
        return files;
    }
};

TEST_F(HostileArchiveTest, SampleArchiveExtractsWhole) {
    Sample sample;
    EXPECT_EQ(Extract(sample.Zip.Bytes), sample.AllFiles());
}

// --- Cut short ---

// The file ends early: without its end record the archive lists nothing,
// whatever the cut, and only the destination is made.
TEST_F(HostileArchiveTest, ArchiveCutShortExtractsNothing) {
    Sample sample;
    const Data& whole = sample.Zip.Bytes;
    for (size_t size : sample.CutPoints(sample.Zip.EndRecordOffset + End::Size)) {
        EXPECT_TRUE(Extract(Data(whole.begin(), whole.begin() + static_cast<long>(size))).empty()) << "size " << size;
        EXPECT_TRUE(std::filesystem::is_directory(Work + "/dest"));
    }
}

// The entries' data is cut at p and the directory follows at once (its start
// mended): entries wholly before p extract, the others point into the
// directory or past the end and must be absent, not partial.
TEST_F(HostileArchiveTest, DataCutAnywhereKeepsWholeEntriesAndDropsTheRest) {
    Sample sample;
    const Data& whole = sample.Zip.Bytes;
    for (size_t p : sample.CutPoints(sample.Zip.CentralDirectoryOffset)) {
        Data cut(whole.begin(), whole.begin() + static_cast<long>(p));
        cut.insert(cut.end(), whole.begin() + sample.Zip.CentralDirectoryOffset, whole.end());
        TestSupport::Patch32(cut, p + (sample.Zip.EndRecordOffset - sample.Zip.CentralDirectoryOffset) + End::DirectoryStart,
                static_cast<uint32_t>(p));
        Files expected;
        for (size_t i = 0; i < sample.Entries.size(); i++)
            if (!sample.Entries[i].Name.empty() && sample.NeededEnd(i) <= p)
                expected[sample.Entries[i].Name] = sample.Entries[i].Content;
        ASSERT_EQ(Extract(cut), expected) << "cut at " << p;
    }
}

// --- One bit flipped ---

// A flip in an entry's local header or data costs that entry at most: it is
// extracted exactly or absent, and every other entry is extracted. A flip in
// the directory or the end record may end the listing or change a name or an
// offset, but every file left is still exactly the contents of some entry.
TEST_F(HostileArchiveTest, OneBitFlippedAnywhereCostsAtMostWhatItHits) {
    Sample sample;
    std::set<Data> contents;
    for (const SampleEntry& e : sample.Entries)
        if (!e.Name.empty()) contents.insert(e.Content);
    const Files all = sample.AllFiles();
    // Every 29th byte, and every byte of the first directory entry's fixed
    // part and of the end record.
    std::set<size_t> points;
    for (size_t at = 0; at < sample.Zip.Bytes.size(); at += 29) points.insert(at);
    for (size_t i = 0; i < Central::Size; i++) points.insert(sample.Zip.CentralDirectoryOffset + i);
    for (size_t i = 0; i < 22; i++) points.insert(sample.Zip.EndRecordOffset + i);
    for (size_t at : points) {
        Data flipped = sample.Zip.Bytes;
        flipped[at] ^= static_cast<uint8_t>(1u << (at * 3 % 8));
        Files files = Extract(flipped);
        SCOPED_TRACE("bit " + std::to_string(at * 3 % 8) + " of byte " + std::to_string(at));
        if (at < sample.Zip.CentralDirectoryOffset) {
            size_t hit = 0;
            while (sample.EntryEnd(hit) <= at) hit++;
            // The first local header's signature is the archive test.
            if (at < 4 && files.empty()) continue;
            Files expected = all;
            if (files.count(sample.Entries[hit].Name) == 0) expected.erase(sample.Entries[hit].Name);
            ASSERT_EQ(files, expected);
        } else {
            ASSERT_LE(files.size(), all.size());
            for (const auto& [name, content] : files) ASSERT_TRUE(contents.count(content)) << name;
        }
    }
}

// --- Offsets and lengths out of range ---

struct RangeCase {
    const char* Name;
    // Damages the archive of first.txt, second.txt, third.txt (stored).
    void (*Damage)(Data& bytes, const BuiltZip& zip, const std::vector<EntryPlan>& entries);
    std::vector<std::string> Extracted;
};

constexpr uint16_t Huge16 = 0xFFFF;

void SetSecondOffset(Data& bytes, const BuiltZip& zip, const std::vector<EntryPlan>& entries, uint32_t offset) {
    TestSupport::Patch32(bytes, CentralEntryAt(zip, entries, 1) + Central::HeaderOffset, offset);
}
void SetSecondCentral16(Data& bytes, const BuiltZip& zip, const std::vector<EntryPlan>& entries, size_t field) {
    TestSupport::Patch16(bytes, CentralEntryAt(zip, entries, 1) + field, Huge16);
}

const std::vector<std::string> All = {"first.txt", "second.txt", "third.txt"};
const std::vector<std::string> AllButSecond = {"first.txt", "third.txt"};
const std::vector<std::string> FirstOnly = {"first.txt"};

const RangeCase RangeCases[] = {
    {"LocalOffsetAt29BytesBeforeTheEnd",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, static_cast<uint32_t>(b.size() - 29)); },
     AllButSecond},
    {"LocalOffsetAtTheEnd",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, static_cast<uint32_t>(b.size())); },
     AllButSecond},
    {"LocalOffsetFarBeyondTheEnd", [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, 0x7FFFFFFF); },
     AllButSecond},
    {"LocalOffsetNegative", [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, 0x80000000); },
     AllButSecond},
    {"LocalOffsetMinusOne", [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, 0xFFFFFFFF); },
     AllButSecond},
    {"LocalOffsetIntoTheDirectory",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, z.CentralDirectoryOffset); },
     AllButSecond},
    {"LocalOffsetIntoTheEndRecord",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, z.EndRecordOffset); }, AllButSecond},
    {"LocalOffsetIntoItsOwnData",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondOffset(b, z, e, z.LocalHeaderOffsets[1] + 1); },
     AllButSecond},
    {"CentralNameLengthHuge",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondCentral16(b, z, e, Central::NameLength); }, FirstOnly},
    {"CentralExtraLengthHuge",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondCentral16(b, z, e, Central::ExtraLength); }, FirstOnly},
    {"CentralCommentLengthHuge",
     [](Data& b, const BuiltZip& z, const auto& e) { SetSecondCentral16(b, z, e, Central::CommentLength); }, FirstOnly},
    {"CentralSizesHuge",  // the directory's sizes are not used for extraction
     [](Data& b, const BuiltZip& z, const auto& e) {
         TestSupport::Patch32(b, CentralEntryAt(z, e, 1) + Central::CompressedSize, 0xFFFFFFFF);
         TestSupport::Patch32(b, CentralEntryAt(z, e, 1) + Central::UncompressedSize, 0xFFFFFFFF);
     },
     All},
    {"LocalNameLengthHuge",
     [](Data& b, const BuiltZip& z, const auto&) { TestSupport::Patch16(b, z.LocalHeaderOffsets[1] + Local::NameLength, Huge16); },
     AllButSecond},
    {"LocalExtraLengthHuge",
     [](Data& b, const BuiltZip& z, const auto&) { TestSupport::Patch16(b, z.LocalHeaderOffsets[1] + Local::ExtraLength, Huge16); },
     AllButSecond},
    {"LocalCompressedSizeLargest",
     [](Data& b, const BuiltZip& z, const auto&) {
         TestSupport::Patch32(b, z.LocalHeaderOffsets[1] + Local::CompressedSize, 0x7FFFFFFF);
     },
     AllButSecond},
    {"LocalCompressedSizeNegative",
     [](Data& b, const BuiltZip& z, const auto&) {
         TestSupport::Patch32(b, z.LocalHeaderOffsets[1] + Local::CompressedSize, 0x80000000);
     },
     AllButSecond},
    {"LocalCompressedSizeMinusOne",
     [](Data& b, const BuiltZip& z, const auto&) {
         TestSupport::Patch32(b, z.LocalHeaderOffsets[1] + Local::CompressedSize, 0xFFFFFFFF);
     },
     AllButSecond},
    {"EndRecordDirectoryBeyondTheFile",
     [](Data& b, const BuiltZip& z, const auto&) { TestSupport::Patch32(b, z.EndRecordOffset + End::DirectoryStart, 0xFFFFFFF0); }, {}},
    {"EndRecordDirectoryAtTheFileEnd",
     [](Data& b, const BuiltZip& z, const auto&) {
         TestSupport::Patch32(b, z.EndRecordOffset + End::DirectoryStart, static_cast<uint32_t>(b.size()));
     },
     {}},
    {"EndRecordDirectoryAtTheFirstLocalHeader",
     [](Data& b, const BuiltZip& z, const auto&) { TestSupport::Patch32(b, z.EndRecordOffset + End::DirectoryStart, 0); }, {}},
    {"EndRecordDirectoryAtTheSecondEntry",
     [](Data& b, const BuiltZip& z, const auto& e) {
         TestSupport::Patch32(b, z.EndRecordOffset + End::DirectoryStart, static_cast<uint32_t>(CentralEntryAt(z, e, 1)));
     },
     {"second.txt", "third.txt"}},
    {"EndRecordCountsAndCommentLengthWrong",  // not used by the reader
     [](Data& b, const BuiltZip& z, const auto&) {
         TestSupport::Patch16(b, z.EndRecordOffset + End::TotalEntries, Huge16);
         TestSupport::Patch16(b, z.EndRecordOffset + End::CommentLength, Huge16);
     },
     All},
};

struct OutOfRange : HostileArchiveTest, ::testing::WithParamInterface<RangeCase> {};

TEST_P(OutOfRange, CostsOnlyTheEntriesItReaches) {
    const RangeCase& c = GetParam();
    std::vector<EntryPlan> entries;
    Files expected;
    for (const std::string& name : All) entries.push_back(StoredEntry(name, Bytes("contents of " + name)));
    for (const std::string& name : c.Extracted) expected[name] = Bytes("contents of " + name);
    BuiltZip zip = BuildZip(entries);
    c.Damage(zip.Bytes, zip, entries);
    EXPECT_EQ(Extract(zip.Bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, OutOfRange, ::testing::ValuesIn(RangeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Zip-bomb shapes ---

// An archive and what its destination must hold afterwards.
struct Made {
    Data Bytes;
    Files Expected;
};

Data Zeros(size_t size) { return Data(size, 0); }

// An entry whose headers claim the given sizes (local and central alike),
// followed by a good stored entry that must still come out.
Made ClaimingSizes(EntryPlan entry, uint32_t compressed, uint32_t uncompressed, bool extracts,
                   const Data& content) {
    std::vector<EntryPlan> entries = {entry, StoredEntry("after.txt", Bytes("after"))};
    BuiltZip zip = BuildZip(entries);
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + Local::CompressedSize, compressed);
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + Local::UncompressedSize, uncompressed);
    TestSupport::Patch32(zip.Bytes, zip.CentralDirectoryOffset + Central::CompressedSize, compressed);
    TestSupport::Patch32(zip.Bytes, zip.CentralDirectoryOffset + Central::UncompressedSize, uncompressed);
    Made made{zip.Bytes, {{"after.txt", Bytes("after")}}};
    if (extracts) made.Expected[entry.Name] = content;
    return made;
}

EntryPlan Imploded(const std::string& name, const Data& content) {
    EntryPlan e = CompressedEntry(name, 6, TestSupport::Implode(content), content);
    e.Flags = TestSupport::ImplodeFlags({});
    return e;
}

struct BombCase {
    const char* Name;
    Made (*Make)();
};

const Data BombText = TestSupport::TextBytes(3000, 5);

const BombCase BombCases[] = {
    // Sizes no archive of this size can hold. Only the stream's own end, or
    // the end of the input, stops each method.
    {"StoredClaimingTheLargestSize",
     [] { return ClaimingSizes(StoredEntry("big", BombText), 0x7FFFFFFF, 0x7FFFFFFF, false, {}); }},
    {"DeflatedClaimingTheLargestSizes",
     [] {
         return ClaimingSizes(CompressedEntry("big", 8, TestSupport::ZlibRawDeflate(BombText), BombText), 0x7FFFFFFF,
                              0xFFFFFFFF, true, BombText);
     }},
    {"ImplodedClaimingTheLargestSizes",
     [] { return ClaimingSizes(Imploded("big", BombText), 0x7FFFFFFF, 0x7FFFFFFF, false, {}); }},
    {"ShrunkClaimingTheLargestSizes",
     [] {
         return ClaimingSizes(CompressedEntry("big", 1, TestSupport::ShrinkBytes(BombText), BombText), 0x7FFFFF00,
                              0x7FFFFF00, false, {});
     }},
    {"ReducedClaimingTheLargestSizes",
     [] {
         return ClaimingSizes(CompressedEntry("big", 5, TestSupport::ReduceCompress(BombText, 4), BombText),
                              0x7FFFFFFF, 0x7FFFFFFF, false, {});
     }},
    // Sizes after the data, for every method: the engine takes them as the
    // largest it allows and must still stop at the data's end.
    {"EveryMethodWithItsSizesAfterTheData",
     [] {
         std::vector<EntryPlan> entries = {
             CompressedEntry("deflated", 8, TestSupport::ZlibRawDeflate(BombText), BombText), Imploded("imploded", BombText),
             CompressedEntry("shrunk", 1, TestSupport::ShrinkBytes(BombText), BombText),
             CompressedEntry("reduced", 2, TestSupport::ReduceCompress(BombText, 1), BombText)};
         for (EntryPlan& e : entries) e.DataDescriptor = true;
         entries.push_back(StoredEntry("after.txt", Bytes("after")));
         // Shrunk entries need their size (6); Explode ends by size, so the
         // imploded one reads on to the end of the input (3); Unreduce stops
         // there too and its CRC fails.
         return Made{BuildZip(entries).Bytes, {{"deflated", BombText}, {"after.txt", Bytes("after")}}};
     }},
    // Many directory entries over one small, highly compressed block: each
    // comes out whole, none larger than the entries claim.
    {"ManyEntriesOverOneCompressedBlock",
     [] {
         Data block = Zeros(100000);
         std::vector<EntryPlan> entries = {CompressedEntry("0", 8, TestSupport::ZlibRawDeflate(block, 9), block)};
         Made made;
         made.Expected["0"] = block;
         for (int i = 1; i < 40; i++) {
             entries.push_back(entries[0]);
             entries.back().Name = std::to_string(i);
             made.Expected[entries.back().Name] = block;
         }
         BuiltZip zip = BuildZip(entries);
         // Every directory entry points at the first local header.
         size_t at = zip.CentralDirectoryOffset;
         for (const EntryPlan& e : entries) {
             TestSupport::Patch32(zip.Bytes, at + Central::HeaderOffset, zip.LocalHeaderOffsets[0]);
             at += Central::Size + e.Name.size();
         }
         made.Bytes = zip.Bytes;
         return made;
     }},
    // A name nested as deep as a path can go: the target is longer than a
    // path may be and is refused; the folder entry of the same depth is made
    // inside the destination.
    {"DeeplyNestedNames",
     [] {
         std::string deep;
         while (deep.size() < 300) deep += "d/";
         std::string longest(65535, '/');
         for (size_t i = 0; i < longest.size(); i += 2) longest[i] = 'n';
         Made made{BuildZip({StoredEntry(deep + "x", Bytes("x")), StoredEntry(deep, {}), StoredEntry("after.txt", Bytes("after")),
                             StoredEntry(longest, Bytes("y"))})
                       .Bytes,
                   {{"after.txt", Bytes("after")}}};
         return made;
     }},
};

struct Bomb : HostileArchiveTest, ::testing::WithParamInterface<BombCase> {};

TEST_P(Bomb, EndsAndLeavesOnlyWholeFiles) {
    Made made = GetParam().Make();
    EXPECT_EQ(Extract(made.Bytes), made.Expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Bomb, ::testing::ValuesIn(BombCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- 65536 entries ---

// One more entry than a 16-bit count holds (the end record's count reads 0),
// all sharing one empty stored local header, so the archive stays small
// while its directory is streamed. Every 256th entry is a file; the others
// are named ".." and skipped without touching the disk, so the test stays
// fast: the 256 files, the last entry's among them, come out empty.
constexpr size_t ManyEntries = 65536;

Data SixtyFiveThousandFiveHundredThirtySixEntries() {
    constexpr size_t Count = ManyEntries;
    std::vector<EntryPlan> entries;
    entries.push_back(StoredEntry("0/0", {}));
    BuiltZip zip = BuildZip(entries);
    // The directory is written here.
    Data bytes(zip.Bytes.begin(), zip.Bytes.begin() + zip.CentralDirectoryOffset);
    Data first(zip.Bytes.begin() + zip.CentralDirectoryOffset, zip.Bytes.begin() + zip.EndRecordOffset);
    Data end(zip.Bytes.begin() + zip.EndRecordOffset, zip.Bytes.end());
    for (size_t i = 0; i < Count; i++) {
        std::string name = i % 256 == 255 ? "f" + std::to_string(i / 256) : "..";
        Data entry(first.begin(), first.begin() + Central::Size);
        TestSupport::Patch16(entry, Central::NameLength, static_cast<uint16_t>(name.size()));
        entry.insert(entry.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    uint32_t dirStart = zip.CentralDirectoryOffset;
    size_t endAt = bytes.size();
    bytes.insert(bytes.end(), end.begin(), end.end());
    TestSupport::Patch16(bytes, endAt + End::EntriesOnDisk, static_cast<uint16_t>(Count));
    TestSupport::Patch16(bytes, endAt + End::TotalEntries, static_cast<uint16_t>(Count));
    TestSupport::Patch32(bytes, endAt + End::DirectorySize, static_cast<uint32_t>(endAt - dirStart));
    TestSupport::Patch32(bytes, endAt + End::DirectoryStart, dirStart);

    return bytes;
}

TEST_F(HostileArchiveTest, SixtyFiveThousandFiveHundredThirtySixEntriesAllComeOut) {
    constexpr size_t Count = ManyEntries;
    Data bytes = SixtyFiveThousandFiveHundredThirtySixEntries();
    Files files = Extract(bytes);
    EXPECT_EQ(files.size(), Count / 256);
    for (const auto& [name, content] : files) ASSERT_TRUE(content.empty()) << name;
    EXPECT_EQ(files.count("f255"), 1u);
}

#if !defined(_WIN32) && !defined(QX_ADDRESS_SANITIZER)
// The engine's working memory does not grow with what an archive holds or
// claims: in a child process whose address space may grow by 32 MiB only,
// the bombs and the 65536-entry archive all run to their end. (Linux hands
// out untouched memory freely, so only a limit shows an allocation sized
// by a claim. The address sanitizer reserves its shadow memory up front and
// cannot run under such a limit.)
TEST_F(HostileArchiveTest, WorkingMemoryDoesNotGrowWithTheArchive) {
    std::vector<Data> archives = {SixtyFiveThousandFiveHundredThirtySixEntries()};
    for (const BombCase& c : BombCases) archives.push_back(c.Make().Bytes);
    for (size_t i = 0; i < archives.size(); i++)
        TestSupport::WriteHostFile(Work + "/" + std::to_string(i) + ".zip", archives[i]);
    archives.clear();
    std::string win = WinWork();
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(2);
        std::fclose(statm);
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        try {
            for (size_t i = 0; i <= std::size(BombCases); i++)
                QXUnzip::ExtractArchive(win + "\\" + std::to_string(i) + ".zip", win + "\\dest" + std::to_string(i) + "\\");
        } catch (...) {
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child died, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    for (size_t i = 0; i <= std::size(BombCases); i++) std::filesystem::remove_all(Work + "/dest" + std::to_string(i));
    for (size_t i = 0; i <= std::size(BombCases); i++) std::filesystem::remove(Work + "/" + std::to_string(i) + ".zip");
}
#endif

// --- Names ---

// Path tricks beyond those of qx_unzip_test.cpp: zero bytes inside a name
// (the name ends there), names cut at 259 characters, and deeper or mixed
// climbs. Names that try to leave end in EscapeName, which must not appear
// in any folder above the destination.
TEST_F(HostileArchiveTest, NamesWithPathTricksStayInsideOrAreSkipped) {
    const std::string e = EscapeName;
    std::string up8;
    for (int i = 0; i < 8; i++) up8 += "../";
    struct NameCase {
        std::string Stored;
        std::string Lands;  // path below the destination, "" when skipped or refused
    };
    std::string cutToParent = std::string(255, 'p') + "/../" + e;  // the cut leaves ".../.."
    std::string cutToFile = std::string(250, 'c') + "/file.txt" + std::string(50, 'x');
    std::vector<NameCase> cases = {
        {std::string("zero.txt\0/../../", 17) + e, "zero.txt"},
        {std::string("..\0/", 4) + e, ""},
        {std::string("\0", 1) + e, ""},  // empty name: the destination itself, a folder entry
        {up8 + e, ""},
        {"..\\..\\..\\" + e, ""},
        {"..//..//" + e, ""},
        {"a/./../../" + e, ""},
        {"a/. ./" + e, ""},
        {"a/.. ./" + e, ""},
        {"a/ ../" + e, ""},
        {"..../" + e, ""},
        {"\\\\?\\C:\\" + e, ""},
        {"\\\\.\\" + e, e},  // "." vanishes: the file lands in the destination
        {"//" + e + "2", e + "2"},
        {"c:../" + e, ""},
        {"Z:/" + e, ""},
        {cutToParent, ""},
        {cutToFile, ""},  // the target is longer than a path may be
        {"trailing./dots.txt", "trailing/dots.txt"},  // Windows drops a component's trailing dots
    };
    std::vector<EntryPlan> entries;
    Files expected;
    for (const NameCase& c : cases) {
        entries.push_back(StoredEntry(c.Stored, Bytes("payload")));
        if (!c.Lands.empty()) expected[c.Lands] = Bytes("payload");
    }
    EXPECT_EQ(Extract(BuildZip(entries).Bytes), expected);
}

// --- Overlapping entries ---

// Two directory entries sharing one local header and its data, and one
// pointing into another's stored data, where a whole local header of its own
// is hidden: each reads what its offset points at, and no more.
TEST_F(HostileArchiveTest, OverlappingEntriesEachExtractWhatTheyPointAt) {
    Data hiddenContent = Bytes("hidden inside the carrier");
    BuiltZip inner = BuildZip({StoredEntry("hidden", hiddenContent)});
    Data carrierData(inner.Bytes.begin(), inner.Bytes.begin() + inner.CentralDirectoryOffset);
    std::vector<EntryPlan> entries = {StoredEntry("shared", Bytes("shared contents")),
                                         StoredEntry("twin", Bytes("shared contents")),
                                         StoredEntry("carrier", carrierData),
                                         StoredEntry("inner", hiddenContent),
                                         // Claims more data than it has: it runs into the next header.
                                         StoredEntry("overrun", Bytes("short")), StoredEntry("after", Bytes("after"))};
    BuiltZip zip = BuildZip(entries);
    TestSupport::Patch32(zip.Bytes, CentralEntryAt(zip, entries, 1) + Central::HeaderOffset, zip.LocalHeaderOffsets[0]);
    TestSupport::Patch32(zip.Bytes, CentralEntryAt(zip, entries, 3) + Central::HeaderOffset,
            zip.LocalHeaderOffsets[2] + static_cast<uint32_t>(Local::Size + entries[2].Name.size()));
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[4] + Local::CompressedSize, 40);
    Files expected = {{"shared", Bytes("shared contents")},
                      {"twin", Bytes("shared contents")},
                      {"carrier", carrierData},
                      {"inner", hiddenContent},
                      {"after", Bytes("after")}};
    EXPECT_EQ(Extract(zip.Bytes), expected);
}

}  // namespace
