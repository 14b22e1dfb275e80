// large_entry_test.cpp - entries and archives past 2 and 4 GiB, at the
// engine: an archive of 3 GiB without Zip64 (a stored member of 3 GiB, a
// deflated one of 2.5 GiB, and members of every method whose local headers
// lie past 2 GiB), and a Zip64 archive with members over 4 GiB (stored,
// deflated, streamed with a data descriptor of 8-byte sizes) and a member
// whose header lies past 4 GiB. Large stored data is a hole in a sparse
// file and large deflated data is deflated zeros, so the archives cost a
// few MB of disk. Members over 2 GiB are decoded into the discarding output;
// the tests named OnDisk write them to real files and run in the large
// stage of scripts/test (ctest label "large").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/large_zip.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::LargeMember;

namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;

// A member from its whole (small) data: stored as given.
LargeMember SmallMember(const std::string& name, uint16_t method, uint16_t flags, const std::vector<uint8_t>& stored,
                        const std::vector<uint8_t>& original) {
    LargeMember m;
    m.Name = name;
    m.Method = method;
    m.Flags = flags;
    m.Head = stored;
    m.UncompressedSize = original.size();
    m.Crc = TestSupport::Crc32(original);
    return m;
}

// count zero bytes, deflated.
LargeMember DeflatedZeros(const std::string& name, uint64_t count) {
    LargeMember m;
    m.Name = name;
    m.Method = 8;
    m.Head = TestSupport::ZlibRawDeflateZeros(count);
    m.UncompressedSize = count;
    m.Crc = TestSupport::Crc32Zeros(0, count);
    return m;
}

// A stored member of size bytes: random head and tail around a hole.
LargeMember SparseStored(const std::string& name, uint64_t size, uint32_t seed) {
    LargeMember m;
    m.Name = name;
    m.Head = TestSupport::RandomBytes(65536, seed);
    m.Tail = TestSupport::RandomBytes(65536, seed + 1);
    m.HoleBytes = size - m.Head.size() - m.Tail.size();
    m.UncompressedSize = size;
    m.Crc = TestSupport::StoredCrc(m);
    return m;
}

struct LargeEntryTest : TestSupport::EngineTest {
    std::string ArchiveWin;

    void SetUp() override {
        EngineTest::SetUp();
        std::filesystem::create_directory(Host + "/out");
        ArchiveWin = Win + "\\big.zip";
    }

    TestSupport::LargeZip Write(const std::vector<LargeMember>& members) const {
        return TestSupport::WriteLargeZip(Host + "/big.zip", members);
    }
    // A request for the member whose header is at offset, with the
    // directory's values for it when directory is set.
    TestSupport::EntryRequest Request(uint64_t offset, const LargeMember* directory = nullptr) const {
        TestSupport::EntryRequest request{};
        request.ArchivePath = ArchiveWin.c_str();
        request.LocalHeaderOffset = static_cast<int64_t>(offset);
        if (directory != nullptr) {
            request.DirectoryKnown = true;
            request.DirectoryCompressedSize = directory->StoredSize();
            request.DirectoryUncompressedSize = directory->UncompressedSize;
            request.DirectoryCrc = directory->Crc;
        }
        return request;
    }
    ExtractResult Discard(uint64_t offset, const LargeMember* directory = nullptr) const {
        TestSupport::EntryRequest request = Request(offset, directory);
        request.Discard = true;
        return ExtractEntryAs(request, &Last, &Tool);
    }
    // Extracts into out\name; the bytes, or empty when it failed.
    ExtractResult ExtractTo(uint64_t offset, const std::string& name, const LargeMember* directory = nullptr) const {
        TestSupport::EntryRequest request = Request(offset, directory);
        std::string output = Win + "\\out\\" + name;
        request.OutputPath = output.c_str();
        return ExtractEntryAs(request, &Last, &Tool);
    }
    // The tool's extraction and what its last entry answered.
    mutable QXUnzip::Extraction Tool;
    mutable EntryResult Last;
    // Skips the test when the file system cannot take bytes more.
    bool RoomFor(uint64_t bytes) const {
        std::error_code ec;
        std::filesystem::space_info space = std::filesystem::space(Host, ec);
        return !ec && space.available > bytes + GiB;
    }
};

// The bytes a sparse member's output must hold: checked piece by piece.
void ExpectSparseContents(const std::string& hostPath, const LargeMember& m) {
    std::ifstream in(hostPath, std::ios::binary);
    ASSERT_TRUE(in);
    in.seekg(0, std::ios::end);
    ASSERT_EQ(static_cast<uint64_t>(in.tellg()), m.StoredSize());
    in.seekg(0);
    std::vector<uint8_t> piece(m.Head.size());
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    EXPECT_EQ(piece, m.Head);
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t left = m.HoleBytes;
    while (left > 0 && in) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n));
        auto end = buffer.begin() + static_cast<ptrdiff_t>(n);
        ASSERT_TRUE(std::all_of(buffer.begin(), end, [](uint8_t b) { return b == 0; }))
            << "non-zero byte within " << (m.HoleBytes - left) << ".." << (m.HoleBytes - left + n) << " of the hole";
        left -= n;
    }
    piece.assign(m.Tail.size(), 0);
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    EXPECT_EQ(piece, m.Tail);
}

// --- 2 to 4 GiB without Zip64 ---

// Offsets and sizes of 32-bit fields are unsigned: a 3 GiB stored member
// and a 2.5 GiB deflated one decode whole, and the members whose local
// headers lie past 2 GiB extract byte for byte, whatever their method.
struct SmallAfter {
    std::string Name;
    std::vector<uint8_t> Original;
    LargeMember Member;
};

std::vector<SmallAfter> MembersOfEveryMethod() {
    std::vector<SmallAfter> small;
    auto add = [&](const std::string& name, uint16_t method, uint16_t flags, const std::vector<uint8_t>& stored,
                   const std::vector<uint8_t>& original) {
        small.push_back({name, original, SmallMember(name, method, flags, stored, original)});
    };
    std::vector<uint8_t> text = TestSupport::TextBytes(150000, 31);
    std::vector<uint8_t> mixed = TestSupport::MixedBytes(120000, 32);
    add("stored.bin", 0, 0, mixed, mixed);
    add("shrunk.txt", 1, 0, TestSupport::ShrinkBytes(text), text);
    add("reduced.txt", 5, 0, TestSupport::ReduceCompress(text, 4), text);
    add("imploded.bin", 6, TestSupport::ImplodeFlags({}), TestSupport::Implode(mixed), mixed);
    add("deflated.bin", 8, 0, TestSupport::ZlibRawDeflate(mixed), mixed);
    return small;
}

TEST_F(LargeEntryTest, ArchiveOf3GiBWithoutZip64ExtractsEveryMember) {
    std::vector<SmallAfter> small = MembersOfEveryMethod();
    std::vector<LargeMember> members = {SparseStored("big.bin", 3 * GiB, 40), DeflatedZeros("zeros.bin", 5 * GiB / 2)};
    for (const SmallAfter& s : small) members.push_back(s.Member);
    TestSupport::LargeZip zip = Write(members);
    ASSERT_GT(zip.LocalHeaderOffsets[2], 3 * GiB);
    ASSERT_LT(zip.FileSize, 4 * GiB);

    for (size_t i = 0; i < small.size(); i++) {
        SCOPED_TRACE(small[i].Name);
        uint64_t offset = zip.LocalHeaderOffsets[2 + i];
        ASSERT_EQ(ExtractTo(offset, small[i].Name), ResultOk);
        EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/" + small[i].Name), small[i].Original);
        // The directory's values agree with the local header's.
        ASSERT_EQ(ExtractTo(offset, "again", &members[2 + i]), ResultOk);
        EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/again"), small[i].Original);
    }
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[0]), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, 3 * GiB);
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[1]), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, 5 * GiB / 2);
    // The size check is on the unsigned value: one byte less declared and
    // the data is longer than declared.
    members[1].UncompressedSize -= 1;
    zip = Write(members);
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[1]), ResultArchiveError);
    EXPECT_EQ(Last.Why, Reason::LongerThanDeclared);
}

// The installer's entry point, ExtractEntry, takes the same archive: its
// first member, at offset 0, is 3 GiB long.
TEST_F(LargeEntryTest, OnDiskStoredMemberOf3GiBThroughExtractEntry) {
    LargeMember big = SparseStored("big.bin", 3 * GiB, 41);
    Write({big});
    if (!RoomFor(big.StoredSize())) GTEST_SKIP() << "less than 4 GiB free for the output";
    ASSERT_EQ(ExtractEntry(ArchiveWin.c_str(), (Win + "\\out\\big.bin").c_str(), 0, 0, 0, 0), ResultOk);
    ExpectSparseContents(Host + "/out/big.bin", big);
}

// --- Over 4 GiB: Zip64 ---

TEST_F(LargeEntryTest, Zip64MembersOver4GiBDecodeWhole) {
    LargeMember stored = SparseStored("stored.bin", 4 * GiB + 65536 * 3, 42);
    stored.Zip64 = true;
    const std::vector<uint8_t> text = TestSupport::Bytes("past four GiB");
    LargeMember after = SmallMember("after.txt", 0, 0, text, text);
    TestSupport::LargeZip zip = Write({stored, after});
    ASSERT_GT(zip.LocalHeaderOffsets[1], 4 * GiB);

    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[0]), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, stored.StoredSize());
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[0], &stored), ResultOk);
    ASSERT_EQ(ExtractTo(zip.LocalHeaderOffsets[1], "after.txt"), ResultOk);
    EXPECT_EQ(TestSupport::ReadHostFile(Host + "/out/after.txt"), text);
}

TEST_F(LargeEntryTest, Zip64DeflatedMemberOver4GiB) {
    const uint64_t size = 4 * GiB + 12345;
    LargeMember zeros = DeflatedZeros("zeros.bin", size);
    zeros.Zip64 = true;
    LargeMember streamed = zeros;
    streamed.Name = "streamed.bin";
    streamed.DataDescriptor = true;
    TestSupport::LargeZip zip = Write({zeros, streamed});

    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[0]), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, size);
    // Sizes after the data, in a descriptor of 8-byte sizes: from the
    // directory, or unknown (the deflate stream ends by itself).
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[1], &streamed), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, size);
    EXPECT_EQ(Discard(zip.LocalHeaderOffsets[1]), ResultOk);
    EXPECT_EQ(Tool.Decoding.Context.BytesWritten, size);
}

TEST_F(LargeEntryTest, OnDiskZip64MemberOver4GiBExtractsToAFile) {
    const uint64_t size = 4 * GiB + 777;
    LargeMember zeros = DeflatedZeros("zeros.bin", size);
    zeros.Zip64 = true;
    TestSupport::LargeZip zip = Write({zeros});
    if (!RoomFor(size)) GTEST_SKIP() << "less than 5 GiB free for the output";
    ASSERT_EQ(ExtractTo(zip.LocalHeaderOffsets[0], "zeros.bin", &zeros), ResultOk);
    LargeMember expected;
    expected.HoleBytes = size;
    ExpectSparseContents(Host + "/out/zeros.bin", expected);
}

}  // namespace
