// qxunzip_cli_test.cpp - the command-line tool end to end, run as a process:
// listing, testing and extracting archives from python3's zipfile module
// (stored and deflated), CMake's zip writer and our archive writer, named per-entry errors, exit statuses, and
// hostile entry names that must never be written outside DEST.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/zip_format.h"
#include "tests/support/file_events.h"
#include "tests/support/host_files.h"
#include "tests/support/large_zip.h"
#include "tests/support/peer_tools.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace TestSupport;

namespace {

// The bytes process pid has written so far (its wchar in /proc), 0 when
// that cannot be read.
uint64_t WrittenBy(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

using RunResult = TestSupport::ProcessResult;

struct QxunzipTest : ::testing::Test {
    std::string Root;
    void SetUp() override { Root = MakeScratchFolder("qxunzip"); }
    void TearDown() override { RemoveHostTree(Root); }

    RunResult Run(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
        return RunProcess(QX_QXUNZIP_PATH, arguments, options);
    }
    // Through the shell, for a standard output that the runner cannot give:
    // closed (">&-"), or a device that refuses every write (">/dev/full"),
    // which is what the calls test. Arguments go as they are, quoted.
    RunResult RunRedirected(const std::vector<std::string>& arguments, const std::string& redirection) {
        std::string command = std::string(QX_QXUNZIP_PATH);
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        command += " " + redirection + " 2>'" + Root + "/err.txt' </dev/null";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadHostText(Root + "/err.txt")};
    }
};

}  // namespace

TEST_F(QxunzipTest, ExtractsAPythonStoredArchiveByteForByteWithTimes) {
    const char* script = "import zipfile, sys\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                         "    z.writestr(zipfile.ZipInfo('docs/', (2020,1,2,3,4,6)), b'')\n"
                         "    z.writestr(zipfile.ZipInfo('docs/a.txt', (2021,6,7,8,9,10)), b'alpha' * 1000)\n"
                         "    z.writestr(zipfile.ZipInfo('big.bin', (2019,12,31,23,59,58)), bytes(range(256)) * 300)\n"
                         "    z.writestr(zipfile.ZipInfo('empty.txt', (2022,2,2,2,2,2)), b'')\n";
    // One python3 start only: it is slow on a loaded machine. 127: no python3.
    int made = RunPython(Root + "/make.py", script, {Root + "/py.zip"});
    if (made == 127) GTEST_SKIP() << MissingTool("python3", "python3");
    ASSERT_EQ(made, 0);

    RunResult listed = Run({"list", Root + "/py.zip"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("stored"), std::string::npos);
    EXPECT_NE(listed.Out.find("docs/a.txt"), std::string::npos);
    EXPECT_NE(listed.Out.find("2021-06-07 08:09"), std::string::npos);

    RunResult tested = Run({"test", Root + "/py.zip"});
    EXPECT_EQ(tested.Status, 0) << tested.Out << tested.Err;

    setenv("TZ", "UTC", 1);
    RunResult extracted = Run({"extract", Root + "/py.zip", Root + "/dest"});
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
    std::vector<uint8_t> text, binary, run(300000, 'z');
    for (int i = 0; i < 4000; i++) {
        std::string line = "ligne " + std::to_string(i) + " : le contenu du produit, encore et encore\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    uint32_t x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        binary.push_back(static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : (i / 64) & 0xFF));
    }
    const std::pair<const char*, const std::vector<uint8_t>*> files[] = {
        {"text.txt", &text}, {"sub/binary.bin", &binary}, {"sub/run.dat", &run}};
    for (const auto& [name, data] : files) WriteHostFile(source + "/" + name, *data);

    const char* script = "import zipfile, sys\n"
                         "for level in (1, 9):\n"
                         "    with zipfile.ZipFile(sys.argv[1] + '/py%d.zip' % level, 'w', zipfile.ZIP_DEFLATED,\n"
                         "                         compresslevel=level) as z:\n"
                         "        for name in sys.argv[2:]:\n"
                         "            z.write(sys.argv[1] + '/src/' + name, name)\n";
    const std::vector<std::string> names = {"text.txt", "sub/binary.bin", "sub/run.dat"};
    std::vector<std::string> pythonArguments{Root};
    pythonArguments.insert(pythonArguments.end(), names.begin(), names.end());
    int made = RunPython(Root + "/make.py", script, pythonArguments);
    if (made == 127) GTEST_SKIP() << MissingTool("python3", "python3");
    ASSERT_EQ(made, 0);
    std::vector<std::string> tarArguments{"-E", "tar", "cf", Root + "/cmake.zip", "--format=zip"};
    tarArguments.insert(tarArguments.end(), names.begin(), names.end());
    ProcessOptions inSource;
    inSource.WorkingFolder = source;
    RunResult tarred = RunProcess(QX_CMAKE_PATH, tarArguments, inSource);
    ASSERT_EQ(tarred.Status, 0) << tarred.Err;

    for (const char* archive : {"py1", "py9", "cmake"}) {
        std::string zip = Root + "/" + archive + ".zip";
        std::string dest = Root + "/dest-" + archive;
        RunResult listed = Run({"list", zip});
        EXPECT_NE(listed.Out.find("deflated"), std::string::npos) << archive << ": " << listed.Out;
        RunResult extracted = Run({"extract", zip, dest});
        ASSERT_EQ(extracted.Status, 0) << archive << ": " << extracted.Out << extracted.Err;
        for (const auto& [name, data] : files) EXPECT_EQ(ReadHostFile(dest + "/" + name), *data) << archive << " " << name;
    }
}

TEST_F(QxunzipTest, DamagedEntryIsNamedAndLeavesNoPartialFile) {
    std::vector<uint8_t> good = TextBytes(5000, 1);
    EntryPlan bad = StoredEntry("docs/bad.txt", TextBytes(3000, 2));
    bad.Crc ^= 1;
    BuiltZip zip = BuildZip({StoredEntry("docs/good.txt", good), bad, StoredEntry("after.txt", good)});
    WriteHostFile(Root + "/damaged.zip", zip.Bytes);
    RunResult result = Run({"-q", "extract", Root + "/damaged.zip", Root + "/dest"});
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
    std::vector<EntryPlan> entries;
    for (const char* name : {"../x1", "..\\x2", ".. \\x3", "/etc/x4", "C:\\x5", "C:x6", "\\\\server\\share\\x7",
                             "a/../../x8", "ok.txt"})
        entries.push_back(StoredEntry(name, Bytes("payload")));
    WriteHostFile(Root + "/hostile.zip", BuildZip(entries).Bytes);
    std::filesystem::create_directories(Root + "/inner");
    RunResult result = Run({"-q", "extract", Root + "/hostile.zip", Root + "/inner/dest"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(ReadHostFile(Root + "/inner/dest/ok.txt"), Bytes("payload"));
    // Nothing appeared beside or above the destination.
    for (auto& entry : std::filesystem::recursive_directory_iterator(Root)) {
        std::string path = entry.path().string();
        if (path.rfind(Root + "/inner/dest", 0) == 0) continue;
        EXPECT_TRUE(path == Root + "/inner" || path == Root + "/hostile.zip") << "unexpected " << path;
    }
    EXPECT_FALSE(HostFileExists("/etc/x4"));
}

TEST_F(QxunzipTest, UsageAndUnreadableArchivesExitWithTwo) {
    EXPECT_EQ(Run({}).Status, 2);
    EXPECT_EQ(Run({"frobnicate", "x.zip"}).Status, 2);
    WriteHostFile(Root + "/text.txt", Bytes("just some text, not an archive"));
    RunResult notZip = Run({"list", Root + "/text.txt"});
    EXPECT_EQ(notZip.Status, 2);
    EXPECT_NE(notZip.Err.find("not a ZIP archive"), std::string::npos);
    EXPECT_EQ(Run({"extract", Root + "/missing.zip", Root + "/d"}).Status, 2);
}

TEST_F(QxunzipTest, UnsupportedMethodIsReportedByName) {
    EntryPlan odd = StoredEntry("odd.bin", Bytes("zzzz"));
    odd.Method = 98;
    WriteHostFile(Root + "/odd.zip", BuildZip({odd}).Bytes);
    RunResult listed = Run({"list", Root + "/odd.zip"});
    EXPECT_NE(listed.Out.find(" ppmd "), std::string::npos) << listed.Out;
    RunResult result = Run({"-q", "extract", Root + "/odd.zip", Root + "/d"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Out.find("odd.bin: compression method not supported (ppmd)"), std::string::npos)
        << result.Out;
}

// --- Honest results ---

// A directory that ends before its end record, or is not where the end
// record says, is reported with what could be read, and every command
// exits with 1 after doing what it could.
TEST_F(QxunzipTest, DamagedDirectoryIsReportedAfterWhatItHolds) {
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 10; i++) entries.push_back(StoredEntry("f" + std::to_string(i) + ".txt", Bytes("data")));
    struct Case {
        const char* Name;
        void (*Damage)(BuiltZip&);
        const char* Message;
        int Extracted;
    };
    const Case cases[] = {
        {"third entry", [](BuiltZip& z) { z.Bytes[z.CentralDirectoryOffset + 2 * (ZipFormat::CentralEntry::Size + 6) + 1] = 'X'; },
         "central directory damaged after 2 of 10 entries", 2},
        // The directory is found where its size puts it, and its entries
        // come out; the archive is still reported damaged.
        {"wrong offset", [](BuiltZip& z) { TestSupport::Patch32(z.Bytes, z.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, 0); },
         "central directory not found at its recorded offset", 10},
        {"wrong offset and size", [](BuiltZip& z) {
             TestSupport::Patch32(z.Bytes, z.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, 0);
             TestSupport::Patch32(z.Bytes, z.EndRecordOffset + ZipFormat::EndRecord::DirectorySize, 1000);
         },
         "central directory not found at its recorded offset", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BuiltZip zip = BuildZip(entries);
        c.Damage(zip);
        WriteHostFile(Root + "/damaged.zip", zip.Bytes);
        for (std::string command : {"list", "test", "extract"}) {
            std::filesystem::remove_all(Root + "/dest");
            std::vector<std::string> arguments{"-q", command, Root + "/damaged.zip"};
            if (command == "extract") arguments.push_back(Root + "/dest");
            RunResult result = Run(arguments);
            EXPECT_EQ(result.Status, 1) << command;
            EXPECT_NE(result.Err.find(c.Message), std::string::npos) << command << ": " << result.Err;
        }
        int files = 0;
        for (auto& entry : std::filesystem::directory_iterator(Root + "/dest")) files += entry.is_regular_file();
        EXPECT_EQ(files, c.Extracted);
    }
}

// Each entry that cannot be written says why, and the others go on.
TEST_F(QxunzipTest, EachFailureNamesItsReason) {
    std::string dest = Root + "/dest";
    std::filesystem::create_directories(Root + "/elsewhere");
    std::filesystem::create_directories(dest);
    WriteHostFile(Root + "/elsewhere/victim.txt", Bytes("orig"));
    std::filesystem::create_directory_symlink(Root + "/elsewhere", dest + "/SUB");
    std::vector<EntryPlan> entries = {
        StoredEntry("x", Bytes("a file")),
        StoredEntry("x/", {}),
        StoredEntry("long.txt", Bytes("longer than its header says")),
        StoredEntry("SELF.ZIP", Bytes("not the archive")),
        StoredEntry("sub/victim.txt", Bytes("overwritten")),
        StoredEntry("ok.txt", Bytes("fine")),
    };
    BuiltZip zip = BuildZip(entries);
    TestSupport::Patch32(zip.Bytes, zip.LocalHeaderOffsets[2] + ZipFormat::LocalHeader::UncompressedSize, 3);
    WriteHostFile(dest + "/self.zip", zip.Bytes);

    RunResult result = Run({"-q", "extract", dest + "/self.zip", dest});
    EXPECT_EQ(result.Status, 1);
    for (const char* line : {"x: extracted\n", "x/: cannot make the folder: a file of that name is in the way\n",
                             "long.txt: data longer than declared\n", "SELF.ZIP: would replace the archive being read\n",
                             "sub/victim.txt: skipped (path goes through a link: sub)\n", "ok.txt: extracted\n",
                             "2 ok, 3 failed, 1 skipped\n"})
        EXPECT_NE(result.Out.find(line), std::string::npos) << line << "in:\n" << result.Out;
    EXPECT_EQ(ReadHostFile(dest + "/self.zip"), zip.Bytes);
    EXPECT_EQ(ReadHostFile(Root + "/elsewhere/victim.txt"), Bytes("orig"));
    EXPECT_FALSE(HostFileExists(dest + "/long.txt"));

    // A folder that cannot be made in a destination that refuses new
    // entries is a failure, not "ok".
    std::string locked = Root + "/locked";
    std::filesystem::create_directories(locked);
    WriteHostFile(Root + "/folder.zip", BuildZip({StoredEntry("a/", {})}).Bytes);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    RunResult refused = Run({"-q", "extract", Root + "/folder.zip", locked});
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Out.find("a/: cannot make the folder: permission denied"), std::string::npos) << refused.Out;
}

// Names reach the terminal or pipe with their control characters escaped.
TEST_F(QxunzipTest, ControlCharactersInNamesAreEscaped) {
    WriteHostFile(Root + "/ctl.zip", BuildZip({StoredEntry("red\x1b[31m\rname.txt", Bytes("x"))}).Bytes);
    for (std::string command : {"list", "test"}) {
        RunResult result = Run({"-q", command, Root + "/ctl.zip"});
        EXPECT_NE(result.Out.find("red\\x1b[31m\\x0dname.txt"), std::string::npos) << result.Out;
        EXPECT_EQ(result.Out.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.Out.find('\r'), std::string::npos);
    }
}

// A destination that cannot be made, or is a file, or lies below one, is
// one message and status 2, never a failure for each entry.
TEST_F(QxunzipTest, AnUnusableDestinationIsOneMessageAndStatusTwo) {
    WriteHostFile(Root + "/two.zip", BuildZip({StoredEntry("a.txt", Bytes("x")), StoredEntry("b/c.txt", Bytes("y"))}).Bytes);
    WriteHostFile(Root + "/file", Bytes("mine"));
    std::filesystem::create_directory(Root + "/closed");
    chmod((Root + "/closed").c_str(), 0500);
    struct Case {
        std::string Dest;
        const char* Reason;
    };
    const Case cases[] = {
        {Root + "/file", "not a folder"},
        {Root + "/file/below", "not a folder"},
        {Root + "/closed/new", "permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dest);
        RunResult run = Run({"extract", Root + "/two.zip", c.Dest});
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "qxunzip: " + c.Dest + ": cannot be used: " + c.Reason + "\n");
    }
    EXPECT_EQ(ReadHostFile(Root + "/file"), Bytes("mine"));
    chmod((Root + "/closed").c_str(), 0700);
}

// SIGINT, SIGTERM and SIGHUP abandon the entry in progress: its partial
// file is removed and the exit status is 128 and the signal's number. SIGKILL, which nothing can
// handle, leaves no part of it under a name either: the output has none
// until it is whole.
TEST_F(QxunzipTest, InterruptionLeavesNoPartialFile) {
    std::string zip = Root + "/big.zip";
    // 2 GiB of zeros, whole and right: left alone, the extraction succeeds.
    uint64_t size = uint64_t{2} << 30;
    EntryPlan big = TestSupport::CompressedEntry("big.bin", 8, TestSupport::ZlibRawDeflateZeros(size), {});
    big.UncompressedSize = static_cast<uint32_t>(size);
    big.Crc = TestSupport::Crc32Zeros(0, size);
    WriteHostFile(zip, BuildZip({big}).Bytes);
    ASSERT_EQ(Run({"-q", "test", zip}).Status, 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal);
        std::string dest = Root + "/dest" + std::to_string(signal);
        // Made here, so that its changes are watched from the start.
        std::filesystem::create_directory(dest);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(QX_QXUNZIP_PATH, QX_QXUNZIP_PATH, "-q", "extract", zip.c_str(), dest.c_str(), nullptr);
            _exit(127);
        }
        // Signalled once the output has begun to grow (under whatever name,
        // or none: the bytes qxunzip wrote tell), however long that takes:
        // a signal before it would interrupt nothing. The wait also ends if
        // qxunzip does.
        int status = 0;
        bool ended = false;
        int exited = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        bool growing = AwaitInFolder(
            dest,
            [&] {
                if (waitpid(child, &status, WNOHANG) == child) return ended = true;
                return WrittenBy(child) > (1u << 20);
            },
            300, exited);
        if (exited >= 0) close(exited);
        ASSERT_FALSE(ended) << "qxunzip ended before it was interrupted, status " << status;
        if (!growing) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the output did not grow";
        }
        kill(child, signal);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            // 128 and the signal's number, as a shell tells a program it ended.
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        }
        EXPECT_TRUE(std::filesystem::is_empty(dest));
    }
}

// --- The command line as users of other archivers expect it ---

// Each case: the arguments ({zip}, {dest}, {root} stand for paths made
// here), the exit status, and lines expected on standard output and error.
TEST_F(QxunzipTest, CommandLineCases) {
    EntryPlan folder = StoredEntry("docs/", {});
    std::vector<EntryPlan> entries = {folder, StoredEntry("docs/a.txt", Bytes("alpha\n")),
                                         StoredEntry("docs/deep/b.bin", Bytes("beta")),
                                         StoredEntry("readme.TXT", Bytes("read me\n"))};
    TestSupport::ZipOptions options;
    options.ArchiveComment = "made for the tests";
    WriteHostFile(Root + "/a.zip", BuildZip(entries, options).Bytes);
    WriteHostFile(Root + "/-odd.zip", BuildZip(entries).Bytes);
    WriteHostFile(Root + "/noextension", BuildZip(entries).Bytes);
    WriteHostFile(Root + "/empty.zip", BuildZip({}).Bytes);
    WriteHostFile(Root + "/text.txt", Bytes("just some text, not an archive"));
    std::filesystem::create_directories(Root + "/folder.zip");
    // A launcher in front of an archive whose offsets do not count it.
    TestSupport::ZipOptions behind;
    behind.Prefix.assign(3000, 0x7F);
    behind.OffsetsFromArchiveStart = true;
    WriteHostFile(Root + "/launcher", BuildZip(entries, behind).Bytes);

    struct Case {
        std::string Arguments;
        int Status;
        std::vector<std::string> Out;  // lines (or parts of lines) expected on standard output
        std::vector<std::string> Err;
        std::vector<std::string> NotOut = {};
    };
    const Case cases[] = {
        {"--help", 0, {"usage: qxunzip [OPTION]... COMMAND ARCHIVE [DEST] [PATTERN]...", "Exit status: 0"}, {}},
        {"-h", 0, {"usage: qxunzip"}, {}},
        {"--version", 0, {"qxunzip 1.0.0"}, {}},
        {"", 2, {}, {"qxunzip: no command given"}},
        {"frobnicate {zip}", 2, {}, {"unknown command frobnicate"}},
        {"--bogus list {zip}", 2, {}, {"unknown option --bogus"}},
        {"list {zip} -q", 0, {"docs/a.txt", "4 entries", "comment: made for the tests"}, {}},
        {"-q list -- {root}/-odd.zip", 0, {"docs/deep/b.bin"}, {}},
        {"list {zip} *.txt", 0, {"readme.TXT", "1 entry"}, {}, {"docs/a.txt"}},
        {"list {zip} docs", 0, {"docs/", "docs/a.txt", "docs/deep/b.bin", "3 entries"}, {}, {"readme.TXT"}},
        {"list {zip} nothing *.TXT", 1, {"readme.TXT"}, {"qxunzip: nothing: no entry matches"}},
        {"-1 list {zip}", 0, {"docs/\ndocs/a.txt\ndocs/deep/b.bin\nreadme.TXT\n"}, {}, {"entries"}},
        {"test {zip} docs/*.txt", 0, {"docs/a.txt: ok", "1 ok, 0 failed, 0 skipped"}, {}, {"b.bin"}},
        {"test {zip} docs/*", 0, {"docs/a.txt: ok", "docs/deep/b.bin: ok", "2 ok, 0 failed, 0 skipped"}, {}},
        {"cat {zip} docs/a.txt README.txt", 0, {"alpha\nread me\n"}, {"2 ok, 0 failed, 0 skipped"}},
        {"cat {zip}", 2, {}, {"cat needs a pattern"}},
        {"extract {zip}", 2, {}, {"extract needs a destination folder"}},
        {"extract {zip} {dest} docs/deep", 0, {"docs/deep/b.bin: extracted"}, {}, {"docs/a.txt"}},
        {"list {root}/missing.zip", 2, {}, {"missing.zip: no such file"}},
        {"list {root}/folder.zip", 2, {}, {"folder.zip: is a folder"}},
        {"list {root}/text.txt", 2, {}, {"text.txt: not a ZIP archive"}},
        {"list {root}/noextension", 0, {"4 entries"}, {}},
        {"list {root}/empty.zip", 0, {"0 entries"}, {}},
        {"test {root}/empty.zip", 0, {"0 ok, 0 failed, 0 skipped"}, {}},
        {"test {root}/launcher", 0, {"readme.TXT: ok", "4 ok, 0 failed, 0 skipped"}, {}},
        {"list {zip} >&-", 2, {}, {"cannot write the report"}},
        {"list {zip} >/dev/full", 2, {}, {"cannot write the report"}},
    };
    // The arguments, split at spaces, each with its placeholders filled in;
    // a last word starting with ">" is the redirection of standard output.
    auto expand = [&](const std::string& text, std::string& redirection) {
        std::vector<std::string> arguments;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"{zip}", Root + "/a.zip"},
                                      {"{dest}", Root + "/dest"}, {"{root}", Root}}) {
                for (size_t at; (at = word.find(key)) != std::string::npos;) word.replace(at, key.size(), value);
            }
            arguments.push_back(word);
        }
        if (!arguments.empty() && arguments.back()[0] == '>') {
            redirection = arguments.back();
            arguments.pop_back();
        }
        return arguments;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments);
        std::string redirection;
        std::vector<std::string> arguments = expand(c.Arguments, redirection);
        RunResult result = redirection.empty() ? Run(arguments) : RunRedirected(arguments, redirection);
        EXPECT_EQ(result.Status, c.Status) << result.Out << result.Err;
        for (const std::string& line : c.Out) EXPECT_NE(result.Out.find(line), std::string::npos) << line << " in:\n" << result.Out;
        for (const std::string& line : c.NotOut) EXPECT_EQ(result.Out.find(line), std::string::npos) << line << " in:\n" << result.Out;
        for (const std::string& line : c.Err) EXPECT_NE(result.Err.find(line), std::string::npos) << line << " in:\n" << result.Err;
    }
}

// --- Names in any encoding ---

// A Unicode path field (0x7075): version 1, the CRC-32 of the header's name,
// then the name in UTF-8.
std::vector<uint8_t> UnicodePathField(const std::string& headerName, const std::string& utf8) {
    std::vector<uint8_t> field = {0x75, 0x70, 0, 0, 1};
    uint32_t crc = TestSupport::Crc32(Bytes(headerName));
    ZipFormat::Append32(field, crc);
    field.insert(field.end(), utf8.begin(), utf8.end());
    field[2] = static_cast<uint8_t>(field.size() - 4);
    return field;
}

TEST_F(QxunzipTest, NamesAreReadInTheirEncoding) {
    EntryPlan utf8 = StoredEntry("caf\xC3\xA9.txt", Bytes("1"));
    utf8.Flags = 0x0800;
    EntryPlan dos = StoredEntry("R\x82sum\x82.txt", Bytes("2"));  // code page 437
    EntryPlan field = StoredEntry("naive.txt", Bytes("3"));
    field.CentralExtra = UnicodePathField("naive.txt", "na\xC3\xAFve.txt");
    EntryPlan stale = StoredEntry("old\x84.txt", Bytes("4"));  // renamed after the field was written
    stale.CentralExtra = UnicodePathField("other.txt", "wrong.txt");
    WriteHostFile(Root + "/names.zip", BuildZip({utf8, dos, field, stale}).Bytes);
    RunResult listed = Run({"-1", "list", Root + "/names.zip"});
    EXPECT_EQ(listed.Status, 0);
    EXPECT_EQ(listed.Out, "caf\xC3\xA9.txt\nR\xC3\xA9sum\xC3\xA9.txt\nna\xC3\xAFve.txt\nold\xC3\xA4.txt\n");
}

// A symbolic link made on Unix is never made as a link, nor written as a
// file holding its target: it is named and skipped, by design, so the run
// is no failure for it; nor is test of an intact archive holding one.
TEST_F(QxunzipTest, SymbolicLinkEntriesAreNamedAndSkipped) {
    EntryPlan link = StoredEntry("escape", Bytes("../x"));
    link.HostSystem = 3;
    link.ExternalAttributes = 0120777u << 16;
    EntryPlan file = StoredEntry("file.txt", Bytes("data"));
    file.HostSystem = 3;
    file.ExternalAttributes = 0100644u << 16;
    WriteHostFile(Root + "/links.zip", BuildZip({link, file}).Bytes);
    RunResult result = Run({"-q", "extract", Root + "/links.zip", Root + "/dest"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(Run({"-q", "test", Root + "/links.zip"}).Status, 0);
    EXPECT_NE(result.Out.find("escape: symbolic link to ../x, not extracted"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("1 ok, 0 failed, 1 skipped"), std::string::npos) << result.Out;
    EXPECT_FALSE(HostFileExists(Root + "/dest/escape"));
    EXPECT_EQ(ReadHostFile(Root + "/dest/file.txt"), Bytes("data"));
}

// Archive paths, destinations and entry names outside Windows-1252 work:
// the tool runs under the UTF-8 code page.
TEST_F(QxunzipTest, PathsAndNamesOfAnyAlphabetExtract) {
    EntryPlan utf8 = StoredEntry("caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt", Bytes("1"));
    utf8.Flags = 0x0800;
    EntryPlan dos = StoredEntry("R\x82sum\x82.txt", Bytes("2"));
    std::string folder = Root + "/\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    std::filesystem::create_directories(folder);
    WriteHostFile(folder + "/a.zip", BuildZip({utf8, dos}).Bytes);
    std::string dest = Root + "/\xCE\xA9mega";  // Ωmega
    RunResult result = Run({"-q", "extract", folder + "/a.zip", dest});
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(ReadHostFile(dest + "/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"), Bytes("1"));
    EXPECT_EQ(ReadHostFile(dest + "/R\xC3\xA9sum\xC3\xA9.txt"), Bytes("2"));
    // Letter case is ignored beyond ASCII too: the same names in capitals
    // land on the same files.
    EntryPlan upper = StoredEntry("CAF\xC3\x89/\xE6\x97\xA5\xE6\x9C\xAC.TXT", Bytes("3"));
    upper.Flags = 0x0800;
    WriteHostFile(folder + "/b.zip", BuildZip({upper}).Bytes);
    result = Run({"-q", "extract", folder + "/b.zip", dest});
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(ReadHostFile(dest + "/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt"), Bytes("3"));
}

// --- What extraction keeps and makes ---

// test decodes into nothing: no file, no temporary folder, whatever the
// temporary folder and the file systems allow.
TEST_F(QxunzipTest, TestWritesNothing) {
    std::vector<uint8_t> data = TextBytes(200000, 3);
    WriteHostFile(Root + "/a.zip", BuildZip({StoredEntry("docs/", {}), StoredEntry("docs/a.txt", data)}).Bytes);
    std::string locked = Root + "/locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ProcessOptions lockedTemporary;
    lockedTemporary.Environment = {{"TMPDIR", locked}};
    RunResult result = Run({"test", Root + "/a.zip"}, lockedTemporary);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("docs/a.txt: ok"), std::string::npos) << result.Out;
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    size_t names = 0;
    for (auto& entry : std::filesystem::directory_iterator(Root)) names += entry.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(names, 2u);  // a.zip, locked
}

// An existing file is replaced, or with -k kept; an entry of the same
// archive whose name differs only in letter case never replaces another;
// the same name twice keeps the later one.
TEST_F(QxunzipTest, ExistingFilesAndLetterCaseTwins) {
    WriteHostFile(Root + "/twins.zip", BuildZip({StoredEntry("Makefile", Bytes("first")),
                                                 StoredEntry("makefile", Bytes("second")),
                                                 StoredEntry("same.txt", Bytes("one")),
                                                 StoredEntry("same.txt", Bytes("two"))})
                                           .Bytes);
    std::string dest = Root + "/dest";
    RunResult result = Run({"-q", "extract", Root + "/twins.zip", dest});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Out.find("makefile: differs only in letter case from Makefile\n"), std::string::npos)
        << result.Out;
    EXPECT_NE(result.Out.find("3 ok, 1 failed, 0 skipped"), std::string::npos) << result.Out;
    EXPECT_EQ(ReadHostFile(dest + "/Makefile"), Bytes("first"));
    EXPECT_FALSE(HostFileExists(dest + "/makefile"));
    EXPECT_EQ(ReadHostFile(dest + "/same.txt"), Bytes("two"));

    WriteHostFile(Root + "/again.zip", BuildZip({StoredEntry("same.txt", Bytes("three")),
                                                 StoredEntry("MAKEFILE", Bytes("fourth"))})
                                           .Bytes);
    // Keeping them is what -k asks for: no failure.
    result = Run({"-q", "-k", "extract", Root + "/again.zip", dest});
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(result.Out.find("same.txt: kept (a file of that name exists)"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("0 ok, 0 failed, 0 skipped, 2 kept"), std::string::npos) << result.Out;
    EXPECT_EQ(ReadHostFile(dest + "/same.txt"), Bytes("two"));
    // Without -k a file that was there before is replaced, under the
    // spelling it has on disk.
    result = Run({"-q", "extract", Root + "/again.zip", dest});
    EXPECT_EQ(result.Status, 0) << result.Out;
    EXPECT_EQ(ReadHostFile(dest + "/same.txt"), Bytes("three"));
    EXPECT_EQ(ReadHostFile(dest + "/Makefile"), Bytes("fourth"));

    // Twins in every alphabet: fullwidth Latin, Armenian, Georgian, a
    // title-case digraph.
    const std::pair<const char*, const char*> alphabets[] = {
        {"\xEF\xBC\xA1.txt", "\xEF\xBD\x81.txt"},
        {"\xD4\xB1.txt", "\xD5\xA1.txt"},
        {"\xE1\xB2\x90.txt", "\xE1\x83\x90.txt"},
        {"\xC7\x84.txt", "\xC7\x85.txt"},
    };
    for (auto [capital, small] : alphabets) {
        EntryPlan first = StoredEntry(capital, Bytes("capital")), second = StoredEntry(small, Bytes("small"));
        first.Flags = second.Flags = ZipFormat::FlagUtf8Names;
        WriteHostFile(Root + "/alphabet.zip", BuildZip({first, second}).Bytes);
        std::filesystem::remove_all(Root + "/abc");
        RunResult twins = Run({"-q", "extract", Root + "/alphabet.zip", Root + "/abc"});
        EXPECT_EQ(twins.Status, 1) << capital;
        EXPECT_NE(twins.Out.find(std::string(small) + ": differs only in letter case from " + capital), std::string::npos)
            << twins.Out;
        EXPECT_FALSE(HostFileExists(Root + "/abc/" + small));
    }
}

// Entries made on Unix keep their permission bits, less the umask, never
// set-user-ID, set-group-ID or sticky; dates are local times of their own
// date (a July entry in Paris is two hours ahead of UTC, a January one
// one); cat writes the bytes alone.
TEST_F(QxunzipTest, UnixModesLocalDatesAndCat) {
    auto unixEntry = [](const std::string& name, uint32_t mode, uint32_t dosDateTime) {
        EntryPlan e = StoredEntry(name, Bytes(name));
        e.HostSystem = 3;
        e.ExternalAttributes = (0100000u | mode) << 16;
        e.DosDateTime = dosDateTime;
        return e;
    };
    auto dos = [](int y, int mo, int d, int h, int mi) {
        return static_cast<uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5);
    };
    WriteHostFile(Root + "/unix.zip", BuildZip({unixEntry("tool", 0755, dos(2021, 7, 1, 12, 0)),
                                                unixEntry("secret", 0600, dos(2021, 1, 15, 12, 0)),
                                                unixEntry("setuid", 04755, dos(2021, 7, 1, 12, 0)),
                                                unixEntry("readonly", 0444, dos(2021, 7, 1, 12, 0))})
                                          .Bytes);
    std::string dest = Root + "/dest";
    setenv("TZ", "Europe/Paris", 1);
    mode_t mask = umask(022);
    RunResult result = Run({"-q", "extract", Root + "/unix.zip", dest});
    umask(mask);
    unsetenv("TZ");
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    struct Expected {
        const char* Name;
        mode_t Mode;
        time_t Time;  // UTC
    };
    for (const Expected& e : {Expected{"tool", 0755, 1625133600}, Expected{"secret", 0600, 1610708400},
                              Expected{"setuid", 0755, 1625133600}, Expected{"readonly", 0444, 1625133600}}) {
        struct stat st;
        ASSERT_EQ(stat((dest + "/" + e.Name).c_str(), &st), 0) << e.Name;
        EXPECT_EQ(st.st_mode & 07777, e.Mode) << e.Name;
        EXPECT_EQ(st.st_mtime, e.Time) << e.Name;
    }

    std::vector<uint8_t> binary = RandomBytes(100000, 9);
    WriteHostFile(Root + "/cat.zip", BuildZip({StoredEntry("a.bin", binary), StoredEntry("b.txt", Bytes("tail"))}).Bytes);
    RunResult cat = Run({"cat", Root + "/cat.zip", "a.bin", "b.txt"});
    EXPECT_EQ(cat.Status, 0) << cat.Err;
    std::vector<uint8_t> expected = binary;
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_TRUE(Bytes(cat.Out) == expected);
}

// A path longer than 259 characters extracts: the tool runs with long paths.
TEST_F(QxunzipTest, LongPathsExtract) {
    std::string deep;
    for (int i = 0; i < 14; i++) deep += "folder-" + std::to_string(i) + "-xxxxxxxxxxxxxxx/";
    deep += "file.txt";
    ASSERT_GT(deep.size(), 300u);
    WriteHostFile(Root + "/long.zip", BuildZip({StoredEntry(deep, Bytes("deep"))}).Bytes);
    RunResult result = Run({"-q", "extract", Root + "/long.zip", Root + "/dest"});
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(ReadHostFile(Root + "/dest/" + deep), Bytes("deep"));
}

// Names of up to 65535 bytes are valid: every entry is listed and tested,
// and only the names past this system's path limit are refused, by name.
TEST_F(QxunzipTest, NamesOfAnyLengthAreReadAndRefusedOnlyAtThePathLimit) {
    std::string longest(65535, 'x');
    std::string deep = "d/" + std::string(200, 'y') + "/" + std::string(65000, 'z');
    EntryPlan commented = StoredEntry("c.txt", Bytes("c"));
    commented.Comment.assign(65535, 'c');
    std::vector<EntryPlan> entries = {StoredEntry("a.txt", Bytes("a")), StoredEntry(longest, Bytes("long")),
                                      StoredEntry(deep, Bytes("deep")), commented, StoredEntry("b.txt", Bytes("b"))};
    WriteHostFile(Root + "/long.zip", BuildZip(entries).Bytes);

    RunResult listed = Run({"list", "-1", Root + "/long.zip"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(listed.Out, "a.txt\n" + longest + "\n" + deep + "\nc.txt\nb.txt\n");
    RunResult tested = Run({"-q", "test", Root + "/long.zip"});
    EXPECT_EQ(tested.Status, 0) << tested.Err;

    RunResult extracted = Run({"-q", "extract", Root + "/long.zip", Root + "/dest"});
    EXPECT_EQ(extracted.Status, 1);
    for (const std::string& line : {longest + ": cannot write: path too long\n", deep + ": cannot write: path too long\n",
                                    std::string("3 ok, 2 failed, 0 skipped\n")})
        EXPECT_NE(extracted.Out.find(line), std::string::npos) << line.substr(0, 40);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(HostFileExists(Root + "/dest/" + name)) << name;
}

// An entry whose directory record marks a Zip64 value it does not hold, or
// whose local header offset lies beyond the archive's data, is damaged:
// list shows "?" for its sizes, names it on standard error with the reason
// and exits 1, as test does; the other entries are listed and tested.
TEST_F(QxunzipTest, DamagedZip64RecordsAreNamedWithTheirReason) {
    namespace Central = ZipFormat::CentralEntry;
    auto zip64Field = [](std::initializer_list<uint64_t> values) {
        std::vector<uint8_t> field;
        ZipFormat::Append16(field, ZipFormat::ExtraZip64);
        ZipFormat::Append16(field, static_cast<uint16_t>(values.size() * 8));
        for (uint64_t v : values) ZipFormat::Append64(field, v);
        return field;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Extra;            // the damaged entry's directory extra field
        std::vector<size_t> Marked;            // its 32-bit fields set to 0xFFFFFFFF
        uint32_t Offset = 0;                   // its 32-bit offset, when not marked (0: as written)
        const char* Reason;
    };
    const Case cases[] = {
        {"no field", {}, {Central::UncompressedSize}, 0, "its Zip64 field is missing"},
        {"field of one value for two", zip64Field({5}), {Central::UncompressedSize, Central::CompressedSize}, 0,
         "its Zip64 field is too short"},
        {"offset beyond the data", zip64Field({0x10000}), {Central::HeaderOffset}, 0,
         "its local header offset lies beyond the archive's data"},
        {"offset of all ones", zip64Field({~0ull}), {Central::HeaderOffset}, 0,
         "its local header offset lies beyond the archive's data"},
        {"32-bit offset beyond the data", {}, {}, 0x7FFFFFFF,
         "its local header offset lies beyond the archive's data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EntryPlan damaged = StoredEntry("bad.bin", Bytes("12345"));
        damaged.CentralExtra = c.Extra;
        BuiltZip zip = BuildZip({damaged, StoredEntry("good.txt", Bytes("fine"))});
        for (size_t field : c.Marked) Patch32(zip.Bytes, zip.CentralDirectoryOffset + field, ZipFormat::Zip64Marker32);
        if (c.Offset != 0) Patch32(zip.Bytes, zip.CentralDirectoryOffset + Central::HeaderOffset, c.Offset);
        WriteHostFile(Root + "/z64.zip", zip.Bytes);
        std::string said = "bad.bin: damaged entry (" + std::string(c.Reason) + ")\n";

        RunResult listed = Run({"list", Root + "/z64.zip"});
        EXPECT_EQ(listed.Status, 1);
        EXPECT_NE(listed.Err.find(said), std::string::npos) << listed.Err;
        EXPECT_NE(listed.Out.find("           ?             ?      ?  stored"), std::string::npos) << listed.Out;
        EXPECT_EQ(listed.Out.find("4294967295"), std::string::npos) << listed.Out;
        EXPECT_NE(listed.Out.find("  good.txt\n"), std::string::npos);
        // The totals leave out what is not known.
        EXPECT_NE(listed.Out.find("           4             4     0%  " + std::string(44, ' ') + "2 entries"),
                  std::string::npos)
            << listed.Out;

        RunResult tested = Run({"-q", "test", Root + "/z64.zip"});
        EXPECT_EQ(tested.Status, 1);
        EXPECT_NE(tested.Out.find(said), std::string::npos) << tested.Out;
        EXPECT_NE(tested.Out.find("good.txt: ok\n"), std::string::npos);
    }
}

// Times in UTC from the directory's extra fields: the NTFS times (0x000a,
// 100 ns) before the extended timestamp (0x5455, seconds) wherever each
// stands, either before the DOS time; fields that hold no modification time
// leave the DOS time (local, of its date). Extracted under a zone far from
// UTC, so that a DOS time taken instead would show.
TEST_F(QxunzipTest, UtcTimesFromExtraFieldsWinOverTheDosTime) {
    auto field = [](uint16_t id, std::vector<uint8_t> data) {
        std::vector<uint8_t> out;
        ZipFormat::Append16(out, id);
        ZipFormat::Append16(out, static_cast<uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    auto ntfs = [&](uint64_t writeTime, uint16_t tag = 1) {
        std::vector<uint8_t> data(4, 0);  // reserved
        ZipFormat::Append16(data, 0x7777);  // an attribute of another tag first
        ZipFormat::Append16(data, 2);
        data.insert(data.end(), {9, 9});
        ZipFormat::Append16(data, tag);
        ZipFormat::Append16(data, 24);
        ZipFormat::Append64(data, writeTime);
        ZipFormat::Append64(data, writeTime + 1);  // access
        ZipFormat::Append64(data, writeTime + 2);  // creation
        return field(ZipFormat::ExtraNtfsTimes, data);
    };
    auto unixTimes = [&](uint8_t flags, int32_t seconds) {
        std::vector<uint8_t> data{flags};
        ZipFormat::Append32(data, static_cast<uint32_t>(seconds));
        return field(ZipFormat::ExtraUnixTimes, data);
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr uint64_t Gap = 11644473600ull * 10000000;  // 1601 to 1970 in 100 ns
    const uint32_t dosJuly2021 = (2021 - 1980) << 25 | 7 << 21 | 1 << 16 | 12 << 11;  // 12:00 local
    struct Case {
        const char* Name;
        std::vector<uint8_t> Extra;
        int64_t Seconds;  // expected, UTC
        long Nanoseconds;
        const char* Listed;  // the time list shows, in Paris
    };
    const Case cases[] = {
        {"ntfs.txt", ntfs(Gap + 1600000000ull * 10000000 + 1234567), 1600000000, 123456700, "2020-09-13 14:26"},
        {"unix.txt", unixTimes(1, 1500000000), 1500000000, 0, "2017-07-14 04:40"},
        {"both.txt", join(unixTimes(3, 1500000000), ntfs(Gap + 1400000000ull * 10000000)), 1400000000, 0,
         "2014-05-13 18:53"},
        {"before1970.txt", unixTimes(1, -86400), -86400, 0, "1969-12-31 01:00"},
        {"no-mtime-flag.txt", unixTimes(2, 1500000000), 1625133600, 0, "2021-07-01 12:00"},
        {"ntfs-other-tag.txt", ntfs(Gap + 1600000000ull * 10000000, 2), 1625133600, 0, "2021-07-01 12:00"},
        {"short-unix.txt", field(ZipFormat::ExtraUnixTimes, {1, 2, 3}), 1625133600, 0, "2021-07-01 12:00"},
    };
    std::vector<EntryPlan> entries;
    for (const Case& c : cases) {
        EntryPlan e = StoredEntry(c.Name, Bytes(c.Name));
        e.DosDateTime = dosJuly2021;
        e.CentralExtra = c.Extra;
        entries.push_back(e);
    }
    WriteHostFile(Root + "/times.zip", BuildZip(entries).Bytes);
    setenv("TZ", "Europe/Paris", 1);
    RunResult result = Run({"-q", "extract", Root + "/times.zip", Root + "/dest"});
    RunResult listed = Run({"list", Root + "/times.zip"});
    unsetenv("TZ");
    ASSERT_EQ(result.Status, 0) << result.Out;
    // list shows the time the file gets, in local time.
    for (const Case& c : cases) {
        size_t name = listed.Out.find(std::string("  ") + c.Name + "\n");
        ASSERT_NE(name, std::string::npos) << c.Name << "\n" << listed.Out;
        std::string line = listed.Out.substr(listed.Out.rfind('\n', name) + 1, name - listed.Out.rfind('\n', name));
        EXPECT_NE(line.find(c.Listed), std::string::npos) << c.Name << ": " << line;
    }
    for (const Case& c : cases) {
        struct stat st;
        ASSERT_EQ(stat((Root + "/dest/" + c.Name).c_str(), &st), 0) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_sec, c.Seconds) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_nsec, c.Nanoseconds) << c.Name;
    }
}

// --encoding names the code page of names without the UTF-8 flag: Russian,
// Japanese and Chinese Windows names come out right in list and on disk; a
// name not valid in that code page falls back to code page 437; names that
// say they are UTF-8, or carry a Unicode path field, keep it. An unknown
// code page is a usage error.
TEST_F(QxunzipTest, LegacyCodePagesByName) {
    struct Case {
        const char* Encoding;
        const char* Stored;  // the name's bytes
        const char* Shown;   // UTF-8
    };
    const Case cases[] = {
        {"cp866", "\x8f\xe0\xa8\xa2\xa5\xe2.txt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
        {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2.txt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
        {"Shift_JIS", "\x82\xa0\x82\xa2.txt", "\xe3\x81\x82\xe3\x81\x84.txt"},
        {"932", "\x82\xa0\x82\xa2.txt", "\xe3\x81\x82\xe3\x81\x84.txt"},
        {"GBK", "\xc4\xe3\xba\xc3.txt", "\xe4\xbd\xa0\xe5\xa5\xbd.txt"},
        {"windows-936", "\xc4\xe3\xba\xc3.txt", "\xe4\xbd\xa0\xe5\xa5\xbd.txt"},
        // A lead byte without its second byte: not Shift_JIS; code page 437.
        {"cp932", "bad\x82.txt", "bad\xc3\xa9.txt"},
    };
    EntryPlan utf8 = StoredEntry("caf\xC3\xA9.txt", Bytes("u"));
    utf8.Flags = ZipFormat::FlagUtf8Names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Encoding);
        WriteHostFile(Root + "/cp.zip", BuildZip({StoredEntry(c.Stored, Bytes("x")), utf8}).Bytes);
        RunResult listed = Run({"-1", "--encoding", c.Encoding, "list", Root + "/cp.zip"});
        EXPECT_EQ(listed.Status, 0) << listed.Err;
        EXPECT_EQ(listed.Out, std::string(c.Shown) + "\ncaf\xC3\xA9.txt\n");
        std::filesystem::remove_all(Root + "/dest");
        RunResult extracted = Run({"-q", "--encoding=" + std::string(c.Encoding), "extract", Root + "/cp.zip", Root + "/dest"});
        EXPECT_EQ(extracted.Status, 0) << extracted.Out;
        EXPECT_TRUE(HostFileExists(Root + "/dest/" + c.Shown));
    }
    RunResult unknown = Run({"--encoding", "klingon", "list", Root + "/cp.zip"});
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_NE(unknown.Err.find("unknown encoding klingon"), std::string::npos) << unknown.Err;
}

// cat into a pipe whose reader stops early (`| head -c 10`) ends quietly
// with status 0; the system's errors are told in words, never by number.
TEST_F(QxunzipTest, CatIntoAClosedPipeEndsQuietly) {
    WriteHostFile(Root + "/big.zip", BuildZip({StoredEntry("a.bin", RandomBytes(3000000, 5)),
                                               StoredEntry("b.bin", RandomBytes(1000, 6))})
                                         .Bytes);
    std::string command = "{ " + std::string(QX_QXUNZIP_PATH) + " cat '" + Root + "/big.zip' a.bin b.bin 2>'" + Root +
                          "/err.txt'; echo $? >'" + Root + "/status.txt'; } | head -c 10 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadHostText(Root + "/status.txt"), "0\n");
    EXPECT_EQ(ReadHostText(Root + "/err.txt"), "");
}
