// qxunzip_archives_test.cpp - qxunzip on the archives people meet today,
// made by their own writers: python3's zipfile with Zip64 records forced,
// written to an unseekable output (sizes after the data), and with more than
// 65,535 members; 7-Zip's traditionally encrypted and AES archives, the
// password given, wrong, missing, or asked once on a terminal; and a member
// larger than 4 GiB, listed with its size and tested without writing it.
// Members' bytes are compared with what was put in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/large_zip.h"
#include "tests/support/peer_tools.h"
#include "tests/support/process_runner.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace TestSupport;

namespace {

struct QxunzipArchivesTest : ::testing::Test {
    std::string Root;
    void SetUp() override { Root = MakeScratchFolder("qxunzip-archives"); }
    void TearDown() override { RemoveHostTree(Root); }
    ProcessResult Qxunzip(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
        return RunProcess(QX_QXUNZIP_PATH, arguments, options);
    }
    // Files for the peers to pack: text, binary and an empty one.
    void MakeSource() {
        std::filesystem::create_directories(Root + "/src/sub");
        WriteHostFile(Root + "/src/text.txt", TextBytes(50000, 1));
        WriteHostFile(Root + "/src/sub/mixed.bin", MixedBytes(120000, 2));
        WriteHostFile(Root + "/src/empty.txt", {});
    }
    void ExpectSourceIn(const std::string& dest) {
        for (const char* name : {"text.txt", "sub/mixed.bin", "empty.txt"})
            EXPECT_EQ(ReadHostFile(dest + "/" + name), ReadHostFile(Root + "/src/" + name)) << name;
    }
};

}  // namespace

// python3's zipfile: Zip64 records forced on every member, sizes after the
// data (an output that cannot seek), and both.
TEST_F(QxunzipArchivesTest, PythonZip64AndStreamedArchivesExtract) {
    if (std::string why = PythonUnavailable(); !why.empty()) GTEST_SKIP() << why;
    MakeSource();
    const std::string script =
        "import io, os, sys, zipfile\n"
        "class Unseekable(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "src, out = sys.argv[1], sys.argv[2]\n"
        "for name, streamed, zip64 in (('zip64', False, True), ('streamed', True, False), ('both', True, True)):\n"
        "    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):\n"
        "        with open(f'{out}/{name}-{method}.zip', 'wb') as f:\n"
        "            target = Unseekable(f) if streamed else f\n"
        "            with zipfile.ZipFile(target, 'w', method) as z:\n"
        "                for rel in ('text.txt', 'sub/mixed.bin', 'empty.txt'):\n"
        "                    with open(os.path.join(src, rel), 'rb') as data, z.open(rel, 'w', force_zip64=zip64) as member:\n"
        "                        member.write(data.read())\n";
    ASSERT_EQ(RunPython(Root + "/make.py", script, {Root + "/src", Root}), 0);
    for (const char* name : {"zip64-0", "zip64-8", "streamed-0", "streamed-8", "both-0", "both-8"}) {
        SCOPED_TRACE(name);
        std::string zip = Root + "/" + name + ".zip";
        ProcessResult tested = Qxunzip({"-q", "test", zip});
        EXPECT_EQ(tested.Status, 0) << tested.Out << tested.Err;
        ProcessResult extracted = Qxunzip({"-q", "extract", zip, Root + "/out-" + name});
        EXPECT_EQ(extracted.Status, 0) << extracted.Out << extracted.Err;
        ExpectSourceIn(Root + "/out-" + name);
    }
}

// More members than a 16-bit count holds: python3 writes the Zip64 end
// records, and every member is listed and tested.
TEST_F(QxunzipArchivesTest, MoreThan65535MembersAreAllRead) {
    if (std::string why = PythonUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in range(70000):\n"
        "        z.writestr(f'd{i // 1000}/f{i}', str(i))\n";
    ASSERT_EQ(RunPython(Root + "/make.py", script, {Root + "/many.zip"}), 0);
    ProcessResult listed = Qxunzip({"-1", "list", Root + "/many.zip"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 70000);
    ProcessResult tested = Qxunzip({"-q", "test", Root + "/many.zip", "d69"});
    EXPECT_EQ(tested.Status, 0) << tested.Err;
    EXPECT_NE(tested.Out.find("d69/f69999: ok"), std::string::npos);
    EXPECT_NE(tested.Out.find("1000 ok, 0 failed, 0 skipped"), std::string::npos) << tested.Out.substr(0, 300);
}

// A member of more than 4 GiB: listed with its size, tested without a byte
// written to disk.
TEST_F(QxunzipArchivesTest, MemberOver4GiBIsListedAndTested) {
    constexpr uint64_t size = (uint64_t{1} << 32) + 12345;
    LargeMember member;
    member.Name = "zeros.bin";
    member.Method = 8;
    member.Head = ZlibRawDeflateZeros(size);
    member.UncompressedSize = size;
    member.Crc = Crc32Zeros(0, size);
    member.Zip64 = true;
    WriteLargeZip(Root + "/big.zip", {member});
    ProcessResult listed = Qxunzip({"list", Root + "/big.zip"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_NE(listed.Out.find(std::to_string(size) + "  "), std::string::npos) << listed.Out;
    ProcessResult tested = Qxunzip({"-q", "test", Root + "/big.zip"});
    EXPECT_EQ(tested.Status, 0) << tested.Out << tested.Err;
    EXPECT_NE(tested.Out.find("zeros.bin: ok"), std::string::npos) << tested.Out;
}

// 7-Zip's traditional encryption: the password given (on the command line,
// in a file, in the environment), wrong or missing; AES named and refused.
TEST_F(QxunzipArchivesTest, EncryptedArchivesOfSevenZip) {
    if (std::string why = SevenZipUnavailable(); !why.empty()) GTEST_SKIP() << why;
    MakeSource();
    auto pack = [&](const std::string& archive, const std::string& switches) {
        ASSERT_EQ(RunCommand("cd " + ShellQuote(Root + "/src") + " && 7zz a -tzip -bd -bso0 " + switches + " " +
                             ShellQuote(archive) + " text.txt sub/mixed.bin empty.txt >/dev/null"),
                  0);
    };
    pack(Root + "/crypto.zip", "-mem=ZipCrypto -psecret");
    pack(Root + "/aes.zip", "-mem=AES256 -psecret");
    WriteHostFile(Root + "/password.txt", Bytes("secret\r\nnot this line\n"));
    struct Case {
        std::vector<std::string> Arguments;
        int Status;
        std::string Line;
        std::string Environment;  // QXUNZIP_PASSWORD, when not empty
    };
    const std::string crypto = Root + "/crypto.zip";
    const Case cases[] = {
        {{"-q", "-P", "secret", "extract", crypto, Root + "/good"}, 0, "text.txt: extracted\n", ""},
        {{"-q", "extract", "--password", "wrong", crypto, Root + "/bad"}, 1, "text.txt: wrong password\n", ""},
        {{"-q", "test", crypto}, 1, "text.txt: encrypted (no password given)\n", ""},
        {{"-q", "-P", "secret", "test", Root + "/aes.zip"}, 1, "text.txt: encrypted with AES (not supported)\n", ""},
        // From a file (its first line, without the line's end) or the
        // environment; -P before either.
        {{"-q", "--password-file", Root + "/password.txt", "test", crypto}, 0, "text.txt: ok\n", ""},
        {{"-q", "test", crypto}, 0, "text.txt: ok\n", "secret"},
        {{"-q", "-P", "wrong", "test", crypto}, 1, "text.txt: wrong password\n", "secret"},
        {{"-q", "--password-file", Root + "/password.txt", "test", crypto}, 0, "text.txt: ok\n", "wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line + c.Environment);
        ProcessOptions options;
        if (!c.Environment.empty()) options.Environment = {{"QXUNZIP_PASSWORD", c.Environment}};
        ProcessResult result = Qxunzip(c.Arguments, options);
        EXPECT_EQ(result.Status, c.Status) << result.Out << result.Err;
        // The cipher checks a password against one byte, which 7-Zip makes
        // anew for each archive: a wrong one passes it once in 256, and the
        // data then fails its CRC-32 or does not decode.
        bool wrongPassed = c.Line == "text.txt: wrong password\n" &&
                           (result.Out.find("text.txt: CRC error\n") != std::string::npos ||
                            result.Out.find("text.txt: damaged entry") != std::string::npos ||
                            result.Out.find("text.txt: data longer than declared") != std::string::npos);
        EXPECT_TRUE(result.Out.find(c.Line) != std::string::npos || wrongPassed) << result.Out;
        EXPECT_EQ(result.Out.find("secret"), std::string::npos);
        EXPECT_EQ(result.Err.find("secret"), std::string::npos);
    }
    ExpectSourceIn(Root + "/good");
    EXPECT_FALSE(std::filesystem::exists(Root + "/bad/text.txt"));
    ProcessResult missing = Qxunzip({"-q", "--password-file", Root + "/none.txt", "test", crypto});
    EXPECT_EQ(missing.Status, 2);
    EXPECT_NE(missing.Err.find("none.txt: cannot read the password file"), std::string::npos) << missing.Err;
}

// Without -P the password is asked on the terminal, without echo, once a
// run, when the first encrypted entry is met.
TEST_F(QxunzipArchivesTest, PasswordIsAskedOnceOnTheTerminal) {
    if (std::string why = SevenZipUnavailable(); !why.empty()) GTEST_SKIP() << why;
    MakeSource();
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Root + "/src") + " && 7zz a -tzip -bd -bso0 -mem=ZipCrypto -psecret " +
                         ShellQuote(Root + "/crypto.zip") + " text.txt sub/mixed.bin >/dev/null"),
              0);
    // Typed once the program has turned echo off: the user at the prompt.
    TypingTerminal terminal("secret\n");
    ASSERT_GE(terminal.Master, 0);
    ProcessOptions options;
    options.InputDescriptor = terminal.Slave;
    options.TimeoutSeconds = 60;
    ProcessResult result = Qxunzip({"-q", "extract", Root + "/crypto.zip", Root + "/out"}, options);
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(CountOf(result.Err, "Password for"), 1u) << result.Err;
    EXPECT_EQ(ReadHostFile(Root + "/out/text.txt"), ReadHostFile(Root + "/src/text.txt"));
    EXPECT_EQ(ReadHostFile(Root + "/out/sub/mixed.bin"), ReadHostFile(Root + "/src/sub/mixed.bin"));
}

// 7-Zip's Deflate64 (method 9) at its strongest setting, on data whose
// matches reach past Deflate's 32 KiB (a 50,000-byte random block repeated)
// and run past 258 bytes (zeros, long repeats), at its fastest and its
// strongest setting: listed, tested and extracted byte for byte.
TEST_F(QxunzipArchivesTest, SevenZipDeflate64ArchivesExtract) {
    if (std::string why = SevenZipUnavailable(); !why.empty()) GTEST_SKIP() << why;
    MakeSource();
    std::vector<uint8_t> block = RandomBytes(50000, 3), repeated;
    for (int i = 0; i < 8; i++) repeated.insert(repeated.end(), block.begin(), block.end());
    WriteHostFile(Root + "/src/repeated.bin", repeated);
    WriteHostFile(Root + "/src/zeros.bin", std::vector<uint8_t>(300000, 0));
    for (const char* level : {"-mx=1", "-mx=9"}) {
        SCOPED_TRACE(level);
        std::string archive = Root + "/d64.zip";
        std::filesystem::remove(archive);
        std::string command = "cd " + ShellQuote(Root + "/src") + " && 7zz a -tzip -bd -bso0 -mm=Deflate64 " + level +
                              " " + ShellQuote(archive) + " . >/dev/null";
        ASSERT_EQ(RunCommand(command), 0) << command;
        ProcessResult listed = Qxunzip({"list", archive});
        EXPECT_EQ(listed.Status, 0) << listed.Err;
        EXPECT_NE(listed.Out.find(" deflate64 "), std::string::npos) << listed.Out;
        ProcessResult tested = Qxunzip({"-q", "test", archive});
        EXPECT_EQ(tested.Status, 0) << tested.Out;
        std::filesystem::remove_all(Root + "/dest");
        ProcessResult extracted = Qxunzip({"-q", "extract", archive, Root + "/dest"});
        EXPECT_EQ(extracted.Status, 0) << extracted.Out;
        ExpectSourceIn(Root + "/dest");
        EXPECT_EQ(ReadHostFile(Root + "/dest/repeated.bin"), repeated);
        EXPECT_EQ(ReadHostFile(Root + "/dest/zeros.bin"), std::vector<uint8_t>(300000, 0));
    }
}

// The UTC times peers write survive a change of time zone: bsdtar's
// extended timestamp (to the second) and 7-Zip's NTFS times (to 100 ns),
// archived in UTC and extracted in Kathmandu (UTC+5:45), where the DOS time
// alone would be 5 h 45 min off.
TEST_F(QxunzipArchivesTest, PeersUtcTimesSurviveAChangeOfZone) {
    std::filesystem::create_directories(Root + "/src");
    WriteHostFile(Root + "/src/a.txt", TextBytes(1000, 4));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Root + "/src/a.txt").c_str(), times, 0), 0);
    struct Peer {
        const char* Name;
        std::string Unavailable;
        const char* Command;
        long Nanoseconds;
    };
    const Peer peers[] = {
        {"bsdtar", BsdtarUnavailable(), "TZ=UTC bsdtar --format zip -cf ../bsdtar.zip a.txt", 0},
        {"7zz", SevenZipUnavailable(), "TZ=UTC 7zz a -tzip -bd -bso0 -mtc=on ../7zz.zip a.txt >/dev/null", 123456700},
    };
    std::string skipped;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.Name);
        if (!peer.Unavailable.empty()) {
            skipped += (skipped.empty() ? "" : "; ") + peer.Unavailable;
            continue;
        }
        ASSERT_EQ(RunCommand("cd " + ShellQuote(Root + "/src") + " && " + peer.Command), 0);
        ProcessOptions options;
        options.Environment = {{"TZ", "Asia/Kathmandu"}};
        ProcessResult extracted = Qxunzip({"-q", "extract", Root + "/" + peer.Name + ".zip", Root + "/" + peer.Name},
                                          options);
        ASSERT_EQ(extracted.Status, 0) << extracted.Out;
        struct stat st;
        ASSERT_EQ(stat((Root + "/" + peer.Name + "/a.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, peer.Nanoseconds);
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}
