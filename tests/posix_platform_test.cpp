// posix_platform_test.cpp - rules that only the Linux emulation has to make:
// a folder without write permission stands in for a Windows access-control
// list, host links are reported and never followed, and host names are
// UTF-8 while the system's names are Windows-1252. Not built for Windows.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "tests/support/engine_test.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace Platform;
using TestSupport::Bytes;
using TestSupport::HostFileExists;
using TestSupport::ReadHostFile;
using TestSupport::WriteHostFile;

namespace {

struct PosixPlatformTest : TestSupport::ScratchTest {
};

}  // namespace

TEST_F(PosixPlatformTest, FolderWithoutWritePermissionRefusesNewEntriesEvenToRoot) {
    mkdir((Host + "/locked").c_str(), 0555);
    File* file = nullptr;
    EXPECT_EQ(CreateFileWrite(W("locked\\x").c_str(), file), ErrorAccessDenied);
    EXPECT_EQ(CreateFolder(W("locked\\x").c_str()), ErrorAccessDenied);
}

// Wine answers these otherwise (a folder name ending in a space is not
// found, a network path gives 3, a drive that is not mapped 2); the
// emulation's own answers are kept here.
TEST_F(PosixPlatformTest, TrailingSpacesNetworkPathsAndUnknownDrives) {
    mkdir((Host + "/a").c_str(), 0777);
    WriteHostFile(Host + "/a/f.txt", Bytes("x"));
    EXPECT_NE(GetAttributes(W("a \\f.txt").c_str()), InvalidAttributes);
    EXPECT_NE(GetAttributes(W("a\\b\\.. \\f.txt").c_str()), InvalidAttributes);
    File* file = nullptr;
    EXPECT_EQ(OpenFileRead("\\\\server\\share\\x", file), ErrorBadPathname);
    EXPECT_EQ(OpenFileRead("Q:\\x", file), ErrorPathNotFound);  // no such drive
}

TEST_F(PosixPlatformTest, LinksAreReportedDeletedThemselvesAndNeverFollowed) {
    WriteHostFile(Host + "/target.txt", Bytes("secret"));
    ASSERT_EQ(symlink((Host + "/target.txt").c_str(), (Host + "/link.dat").c_str()), 0);
    ASSERT_EQ(symlink((Host + "/nowhere").c_str(), (Host + "/dangling.dat").c_str()), 0);
    File* file = nullptr;
    EXPECT_EQ(CreateFileNew(W("LINK.dat").c_str(), file), ErrorFileExists);
    EXPECT_EQ(CreateFileNew(W("dangling.dat").c_str(), file), ErrorFileExists);
    EXPECT_FALSE(HostFileExists(Host + "/nowhere"));
    EXPECT_EQ(GetAttributes(W("link.dat").c_str()) & AttrReparsePoint, AttrReparsePoint);
    EXPECT_EQ(RemoveFile(W("link.dat").c_str()), 0u);
    EXPECT_EQ(ReadHostFile(Host + "/target.txt"), Bytes("secret"));
}

TEST_F(PosixPlatformTest, AccentedNamesMatchAcrossLetterCase) {
    mkdir((Host + "/Menu D\xC3\xA9marrer").c_str(), 0777);
    EXPECT_NE(GetAttributes(W("MENU D\xC9MARRER").c_str()), InvalidAttributes);
    EXPECT_EQ(ToHostPath(W("menu d\xE9marrer")), Host + "/Menu D\xC3\xA9marrer");
}

// The layer keeps the names of folders it has looked into; a change made
// behind its back (by the host, not through the layer) must show at once.
TEST_F(PosixPlatformTest, CaseMatchingSeesChangesMadeOutsideTheLayer) {
    mkdir((Host + "/d").c_str(), 0777);
    EXPECT_EQ(GetAttributes(W("d\\readme.txt").c_str()), InvalidAttributes);  // the folder is read here
    WriteHostFile(Host + "/d/ReadMe.TXT", Bytes("x"));
    EXPECT_EQ(ToHostPath(W("d\\readme.txt")), Host + "/d/ReadMe.TXT");
    ASSERT_EQ(rename((Host + "/d/ReadMe.TXT").c_str(), (Host + "/d/README.txt").c_str()), 0);
    EXPECT_EQ(ToHostPath(W("d\\readme.txt")), Host + "/d/README.txt");
    ASSERT_EQ(unlink((Host + "/d/README.txt").c_str()), 0);
    EXPECT_EQ(GetAttributes(W("d\\readme.txt").c_str()), InvalidAttributes);

    // Another folder now at the same path, and a folder moved away with its
    // path reused.
    WriteHostFile(Host + "/d/Old.txt", Bytes("x"));
    EXPECT_EQ(ToHostPath(W("d\\old.TXT")), Host + "/d/Old.txt");
    ASSERT_EQ(rename((Host + "/d").c_str(), (Host + "/moved").c_str()), 0);
    mkdir((Host + "/d").c_str(), 0777);
    WriteHostFile(Host + "/d/New.txt", Bytes("x"));
    EXPECT_EQ(GetAttributes(W("d\\old.txt").c_str()), InvalidAttributes);
    EXPECT_EQ(ToHostPath(W("d\\new.TXT")), Host + "/d/New.txt");
    EXPECT_EQ(ToHostPath(W("moved\\OLD.txt")), Host + "/moved/Old.txt");
}

// Creating a file or folder looks the name up in its folder's kept names
// first: a name taken under any case, by the layer or behind its back, is
// refused, and a free one is created as spelt.
TEST_F(PosixPlatformTest, NewNamesAreCheckedInTheFolderUnderEveryCase) {
    mkdir((Host + "/d").c_str(), 0777);
    File* file = nullptr;
    ASSERT_EQ(CreateFileNew(W("d\\Made.txt").c_str(), file), 0u);
    EXPECT_EQ(CloseFile(file), 0u);
    EXPECT_EQ(CreateFileNew(W("d\\MADE.TXT").c_str(), file), ErrorFileExists);
    WriteHostFile(Host + "/d/Outside.TXT", Bytes("x"));
    EXPECT_EQ(CreateFileNew(W("d\\outside.txt").c_str(), file), ErrorFileExists);
    EXPECT_EQ(CreateFolder(W("d\\OUTSIDE.txt").c_str()), ErrorAlreadyExists);
    ASSERT_EQ(unlink((Host + "/d/Outside.TXT").c_str()), 0);
    EXPECT_EQ(CreateFolder(W("d\\Outside.txt").c_str()), 0u);
    EXPECT_EQ(CreateFolder(W("missing\\sub").c_str()), ErrorPathNotFound);
    EXPECT_TRUE(HostFileExists(Host + "/d/Made.txt"));
    EXPECT_EQ(ToHostPath(W("d\\outside.TXT")), Host + "/d/Outside.txt");
}

// A folder on the host may hold names that differ only in letter case, a
// state Windows cannot hold: a name matching several of them (in any
// spelling, their own included) is taken for none, whatever the operation;
// a name matching one is taken under its host spelling.
TEST_F(PosixPlatformTest, NameMatchingSeveralHostEntriesIsNotResolved) {
    mkdir((Host + "/d").c_str(), 0777);
    WriteHostFile(Host + "/d/ReadMe.txt", Bytes("one"));
    WriteHostFile(Host + "/d/README.TXT", Bytes("two"));
    WriteHostFile(Host + "/d/Other.txt", Bytes("other"));
    mkdir((Host + "/Sub").c_str(), 0777);
    mkdir((Host + "/SUB").c_str(), 0777);
    WriteHostFile(Host + "/Sub/x.txt", Bytes("x"));
    for (const char* name : {"d\\ReadMe.txt", "d\\README.TXT", "d\\readme.txt", "Sub\\x.txt", "sub\\new.txt", "SUB"}) {
        uint32_t error = 0;
        EXPECT_EQ(GetAttributes(W(name).c_str(), error), InvalidAttributes) << name;
        EXPECT_EQ(error, ErrorCaseDifferingNames) << name;
        File* file = nullptr;
        EXPECT_EQ(OpenFileRead(W(name).c_str(), file), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(CreateFileWrite(W(name).c_str(), file), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(CreateFileNew(W(name).c_str(), file), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(RemoveFile(W(name).c_str()), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(CreateFolder(W(name).c_str()), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(SetCurrentFolder(W(name).c_str()), ErrorCaseDifferingNames) << name;
        EXPECT_EQ(ToHostPath(W(name)), "") << name;
    }
    EXPECT_EQ(ReadHostFile(Host + "/d/ReadMe.txt"), Bytes("one"));
    EXPECT_EQ(ReadHostFile(Host + "/d/README.TXT"), Bytes("two"));
    EXPECT_EQ(ReadHostFile(Host + "/Sub/x.txt"), Bytes("x"));
    EXPECT_FALSE(HostFileExists(Host + "/Sub/new.txt"));
    EXPECT_FALSE(HostFileExists(Host + "/SUB/new.txt"));
    // Beside the twins a name is found as usual, and once one twin is gone
    // the other is the name's only match.
    EXPECT_EQ(ToHostPath(W("D\\other.TXT")), Host + "/d/Other.txt");
    ASSERT_EQ(unlink((Host + "/d/README.TXT").c_str()), 0);
    EXPECT_EQ(ToHostPath(W("d\\README.TXT")), Host + "/d/ReadMe.txt");
}

// Drive C: is the folder drive_c of the prefix: $QXSETUP_PREFIX (a relative
// one taken from the host's working folder), else .local/share/qxsetup in
// the home folder of the account running the program, found in the
// password database when $HOME does not name one. Never the current folder
// or /tmp, which others can prepare.
TEST(PosixPrefixTest, DriveCLiesInTheRunningAccountsOwnFolders) {
    struct Saved {
        const char* Name;
        bool Had;
        std::string Value;
    } saved[] = {{"QXSETUP_PREFIX", false, ""}, {"HOME", false, ""}};
    for (Saved& s : saved)
        if (const char* value = std::getenv(s.Name)) s.Had = true, s.Value = value;
    struct passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = std::string(account->pw_dir) + "/.local/share/qxsetup/drive_c";
    char working[4096];
    ASSERT_NE(getcwd(working, sizeof working), nullptr);
    const std::string top = TestSupport::MakeScratchFolder("prefix");
    const std::string relative = "qx-relative-prefix-" + top.substr(top.rfind('-') + 1);
    const std::string absolute = top + "/prefix";
    struct Case {
        const char* Prefix;  // nullptr: unset
        const char* Home;    // nullptr: unset
        std::string Drive;
    } cases[] = {
        {absolute.c_str(), "/home/x", absolute + "/drive_c"},
        {relative.c_str(), "/home/x", std::string(working) + "/" + relative + "/drive_c"},
        {nullptr, top.c_str(), top + "/.local/share/qxsetup/drive_c"},
        {nullptr, nullptr, accountHome},
        {"", "", accountHome},
        {nullptr, "relative/home", accountHome},
    };
    for (const Case& c : cases) {
        if (c.Prefix) setenv("QXSETUP_PREFIX", c.Prefix, 1); else unsetenv("QXSETUP_PREFIX");
        if (c.Home) setenv("HOME", c.Home, 1); else unsetenv("HOME");
        EXPECT_EQ(ToHostPath("C:\\"), c.Drive) << (c.Prefix ? c.Prefix : "(unset)") << ", " << (c.Home ? c.Home : "(unset)");
    }
    // Finding where drive C: lies creates nothing.
    EXPECT_FALSE(HostFileExists(absolute));
    EXPECT_FALSE(HostFileExists(top + "/.local"));
    EXPECT_FALSE(HostFileExists(relative));
    TestSupport::RemoveHostTree(top);
    TestSupport::RemoveHostTree(relative);
    for (const Saved& s : saved)
        if (s.Had) setenv(s.Name, s.Value.c_str(), 1); else unsetenv(s.Name);
}

// A file closed after reading stays open for the next open of the same file
// (the engine opens the archive once per entry); every open must still read
// what the path leads to now.
TEST_F(PosixPlatformTest, OpeningAgainReadsWhatThePathLeadsToNow) {
    auto readAll = [](const std::string& path) {
        File* file = nullptr;
        EXPECT_EQ(OpenFileRead(path.c_str(), file), 0u);
        std::vector<uint8_t> data(64);
        uint32_t got = 0;
        EXPECT_EQ(ReadFile(file, data.data(), static_cast<uint32_t>(data.size()), got), 0u);
        data.resize(got);
        EXPECT_EQ(CloseFile(file), 0u);
        return data;
    };
    WriteHostFile(Host + "/a.zip", Bytes("first"));
    WriteHostFile(Host + "/b.zip", Bytes("other file"));
    EXPECT_EQ(readAll(W("a.zip")), Bytes("first"));
    WriteHostFile(Host + "/a.zip", Bytes("rewritten in place"));
    EXPECT_EQ(readAll(W("A.ZIP")), Bytes("rewritten in place"));
    ASSERT_EQ(rename((Host + "/b.zip").c_str(), (Host + "/a.zip").c_str()), 0);
    EXPECT_EQ(readAll(W("a.zip")), Bytes("other file"));

    // Made unreadable: a new open would fail, so the kept one is not taken.
    chmod((Host + "/a.zip").c_str(), 0);
    File* file = nullptr;
    if (geteuid() != 0) {
        EXPECT_EQ(OpenFileRead(W("a.zip").c_str(), file), ErrorAccessDenied);
    }
    chmod((Host + "/a.zip").c_str(), 0644);
    EXPECT_EQ(readAll(W("a.zip")), Bytes("other file"));
    EXPECT_EQ(RemoveFile(W("a.zip").c_str()), 0u);
    EXPECT_EQ(OpenFileRead(W("a.zip").c_str(), file), ErrorFileNotFound);
}
