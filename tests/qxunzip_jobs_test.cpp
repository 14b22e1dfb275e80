// qxunzip_jobs_test.cpp - qxunzip -j N, run as a process: with one thread
// and with four the same archive gives the same files and the same report,
// word for word, also where the order of the entries decides (the same
// name twice, names that differ only in letter case, a folder spelt two
// ways) and where entries fail; an interrupt in the middle of an
// extraction leaves no partial file and no process behind, and a kill no
// partial file under a real name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sanitizers.h"
#include "tests/support/process_runner.h"
#include "tests/support/zip_crypto.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_deflate.h"

using namespace TestSupport;

namespace {

EntryPlan Deflated(const std::string& name, const std::vector<uint8_t>& data) {
    EntryPlan entry = CompressedEntry(name, 8, ZlibRawDeflate(data, 1), data);
    return entry;
}

// Every file and folder below root, with the contents of the files.
std::map<std::string, std::string> TreeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(root)) return tree;
    for (auto& item : std::filesystem::recursive_directory_iterator(root)) {
        std::string path = item.path().string().substr(root.size());
        if (item.is_directory()) {
            tree[path + "/"] = "";
        } else {
            std::vector<uint8_t> bytes = ReadHostFile(item.path().string());
            tree[path] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

struct JobsCase {
    const char* Name;
    std::vector<EntryPlan> (*Entries)();
    std::vector<std::string> Options;  // before the command
    bool ExtractTwice;                 // the second run meets the first one's files
};
void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.Name; }

std::vector<EntryPlan> OrderAndFailures() {
    EntryPlan bad = Deflated("docs/bad.txt", TextBytes(40000, 2));
    bad.Crc ^= 1;
    EntryPlan odd = StoredEntry("odd.bin", Bytes("zzzz"));
    odd.Method = 9;
    EntryPlan link = StoredEntry("link", Bytes("../outside"));
    link.HostSystem = 3;
    link.ExternalAttributes = 0120777u << 16;
    return {StoredEntry("docs/", {}),
            Deflated("docs/a.txt", TextBytes(200000, 1)),
            bad,
            StoredEntry("Same.txt", Bytes("first")),
            Deflated("big.bin", MixedBytes(3000000, 3)),
            StoredEntry("same.TXT", Bytes("twin of the first")),
            StoredEntry("Same.txt", Bytes("second, the later one wins")),
            StoredEntry("DOCS/b.txt", Bytes("into docs, whatever its spelling")),
            StoredEntry("plain", Bytes("a file")),
            StoredEntry("plain/inner.txt", Bytes("below a file")),
            StoredEntry("../evil.txt", Bytes("outside")),
            StoredEntry("con.txt", Bytes("a device")),
            StoredEntry("what?.txt", Bytes("a character")),
            odd,
            link,
            Deflated("docs/c.txt", TextBytes(100000, 4)),
            Deflated("last.txt", TextBytes(10, 5))};
}

// Sizes in every order, so that the largest-first work ends out of order.
std::vector<EntryPlan> ManyEntries() {
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 600; i++) {
        std::string name = "f" + std::to_string(i % 7) + "/e" + std::to_string(i) + ".dat";
        size_t size = static_cast<size_t>((i * 7919) % 5000) * (i % 50 == 0 ? 200 : 1);
        entries.push_back(i % 3 == 0 ? StoredEntry(name, TextBytes(size, i)) : Deflated(name, TextBytes(size, i)));
        if (i % 97 == 0) entries.back().Crc ^= 0x100;
    }
    return entries;
}

// Folder entries listed beside files in those folders, which other threads
// make meanwhile: a folder another thread made first is no failure (a race,
// which 800 pairs meet in every run seen).
std::vector<EntryPlan> FoldersBesideFiles() {
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 800; i++) {
        std::string folder = "t" + std::to_string(i) + "/";
        entries.push_back(Deflated(folder + "s/f.txt", TextBytes(100 + i, i)));
        entries.push_back(StoredEntry(folder, {}));
        entries.push_back(StoredEntry(folder + "s/", {}));
    }
    entries.push_back(Deflated("broken.txt", TextBytes(1000, 1)));
    entries.back().Crc ^= 0x100;
    return entries;
}

std::vector<EntryPlan> Encrypted() {
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 12; i++) {
        entries.push_back(Deflated("secret/" + std::to_string(i) + ".txt", TextBytes(20000 + i * 1000, i)));
        EncryptEntry(entries.back(), i == 5 ? "other" : "secret", i + 1);
    }
    entries.insert(entries.begin() + 3, StoredEntry("open.txt", Bytes("not encrypted")));
    return entries;
}

const JobsCase Cases[] = {
    {"OrderAndFailures", OrderAndFailures, {}, true},
    {"KeepExisting", OrderAndFailures, {"-k"}, true},
    {"ManyEntries", ManyEntries, {}, false},
    {"FoldersBesideFiles", FoldersBesideFiles, {}, false},
    {"EncryptedWithPassword", Encrypted, {"-P", "secret"}, false},
};

struct QxunzipJobsTest : ::testing::TestWithParam<JobsCase> {
    std::string Root;
    void SetUp() override { Root = MakeScratchFolder("qxunzip-jobs"); }
    void TearDown() override { RemoveHostTree(Root); }
};

ProcessResult Qxunzip(std::vector<std::string> arguments, const ProcessOptions& options = {}) {
    return RunProcess(QX_QXUNZIP_PATH, arguments, options);
}

std::vector<std::string> With(std::vector<std::string> options, std::vector<std::string> more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

}  // namespace

TEST_P(QxunzipJobsTest, OneThreadAndFourAgree) {
    const JobsCase& c = GetParam();
    std::string archive = Root + "/archive.zip";
    WriteHostFile(archive, BuildZip(c.Entries()).Bytes);
    ProcessResult first[2];
    for (int jobs : {1, 4}) {
        std::string dest = Root + "/dest" + std::to_string(jobs);
        std::vector<std::string> options = With(c.Options, {"-j", std::to_string(jobs)});
        ProcessResult extracted = Qxunzip(With(options, {"extract", archive, dest}));
        if (c.ExtractTwice) extracted = Qxunzip(With(options, {"extract", archive, dest}));
        ProcessResult tested = Qxunzip(With(options, {"test", archive}));
        if (jobs == 1) {
            first[0] = extracted;
            first[1] = tested;
            continue;
        }
        for (int i = 0; i < 2; i++) {
            const ProcessResult& one = first[i];
            const ProcessResult& four = i == 0 ? extracted : tested;
            SCOPED_TRACE(i == 0 ? "extract" : "test");
            EXPECT_EQ(four.Out, one.Out);
            EXPECT_EQ(four.Err, one.Err);
            EXPECT_EQ(four.Status, one.Status);
        }
        EXPECT_EQ(TreeOf(dest), TreeOf(Root + "/dest1"));
    }
    // The cases fail somewhere, and say so.
    EXPECT_EQ(first[0].Status, 1) << first[0].Out << first[0].Err;
    EXPECT_FALSE(TreeOf(Root + "/dest1").empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, QxunzipJobsTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });


// Names 15,000 folders deep (a 180 KB archive): the memory the run takes,
// in the planning of the threads' batches and in making the folders, stays
// linear in the names' length. Each folder on the way kept as a string of
// its own took 1.8 GB with two threads and 450 MB with one; the run is
// held to 128 MB of data here, where an allocation past it fails. Past the
// host's path limit the entries fail by name, the same with one thread as
// with two.
TEST(QxunzipDeepNamesTest, MemoryStaysLinearInTheDepth) {
#ifdef QX_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's own memory does not fit a data limit";
#else
    std::string root = MakeScratchFolder("qxunzip-deep");
    std::string deep;
    for (int i = 0; i < 15000; i++) deep += "a/";
    std::vector<EntryPlan> entries;
    for (int k = 0; k < 3; k++) entries.push_back(StoredEntry(deep + "f" + std::to_string(k) + ".txt", Bytes("x")));
    std::string archive = root + "/deep.zip";
    WriteHostFile(archive, BuildZip(entries).Bytes);
    ProcessOptions limited;
    limited.DataLimit = 128L << 20;
    ProcessResult runs[2];
    for (int jobs : {1, 2}) {
        std::string dest = root + "/dest" + std::to_string(jobs);
        runs[jobs - 1] = Qxunzip({"-j", std::to_string(jobs), "extract", archive, dest}, limited);
        EXPECT_EQ(runs[jobs - 1].Status, 1) << runs[jobs - 1].Err.substr(0, 300);
    }
    EXPECT_EQ(runs[1].Out, runs[0].Out);
    EXPECT_NE(runs[0].Out.find("f2.txt: cannot write"), std::string::npos) << runs[0].Out.substr(0, 300);
    RemoveHostTree(root);
#endif
}

// The password is asked once, on the terminal, in its turn in the report:
// entries the threads found encrypted before the answer are done again.
TEST(QxunzipJobsPasswordTest, AskedOnceAndInOrder) {
    std::string root = MakeScratchFolder("qxunzip-jobs-password");
    WriteHostFile(root + "/crypto.zip", BuildZip(Encrypted()).Bytes);
    std::string reports[2];
    for (int jobs : {1, 4}) {
        // Typed once the program has turned echo off: the user at the prompt.
        TypingTerminal terminal("secret\n");
        ASSERT_GE(terminal.Master, 0);
        ProcessOptions options;
        options.InputDescriptor = terminal.Slave;
        options.TimeoutSeconds = 60;
        std::string dest = root + "/out" + std::to_string(jobs);
        ProcessResult result = Qxunzip({"-q", "-j", std::to_string(jobs), "extract", root + "/crypto.zip", dest}, options);
        EXPECT_EQ(result.Status, 1) << result.Out << result.Err;
        EXPECT_EQ(CountOf(result.Err, "Password for"), 1u) << result.Err;
        EXPECT_NE(result.Out.find("secret/5.txt: wrong password"), std::string::npos) << result.Out;
        EXPECT_NE(result.Out.find("12 ok, 1 failed"), std::string::npos) << result.Out;
        reports[jobs == 1 ? 0 : 1] = result.Out;
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(TreeOf(root + "/out4"), TreeOf(root + "/out1"));
    RemoveHostTree(root);
}

// An interrupt in the middle: every thread stops, the entries in progress
// leave nothing, and what is there is whole. A kill, which no program can
// answer, leaves at most the entries in progress (one a thread) as they
// were; every other file is whole.
struct AbortCase {
    const char* Name;
    int Signal;
    bool ToGroup;  // Ctrl-C reaches every process of the terminal's group
};
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.Name; }

struct QxunzipJobsAbortTest : ::testing::TestWithParam<AbortCase> {};

TEST_P(QxunzipJobsAbortTest, LeavesNoPartialFileNorProcess) {
    const AbortCase& c = GetParam();
    std::string root = MakeScratchFolder("qxunzip-jobs-abort");
    // Large entries that deflate to little, so that each takes a while to
    // write. Made once.
    static const std::vector<uint8_t> data = TextBytes(40u << 20, 7);
    static const std::vector<uint8_t> packed = ZlibRawDeflate(data, 1);
    std::vector<EntryPlan> entries;
    for (int i = 0; i < 10; i++) entries.push_back(CompressedEntry("part" + std::to_string(i) + ".txt", 8, packed, data));
    WriteHostFile(root + "/big.zip", BuildZip(entries).Bytes);
    std::string dest = root + "/dest";
    std::filesystem::create_directories(dest);
    // The signal comes when the first output is made: the moment is the
    // change notice's, and the run is held (SIGSTOP) from then until the
    // signal is in, so that it cannot end first.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dest.c_str(), IN_CREATE), 0);
    std::string marker = "QX_JOBS_TEST_MARK=" + root;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        putenv(const_cast<char*>(marker.c_str()));
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(QX_QXUNZIP_PATH, QX_QXUNZIP_PATH, "-q", "-j", "2", "extract", (root + "/big.zip").c_str(), dest.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    struct pollfd ready = {watch, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "no output was made within a minute";
    kill(child, SIGSTOP);
    close(watch);
    if (c.ToGroup)
        kill(-child, c.Signal);
    else
        kill(child, c.Signal);
    kill(child, SIGCONT);
    int status = 0;
    waitpid(child, &status, 0);
    if (c.Signal != SIGKILL) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.Signal);
    }
    // No process of the run is left.
    int left = 0;
    for (auto& process : std::filesystem::directory_iterator("/proc")) {
        std::ifstream environ(process.path() / "environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(marker) != std::string::npos) left++;
    }
    EXPECT_EQ(left, 0);
    std::map<std::string, std::string> tree = TreeOf(dest);
    std::string whole(data.begin(), data.end());
    size_t wholeFiles = 0, partial = 0;
    for (const auto& [name, contents] : tree) {
        EXPECT_EQ(name.rfind("/part", 0), 0u) << "a stray file " << name;
        if (contents == whole)
            wholeFiles++;
        else
            partial++;
    }
    if (c.Signal == SIGKILL) {
        EXPECT_LE(partial, 2u);
    } else {
        EXPECT_EQ(partial, 0u) << "partial files after " << c.Name;
    }
    EXPECT_LT(wholeFiles, entries.size());
    RemoveHostTree(root);
}

INSTANTIATE_TEST_SUITE_P(Signals, QxunzipJobsAbortTest,
                         ::testing::Values(AbortCase{"Terminate", SIGTERM, false}, AbortCase{"CtrlC", SIGINT, true},
                                           AbortCase{"StarterKilled", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.Name); });
