// legacy_fixtures_test.cpp - archives made by other tools in the early 1990s
// (shrunk and imploded entries): every entry listed in the fixtures' table
// is found by the directory reader with its method and flags, and extracts
// through ExtractEntry to exactly the recorded size and SHA-256. Skips when
// the fixtures folder is not beside the repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/host_paths.h"
#include "tests/support/sha256.h"
#include "tests/support/zip_writer.h"

namespace {

std::string LegacyFolder() {
    const char* fromEnvironment = std::getenv("QX_FIXTURES_DIR");
    return std::string(fromEnvironment != nullptr ? fromEnvironment : QX_FIXTURES_DIR) + "/legacy";
}

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(TestSupport::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(TestSupport::Sha256Hex(TestSupport::Bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(TestSupport::Sha256Hex(TestSupport::Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(LegacyFixturesTest, EveryRecordedEntryExtractsToItsDigest) {
    const std::string folder = LegacyFolder();
    std::ifstream table(folder + "/expected.tsv");
    if (!table) GTEST_SKIP() << "no fixtures at " << folder;
    const std::string host = TestSupport::MakeTempHostFolder("legacy");
    const std::string output = Platform::FromHostPath(host) + "\\entry.out";
    int checked = 0;
    std::string line;
    std::getline(table, line);  // archive, entry_name, method, flags, uncompressed_size, sha256
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string archive, name, method, flags, size, digest;
        std::getline(fields, archive, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, digest, '\t');
        SCOPED_TRACE(archive + " " + name);

        const std::string archivePath = Platform::FromHostPath(folder + "/" + archive);
        ZipRead::ZipDirCursor cursor{};
        int32_t status = ZipRead::OpenZipDirectory(archivePath.c_str(), cursor);
        while (status == ZipRead::DirEntryReady && name != cursor.EntryName) status = ZipRead::NextZipEntry(cursor);
        ASSERT_EQ(status, ZipRead::DirEntryReady) << "entry not found";
        EXPECT_EQ(cursor.EntryMethod, std::stoul(method));
        EXPECT_EQ(cursor.BitFlags, std::stoul(flags, nullptr, 16));
        const int32_t offset = cursor.HeaderOffset;
        ZipRead::CloseZipDirectory(cursor);

        unzip::ResetUnzipState();
        ASSERT_EQ(unzip::ExtractEntry(archivePath.c_str(), output.c_str(), 0, offset, 0, 0), unzip::ResultOk);
        const std::vector<uint8_t> bytes = TestSupport::ReadHostFile(host + "/entry.out");
        EXPECT_EQ(bytes.size(), std::stoul(size));
        EXPECT_EQ(TestSupport::Sha256Hex(bytes), digest);
        checked++;
    }
    TestSupport::RemoveHostTree(host);
    EXPECT_GT(checked, 0);
}

}  // namespace
