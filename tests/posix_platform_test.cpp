// posix_platform_test.cpp - rules that only the Linux emulation has to make:
// a folder without write permission stands in for a Windows access-control
// list, host links are reported and never followed, host names are UTF-8
// while the system's names are Windows-1252, and the names of folders kept
// to match names without regard to case follow every change on the host.
// Not built for Windows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/folder_names.h"
#include "platform/posix/paths.h"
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

namespace {

// What reading the folders afresh answers for components below root, by the
// rules of MatchComponents.
uint32_t MatchByReading(const std::string& root, const std::vector<std::string>& components, Posix::MatchedPath& out) {
    out.Host = root;
    size_t i = 0;
    for (; i < components.size(); i++) {
        std::vector<std::string> matches;
        if (DIR* dir = opendir(out.Host.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != ".." && Posix::SameName(Utf8ToAnsi(name), components[i])) matches.push_back(name);
            }
            closedir(dir);
        }
        if (matches.empty()) break;
        if (matches.size() > 1) {
            out.MissingFrom = i;
            return ErrorCaseDifferingNames;
        }
        out.Host += "/" + matches[0];
        struct stat st;
        if (i + 1 < components.size() && (stat(out.Host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            i++;
            break;
        }
    }
    out.MissingFrom = i;
    for (; i < components.size(); i++) out.Host += "/" + AnsiToUtf8(components[i]);
    return ErrorSuccess;
}

struct KeptNamesCase {
    const char* Name;
    Posix::KeptBounds Bounds;  // Folders 0: as shipped
};

struct KeptNamesTest : PosixPlatformTest, ::testing::WithParamInterface<KeptNamesCase> {};

}  // namespace

// The layer keeps the names of the folders it looked into (within bounds on
// memory) and must answer every lookup as reading the folders afresh would.
// The host's folders change here at random behind its back, mostly along the
// path looked up last (which the next lookup resumes from): names added,
// removed and renamed over others, twins made and undone, folders moved,
// replaced, filled with many names and emptied again, a link turned to
// another folder. Most names are of one length, so that a name added after
// others went often takes the place in the layer's memory where another
// stood. Each lookup is checked against a fresh read, with the bounds as
// shipped and with bounds so low that folders are forgotten and read again
// all the time. A child made by fork looks up too, which must not take from
// the parent the events it has still to see.
TEST_P(KeptNamesTest, LookupsAnswerAsReadingTheFoldersAfresh) {
    struct RestoreBounds {
        Posix::KeptBounds Shipped;
        ~RestoreBounds() { Posix::SetKeptBounds(Shipped); }
    } restore{Posix::SetKeptBounds({})};
    Posix::SetKeptBounds(GetParam().Bounds.Folders == 0 ? restore.Shipped : GetParam().Bounds);

    namespace fs = std::filesystem;
    std::mt19937 random(20240615);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::vector<std::string> pool = {"abc", "sub", "d01", "d02", "lnk", "f03", "f17", "caf\xE9", "new"};
    // A name (Windows-1252) under a random letter case.
    auto anyCase = [&](std::string name) {
        for (char& c : name) {
            unsigned char u = static_cast<unsigned char>(c);
            if (below(2) == 0) continue;
            if ((u >= 'a' && u <= 'z') || u == 0xE9) c = static_cast<char>(u - 32);
            else if ((u >= 'A' && u <= 'Z') || u == 0xC9) c = static_cast<char>(u + 32);
        }
        return name;
    };
    auto make = [](const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0666)); };
    auto entriesOf = [](const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto check = [&](const std::vector<std::string>& components, int step, Posix::MatchedPath& read) {
        Posix::MatchedPath kept;
        uint32_t expected = MatchByReading(Host, components, read);
        std::string shown;
        for (const std::string& c : components) shown += "\\" + c;
        ASSERT_EQ(Posix::MatchComponents(Host, components, kept), expected) << "step " << step << ": " << shown;
        EXPECT_EQ(kept.Host, read.Host) << "step " << step << ": " << shown;
        EXPECT_EQ(kept.MissingFrom, read.MissingFrom) << "step " << step << ": " << shown;
    };

    std::vector<std::string> last;       // the components looked up last
    std::vector<std::string> lastWay{Host};  // the host paths they led through
    for (int step = 0; step < 500 && !HasFailure(); step++) {
        std::vector<std::string> all{Host};
        for (const auto& entry : fs::recursive_directory_iterator(Host))
            if (entry.is_directory() && !entry.is_symlink()) all.push_back(entry.path().string());
        size_t on = below(lastWay.size());
        const std::string folder = below(3) != 0 ? lastWay[on] : all[below(all.size())];
        const std::string name = AnsiToUtf8(anyCase(pool[below(pool.size())]));
        std::vector<std::string> here = entriesOf(folder);
        bool again = false;  // the next lookup repeats the last one
        switch (below(16)) {
        case 0: make(folder + "/" + name); break;
        case 1: mkdir((folder + "/" + name).c_str(), 0777); break;
        case 2:
            if (!here.empty()) fs::remove_all(folder + "/" + here[below(here.size())]);
            break;
        case 3:  // moved, perhaps over another entry, perhaps into another folder
            if (!here.empty())
                (void)rename((folder + "/" + here[below(here.size())]).c_str(), (all[below(all.size())] + "/" + name).c_str());
            break;
        case 4:  // a folder replaced by another at its name
            if (folder != Host && rename(folder.c_str(), (Host + "/old").c_str()) == 0) {
                mkdir(folder.c_str(), 0777);
                make(folder + "/" + name);
                fs::remove_all(Host + "/old");
            }
            break;
        case 5:  // a twin of a folder the last lookup went down through
            if (lastWay.size() >= 2) {
                size_t k = below(lastWay.size() - 1);
                std::string twin = fs::path(lastWay[k + 1]).filename().string();
                auto letter = std::find_if(twin.begin(), twin.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
                if (letter == twin.end()) break;
                *letter = static_cast<char>(std::islower(static_cast<unsigned char>(*letter)) ? std::toupper(*letter) : std::tolower(*letter));
                if (below(2) == 0) make(lastWay[k] + "/" + twin); else mkdir((lastWay[k] + "/" + twin).c_str(), 0777);
                again = true;
            }
            break;
        case 6:  // many names, which go again below
            for (int k = 10; k < 70 && here.size() < 20; k++) make(folder + "/f" + std::to_string(k));
            break;
        case 7:
            for (const std::string& entry : here)
                if (entry[0] == 'f' && entry != "f03" && entry != "f17") fs::remove_all(folder + "/" + entry);
            break;
        case 8:
            unlink((folder + "/lnk").c_str());
            (void)symlink(all[below(all.size())].c_str(), (folder + "/lnk").c_str());
            break;
        default: break;
        }
        // The last path, or its beginning, or a new path; then names taken from
        // what is there or made up, under any letter case.
        std::vector<std::string> components;
        std::string at = Host;
        if (!last.empty() && (again || below(2) == 0)) {
            components.assign(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(again ? last.size() : 1 + below(last.size())));
            at = components.size() < lastWay.size() ? lastWay[components.size()] : "";
        }
        for (size_t depth = 1 + below(4); components.size() < depth;) {
            std::vector<std::string> names = at.empty() ? std::vector<std::string>() : entriesOf(at);
            std::string next = !names.empty() && below(5) != 0 ? names[below(names.size())] : AnsiToUtf8(pool[below(pool.size())]);
            components.push_back(anyCase(Utf8ToAnsi(next)));
            at = at.empty() ? "" : at + "/" + next;
        }
        Posix::MatchedPath read;
        if (step % 50 == 25) {
            // Made while the parent has yet to drain its queue; the child
            // looks up (and must leave the queue alone) before the parent.
            std::string made = "forked" + std::to_string(step);
            make(Host + "/" + made);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Posix::MatchedPath ignored;
                Posix::MatchComponents(Host, components, ignored);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            check({anyCase(made)}, step, read);
            unlink((Host + "/" + made).c_str());
        }
        check(components, step, read);
        last = components;
        lastWay = {Host};
        for (size_t k = 1; k <= read.MissingFrom && k < components.size(); k++) {
            size_t end = Host.size();
            for (size_t n = 0; n < k; n++) end = read.Host.find('/', end + 1);
            lastWay.push_back(read.Host.substr(0, end));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, KeptNamesTest,
                         ::testing::Values(KeptNamesCase{"AsShipped", {0, 0}}, KeptNamesCase{"ThreeFolders", {3, 1 << 20, 1}},
                                           KeptNamesCase{"OnlyTheLookupInProgress", {1, 0, 1}}),
                         [](const ::testing::TestParamInfo<KeptNamesCase>& info) { return std::string(info.param.Name); });
