// encryption_test.cpp - traditional PKWARE encryption at the engine: every
// method encrypted by the test encrypter (tests/support/zip_crypto.h), with
// the check byte from the CRC-32 or, when sizes follow the data, from the
// time; the right password, a wrong one and none; archives 7-Zip encrypted
// (ZipCrypto: our decryption against an independent writer; our encrypter
// read back by 7-Zip), and 7-Zip's AES archives refused by name. Nothing is
// ever written for an entry that fails, and no key outlives its entry.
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
#include "tests/support/method_cases.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/peer_tools.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zip_crypto.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace unzip;
using TestSupport::Bytes;
using TestSupport::EntryPlan;

namespace {

const char* const Password = "Tobrane 2003!";

bool KeysCleared(const ExtractContext& s) { return s.Keys[0] == 0 && s.Keys[1] == 0 && s.Keys[2] == 0; }

struct EncryptionTest : TestSupport::EngineTest {
    std::string ArchiveWin;
    void SetUp() override {
        EngineTest::SetUp();
        ArchiveWin = Win + "\\a.zip";
        std::filesystem::create_directory(Host + "/out");
    }
    std::vector<std::string> OutputNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Host + "/out"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::vector<uint8_t> Output(const std::string& name) const { return TestSupport::ReadHostFile(Host + "/out/" + name); }
    ExtractResult Extract(uint64_t offset, const std::string& name, const char* password,
                          const TestSupport::ListedMember* directory = nullptr, bool discard = false) const {
        std::string output = Win + "\\out\\" + name;
        TestSupport::EntryRequest request = RequestFor(ArchiveWin, output, offset, directory);
        request.Password = password;
        request.Discard = discard;
        return ExtractEntryAs(request, &Last, &Tool);
    }
    // The tool's extraction, whose context the keys live in, and what its
    // last entry answered.
    mutable QXUnzip::Extraction Tool;
    mutable EntryResult Last;
    // No key is left in the tool's context nor in the installer's.
    bool KeysCleared() const { return ::KeysCleared(Tool.Decoding.Context) && ::KeysCleared(State); }
};

// --- Every method, encrypted by the test encrypter ---

using TestSupport::MethodCase;

// Every classic method, and Implode once more with small raw literals.
std::vector<MethodCase> MethodCases() {
    std::vector<MethodCase> cases = TestSupport::ClassicMethodCases();
    cases.push_back({"ImplodedSmallRawLiterals", 6, TestSupport::ImplodeFlags({false, false, true}),
                     [](const std::vector<uint8_t>& d) { return TestSupport::Implode(d, {false, false, true}); }});
    return cases;
}

struct MethodTest : EncryptionTest, ::testing::WithParamInterface<std::tuple<MethodCase, bool>> {};

// With the check byte taken from the CRC-32, or from the time when a data
// descriptor follows (its sizes here also in the header): the right password
// gives the entry's bytes, also into the discarding output; a wrong password
// and no password give ResultEncrypted with their reason and no file.
TEST_P(MethodTest, RightWrongAndNoPassword) {
    const auto& [c, descriptor] = GetParam();
    std::vector<uint8_t> data = TestSupport::MixedBytes(90000, 11);
    EntryPlan entry = TestSupport::CompressedEntry("e", c.Method, c.Encode(data), data);
    entry.Flags = c.Flags;
    entry.DataDescriptor = descriptor;
    entry.LocalSizesZero = false;
    TestSupport::EncryptEntry(entry, Password);
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({entry}).Bytes);

    ASSERT_EQ(Extract(0, "right", Password), ResultOk);
    EXPECT_EQ(Output("right"), data);
    EXPECT_TRUE(KeysCleared());
    EXPECT_EQ(Extract(0, "discarded", Password, nullptr, true), ResultOk);

    EXPECT_EQ(Extract(0, "wrong", "Tobrane 2004!"), ResultEncrypted);
    EXPECT_EQ(Last.Why, Reason::WrongPassword);
    EXPECT_NE(Last.Why, Reason::NoPassword);
    EXPECT_TRUE(KeysCleared());
    EXPECT_EQ(Extract(0, "none", nullptr), ResultEncrypted);
    EXPECT_EQ(Last.Why, Reason::NoPassword);
    EXPECT_NE(Last.Why, Reason::WrongPassword);
    // The installer's entry point has no password.
    EXPECT_EQ(ExtractEntry(ArchiveWin.c_str(), (Win + "\\out\\installer").c_str(), 0, 0, 0, 0), ResultEncrypted);
    EXPECT_EQ(OutputNames(), std::vector<std::string>{"right"});
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodTest, ::testing::Combine(::testing::ValuesIn(MethodCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "CheckedByTime" : "CheckedByCrc");
                         });

// A stored entry from a streaming writer (zero sizes in its header), with
// the directory's sizes, which count the encryption header.
TEST_F(EncryptionTest, StreamedStoredEntryWithTheDirectorySizes) {
    std::vector<uint8_t> data = TestSupport::TextBytes(40000, 12);
    EntryPlan entry = TestSupport::StoredEntry("s", data);
    entry.DataDescriptor = true;
    TestSupport::EncryptEntry(entry, Password);
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({entry}).Bytes);
    TestSupport::ListedMember directory;
    directory.CompressedSize = entry.Data.size();
    directory.UncompressedSize = data.size();
    directory.Crc = entry.Crc;
    ASSERT_EQ(Extract(0, "s", Password, &directory), ResultOk);
    EXPECT_EQ(Output("s"), data);
    // Without them, the header's zero size cannot even hold the encryption header.
    EXPECT_EQ(Extract(0, "t", Password), ResultArchiveError);
}

// An encryption header cut short by the end of the file, or a compressed
// size too small to hold it, is a damaged entry; the method check still
// comes before the encryption check.
TEST_F(EncryptionTest, DamagedEncryptedEntriesAndTheCheckOrder) {
    std::vector<uint8_t> data = TestSupport::TextBytes(3000, 13);
    EntryPlan entry = TestSupport::CompressedEntry("d", 8, TestSupport::ZlibRawDeflate(data), data);
    TestSupport::EncryptEntry(entry, Password);
    TestSupport::BuiltZip zip = TestSupport::BuildZip({entry});
    std::vector<uint8_t> cut(zip.Bytes.begin(), zip.Bytes.begin() + ZipFormat::LocalHeader::Size + 1 + 7);
    TestSupport::WriteHostFile(Host + "/a.zip", cut);
    EXPECT_EQ(Extract(0, "cut", Password), ResultReadError);

    std::vector<uint8_t> small = zip.Bytes;
    small[18] = 11;  // compressed size 11
    small[19] = small[20] = small[21] = 0;
    TestSupport::WriteHostFile(Host + "/a.zip", small);
    EXPECT_EQ(Extract(0, "small", Password), ResultArchiveError);

    std::vector<uint8_t> method98 = zip.Bytes;
    method98[8] = 98;  // PPMd
    TestSupport::WriteHostFile(Host + "/a.zip", method98);
    EXPECT_EQ(Extract(0, "method98", Password), ResultUnsupported);
    EXPECT_NE(Last.Why, Reason::AesEncrypted);
    EXPECT_TRUE(OutputNames().empty());
    EXPECT_TRUE(KeysCleared());
}

// An AES field (0x9901) marks AES whatever the method says: refused by
// name, before any password is tried.
TEST_F(EncryptionTest, AesExtraFieldIsRefusedByName) {
    std::vector<uint8_t> data = TestSupport::TextBytes(3000, 14);
    EntryPlan entry = TestSupport::CompressedEntry("a", 8, TestSupport::ZlibRawDeflate(data), data);
    TestSupport::EncryptEntry(entry, Password);
    entry.LocalExtra = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0};
    TestSupport::WriteHostFile(Host + "/a.zip", TestSupport::BuildZip({entry}).Bytes);
    EXPECT_EQ(Extract(0, "a", Password), ResultEncrypted);
    EXPECT_EQ(Last.Why, Reason::AesEncrypted);
    EXPECT_NE(Last.Why, Reason::WrongPassword);
    EXPECT_EQ(Extract(0, "a", nullptr), ResultEncrypted);
    EXPECT_EQ(Last.Why, Reason::AesEncrypted);
    EXPECT_TRUE(OutputNames().empty());
}

// --- 7-Zip as an independent writer and reader ---

struct SevenZipTest : EncryptionTest {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Files = {
        {"text.txt", TestSupport::TextBytes(300000, 15)},
        {"mixed.bin", TestSupport::MixedBytes(200000, 16)},
        {"empty.txt", {}},
    };
    void SetUp() override {
        EncryptionTest::SetUp();
        if (std::string why = TestSupport::SevenZipUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (std::string why = TestSupport::PythonUnavailable(); !why.empty()) GTEST_SKIP() << why;
        std::filesystem::create_directory(Host + "/src");
        for (const auto& [name, data] : Files) TestSupport::WriteHostFile(Host + "/src/" + name, data);
    }
    // 7zz a -tzip with the given switches over the source files.
    void SevenZipArchive(const std::string& archive, const std::string& switches) const {
        std::string command = "cd " + TestSupport::ShellQuote(Host + "/src") + " && 7zz a -tzip -bd -bso0 " + switches +
                              " " + TestSupport::ShellQuote(archive) + " text.txt mixed.bin empty.txt >/dev/null";
        ASSERT_EQ(TestSupport::RunCommand(command), 0) << command;
    }
    // The archive 7-Zip makes at Host/name.zip with switches, taken as
    // ArchiveWin; members receives its central directory, one per source file.
    void SevenZipMembers(const std::string& name, const std::string& switches,
                         std::vector<TestSupport::ListedMember>& members) {
        std::string archive = Host + "/" + name + ".zip";
        ASSERT_NO_FATAL_FAILURE(SevenZipArchive(archive, switches));
        ArchiveWin = Platform::FromHostPath(archive);
        ASSERT_TRUE(TestSupport::ListMembers(archive, members));
        ASSERT_EQ(members.size(), Files.size());
    }
    std::vector<uint8_t> Source(const std::string& name) const {
        for (const auto& [n, data] : Files)
            if (n == name) return data;
        return {};
    }
};

TEST_F(SevenZipTest, ZipCryptoArchivesOfSevenZipExtract) {
    for (const char* method : {"Copy", "Deflate"}) {
        SCOPED_TRACE(method);
        std::vector<TestSupport::ListedMember> members;
        ASSERT_NO_FATAL_FAILURE(SevenZipMembers(
            method, std::string("-mem=ZipCrypto -mm=") + method + " -p" + TestSupport::ShellQuote(Password), members));
        for (const TestSupport::ListedMember& m : members) {
            SCOPED_TRACE(m.Name);
            EXPECT_EQ(m.Flags & 1, 1);
            std::string output = std::string(method) + "-" + m.Name;
            ASSERT_EQ(Extract(m.LocalHeaderOffset, output, Password, &m), ResultOk);
            EXPECT_EQ(Output(output), Source(m.Name));
            EXPECT_EQ(Extract(m.LocalHeaderOffset, "wrong", "not it", &m), ResultEncrypted);
            EXPECT_EQ(Last.Why, Reason::WrongPassword);
        }
    }
}

TEST_F(SevenZipTest, AesArchivesOfSevenZipAreRefusedByName) {
    std::vector<TestSupport::ListedMember> members;
    ASSERT_NO_FATAL_FAILURE(SevenZipMembers("aes", std::string("-mem=AES256 -p") + TestSupport::ShellQuote(Password), members));
    for (const TestSupport::ListedMember& m : members) {
        SCOPED_TRACE(m.Name);
        EXPECT_EQ(m.Method, 99);
        EXPECT_EQ(Extract(m.LocalHeaderOffset, m.Name, Password, &m), ResultUnsupported);
        EXPECT_EQ(Last.Why, Reason::AesEncrypted);
        EXPECT_EQ(ExtractEntry(ArchiveWin.c_str(), (Win + "\\out\\x").c_str(), 0,
                               static_cast<int32_t>(m.LocalHeaderOffset), 0, 0),
                  ResultUnsupported);
    }
    EXPECT_TRUE(OutputNames().empty());
}

// The test encrypter checked by 7-Zip: it tests and extracts what it made,
// for the methods 7-Zip decodes.
TEST_F(SevenZipTest, SevenZipReadsWhatTheTestEncrypterMakes) {
    std::vector<uint8_t> text = Source("text.txt");
    std::vector<EntryPlan> entries = {
        TestSupport::StoredEntry("stored.txt", text),
        TestSupport::CompressedEntry("deflated.txt", 8, TestSupport::ZlibRawDeflate(text), text),
        TestSupport::CompressedEntry("imploded.txt", 6, TestSupport::Implode(text), text),
        TestSupport::CompressedEntry("shrunk.txt", 1, TestSupport::ShrinkBytes(text), text),
    };
    entries[2].Flags = TestSupport::ImplodeFlags({});
    for (size_t i = 0; i < entries.size(); i++) {
        entries[i].DataDescriptor = i % 2 == 1;  // check byte from the time
        entries[i].LocalSizesZero = false;
        TestSupport::EncryptEntry(entries[i], Password, static_cast<uint32_t>(i + 1));
    }
    std::string archive = Host + "/ours.zip";
    TestSupport::WriteHostFile(archive, TestSupport::BuildZip(entries).Bytes);
    std::string pass = " -p" + TestSupport::ShellQuote(Password) + " ";
    ASSERT_EQ(TestSupport::RunCommand("7zz t -bd" + pass + TestSupport::ShellQuote(archive) + " >/dev/null"), 0);
    for (const EntryPlan& entry : entries) {
        SCOPED_TRACE(entry.Name);
        std::string out = Host + "/out/" + entry.Name;
        ASSERT_EQ(TestSupport::RunCommand("7zz e -so -bd" + pass + TestSupport::ShellQuote(archive) + " " +
                                          TestSupport::ShellQuote(entry.Name) + " >" + TestSupport::ShellQuote(out) +
                                          " 2>/dev/null"),
                  0);
        EXPECT_EQ(TestSupport::ReadHostFile(out), text);
    }
}

}  // namespace
