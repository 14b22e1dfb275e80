// zip64_entry_test.cpp - sizes that are not in the local header's 32-bit
// fields: the Zip64 extended information field (0x0001) of the local header
// (only the fields set to 0xFFFFFFFF are in it, uncompressed size first; too
// short is a damaged entry), data descriptors with 8-byte sizes, and the
// central directory's sizes and CRC-32 standing in for a header that defers
// them (a stored entry from a streaming writer, a shrunk one). Archives of
// python3's zipfile (force_zip64, and written to an unseekable output so
// that sizes follow the data) are extracted member by member with the sizes
// its directory gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/large_zip.h"
#include "tests/support/peer_tools.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::Bytes;
using TestSupport::EntryPlan;

namespace {

constexpr uint32_t Marker = ZipFormat::Zip64Marker32;

std::vector<uint8_t> Record(uint16_t id, const std::vector<uint8_t>& data, int declaredSize = -1) {
    std::vector<uint8_t> out;
    ZipFormat::Append16(out, id);
    ZipFormat::Append16(out, static_cast<uint16_t>(declaredSize < 0 ? data.size() : static_cast<size_t>(declaredSize)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
std::vector<uint8_t> Values(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> out;
    for (uint64_t v : values) ZipFormat::Append64(out, v);
    return out;
}

struct Zip64EntryTest : TestSupport::EngineTest {
    std::string ArchiveWin;
    void SetUp() override {
        EngineTest::SetUp();
        ArchiveWin = Win + "\\a.zip";
        std::filesystem::create_directory(Host + "/out");
    }
    std::string OutWin(const std::string& name) const { return Win + "\\out\\" + name; }
    std::vector<uint8_t> Output(const std::string& name) const { return TestSupport::ReadHostFile(Host + "/out/" + name); }
    bool OutputExists(const std::string& name) const { return TestSupport::HostFileExists(Host + "/out/" + name); }

    ExtractResult ExtractAs(uint64_t offset, const std::string& name, const TestSupport::ListedMember* directory) {
        std::string output = OutWin(name);
        return ExtractEntryAs(RequestFor(ArchiveWin, output, offset, directory));
    }
    // The directory's view of entry, as the caller of ExtractEntryAs has it.
    static TestSupport::ListedMember DirectoryOf(const EntryPlan& entry) {
        TestSupport::ListedMember m;
        m.CompressedSize = entry.Data.size();
        m.UncompressedSize = entry.UncompressedSize;
        m.Crc = entry.Crc;
        return m;
    }
};

// --- The Zip64 field of the local header ---

struct Zip64FieldCase {
    const char* Name;
    bool CompressedMarked;    // the header's compressed size is 0xFFFFFFFF
    bool UncompressedMarked;  // the header's uncompressed size is 0xFFFFFFFF
    // The local extra field, from the entry's compressed and uncompressed sizes.
    std::vector<uint8_t> (*Extra)(uint64_t compressed, uint64_t uncompressed);
    ExtractResult Expected;
    ExtractResult ExpectedWithDirectory;  // the directory's sizes given too
};
void PrintTo(const Zip64FieldCase& c, std::ostream* os) { *os << c.Name; }

const Zip64FieldCase Zip64FieldCases[] = {
    {"BothMarked", true, true, [](uint64_t c, uint64_t u) { return Record(1, Values({u, c})); }, ResultOk, ResultOk},
    {"CompressedMarked", true, false, [](uint64_t c, uint64_t) { return Record(1, Values({c})); }, ResultOk, ResultOk},
    {"UncompressedMarked", false, true, [](uint64_t, uint64_t u) { return Record(1, Values({u})); }, ResultOk,
     ResultOk},
    {"AfterAnotherRecord", true, true,
     [](uint64_t c, uint64_t u) {
         std::vector<uint8_t> extra = Record(0x5455, {1, 2, 3, 4, 5});
         std::vector<uint8_t> zip64 = Record(1, Values({u, c}));
         extra.insert(extra.end(), zip64.begin(), zip64.end());
         return extra;
     },
     ResultOk, ResultOk},
    // An extra field longer than the engine's input block.
    {"AfterALongRecord", true, true,
     [](uint64_t c, uint64_t u) {
         std::vector<uint8_t> extra = Record(0x7777, std::vector<uint8_t>(3000, 0xEE));
         std::vector<uint8_t> zip64 = Record(1, Values({u, c}));
         extra.insert(extra.end(), zip64.begin(), zip64.end());
         return extra;
     },
     ResultOk, ResultOk},
    // A central-style field with the offset and disk number after the sizes.
    {"WithOffsetAndDisk", true, true,
     [](uint64_t c, uint64_t u) {
         std::vector<uint8_t> data = Values({u, c, 0});
         ZipFormat::Append32(data, 0);  // disk number
         return Record(1, data);
     },
     ResultOk, ResultOk},
    // Fields not marked are not looked for, whatever the extra field says.
    {"NothingMarked", false, false, [](uint64_t, uint64_t) { return Record(1, Values({7, 9})); }, ResultOk, ResultOk},
    {"BothMarkedOneValue", true, true, [](uint64_t c, uint64_t) { return Record(1, Values({c})); },
     ResultArchiveError, ResultArchiveError},
    {"MarkedEmptyField", false, true, [](uint64_t, uint64_t) { return Record(1, {}); }, ResultArchiveError,
     ResultArchiveError},
    {"MarkedSevenBytes", true, false,
     [](uint64_t c, uint64_t) {
         std::vector<uint8_t> value = Values({c});
         value.pop_back();
         return Record(1, value);
     },
     ResultArchiveError, ResultArchiveError},
    // The field says 16 bytes, the extra field ends 4 bytes into the second.
    {"FieldCutByTheExtraEnd", true, true,
     [](uint64_t c, uint64_t u) {
         std::vector<uint8_t> field = Record(1, Values({u, c}));
         field.resize(field.size() - 4);
         return field;
     },
     ResultArchiveError, ResultArchiveError},
    // 0xFFFFFFFF without a Zip64 field is the size itself (4 GiB - 1): the
    // stored data ends early. The directory's sizes stand in for it.
    {"MarkedWithoutField", true, true, [](uint64_t, uint64_t) { return Record(0x5455, {1}); }, ResultReadError,
     ResultOk},
    // Sizes no file has: the stored copy meets the end of the file. The
    // directory's sizes are taken for a marked header.
    {"HugeValues", true, true, [](uint64_t, uint64_t) { return Record(1, Values({~0ull, ~0ull})); },
     ResultReadError, ResultOk},
};

struct Zip64FieldTest : Zip64EntryTest, ::testing::WithParamInterface<Zip64FieldCase> {};

TEST_P(Zip64FieldTest, TakesTheMarkedSizesFromTheField) {
    const Zip64FieldCase& c = GetParam();
    std::vector<uint8_t> data = TestSupport::MixedBytes(70000, 3);
    EntryPlan entry = TestSupport::StoredEntry("z", data);
    entry.LocalExtra = c.Extra(data.size(), data.size());
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    size_t header = zip.LocalHeaderOffsets[0];
    if (c.CompressedMarked) TestSupport::Patch32(zip.Bytes, header + ZipFormat::LocalHeader::CompressedSize, Marker);
    if (c.UncompressedMarked) TestSupport::Patch32(zip.Bytes, header + ZipFormat::LocalHeader::UncompressedSize, Marker);
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);

    EXPECT_EQ(ExtractEntry(ArchiveWin.c_str(), OutWin("plain").c_str(), 0, static_cast<int32_t>(header), 0, 0),
              c.Expected);
    EXPECT_EQ(OutputExists("plain"), c.Expected == ResultOk);
    TestSupport::ListedMember directory = DirectoryOf(entry);
    ASSERT_EQ(ExtractAs(header, "directory", &directory), c.ExpectedWithDirectory);
    if (c.ExpectedWithDirectory == ResultOk) {
        EXPECT_EQ(Output("directory"), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, Zip64FieldTest, ::testing::ValuesIn(Zip64FieldCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The values from the field bound the data like the header's own: a
// deflated entry decoding to more than the field's uncompressed size stops.
TEST_F(Zip64EntryTest, Zip64UncompressedSizeBoundsTheOutput) {
    std::vector<uint8_t> data = TestSupport::TextBytes(100000, 4);
    EntryPlan entry = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(data), data);
    entry.LocalExtra = Record(1, Values({data.size() - 1}));
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[0] + ZipFormat::LocalHeader::UncompressedSize, Marker);
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
    EntryResult why;
    EXPECT_EQ(ExtractEntry(ArchiveWin.c_str(), OutWin("d").c_str(), 0, 0, 0, 0, &why), ResultArchiveError);
    EXPECT_EQ(why.Why, Reason::LongerThanDeclared);
    EXPECT_FALSE(OutputExists("d"));
}

// --- Sizes after the data, given by the directory ---

struct DeferredCase {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;
    std::vector<uint8_t> (*Compress)(const std::vector<uint8_t>&);
    ExtractResult WithoutDirectory;  // what the local header alone gives
};
void PrintTo(const DeferredCase& c, std::ostream* os) { *os << c.Name; }

const DeferredCase DeferredCases[] = {
    // A stored entry with zero sizes copies nothing and reads its
    // descriptor where its data starts.
    {"Stored", 0, 0, [](const std::vector<uint8_t>& d) { return d; }, ResultCrcError},
    // Unshrink needs its compressed size.
    {"Shrunk", 1, 0, [](const std::vector<uint8_t>& d) { return TestSupport::ShrinkBytes(d); }, ResultUnsupported},
    // Reduce has no end: decoded until the file ends, the descriptor is
    // then looked for past it.
    {"Reduced", 3, 0, [](const std::vector<uint8_t>& d) { return TestSupport::ReduceCompress(d, 2); },
     ResultReadError},
    {"Imploded", 6, TestSupport::ImplodeFlags({}), [](const std::vector<uint8_t>& d) { return TestSupport::Implode(d); },
     ResultReadError},
    {"Deflated", 8, 0, [](const std::vector<uint8_t>& d) { return TestSupport::ZlibRawDeflate(d); }, ResultOk},
};

struct DeferredTest : Zip64EntryTest, ::testing::WithParamInterface<DeferredCase> {};

// Each method with its sizes after the data, as a streaming writer makes
// it, and then a member after it: with the directory's sizes every one
// extracts, and the descriptor's CRC-32 and the directory's are both
// checked.
TEST_P(DeferredTest, DirectorySizesStandInForTheHeaders) {
    const DeferredCase& c = GetParam();
    std::vector<uint8_t> data = TestSupport::TextBytes(60000, 5);
    EntryPlan entry = TestSupport::CompressedEntry("e", c.Method, c.Compress(data), data);
    entry.Flags = c.Flags;
    entry.DataDescriptor = true;
    EntryPlan next = TestSupport::StoredEntry("next", Bytes("the member after it"));
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry, next});
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
    TestSupport::ListedMember directory = DirectoryOf(entry);

    ExtractResult plain = ExtractEntry(ArchiveWin.c_str(), OutWin("plain").c_str(), 0, 0, 0, 0);
    EXPECT_EQ(plain, c.WithoutDirectory);
    ASSERT_EQ(ExtractAs(0, "e", &directory), ResultOk);
    EXPECT_EQ(Output("e"), data);

    // The directory's CRC-32 must match too.
    TestSupport::ListedMember wrongCrc = directory;
    wrongCrc.Crc ^= 1;
    EXPECT_EQ(ExtractAs(0, "wrong-directory-crc", &wrongCrc), ResultCrcError);
    EXPECT_FALSE(OutputExists("wrong-directory-crc"));
    // And the descriptor's.
    size_t descriptorCrc = zip.LocalHeaderOffsets[1] - 12;
    zip.Bytes[descriptorCrc] ^= 1;
    TestSupport::WriteHostFile(Host + "/a.zip", zip.Bytes);
    EXPECT_EQ(ExtractAs(0, "wrong-descriptor-crc", &directory), ResultCrcError);
    EXPECT_FALSE(OutputExists("wrong-descriptor-crc"));
}

INSTANTIATE_TEST_SUITE_P(Methods, DeferredTest, ::testing::ValuesIn(DeferredCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Zip64 members written as a streaming writer does: 0xFFFFFFFF in the
// header, zeros in its Zip64 field, and a descriptor of 8-byte sizes.
TEST_F(Zip64EntryTest, StreamedZip64MembersWithEightByteDescriptors) {
    std::vector<uint8_t> text = TestSupport::TextBytes(50000, 6);
    TestSupport::LargeMember stored;
    stored.Name = "stored.txt";
    stored.Head = text;
    stored.UncompressedSize = text.size();
    stored.Crc = TestSupport::Crc32(text);
    stored.Zip64 = true;
    stored.DataDescriptor = true;
    TestSupport::LargeMember deflated = stored;
    deflated.Name = "deflated.txt";
    deflated.Method = 8;
    deflated.Head = TestSupport::ZlibRawDeflate(text);
    TestSupport::LargeZip zip = TestSupport::WriteLargeZip(Host + "/a.zip", {stored, deflated});

    for (size_t i = 0; i < 2; i++) {
        const TestSupport::LargeMember& m = i == 0 ? stored : deflated;
        SCOPED_TRACE(m.Name);
        TestSupport::ListedMember directory;
        directory.CompressedSize = m.StoredSize();
        directory.UncompressedSize = m.UncompressedSize;
        directory.Crc = m.Crc;
        ASSERT_EQ(ExtractAs(zip.LocalHeaderOffsets[i], m.Name, &directory), ResultOk);
        EXPECT_EQ(Output(m.Name), text);
    }
    // The deflate stream ends by itself: without the directory too.
    EXPECT_EQ(ExtractAs(zip.LocalHeaderOffsets[1], "alone", nullptr), ResultOk);
    EXPECT_EQ(Output("alone"), text);
}

// --- Archives of python3's zipfile ---

// force_zip64 on a seekable file (Zip64 fields with the real sizes), and on
// an unseekable output (sizes after the data, 8-byte descriptors), for
// stored and deflated members; every member extracted with the sizes its
// directory gives, as the tool passes them, is what was put in.
TEST_F(Zip64EntryTest, PythonZip64AndStreamedArchivesExtractMemberByMember) {
    if (std::string why = TestSupport::PythonUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"text.txt", TestSupport::TextBytes(200000, 7)},
        {"mixed.bin", TestSupport::MixedBytes(150000, 8)},
        {"empty.txt", {}},
        {"small.txt", Bytes("small")},
    };
    std::filesystem::create_directory(Host + "/src");
    for (const auto& [name, data] : files) TestSupport::WriteHostFile(Host + "/src/" + name, data);
    const char* script =
        "import io, os, sys, zipfile\n"
        "src, out = sys.argv[1], sys.argv[2]\n"
        "class Unseekable(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "def fill(z, force):\n"
        "    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):\n"
        "        for name in sorted(os.listdir(src)):\n"
        "            info = zipfile.ZipInfo('%d/%s' % (method, name), (2024, 5, 6, 7, 8, 10))\n"
        "            info.compress_type = method\n"
        "            with open(os.path.join(src, name), 'rb') as f, z.open(info, 'w', force_zip64=force) as w:\n"
        "                w.write(f.read())\n"
        "for kind, force in (('zip64', True), ('streamed', False), ('streamed-zip64', True)):\n"
        "    with open(os.path.join(out, kind + '.zip'), 'wb') as raw:\n"
        "        target = raw if kind == 'zip64' else Unseekable(raw)\n"
        "        with zipfile.ZipFile(target, 'w') as z:\n"
        "            fill(z, force)\n";
    ASSERT_EQ(TestSupport::RunPython(Host + "/make.py", script, {Host + "/src", Host}), 0);

    for (const std::string kind : {"zip64", "streamed", "streamed-zip64"}) {
        std::string archive = Host + "/" + kind + ".zip";
        ArchiveWin = Platform::FromHostPath(archive);
        std::vector<TestSupport::ListedMember> members;
        ASSERT_TRUE(TestSupport::ListMembers(archive, members));
        ASSERT_EQ(members.size(), 2 * files.size());
        for (const TestSupport::ListedMember& m : members) {
            SCOPED_TRACE(kind + " " + m.Name);
            EXPECT_EQ((m.Flags & 8) != 0, kind != "zip64");
            std::string leaf = m.Name.substr(m.Name.find('/') + 1);
            std::string output = kind + "-" + std::to_string(m.Method) + "-" + leaf;
            ASSERT_EQ(ExtractAs(m.LocalHeaderOffset, output, &m), ResultOk);
            EXPECT_EQ(Output(output), TestSupport::ReadHostFile(Host + "/src/" + leaf));
        }
    }
}

}  // namespace
