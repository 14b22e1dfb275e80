// legacy_fixtures_test.cpp - archives made by other tools in the early 1990s
// (shrunk and imploded entries): every entry listed in the fixtures' table
// is found by the directory reader with its method and flags, and extracts
// through ExtractEntry to exactly the recorded size and SHA-256. Skips when
// the fixtures folder is not beside the repository, and says so once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/legacy_fixtures.h"
#include "tests/support/sha256.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace {

// Says once per run, on the test output, that the fixtures are absent (the
// tests that need them skip one by one, which is easy to overlook).
class LegacyFixturesNotice : public ::testing::Environment {
    void SetUp() override {
        if (std::string note = TestSupport::LegacyFixturesNote(); !note.empty()) std::printf("NOTE: %s\n", note.c_str());
    }
};
const auto* const Notice = ::testing::AddGlobalTestEnvironment(new LegacyFixturesNotice);

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(TestSupport::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(TestSupport::Sha256Hex(TestSupport::Bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(TestSupport::Sha256Hex(TestSupport::Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct LegacyFixturesTest : TestSupport::EngineTest {};

TEST_F(LegacyFixturesTest, EveryRecordedEntryExtractsToItsDigest) {
    const std::vector<TestSupport::LegacyEntry> rows = TestSupport::ReadLegacyTable();
    if (rows.empty()) GTEST_SKIP() << TestSupport::LegacyFixturesNote();
    const std::string folder = TestSupport::LegacyFixturesFolder();
    int checked = 0;
    for (const TestSupport::LegacyEntry& row : rows) {
        SCOPED_TRACE(row.Archive + " " + row.Name);
        const std::string archivePath = Platform::FromHostPath(folder + "/" + row.Archive);
        ZipRead::ZipDirCursor cursor{};
        int32_t status = ZipRead::OpenZipDirectory(archivePath.c_str(), cursor);
        while (status == ZipRead::DirEntryReady && row.Name != cursor.EntryName) status = ZipRead::NextZipEntry(cursor);
        ASSERT_EQ(status, ZipRead::DirEntryReady) << "entry not found";
        EXPECT_EQ(cursor.EntryMethod, row.Method);
        EXPECT_EQ(cursor.BitFlags, row.Flags);
        const int32_t offset = cursor.HeaderOffset;
        ZipRead::CloseZipDirectory(cursor);

        unzip::ResetUnzipState();
        std::vector<uint8_t> bytes;
        ASSERT_EQ(ExtractOneEntryOf(archivePath, static_cast<uint64_t>(offset), &bytes), unzip::ResultOk);
        EXPECT_EQ(bytes.size(), row.Size);
        EXPECT_EQ(TestSupport::Sha256Hex(bytes), row.Sha256);
        checked++;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
