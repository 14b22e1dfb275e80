// installer_test.cpp - qxsetup end to end: the built program runs as a
// process against an emulated drive C: in a temporary QXSETUP_PREFIX, with
// its answer on standard input. Three builds take part: qxsetup_test
// (a stored payload of known files and times, tests/payload), qxsetup_stub
// (no payload) and the shipped qxsetup with the demo product.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "installer/setup.h"
#include "platform/attached_payload.h"
#include "platform/resources.h"
#include "platform/fault_injection.h"
#include "platform/host_paths.h"
#include "tests/payload/setup_payload.h"
#include "tests/support/file_events.h"
#include "tests/support/host_files.h"
#include "tests/support/peer_tools.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace {

using TestSupport::HostFileExists;

using RunResult = TestSupport::ProcessResult;

using TestSupport::CountOf;

bool IsFolder(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderIsEmpty(const std::string& hostPath) {
    return IsFolder(hostPath) && std::filesystem::is_empty(hostPath);
}

// The host time of a local DOS date/time.
time_t LocalTimeOfDos(uint32_t dosDateTime) {
    ZipFormat::DosDateTimeParts parts = ZipFormat::SplitDosDateTime(dosDateTime);
    std::tm local{};
    local.tm_year = parts.Year - 1900;
    local.tm_mon = parts.Month - 1;
    local.tm_mday = parts.Day;
    local.tm_hour = parts.Hour;
    local.tm_min = parts.Minute;
    local.tm_sec = parts.Second;
    local.tm_isdst = -1;
    return mktime(&local);
}

constexpr const char* UserName = "testeur";
const std::string Profile = "Documents and Settings/testeur";
const std::string DesktopLink = Profile + "/Bureau/BRE-LOX.lnk";
const std::string StartMenu = Profile + "/Menu D\xC3\xA9marrer";
const std::string GroupLink = StartMenu + "/Programmes/Tobrane 2003/BRE-LOX.lnk";

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefix = TestSupport::MakeScratchFolder("setup");
        DriveC = Prefix + "/drive_c";
        // The installer refuses a prefix that others could write to, so the
        // test's own folders must not depend on the umask.
        chmod(Prefix.c_str(), 0700);
        mkdir(DriveC.c_str(), 0755);
        chmod(DriveC.c_str(), 0755);
    }
    void TearDown() override {
        chmod(DriveC.c_str(), 0755);
        TestSupport::RemoveHostTree(Prefix);
    }

    std::string C(const std::string& relative) const { return DriveC + "/" + relative; }

    // What the next Run gives the program besides its arguments.
    std::string PrefixSetting;   // QXSETUP_PREFIX; empty: Prefix
    std::string WorkingFolder;   // the host's working folder; empty: the test's own
    std::string InputFile;       // standard input; empty: a file holding the input text

    // Runs program with arguments, input on standard input, the prefix and
    // the user name in its environment. A run still going after 30 seconds
    // (where a second is plenty) counts as hung: it is killed and its exit
    // code is -1.
    RunResult Run(const char* program, const std::vector<std::string>& arguments, const std::string& input = "") {
        TestSupport::ProcessOptions options;
        options.Input = input;
        options.Environment = {{"QXSETUP_PREFIX", PrefixSetting.empty() ? Prefix : PrefixSetting}, {"USER", UserName}};
        options.WorkingFolder = WorkingFolder;
        options.OutputFile = Prefix + "/stdout.txt";  // the launched product writes on after the run
        options.TimeoutSeconds = 30;
        int in = -1;
        if (!InputFile.empty()) {
            in = open(InputFile.c_str(), O_RDONLY);
            options.InputDescriptor = in;
        }
        RunResult result = TestSupport::RunProcess(program, arguments, options);
        if (in >= 0) close(in);
        return result;
    }

    // A profile of our own: "Desktop" given as a REGEDIT4 value text (left
    // out when empty), the Start Menu with or without its Programmes folder.
    void WriteProfile(const std::string& desktopValue, bool withProgrammes = true) {
        std::string reg =
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\r\n" +
            (desktopValue.empty() ? std::string() : "\"Desktop\"=" + desktopValue + "\r\n") +
            "\"Start Menu\"=\"C:\\\\Documents and Settings\\\\testeur\\\\Menu D\xE9marrer\"\r\n";
        TestSupport::WriteHostFile(Prefix + "/user.reg", TestSupport::Bytes(reg));
        std::filesystem::create_directories(C(Profile + "/Bureau"));
        std::filesystem::create_directories(C(StartMenu));
        if (withProgrammes) std::filesystem::create_directories(C(StartMenu + "/Programmes"));
    }

    // The launched product writes its working folder to launched.txt (moved
    // to that name once written); it runs detached, so its trace is awaited.
    std::string AwaitLaunch() { return TestSupport::AwaitFinishedFile(C("BRELOX/launched.txt")); }

    void ExpectPayloadInstalled() {
        for (const SetupPayload::File& file : SetupPayload::Files) {
            std::string path = C(std::string("BRELOX/") + file.Name);
            ASSERT_TRUE(HostFileExists(path)) << file.Name;
            EXPECT_EQ(TestSupport::ReadHostText(path), file.Content) << file.Name;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, LocalTimeOfDos(file.DosDateTime)) << file.Name;
        }
    }

    std::string Prefix;
    std::string DriveC;
};

// --- the whole run ---------------------------------------------------------

class SilentSwitchTest : public SetupTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SilentSwitchTest, InstallsWithoutQuestion) {
    RunResult run = Run(QX_SETUP_TEST_PATH, {GetParam()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.find("Lancer"), std::string::npos);
    ExpectPayloadInstalled();
    EXPECT_FALSE(HostFileExists(C("QXSetup.dat")));
    // A new prefix gets the French profile, whose folders receive the links.
    EXPECT_TRUE(HostFileExists(C(DesktopLink)));
    EXPECT_TRUE(HostFileExists(C(GroupLink)));
    char real[PATH_MAX];
    ASSERT_NE(realpath(C("BRELOX").c_str(), real), nullptr);
    EXPECT_EQ(AwaitLaunch(), std::string(real) + "\n");
}

INSTANTIATE_TEST_SUITE_P(LetterCases, SilentSwitchTest, ::testing::Values("INVISIBLE", "invisible", "Invisible"));

struct AnswerCase {
    const char* Name;
    const char* Input;
    bool Installs;
    size_t TimesAsked;
};

class AnswerTest : public SetupTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, OnlyYesInstalls) {
    const AnswerCase& answer = GetParam();
    RunResult run = Run(QX_SETUP_TEST_PATH, {}, answer.Input);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(CountOf(run.Out, "BRE-LOX\nLancer l'installation ?"), answer.TimesAsked) << run.Out;
    EXPECT_EQ(HostFileExists(C(DesktopLink)), answer.Installs);
    if (answer.Installs) {
        EXPECT_FALSE(AwaitLaunch().empty());
        return;
    }
    // No: the product folder is made, nothing else is touched.
    EXPECT_TRUE(FolderIsEmpty(C("BRELOX")));
    EXPECT_FALSE(HostFileExists(C("QXSetup.dat")));
    EXPECT_FALSE(HostFileExists(Prefix + "/user.reg"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(AnswerCase{"o", "o\n", true, 1}, AnswerCase{"OUI", "OUI\n", true, 1},
                      AnswerCase{"y", " y \n", true, 1}, AnswerCase{"Yes", "Yes", true, 1},
                      AnswerCase{"n", "n\n", false, 1}, AnswerCase{"Non", "Non\n", false, 1},
                      AnswerCase{"NO", "NO\n", false, 1}, AnswerCase{"EndOfInput", "", false, 1},
                      AnswerCase{"OtherThenOui", "peut-etre\noui\n", true, 2},
                      AnswerCase{"OtherThenEnd", "bof\n", false, 2}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.Name); });

TEST_F(SetupTest, SilentSwitchCountsOnlyAsFirstArgument) {
    RunResult run = Run(QX_SETUP_TEST_PATH, {"autre", "INVISIBLE"}, "n\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(CountOf(run.Out, "Lancer l'installation ?"), 1u);
    EXPECT_FALSE(HostFileExists(C(DesktopLink)));
}

TEST_F(SetupTest, ShortcutsReadBackWithLnkinfo) {
    if (TestSupport::RunProcess("lnkinfo", {"-V"}).Status == 127)
        GTEST_SKIP() << TestSupport::MissingTool("lnkinfo", "liblnk-utils");
    ASSERT_EQ(Run(QX_SETUP_TEST_PATH, {"INVISIBLE"}).Status, 0);
    for (const std::string& link : {DesktopLink, GroupLink}) {
        RunResult read = TestSupport::RunProcess("lnkinfo", {C(link)});
        ASSERT_EQ(read.Status, 0) << link << "\n" << read.Err;
        const std::string& info = read.Out;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Local path\s*: C:\\BRELOX\\Brelox\.exe\n)"))) << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Working directory\s*: C:\\BRELOX\\\n)"))) << info;
        EXPECT_EQ(info.find("Command line arguments"), std::string::npos) << info;
    }
}

TEST_F(SetupTest, ScratchNameIsReplacedWithoutFollowingALink) {
    TestSupport::WriteHostFile(Prefix + "/victim.txt", TestSupport::Bytes("precious"));
    ASSERT_EQ(symlink((Prefix + "/victim.txt").c_str(), C("QXSetup.dat").c_str()), 0);
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(TestSupport::ReadHostText(Prefix + "/victim.txt"), "precious");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C("QXSetup.dat"))));
    ExpectPayloadInstalled();

    // An ordinary earlier file is replaced, then deleted.
    TestSupport::WriteHostFile(C("QXSetup.dat"), TestSupport::Bytes("old scratch"));
    run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_FALSE(HostFileExists(C("QXSetup.dat")));
}

// A program without a payload is a damaged installer: it says so and
// makes nothing, not even the product folder or a shortcut.
TEST_F(SetupTest, WithoutPayloadIsRefusedAndMakesNothing) {
    RunResult run = Run(QX_SETUP_STUB_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Le programme d'installation est endommag\xC3\xA9. T\xC3\xA9l\xC3\xA9" "chargez-le de nouveau."),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(std::filesystem::exists(C("BRELOX")));
    EXPECT_FALSE(HostFileExists(C("QXSetup.dat")));
    EXPECT_FALSE(HostFileExists(C(DesktopLink)));
    EXPECT_FALSE(HostFileExists(C(GroupLink)));
}

// A payload attached past 4 GiB (its trailer says so, the file holds it
// as a hole): its size does not fit the resource's 32 bits, nor, in a
// 32-bit build, the length of its view. Cast down, either served the
// payload's first bytes, here a whole archive, as if they were all of it.
TEST_F(SetupTest, PayloadPast4GiBIsNeverTakenForItsFirstBytes) {
    std::vector<uint8_t> program = TestSupport::ReadHostFile(QX_SETUP_STUB_PATH);
    std::vector<uint8_t> first =
        TestSupport::BuildZip({TestSupport::StoredEntry("first.txt", TestSupport::Bytes("first bytes"))}).Bytes;
    uint64_t offset = program.size(), size = (uint64_t{1} << 32) + first.size();
    std::vector<uint8_t> trailer(Platform::AttachedTrailerSize, 0);
    TestSupport::Patch64(trailer, 0, offset);
    TestSupport::Patch64(trailer, 8, size);
    std::memcpy(&trailer[16], "ZIP", 4);
    TestSupport::Patch16(trailer, 20, Platform::PayloadId);
    TestSupport::Patch16(trailer, 22, 1036);
    std::memcpy(&trailer[24], Platform::AttachedMagic, sizeof Platform::AttachedMagic);
    std::string setup = Prefix + "/setup";
    program.insert(program.end(), first.begin(), first.end());
    TestSupport::WriteHostFile(setup, program);
    ASSERT_EQ(truncate(setup.c_str(), static_cast<off_t>(offset + size)), 0);
    {
        std::ofstream out(setup, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
        ASSERT_TRUE(out.good());
    }
    chmod(setup.c_str(), 0700);
    RunResult run = Run(setup.c_str(), {"INVISIBLE"});
    EXPECT_FALSE(HostFileExists(C("BRELOX/first.txt"))) << run.Err;
}

// The sizes a program can serve an attached payload of, at both widths of
// size_t: the resource's 32 bits bound both, the view's length bounds a
// 32-bit program further by the payload's lead into its first page.
TEST(AttachedPayloadFits, SizesBoundedByTheResourceAndTheView) {
    struct Case {
        const char* Name;
        uint64_t Lead, Size;
        bool Fits32, Fits64;
    };
    const Case cases[] = {
        {"Empty", 0, 0, true, true},
        {"LargestResource", 0, 0xFFFFFFFF, true, true},
        {"LargestResourceOneByteIntoItsPage", 1, 0xFFFFFFFF, false, true},
        {"ViewOfExactly4GiBLessOne", 4095, 0xFFFFF000, true, true},
        {"ViewOfExactly4GiB", 4096, 0xFFFFF000, false, true},
        {"FourGiB", 0, uint64_t{1} << 32, false, false},
        {"FourGiBAndAnArchive", 0, (uint64_t{1} << 32) + 100, false, false},
        {"Largest", 0, UINT64_MAX, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::AttachedPayloadFits(c.Lead, c.Size, 32), c.Fits32);
        EXPECT_EQ(Platform::AttachedPayloadFits(c.Lead, c.Size, 64), c.Fits64);
    }
}

TEST_F(SetupTest, DemoProductInstallsAndStarts) {
    if (!QX_SETUP_CARRIES_DEMO) GTEST_SKIP() << "qxsetup built with another payload";
    RunResult run = Run(QX_SETUP_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (const char* name : {"Brelox.exe", "LISEZMOI.TXT", "BRELOX.INI", "Donnees/clients.csv", "Aide/aide.txt"})
        EXPECT_TRUE(HostFileExists(C(std::string("BRELOX/") + name))) << name;
    struct stat st;
    ASSERT_EQ(stat(C("BRELOX/Brelox.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, LocalTimeOfDos(0x2EC24BC0));  // the build's fixed date 2003-06-02 09:30
    // The product, started detached, writes on into the run's output.
    std::string out;
    EXPECT_TRUE(TestSupport::AwaitInFolder(Prefix, [&] {
        out = TestSupport::ReadHostText(Prefix + "/stdout.txt");
        return out.find("BRE-LOX 2003") != std::string::npos;
    })) << out;
}

// A second install puts back every file the product ships, changed or not,
// and leaves the files of the user's own that the archive does not name.
TEST_F(SetupTest, ReinstallReplacesShippedFilesAndKeepsTheUsersOwn) {
    ASSERT_EQ(Run(QX_SETUP_TEST_PATH, {"INVISIBLE"}).Status, 0);
    ASSERT_FALSE(AwaitLaunch().empty());
    const std::string shipped = C(std::string("BRELOX/") + SetupPayload::Files[0].Name);
    TestSupport::WriteHostFile(shipped, TestSupport::Bytes("changed by the user"));
    TestSupport::WriteHostFile(C("BRELOX/notes-of-mine.txt"), TestSupport::Bytes("mine"));
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    ExpectPayloadInstalled();
    EXPECT_EQ(TestSupport::ReadHostText(C("BRELOX/notes-of-mine.txt")), "mine");
}

// --- the earlier generation's folder ----------------------------------------

TEST_F(SetupTest, LegacyFolderIsEmptiedOnlyWithItsMarker) {
    std::filesystem::create_directories(C("tobrane/sub/deep"));
    std::filesystem::create_directories(C("tobrane/.cache"));
    std::filesystem::create_directories(Prefix + "/outside");
    TestSupport::WriteHostFile(C("tobrane/data.txt"), TestSupport::Bytes("x"));
    RunResult run = Run(QX_SETUP_TEST_PATH, {}, "n\n");
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(HostFileExists(C("tobrane/data.txt")));

    TestSupport::WriteHostFile(C("tobrane/tobrane.exe"), TestSupport::Bytes("MZ"));
    TestSupport::WriteHostFile(C("tobrane/.hidden"), TestSupport::Bytes("x"));
    TestSupport::WriteHostFile(C("tobrane/locked.txt"), TestSupport::Bytes("x"));
    chmod(C("tobrane/locked.txt").c_str(), 0444);
    TestSupport::WriteHostFile(C("tobrane/sub/deep/f.txt"), TestSupport::Bytes("x"));
    TestSupport::WriteHostFile(C("tobrane/.cache/keep.txt"), TestSupport::Bytes("x"));
    TestSupport::WriteHostFile(Prefix + "/outside/target.txt", TestSupport::Bytes("keep"));
    ASSERT_EQ(symlink((Prefix + "/outside").c_str(), C("tobrane/folderlink").c_str()), 0);
    ASSERT_EQ(symlink((Prefix + "/outside/target.txt").c_str(), C("tobrane/filelink").c_str()), 0);
    run = Run(QX_SETUP_TEST_PATH, {}, "n\n");
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(C("tobrane")))
        left.push_back(entry.path().string().substr(C("tobrane/").size()));
    std::sort(left.begin(), left.end());
    // A folder named with a leading dot is skipped with its contents; a
    // read-only file directly inside stays and the run goes on.
    EXPECT_EQ(left, (std::vector<std::string>{".cache", ".cache/keep.txt", "locked.txt"}));
    EXPECT_EQ(TestSupport::ReadHostText(Prefix + "/outside/target.txt"), "keep");
    EXPECT_TRUE(IsFolder(C("BRELOX")));
}

TEST_F(SetupTest, LegacyFolderThatIsItselfALinkIsNotEntered) {
    std::string elsewhere = Prefix + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/sub");
    for (const char* name : {"tobrane.exe", "data.txt", "sub/deep.txt"})
        TestSupport::WriteHostFile(elsewhere + "/" + name, TestSupport::Bytes("keep"));
    ASSERT_EQ(symlink(elsewhere.c_str(), C("tobrane").c_str()), 0);
    RunResult run = Run(QX_SETUP_TEST_PATH, {}, "n\n");
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (const char* name : {"tobrane.exe", "data.txt", "sub/deep.txt"})
        EXPECT_EQ(TestSupport::ReadHostText(elsewhere + "/" + name), "keep") << name;
    EXPECT_TRUE(std::filesystem::is_symlink(C("tobrane")));
}

// --- links at the shortcuts' names ------------------------------------------

enum class LinkTarget { File, Missing, Folder };

struct PlantedLinkCase {
    const char* Name;
    LinkTarget Target;
};

class ShortcutLinkTest : public SetupTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// A link planted where a shortcut goes is replaced by the shortcut: the
// file it leads to is not written, a missing one is not created.
TEST_P(ShortcutLinkTest, LinkAtTheShortcutsNameIsReplacedNeverWrittenThrough) {
    WriteProfile("\"C:\\\\Documents and Settings\\\\testeur\\\\Bureau\"");
    std::filesystem::create_directories(C(StartMenu + "/Programmes/Tobrane 2003"));
    std::filesystem::create_directories(Prefix + "/outside");
    const std::string links[] = {DesktopLink, GroupLink};
    auto targetOf = [&](size_t i) { return Prefix + "/outside/target" + std::to_string(i); };
    for (size_t i = 0; i < 2; i++) {
        if (GetParam().Target == LinkTarget::File) TestSupport::WriteHostFile(targetOf(i), TestSupport::Bytes("keep"));
        if (GetParam().Target == LinkTarget::Folder) std::filesystem::create_directory(targetOf(i));
        ASSERT_EQ(symlink(targetOf(i).c_str(), C(links[i]).c_str()), 0);
    }
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (size_t i = 0; i < 2; i++) {
        switch (GetParam().Target) {
        case LinkTarget::File: EXPECT_EQ(TestSupport::ReadHostText(targetOf(i)), "keep"); break;
        case LinkTarget::Missing: EXPECT_FALSE(HostFileExists(targetOf(i))); break;
        case LinkTarget::Folder: EXPECT_TRUE(FolderIsEmpty(targetOf(i))); break;
        }
        struct stat st;
        ASSERT_EQ(lstat(C(links[i]).c_str(), &st), 0) << links[i];
        EXPECT_TRUE(S_ISREG(st.st_mode)) << links[i];
        EXPECT_EQ(TestSupport::ReadHostText(C(links[i])).substr(0, 4), std::string("\x4C\0\0\0", 4)) << links[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ShortcutLinkTest,
                         ::testing::Values(PlantedLinkCase{"ToAFile", LinkTarget::File},
                                           PlantedLinkCase{"ToNothing", LinkTarget::Missing},
                                           PlantedLinkCase{"ToAFolder", LinkTarget::Folder}),
                         [](const ::testing::TestParamInfo<PlantedLinkCase>& info) { return std::string(info.param.Name); });

// --- the prefix -------------------------------------------------------------

TEST_F(SetupTest, RelativePrefixIsTakenFromTheWorkingFolderAtStart) {
    std::filesystem::path prefix(Prefix);
    WorkingFolder = prefix.parent_path().string();
    PrefixSetting = prefix.filename().string();
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    ExpectPayloadInstalled();
    char real[PATH_MAX];
    ASSERT_NE(realpath(C("BRELOX").c_str(), real), nullptr);
    EXPECT_EQ(AwaitLaunch(), std::string(real) + "\n");
}

struct ShellFolderValueCase {
    const char* Name;
    const char* DesktopValue;  // REGEDIT4 value text; empty: no value
    const char* Shortcut;      // where the desktop shortcut lands, below drive C:
};

class ShellFolderValueTest : public SetupTest, public ::testing::WithParamInterface<ShellFolderValueCase> {};

// The program starts with C:\ as its current folder, so a shell folder
// value that is missing or relative names a place in drive C:, never in the
// host's working folder or at the host's root, on a first install and on a
// reinstall alike.
TEST_P(ShellFolderValueTest, MissingOrRelativeValueResolvesInsideDriveC) {
    WriteProfile(GetParam().DesktopValue);
    std::filesystem::create_directories(C("Bureau"));
    WorkingFolder = Prefix + "/work";
    std::filesystem::create_directories(WorkingFolder + "/Bureau");
    const std::string hostRootLink = "/BRE-LOX.lnk";
    bool atHostRootBefore = HostFileExists(hostRootLink);
    for (const char* pass : {"install", "reinstall"}) {
        RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
        EXPECT_EQ(run.Status, 0) << pass << ": " << run.Err;
    }
    EXPECT_TRUE(HostFileExists(C(GetParam().Shortcut)));
    EXPECT_FALSE(HostFileExists(WorkingFolder + "/BRE-LOX.lnk"));
    EXPECT_FALSE(HostFileExists(WorkingFolder + "/Bureau/BRE-LOX.lnk"));
    if (!atHostRootBefore) {
        bool written = HostFileExists(hostRootLink);
        if (written) std::filesystem::remove(hostRootLink);
        EXPECT_FALSE(written) << "a shortcut was written at the host's root";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShellFolderValueTest,
    ::testing::Values(ShellFolderValueCase{"Missing", "", "BRE-LOX.lnk"},
                      ShellFolderValueCase{"Relative", "\"Bureau\"", "Bureau/BRE-LOX.lnk"}),
    [](const ::testing::TestParamInfo<ShellFolderValueCase>& info) { return std::string(info.param.Name); });

// --- names under letter case ------------------------------------------------

struct CaseTwinCase {
    const char* Name;
    bool InstalledSpellingToo;  // Brelox.exe is there beside the stale BRELOX.EXE
};

class CaseTwinTest : public SetupTest, public ::testing::WithParamInterface<CaseTwinCase> {};

// The launch names "BRELOX.EXE", the shortcuts "Brelox.exe": with both
// spellings on the host, neither name may be taken for one of the two files,
// or the launch and the shortcuts would start different programs: the
// installation fails by name and changes nothing. A lone spelling is the
// file both names mean: it is replaced, under the payload's spelling, and
// no twin appears.
TEST_P(CaseTwinTest, ATwinIsNeverTakenForTheName) {
    const std::string stale = "#!/bin/sh\npwd > stale.txt\n";
    std::filesystem::create_directories(C("BRELOX"));
    TestSupport::WriteHostFile(C("BRELOX/BRELOX.EXE"), TestSupport::Bytes(stale));
    if (GetParam().InstalledSpellingToo) TestSupport::WriteHostFile(C("BRELOX/Brelox.exe"), TestSupport::Bytes("earlier"));
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    if (GetParam().InstalledSpellingToo) {
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find("Impossible d'\xC3\xA9" "crire BRELOX\\Brelox.exe : deux noms du dossier ne diff\xC3\xA8rent que"
                               " par la casse."),
                  std::string::npos)
            << run.Err;
        EXPECT_EQ(TestSupport::ReadHostText(C("BRELOX/Brelox.exe")), "earlier");
        EXPECT_EQ(TestSupport::ReadHostText(C("BRELOX/BRELOX.EXE")), stale);
        EXPECT_FALSE(HostFileExists(C("BRELOX/LISEZMOI.TXT")));
        EXPECT_FALSE(HostFileExists(C(DesktopLink)));
    } else {
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(TestSupport::ReadHostText(C("BRELOX/LISEZMOI.TXT")), SetupPayload::Files[1].Content);
        EXPECT_EQ(TestSupport::ReadHostText(C("BRELOX/Brelox.exe")), SetupPayload::Files[0].Content);
        EXPECT_FALSE(HostFileExists(C("BRELOX/BRELOX.EXE")));
        EXPECT_FALSE(AwaitLaunch().empty());
        EXPECT_FALSE(HostFileExists(C("BRELOX/stale.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, CaseTwinTest,
                         ::testing::Values(CaseTwinCase{"StaleBesideInstalled", true},
                                           CaseTwinCase{"LoneStaleSpelling", false}),
                         [](const ::testing::TestParamInfo<CaseTwinCase>& info) { return std::string(info.param.Name); });

// --- bounded inputs -------------------------------------------------------

enum class RegistryFile { Fifo, LinkToDevZero, Sized };

struct RegistryFileCase {
    const char* Name;
    RegistryFile Kind;
    size_t Size;  // of a Sized file, which holds the profile and padding
    bool Used;
};

class RegistryFileTest : public SetupTest, public ::testing::WithParamInterface<RegistryFileCase> {};

// user.reg is read only when it is a regular file of at most 16 MiB;
// otherwise the registry reads as empty (the desktop shortcut then goes to
// the root of drive C:), the file is left as it is, and a warning names it.
TEST_P(RegistryFileTest, OnlyARegularFileOfBoundedSizeIsRead) {
    const RegistryFileCase& c = GetParam();
    const std::string reg = Prefix + "/user.reg";
    if (c.Kind == RegistryFile::Sized) {
        WriteProfile("\"C:\\\\Documents and Settings\\\\testeur\\\\Bureau\"");
        std::string text = TestSupport::ReadHostText(reg);
        std::string line = ";" + std::string(1022, '-') + "\n";
        while (text.size() + line.size() <= c.Size) text += line;
        text += ";" + std::string(c.Size - text.size() - 1, '-');
        TestSupport::WriteHostFile(reg, TestSupport::Bytes(text));
    } else {
        std::filesystem::create_directories(C(Profile + "/Bureau"));
        int made = c.Kind == RegistryFile::Fifo ? mkfifo(reg.c_str(), 0600) : symlink("/dev/zero", reg.c_str());
        ASSERT_EQ(made, 0);
    }
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    ExpectPayloadInstalled();
    EXPECT_EQ(HostFileExists(C(DesktopLink)), c.Used);
    EXPECT_EQ(HostFileExists(C("BRE-LOX.lnk")), !c.Used);
    EXPECT_EQ(run.Err.find("user.reg") != std::string::npos, !c.Used) << run.Err;
    struct stat st;
    ASSERT_EQ(lstat(reg.c_str(), &st), 0);
    switch (c.Kind) {
    case RegistryFile::Fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
    case RegistryFile::LinkToDevZero: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
    case RegistryFile::Sized: EXPECT_EQ(static_cast<size_t>(st.st_size), c.Size); break;
    }
}

constexpr size_t Mebibytes16 = 16u << 20;

INSTANTIATE_TEST_SUITE_P(
    Files, RegistryFileTest,
    ::testing::Values(RegistryFileCase{"Fifo", RegistryFile::Fifo, 0, false},
                      RegistryFileCase{"LinkToDevZero", RegistryFile::LinkToDevZero, 0, false},
                      RegistryFileCase{"SixteenMebibytes", RegistryFile::Sized, Mebibytes16, true},
                      RegistryFileCase{"OneByteMore", RegistryFile::Sized, Mebibytes16 + 1, false}),
    [](const ::testing::TestParamInfo<RegistryFileCase>& info) { return std::string(info.param.Name); });

// A user.reg of 40,000 keys, the shell folders last: read once and in one
// pass, the run takes well under a second.
TEST_F(SetupTest, RegistryOfManyKeysIsReadInOnePass) {
    WriteProfile("\"C:\\\\Documents and Settings\\\\testeur\\\\Bureau\"");
    std::string profile = TestSupport::ReadHostText(Prefix + "/user.reg").substr(std::string("REGEDIT4\r\n").size());
    std::string text = "REGEDIT4\r\n";
    for (int i = 0; i < 40000; i++)
        text += "\r\n[HKEY_CURRENT_USER\\Software\\Editeur\\Cle" + std::to_string(i) + "]\r\n\"Valeur\"=\"" +
                std::to_string(i) + "\"\r\n";
    TestSupport::WriteHostFile(Prefix + "/user.reg", TestSupport::Bytes(text + profile));
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(HostFileExists(C(DesktopLink)));
    EXPECT_TRUE(HostFileExists(C(GroupLink)));
}

struct BoundedAnswerCase {
    const char* Name;
    std::string Input;      // the text on standard input
    const char* InputFile;  // or a file to read it from
};

class BoundedAnswerTest : public SetupTest, public ::testing::WithParamInterface<BoundedAnswerCase> {};

// An answer line longer than 4 KiB is no answer, and after 1 MiB of input
// without one the answer is No, even if Yes comes later or input never ends.
TEST_P(BoundedAnswerTest, OverlongLinesAndEndlessInputAnswerNo) {
    if (GetParam().InputFile) InputFile = GetParam().InputFile;
    RunResult run = Run(QX_SETUP_TEST_PATH, {}, GetParam().Input);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_GE(CountOf(run.Out, "Lancer l'installation ?"), 1u);
    EXPECT_FALSE(HostFileExists(C(DesktopLink)));
    EXPECT_TRUE(FolderIsEmpty(C("BRELOX")));
}

std::string LinesWithoutAnswer(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) text += std::string(4000, 'x') + "\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BoundedAnswerTest,
    ::testing::Values(BoundedAnswerCase{"YesOnALineOverFourKibibytes", "oui" + std::string(5000, ' ') + "\n", nullptr},
                      BoundedAnswerCase{"YesAfterOneMebibyte", LinesWithoutAnswer(300) + "o\n", nullptr},
                      BoundedAnswerCase{"EndlessLine", "", "/dev/zero"}),
    [](const ::testing::TestParamInfo<BoundedAnswerCase>& info) { return std::string(info.param.Name); });

// --- fatal failures ------------------------------------------------------

// The report on standard error: caption, then the text of the pattern
// "Exception %s dans le module %s \xE0 %p.\n%s%s" in UTF-8.
void ExpectFatalReport(const RunResult& run, const std::string& kind, const std::string& message) {
    EXPECT_EQ(run.Status, 1);
    std::regex report("^Erreur d'application\nException " + kind +
                      " dans le module qxsetup_test \xC3\xA0 [0-9A-F]{8,16}\\.\n" + message + "\n$");
    EXPECT_TRUE(std::regex_search(run.Err, report)) << run.Err;
}

// The text as a regular expression that matches it literally.
std::string Literally(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

struct UnsafePrefixCase {
    const char* Name;
    enum { Prefix, Drive, Above } Where;  // the folder: the prefix, its drive_c, or the folder the prefix is in
    mode_t Mode;         // given to that folder
    bool OtherAccount;   // that folder then belongs to another account (needs root)
    const char* Reason;  // the reason the report gives, as a regular expression
};

class UnsafePrefixTest : public SetupTest, public ::testing::WithParamInterface<UnsafePrefixCase> {};

// A prefix or drive C: that another account owns or may write to could hold
// anything by the time the installer writes and starts files there, and so
// could a prefix in a folder where another account may rename it away and
// put its own in its place: the run ends in the fatal report naming the
// folder before anything is touched.
TEST_P(UnsafePrefixTest, EndsTheRunBeforeAnythingIsTouched) {
    const UnsafePrefixCase& c = GetParam();
    if (c.OtherAccount && geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
    const std::string prefix = c.Where == UnsafePrefixCase::Above ? Prefix + "/inner" : Prefix;
    const std::string drive = prefix + "/drive_c";
    std::filesystem::create_directories(drive + "/tobrane");
    ASSERT_EQ(chmod(prefix.c_str(), 0700), 0);
    TestSupport::WriteHostFile(drive + "/tobrane/tobrane.exe", TestSupport::Bytes("MZ"));
    TestSupport::WriteHostFile(drive + "/tobrane/data.txt", TestSupport::Bytes("x"));
    const std::string folder = c.Where == UnsafePrefixCase::Drive ? drive : c.Where == UnsafePrefixCase::Above ? Prefix : prefix;
    ASSERT_EQ(chmod(folder.c_str(), c.Mode), 0);
    if (c.OtherAccount) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    PrefixSetting = prefix;
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    ExpectFatalReport(run, "EInOutError", ".*" + Literally(folder) + ".*" + c.Reason + ".*");
    EXPECT_TRUE(HostFileExists(drive + "/tobrane/data.txt"));
    EXPECT_FALSE(HostFileExists(drive + "/BRELOX"));
    EXPECT_FALSE(HostFileExists(prefix + "/user.reg"));
}

// A folder above the prefix that others may write to is safe when it is
// sticky (as /tmp is): no one but the prefix's owner may rename it there.
TEST_F(SetupTest, APrefixInAStickyFolderOthersWriteToInstalls) {
    const std::string prefix = Prefix + "/inner";
    ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
    ASSERT_EQ(chmod(Prefix.c_str(), 01777), 0);
    PrefixSetting = prefix;
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(HostFileExists(prefix + "/drive_c/BRELOX"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafePrefixTest,
    ::testing::Values(
        UnsafePrefixCase{"PrefixWritableByGroup", UnsafePrefixCase::Prefix, 0770, false, "modifiable par d'autres comptes"},
        UnsafePrefixCase{"PrefixWritableByOthers", UnsafePrefixCase::Prefix, 0703, false, "modifiable par d'autres comptes"},
        UnsafePrefixCase{"DriveWritableByGroup", UnsafePrefixCase::Drive, 0775, false, "modifiable par d'autres comptes"},
        UnsafePrefixCase{"PrefixOfAnotherAccount", UnsafePrefixCase::Prefix, 0700, true, "n'appartient pas"},
        UnsafePrefixCase{"DriveOfAnotherAccount", UnsafePrefixCase::Drive, 0755, true, "n'appartient pas"},
        UnsafePrefixCase{"AboveWritableByOthers", UnsafePrefixCase::Above, 0777, false, "modifiable par d'autres comptes"},
        UnsafePrefixCase{"AboveWritableByGroup", UnsafePrefixCase::Above, 0775, false, "modifiable par d'autres comptes"},
        UnsafePrefixCase{"AboveOfAnotherAccount", UnsafePrefixCase::Above, 0755, true, "n'appartient"}),
    [](const ::testing::TestParamInfo<UnsafePrefixCase>& info) { return std::string(info.param.Name); });

TEST_F(SetupTest, ReadOnlyFileInLegacySubfolderEndsRunBeforeQuestion) {
    std::filesystem::create_directories(C("tobrane/sub"));
    TestSupport::WriteHostFile(C("tobrane/tobrane.exe"), TestSupport::Bytes("MZ"));
    TestSupport::WriteHostFile(C("tobrane/sub/locked.txt"), TestSupport::Bytes("x"));
    chmod(C("tobrane/sub/locked.txt").c_str(), 0444);
    RunResult run = Run(QX_SETUP_TEST_PATH, {}, "o\n");
    ExpectFatalReport(run, "EInOutError", "Erreur E/S 145\\.");
    EXPECT_EQ(run.Out.find("Lancer"), std::string::npos);
    EXPECT_FALSE(IsFolder(C("BRELOX")));
}

TEST_F(SetupTest, UnwritableDriveEndsRunAtScratchFile) {
    chmod(DriveC.c_str(), 0555);
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    ExpectFatalReport(run, "EInOutError", "Acc\xC3\xA8s au fichier refus\xC3\xA9\\.");
    EXPECT_FALSE(HostFileExists(C("QXSetup.dat")));
    EXPECT_FALSE(IsFolder(C("BRELOX")));
    EXPECT_FALSE(HostFileExists(C(DesktopLink)));
}

TEST_F(SetupTest, MissingProgrammesFolderLosesOnlyTheGroupShortcut) {
    WriteProfile("\"C:\\\\Documents and Settings\\\\testeur\\\\Bureau\"", false);
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(HostFileExists(C(DesktopLink)));
    EXPECT_FALSE(IsFolder(C(StartMenu + "/Programmes")));
    EXPECT_FALSE(AwaitLaunch().empty());
}

struct DesktopValueCase {
    const char* Name;
    const char* Value;  // REGEDIT4 value text
    const char* Error;  // the report's message, nullptr when the run succeeds
};

class DesktopValueTest : public SetupTest, public ::testing::WithParamInterface<DesktopValueCase> {};

TEST_P(DesktopValueTest, OnlyTextTypesAreRead) {
    WriteProfile(GetParam().Value);
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    if (GetParam().Error) {
        ExpectFatalReport(run, "ERegistryException", GetParam().Error);
        EXPECT_FALSE(HostFileExists(C(DesktopLink)));
        EXPECT_FALSE(HostFileExists(C(GroupLink)));
        EXPECT_FALSE(HostFileExists(C("BRELOX/launched.txt")));
    } else {
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_TRUE(HostFileExists(C(DesktopLink)));
    }
}

// "C:\Documents and Settings\testeur\Bureau" as REG_EXPAND_SZ bytes.
const std::string ExpandBureau =
    "hex(2):43,3a,5c,44,6f,63,75,6d,65,6e,74,73,20,61,6e,64,20,53,65,74,74,69,6e,67,73,5c,\\\r\n"
    "  74,65,73,74,65,75,72,5c,42,75,72,65,61,75,00";

INSTANTIATE_TEST_SUITE_P(
    Types, DesktopValueTest,
    ::testing::Values(
        DesktopValueCase{"Dword", "dword:00000001", "Type de donn\xC3\xA9" "es incorrect pour 'Desktop'\\."},
        DesktopValueCase{"Binary", "hex:01,02", "Type de donn\xC3\xA9" "es incorrect pour 'Desktop'\\."},
        DesktopValueCase{"ExpandableText", ExpandBureau.c_str(), nullptr}),
    [](const ::testing::TestParamInfo<DesktopValueCase>& info) { return std::string(info.param.Name); });

// --- the scratch file under failing file operations ------------------------

// The fault seam fails the scratch file's creation or its write in process;
// the failure must come out raised as the runtime's file error (which the
// top level turns into the fatal report), not swallowed, and a write that
// failed must not leave a scratch file that looks whole.
TEST(ScratchFileFaultTest, FailingCreateOrWriteIsRaisedAsItsFileError) {
    struct Case {
        Platform::FaultOperation Operation;
        uint32_t Error;
        const char* Message;
    };
    const Case cases[] = {
        {Platform::FaultOperation::Create, 5, "Acc\xE8s au fichier refus\xE9"},
        {Platform::FaultOperation::Write, 112, "Erreur E/S 112"},
        {Platform::FaultOperation::Write, 101, "Disque plein"},
    };
    std::string folder = TestSupport::MakeScratchFolder("scratch-fault");
    std::string hostPath = folder + "/QXSetup.dat";
    std::string path = Platform::FromHostPath(hostPath);
    const std::string payload(70000, 'p');
    for (const Case& c : cases) {
        TestSupport::WriteHostFile(hostPath, TestSupport::Bytes("an earlier scratch file"));
        Platform::PlanFault(c.Operation, 1, c.Error);
        bool raised = false;
        try {
            Setup::WriteScratchFile(path, payload.data(), static_cast<uint32_t>(payload.size()));
        } catch (const Platform::RuntimeError& error) {
            raised = true;
            EXPECT_STREQ(error.Kind, "EInOutError");
            EXPECT_EQ(error.Message, c.Message);
            EXPECT_NE(Setup::FatalReportText(error, "qxsetup.exe").find(std::string("\n") + c.Message + "."),
                      std::string::npos);
        }
        Platform::ClearFaults();
        EXPECT_TRUE(raised) << c.Message;
        if (HostFileExists(hostPath)) {
            EXPECT_LT(TestSupport::ReadHostFile(hostPath).size(), payload.size());
        }
    }
    // With nothing planned the same call writes the whole payload.
    Setup::WriteScratchFile(path, payload.data(), static_cast<uint32_t>(payload.size()));
    EXPECT_EQ(TestSupport::ReadHostFile(hostPath).size(), payload.size());
    TestSupport::RemoveHostTree(folder);
}

// --- links in the product folder -------------------------------------------

// A link in the product folder, where a file of the payload's folder would
// go, is never written through: the first entry below it fails the
// installation by name, and nothing is installed.
TEST_F(SetupTest, LinkInTheProductFolderIsNeverWrittenThrough) {
    std::filesystem::create_directories(Prefix + "/elsewhere");
    TestSupport::WriteHostFile(Prefix + "/elsewhere/clients.csv", TestSupport::Bytes("orig"));
    std::filesystem::create_directories(C("BRELOX"));
    std::filesystem::create_directory_symlink(Prefix + "/elsewhere", C("BRELOX/DONNEES"));
    RunResult run = Run(QX_SETUP_TEST_PATH, {"INVISIBLE"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("BRELOX\\Donnees\\clients.csv : le chemin passe par un lien (Donnees)"), std::string::npos) << run.Err;
    EXPECT_EQ(TestSupport::ReadHostText(Prefix + "/elsewhere/clients.csv"), "orig");
    EXPECT_FALSE(HostFileExists(C("BRELOX/LISEZMOI.TXT")));
    EXPECT_FALSE(HostFileExists(C(DesktopLink)));
}

// --- the report's text ----------------------------------------------------

TEST(SetupReportTest, FinalPeriodIsAddedOnlyWhenMissing) {
    const void* address = reinterpret_cast<const void*>(uintptr_t{0x401A2C});
    std::string width(2 * sizeof(void*) - 6, '0');
    EXPECT_EQ(Setup::FatalReportText({"EInOutError", "Disque plein", address}, "qxsetup.exe"),
              "Exception EInOutError dans le module qxsetup.exe \xE0 " + width + "401A2C.\nDisque plein.");
    EXPECT_EQ(Setup::FatalReportText({"EOleSysError", "Fin.", address}, "qxsetup.exe"),
              "Exception EOleSysError dans le module qxsetup.exe \xE0 " + width + "401A2C.\nFin.");
}

}  // namespace
