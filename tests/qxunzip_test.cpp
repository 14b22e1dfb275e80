// qxunzip_test.cpp - the command-line tool end to end, run as a process:
// listing, testing and extracting archives from python3's zipfile module
// (stored and deflated), CMake's zip writer and our archive writer, named per-entry errors, exit statuses, and
// hostile entry names that must never be written outside DEST.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/zip_writer.h"

using namespace TestSupport;

namespace {

// Runs the qxunzip executable as a child process and judges it by its exit status, its two output
// streams and the files it leaves behind. Each test gets its own temporary folder, builds archives
// in it, and calls Run, which hands a command line to the shell and reads the captured streams
// back into a RunResult. The expected statuses are 0 for success, 1 when an entry fails and 2 when
// the command line or the archive itself is unusable.
struct RunResult {
    int Status;
    std::string Out;
    std::string Err;
};

// Builds the string from the byte range rather than from a C string, so a zero byte in the
// captured output does not cut it short.
std::string Slurp(const std::string& path) {
    std::vector<uint8_t> bytes = ReadHostFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct QxunzipTest : ::testing::Test {
    std::string Root;
    void SetUp() override { Root = MakeTempHostFolder("qxunzip"); }
    void TearDown() override { RemoveHostTree(Root); }

    // The arguments go into a shell command line as they are, so paths must pass through Quote
    // first. Each call overwrites out.txt and err.txt in Root, and the result therefore holds
    // copies. Standard input is /dev/null, so a read from it meets end of file instead of blocking
    // the test run.
    RunResult Run(const std::string& arguments) {
        std::string command = std::string(QX_QXUNZIP_PATH) + " " + arguments + " >" + Root + "/out.txt 2>" + Root +
                              "/err.txt </dev/null";
        int status = std::system(command.c_str());
        // std::system returns a wait status, which WEXITSTATUS turns into the exit code. A command
        // that did not exit normally gives -1, which matches none of the expected statuses.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Root + "/out.txt"), Slurp(Root + "/err.txt")};
    }
    // Single quotes keep spaces, wildcards and backslashes from the shell. The path must not
    // contain a single quote itself, as that would end the quoting early.
    std::string Quote(const std::string& path) { return "'" + path + "'"; }
};

}  // namespace

TEST_F(QxunzipTest, ExtractsAPythonStoredArchiveByteForByteWithTimes) {
    std::string script = Root + "/make.py";
    // ZIP's basic timestamps count seconds in steps of two, so each entry has an even second. An
    // odd one such as 9 would come back as 8 and break the exact time check below.
    WriteHostFile(script, Bytes("import zipfile, sys\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                "    z.writestr(zipfile.ZipInfo('docs/', (2020,1,2,3,4,6)), b'')\n"
                                "    z.writestr(zipfile.ZipInfo('docs/a.txt', (2021,6,7,8,9,10)), b'alpha' * 1000)\n"
                                "    z.writestr(zipfile.ZipInfo('big.bin', (2019,12,31,23,59,58)), bytes(range(256)) * 300)\n"
                                "    z.writestr(zipfile.ZipInfo('empty.txt', (2022,2,2,2,2,2)), b'')\n"));
    // One python3 start only: it is slow on a loaded machine. 127: no python3.
    int made = std::system(("python3 " + script + " " + Root + "/py.zip 2>/dev/null").c_str());
    if (WIFEXITED(made) && WEXITSTATUS(made) == 127) GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(made, 0);

    RunResult listed = Run("list " + Quote(Root + "/py.zip"));
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("stored"), std::string::npos);
    EXPECT_NE(listed.Out.find("docs/a.txt"), std::string::npos);
    EXPECT_NE(listed.Out.find("2021-06-07 08:09"), std::string::npos);

    RunResult tested = Run("test " + Quote(Root + "/py.zip"));
    EXPECT_EQ(tested.Status, 0) << tested.Out << tested.Err;

    // The archived time carries no time zone, so the child must read 08:09:10 as UTC for the
    // expected constant to hold on every machine. The child inherits the variable, so it has to be
    // set before Run.
    setenv("TZ", "UTC", 1);
    RunResult extracted = Run("extract " + Quote(Root + "/py.zip") + " " + Quote(Root + "/dest"));
    ASSERT_EQ(extracted.Status, 0) << extracted.Out << extracted.Err;
    std::vector<uint8_t> alpha;
    for (int i = 0; i < 1000; i++) alpha.insert(alpha.end(), {'a', 'l', 'p', 'h', 'a'});
    EXPECT_EQ(ReadHostFile(Root + "/dest/docs/a.txt"), alpha);
    EXPECT_EQ(ReadHostFile(Root + "/dest/big.bin").size(), 256u * 300u);
    EXPECT_TRUE(ReadHostFile(Root + "/dest/empty.txt").empty());
    struct stat st;
    ASSERT_EQ(stat((Root + "/dest/docs/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1623053350);  // 2021-06-07 08:09:10 UTC
}

// Deflated archives of other makers: python3's zipfile at levels 1 and 9
// and CMake's own zip writer, over text, binary and a long run, each
// extracted byte for byte.
TEST_F(QxunzipTest, ExtractsDeflatedArchivesOfPythonAndCMake) {
    std::string source = Root + "/src";
    std::filesystem::create_directories(source + "/sub");
    // The run of 300000 equal bytes is far longer than Deflate's longest match of 258 bytes and
    // its 32 KiB window, so no single match can cover it.
    std::vector<uint8_t> text, binary, run(300000, 'z');
    for (int i = 0; i < 4000; i++) {
        std::string line = "ligne " + std::to_string(i) + " : le contenu du produit, encore et encore\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    uint32_t x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        // Every seventh byte comes from the top of the generator, the others hold i / 64, which
        // changes every 64 positions: byte 1 is 0 and byte 64 is 1. The result mixes repeats with
        // noise, and the fixed seed makes it the same on each run.
        binary.push_back(static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : (i / 64) & 0xFF));
    }
    const std::pair<const char*, const std::vector<uint8_t>*> files[] = {
        {"text.txt", &text}, {"sub/binary.bin", &binary}, {"sub/run.dat", &run}};
    for (const auto& [name, data] : files) WriteHostFile(source + "/" + name, *data);

    std::string script = Root + "/make.py";
    // Writes py1.zip and py9.zip. The second argument of z.write stores each name without the src
    // folder, so the extracted paths match the table above.
    WriteHostFile(script, Bytes("import zipfile, sys\n"
                                "for level in (1, 9):\n"
                                "    with zipfile.ZipFile(sys.argv[1] + '/py%d.zip' % level, 'w', zipfile.ZIP_DEFLATED,\n"
                                "                         compresslevel=level) as z:\n"
                                "        for name in sys.argv[2:]:\n"
                                "            z.write(sys.argv[1] + '/src/' + name, name)\n"));
    // Must list the same names as the files table. The leading space separates them from the
    // command they are appended to.
    std::string names = " text.txt sub/binary.bin sub/run.dat";
    int made = std::system(("python3 " + script + " " + Quote(Root) + names + " 2>/dev/null").c_str());
    if (WIFEXITED(made) && WEXITSTATUS(made) == 127) GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(made, 0);
    // The cd happens in the shell only, so the names are stored relative to src while the test's
    // own current folder stays put.
    ASSERT_EQ(std::system(("cd " + Quote(source) + " && " + QX_CMAKE_PATH + " -E tar cf " + Quote(Root + "/cmake.zip") +
                           " --format=zip" + names)
                              .c_str()),
              0);

    for (const char* archive : {"py1", "py9", "cmake"}) {
        std::string zip = Root + "/" + archive + ".zip";
        // A separate destination for each archive keeps files of an earlier round from satisfying
        // the comparison.
        std::string dest = Root + "/dest-" + archive;
        RunResult listed = Run("list " + Quote(zip));
        // Without this check an archive that was merely stored would pass the byte comparison and
        // leave the decoder untested.
        EXPECT_NE(listed.Out.find("deflated"), std::string::npos) << archive << ": " << listed.Out;
        RunResult extracted = Run("extract " + Quote(zip) + " " + Quote(dest));
        ASSERT_EQ(extracted.Status, 0) << archive << ": " << extracted.Out << extracted.Err;
        for (const auto& [name, data] : files) EXPECT_EQ(ReadHostFile(dest + "/" + name), *data) << archive << " " << name;
    }
}

TEST_F(QxunzipTest, DamagedEntryIsNamedAndLeavesNoPartialFile) {
    std::vector<uint8_t> good = TextBytes(5000, 1);
    ZipEntrySpec bad = StoredEntry("docs/bad.txt", TextBytes(3000, 2));
    // Flips one bit of the recorded checksum and leaves data and sizes intact, so the entry can
    // only be caught by its CRC.
    bad.Crc ^= 1;
    // The bad entry sits between two good ones, which shows that extraction carries on after a
    // failure.
    BuiltZip zip = BuildZip({StoredEntry("docs/good.txt", good), bad, StoredEntry("after.txt", good)});
    WriteHostFile(Root + "/damaged.zip", zip.Bytes);
    RunResult result = Run("-q extract " + Quote(Root + "/damaged.zip") + " " + Quote(Root + "/dest"));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Out.find("docs/bad.txt: CRC error"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("2 ok, 1 failed, 0 skipped"), std::string::npos) << result.Out;
    EXPECT_FALSE(HostFileExists(Root + "/dest/docs/bad.txt"));
    EXPECT_EQ(ReadHostFile(Root + "/dest/after.txt"), good);
    // Only the two good files are in the destination: no temporary leftovers.
    size_t files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(Root + "/dest"))
        if (entry.is_regular_file()) files++;
    EXPECT_EQ(files, 2u);
}

TEST_F(QxunzipTest, HostileNamesAreNeverWrittenOutsideDest) {
    std::vector<ZipEntrySpec> entries;
    for (const char* name : {"../x1", "..\\x2", ".. \\x3", "/etc/x4", "C:\\x5", "C:x6", "\\\\server\\share\\x7",
                             "a/../../x8", "ok.txt"})
        entries.push_back(StoredEntry(name, Bytes("payload")));
    WriteHostFile(Root + "/hostile.zip", BuildZip(entries).Bytes);
    // The destination lies two levels down, so a name that climbs one or two folders still lands
    // inside the tree scanned below.
    std::filesystem::create_directories(Root + "/inner");
    RunResult result = Run("-q extract " + Quote(Root + "/hostile.zip") + " " + Quote(Root + "/inner/dest"));
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(ReadHostFile(Root + "/inner/dest/ok.txt"), Bytes("payload"));
    // Nothing appeared beside or above the destination.
    for (auto& entry : std::filesystem::recursive_directory_iterator(Root)) {
        std::string path = entry.path().string();
        if (path.rfind(Root + "/inner/dest", 0) == 0) continue;
        // These four paths are the test's own: the folder and archive made above and the two
        // capture files written by Run.
        EXPECT_TRUE(path == Root + "/inner" || path == Root + "/hostile.zip" || path == Root + "/out.txt" ||
                    path == Root + "/err.txt")
            << "unexpected " << path;
    }
    // An absolute path lies outside Root, where the scan cannot see it.
    EXPECT_FALSE(HostFileExists("/etc/x4"));
}

TEST_F(QxunzipTest, UsageAndUnreadableArchivesExitWithTwo) {
    EXPECT_EQ(Run("").Status, 2);
    EXPECT_EQ(Run("frobnicate x.zip").Status, 2);
    WriteHostFile(Root + "/text.txt", Bytes("just some text, not an archive"));
    RunResult notZip = Run("list " + Quote(Root + "/text.txt"));
    EXPECT_EQ(notZip.Status, 2);
    EXPECT_NE(notZip.Err.find("not a ZIP archive"), std::string::npos);
    EXPECT_EQ(Run("extract " + Quote(Root + "/missing.zip") + " " + Quote(Root + "/d")).Status, 2);
}

TEST_F(QxunzipTest, UnsupportedMethodIsReportedByName) {
    ZipEntrySpec odd = StoredEntry("odd.bin", Bytes("zzzz"));
    // Only the method number changes; the entry's data remains plain stored bytes.
    odd.Method = 9;
    WriteHostFile(Root + "/odd.zip", BuildZip({odd}).Bytes);
    RunResult listed = Run("list " + Quote(Root + "/odd.zip"));
    // The spaces around the digit keep it from matching inside a longer number, such as a 19 in a
    // date.
    EXPECT_NE(listed.Out.find(" 9 "), std::string::npos) << listed.Out;
    RunResult result = Run("-q extract " + Quote(Root + "/odd.zip") + " " + Quote(Root + "/d"));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Out.find("odd.bin: unsupported compression method (9)"), std::string::npos) << result.Out;
}
