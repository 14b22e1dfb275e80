// platform_test.cpp - the Windows rules that both platform layers keep: path
// normalisation, case-insensitive names, Win32 error codes (2 against 3),
// read-only files, search, the current folder, file times, progress and the
// Windows-1252 conversion. The same tests run against the Linux emulation
// and against the real Windows services, so they show that the emulation
// behaves as Windows does. Rules only the emulation has are in
// posix_platform_test.cpp.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/letter_case.h"
#include "platform/shell.h"
#include "platform/terminal.h"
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

struct PlatformTest : TestSupport::ScratchTest {
    // The drive of the test folder, "C:" or "Z:".
    std::string Drive() const { return Win.substr(0, 2); }
    void MakeHostFolder(const std::string& rest) const { std::filesystem::create_directory(Host + "/" + rest); }
    std::vector<std::string> HostNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Host))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

uint32_t WriteWholeFile(const std::string& path, const std::string& text) {
    File* file = nullptr;
    uint32_t error = CreateFileWrite(path.c_str(), file);
    if (error != 0) return error;
    uint32_t written = 0;
    error = WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), written);
    CloseFile(file);
    return error;
}

}  // namespace

TEST_F(PlatformTest, NamesResolveWithoutRegardToLetterCase) {
    MakeHostFolder("Folder");
    WriteHostFile(Host + "/Folder/ReadMe.TXT", Bytes("hello"));
    File* file = nullptr;
    ASSERT_EQ(OpenFileRead(W("FOLDER\\readme.txt").c_str(), file), 0u);
    char buffer[16];
    uint32_t got = 0;
    EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, got), 0u);
    EXPECT_EQ(got, 5u);
    CloseFile(file);
    // Writing through another spelling replaces the same file.
    ASSERT_EQ(WriteWholeFile(W("folder\\README.txt"), "bye"), 0u);
    EXPECT_EQ(ReadHostFile(Host + "/Folder/ReadMe.TXT"), Bytes("bye"));
    EXPECT_EQ(HostNames(), std::vector<std::string>{"Folder"});
}

TEST_F(PlatformTest, PathsNormaliseAsWindowsDoes) {
    MakeHostFolder("a");
    WriteHostFile(Host + "/a/f.txt", Bytes("x"));
    const char* spellings[] = {"a\\f.txt", "a/f.txt", "a\\.\\f.txt", "a\\b\\..\\f.txt", "a.\\f.txt. ",
                               "a\\\\f.txt"};
    for (const char* s : spellings) {
        EXPECT_NE(GetAttributes(W(s).c_str()), InvalidAttributes) << s;
    }
    // ".." never climbs above the drive's root.
    std::string top = Win.substr(3, Win.find('\\', 3) - 3);
    EXPECT_EQ(GetAttributes((Drive() + "\\..\\..\\" + top).c_str()), GetAttributes((Drive() + "\\" + top).c_str()));
}

TEST_F(PlatformTest, MissingFileAndMissingFolderGiveDifferentCodes) {
    File* file = nullptr;
    EXPECT_EQ(OpenFileRead(W("nothing.txt").c_str(), file), ErrorFileNotFound);
    EXPECT_EQ(OpenFileRead(W("nofolder\\nothing.txt").c_str(), file), ErrorPathNotFound);
    EXPECT_EQ(CreateFileWrite(W("nofolder\\new.txt").c_str(), file), ErrorPathNotFound);
    EXPECT_EQ(SetCurrentFolder(W("nofolder").c_str()), ErrorFileNotFound);
    EXPECT_EQ(SetCurrentFolder(W("nofolder\\deeper").c_str()), ErrorPathNotFound);
    EXPECT_EQ(CreateFolder(W("nofolder\\deeper").c_str()), ErrorPathNotFound);
    EXPECT_EQ(CreateFileWrite(W("bad<name").c_str(), file), ErrorInvalidName);
    EXPECT_EQ(CreateFileWrite(W("bad?name").c_str(), file), ErrorInvalidName);
}

TEST_F(PlatformTest, FoldersAndFilesKeepTheirWindowsRules) {
    ASSERT_EQ(CreateFolder(W("sub").c_str()), 0u);
    EXPECT_EQ(CreateFolder(W("SUB").c_str()), ErrorAlreadyExists);
    File* file = nullptr;
    EXPECT_EQ(OpenFileRead(W("sub").c_str(), file), ErrorAccessDenied);  // a folder is not a file
    EXPECT_EQ(RemoveFile(W("sub").c_str()), ErrorAccessDenied);
    ASSERT_EQ(WriteWholeFile(W("sub\\f"), "x"), 0u);
    EXPECT_EQ(RemoveFolder(W("sub").c_str()), ErrorDirNotEmpty);
    EXPECT_EQ(SetCurrentFolder(W("sub\\f").c_str()), ErrorDirectory);
    EXPECT_EQ(RemoveFile(W("sub\\f").c_str()), 0u);
    EXPECT_EQ(RemoveFolder(W("sub").c_str()), 0u);
    EXPECT_EQ(GetAttributes(W("sub").c_str()), InvalidAttributes);
}

// Every folder along a path, whatever letter case finds the ones there; a
// file on the way is the error of the level it holds.
TEST_F(PlatformTest, FolderPathMakesEveryMissingLevel) {
    MakeHostFolder("have");
    EXPECT_EQ(CreateFolderPath(W("HAVE\\one\\two\\").c_str()), 0u);
    EXPECT_EQ(CreateFolderPath(W("have\\ONE\\two\\three").c_str()), 0u);
    EXPECT_EQ(GetAttributes(W("have\\one\\two\\three").c_str()) & AttrDirectory, AttrDirectory);
    EXPECT_EQ(CreateFolderPath(W("have\\one").c_str()), 0u);  // already there
    ASSERT_EQ(WriteWholeFile(W("have\\file"), "x"), 0u);
    EXPECT_EQ(CreateFolderPath(W("have\\file\\below\\").c_str()), ErrorAlreadyExists);
    EXPECT_EQ(CreateFolderPath(W("have\\file").c_str()), ErrorAlreadyExists);
    EXPECT_EQ(CreateFolderPath((Drive() + "\\").c_str()), 0u);  // a drive is never made
}

TEST_F(PlatformTest, ReadOnlyFilesRefuseChanges) {
    ASSERT_EQ(WriteWholeFile(W("ro.txt"), "keep"), 0u);
    ASSERT_EQ(SetAttributes(W("ro.txt").c_str(), AttrReadOnly), 0u);
    EXPECT_EQ(GetAttributes(W("ro.txt").c_str()) & AttrReadOnly, AttrReadOnly);
    EXPECT_EQ(RemoveFile(W("ro.txt").c_str()), ErrorAccessDenied);
    ASSERT_EQ(WriteWholeFile(W("other.txt"), "new"), 0u);
    if (!TestSupport::RunningUnderWine()) {
        File* file = nullptr;
        EXPECT_EQ(CreateFileWrite(W("ro.txt").c_str(), file), ErrorAccessDenied);
        EXPECT_EQ(MoveFileReplacing(W("other.txt").c_str(), W("ro.txt").c_str()), ErrorAccessDenied);
    }
    ASSERT_EQ(SetAttributes(W("ro.txt").c_str(), 0), 0u);
    EXPECT_EQ(MoveFileReplacing(W("other.txt").c_str(), W("RO.TXT").c_str()), 0u);
    EXPECT_EQ(ReadHostFile(Host + "/ro.txt"), Bytes("new"));
}

TEST_F(PlatformTest, CreateFileNewRefusesAnythingInTheWay) {
    ASSERT_EQ(WriteWholeFile(W("target.txt"), "secret"), 0u);
    MakeHostFolder("folder");
    File* file = nullptr;
    EXPECT_EQ(CreateFileNew(W("TARGET.TXT").c_str(), file), ErrorFileExists);
    EXPECT_EQ(ReadHostFile(Host + "/target.txt"), Bytes("secret"));
    EXPECT_NE(CreateFileNew(W("folder").c_str(), file), 0u);
    ASSERT_EQ(CreateFileNew(W("fresh.dat").c_str(), file), 0u);
    CloseFile(file);
}

// Below a held folder, every service refuses a link on the way (a folder
// swapped for one after any check), under any letter case and at any
// depth, and nothing happens at the link's target; the last name, when it
// is a link, is the link itself; a path outside the held folder is refused.
TEST_F(PlatformTest, ServicesBelowAHeldFolderNeverGoThroughALink) {
    MakeHostFolder("out");
    MakeHostFolder("dest");
    MakeHostFolder("dest/real");
    ASSERT_EQ(WriteWholeFile(W("out\\victim.txt"), "orig"), 0u);
    std::error_code linked;
    std::filesystem::create_directory_symlink(Host + "/out", Host + "/dest/link", linked);
    if (linked) GTEST_SKIP() << "links cannot be made here: " << linked.message();
    std::filesystem::create_directory_symlink(Host + "/out", Host + "/dest/real/deep");
    std::filesystem::create_symlink(Host + "/out/victim.txt", Host + "/dest/leaf");
    ASSERT_EQ(WriteWholeFile(W("dest\\real\\mine.txt"), "mine"), 0u);

    Folder* root = nullptr;
    ASSERT_EQ(OpenFolder(W("dest").c_str(), root), 0u);
    File* file = nullptr;
    Folder* held = nullptr;
    struct Case {
        const char* What;
        uint32_t Expected;
        uint32_t Got;
    };
    const std::string d = W("dest\\");
    const Case cases[] = {
        {"create", ErrorStoppedOnSymlink, CreateFileNewIn(root, (d + "link\\new.txt").c_str(), file, DefaultUnixMode)},
        {"create, other case", ErrorStoppedOnSymlink, CreateFileNewIn(root, (d + "LINK\\new.txt").c_str(), file, DefaultUnixMode)},
        {"create, deeper", ErrorStoppedOnSymlink, CreateFileNewIn(root, (d + "real\\deep\\new.txt").c_str(), file, DefaultUnixMode)},
        {"folder", ErrorStoppedOnSymlink, CreateFolderIn(root, (d + "link\\sub").c_str())},
        {"folder path", ErrorStoppedOnSymlink, CreateFolderPathIn(root, (d + "real\\deep\\x\\y").c_str())},
        {"move into", ErrorStoppedOnSymlink, MoveFileReplacingIn(root, (d + "real\\mine.txt").c_str(), (d + "link\\victim.txt").c_str())},
        {"move out of", ErrorStoppedOnSymlink, MoveFileReplacingIn(root, (d + "link\\victim.txt").c_str(), (d + "real\\got.txt").c_str())},
        {"remove", ErrorStoppedOnSymlink, RemoveFileIn(root, (d + "link\\victim.txt").c_str())},
        {"attributes", ErrorStoppedOnSymlink, SetAttributesIn(root, (d + "link\\victim.txt").c_str(), AttrReadOnly)},
        {"outside", ErrorAccessDenied, CreateFileNewIn(root, W("out\\new.txt").c_str(), file, DefaultUnixMode)},
        {"the held folder itself", ErrorAccessDenied, RemoveFileIn(root, W("dest").c_str())},
        {"the last name a link", ErrorSuccess, RemoveFileIn(root, (d + "leaf").c_str())},
        {"open a folder", ErrorStoppedOnSymlink, OpenFolderIn(root, (d + "real\\deep").c_str(), false, held)},
        {"a file on the way", ErrorAlreadyExists, CreateFolderPathIn(root, (d + "real\\mine.txt\\x").c_str())},
        {"a missing folder", ErrorPathNotFound, OpenFolderIn(root, (d + "real\\none").c_str(), false, held)},
        {"a real folder", ErrorSuccess, CreateFolderPathIn(root, (d + "Real\\made\\deeper").c_str())},
        {"a move below", ErrorSuccess, MoveFileReplacingIn(root, (d + "real\\mine.txt").c_str(), (d + "real\\made\\mine.txt").c_str())},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.What;
    // A folder held below the root serves as a root itself.
    ASSERT_EQ(OpenFolderIn(root, (d + "real\\made").c_str(), false, held), 0u);
    EXPECT_EQ(CreateFileNewIn(held, (d + "real\\made\\deeper\\new.txt").c_str(), file, DefaultUnixMode), 0u);
    CloseFile(file);
    EXPECT_EQ(CreateFileNewIn(held, (d + "real\\mine.txt").c_str(), file, DefaultUnixMode), ErrorAccessDenied);
    CloseFolder(held);
    CloseFolder(root);

    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::directory_iterator(Host + "/out")) outside.push_back(entry.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(ReadHostFile(Host + "/out/victim.txt"), Bytes("orig"));
    EXPECT_NE(std::filesystem::status(Host + "/out/victim.txt").permissions() & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    EXPECT_FALSE(std::filesystem::is_symlink(Host + "/dest/leaf"));
    EXPECT_EQ(ReadHostFile(Host + "/dest/real/made/mine.txt"), Bytes("mine"));
    EXPECT_TRUE(HostFileExists(Host + "/dest/real/made/deeper/new.txt"));
    // Without a held folder, the services are the plain ones.
    EXPECT_EQ(CreateFolderIn(nullptr, W("dest\\link\\plain").c_str()), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(Host + "/out/plain"));
}

TEST_F(PlatformTest, CurrentFolderResolvesRelativePaths) {
    MakeHostFolder("one");
    MakeHostFolder("one/two");
    ASSERT_EQ(SetCurrentFolder(W("ONE").c_str()), 0u);
    ASSERT_EQ(SetCurrentFolder("two"), 0u);
    char buffer[512];
    ASSERT_EQ(GetCurrentFolder(buffer, sizeof buffer), 0u);
    EXPECT_EQ(std::string(buffer), W("ONE\\two"));
    ASSERT_EQ(WriteWholeFile("here.txt", "h"), 0u);
    EXPECT_TRUE(HostFileExists(Host + "/one/two/here.txt"));
    ASSERT_EQ(WriteWholeFile("..\\up.txt", "u"), 0u);
    EXPECT_TRUE(HostFileExists(Host + "/one/up.txt"));
    // A drive-relative path uses that drive's current folder.
    ASSERT_EQ(WriteWholeFile(Drive() + "rel.txt", "r"), 0u);
    EXPECT_TRUE(HostFileExists(Host + "/one/two/rel.txt"));
    // Leave the folder, so that it can be removed.
    ASSERT_EQ(SetCurrentFolder((Drive() + "\\").c_str()), 0u);
}

TEST_F(PlatformTest, SearchListsDotEntriesFirstAndMatchesWildcards) {
    MakeHostFolder("d");
    WriteHostFile(Host + "/d/b.txt", Bytes("b"));
    WriteHostFile(Host + "/d/A.dat", Bytes("a"));
    MakeHostFolder("d/sub");
    Search* search = nullptr;
    FindData data;
    ASSERT_EQ(FindFirst(W("d\\*.*").c_str(), search, data), 0u);
    std::vector<std::string> names{data.Name};
    std::vector<uint32_t> attributes{data.Attributes};
    while (FindNext(search, data) == 0) {
        names.push_back(data.Name);
        attributes.push_back(data.Attributes);
    }
    FindEnd(search);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.dat", "b.txt", "sub"}));
    EXPECT_EQ(attributes[4] & AttrDirectory, AttrDirectory);
    EXPECT_EQ(attributes[3] & AttrDirectory, 0u);

    ASSERT_EQ(FindFirst(W("d\\*.TXT").c_str(), search, data), 0u);
    EXPECT_STREQ(data.Name, "b.txt");
    EXPECT_EQ(FindNext(search, data), ErrorNoMoreFiles);
    FindEnd(search);
    EXPECT_EQ(FindFirst(W("d\\*.zip").c_str(), search, data), ErrorFileNotFound);
    EXPECT_EQ(FindFirst(W("missing\\*.*").c_str(), search, data), ErrorPathNotFound);
}

TEST_F(PlatformTest, WriteTimeIsSetFromLocalCalendarTimeAndInvalidTimesAreRefused) {
    File* file = nullptr;
    ASSERT_EQ(CreateFileWrite(W("t.txt").c_str(), file), 0u);
    SystemTime time{2025, 3, 0, 11, 17, 33, 2, 0};
    EXPECT_EQ(SetFileWriteTime(file, time), 0u);
    SystemTime invalid{2025, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_EQ(SetFileWriteTime(file, invalid), ErrorInvalidParameter);
    CloseFile(file);
    struct stat st;
    ASSERT_EQ(stat((Host + "/t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, TestSupport::LocalToUtc(2025, 3, 11, 17, 33, 2));
}

struct ShortcutNameCase {
    const char* Name;
    bool Hard;  // a second name of the file (hard link), else a symbolic link to it
};

class ShortcutSaveTest : public PlatformTest, public ::testing::WithParamInterface<ShortcutNameCase> {};

// The shortcut file is written anew: a link at its name, or a second name of
// another file, is replaced and the other file keeps its content.
TEST_P(ShortcutSaveTest, WhatIsAtTheNameIsReplacedNeverWrittenThrough) {
    WriteHostFile(Host + "/victim.txt", Bytes("keep"));
    std::error_code ec;
    if (GetParam().Hard)
        std::filesystem::create_hard_link(Host + "/victim.txt", Host + "/BRE-LOX.lnk", ec);
    else
        std::filesystem::create_symlink(Host + "/victim.txt", Host + "/BRE-LOX.lnk", ec);
    if (ec) GTEST_SKIP() << "this host makes no such link: " << ec.message();
    ASSERT_GE(Platform::CoInitialize(), 0);
    ShellLinkObject* object = nullptr;
    ShellLinkA* link = nullptr;
    PersistFile* file = nullptr;
    ASSERT_EQ(CreateShellLinkObject(object), SOk);
    ASSERT_EQ(QueryShellLinkA(object, link), SOk);
    ASSERT_EQ(QueryPersistFile(object, file), SOk);
    (void)SetPath(link, "C:\\BRELOX\\Brelox.exe");
    EXPECT_EQ(Save(file, AnsiToWide(W("BRE-LOX.lnk")).c_str(), false), SOk);
    Release(file);
    Release(link);
    Release(object);
    Platform::CoUninitialize();  // windows.h declares one too
    EXPECT_EQ(ReadHostFile(Host + "/victim.txt"), Bytes("keep"));
    EXPECT_EQ(GetAttributes(W("BRE-LOX.lnk").c_str()) & AttrReparsePoint, 0u);
    std::vector<uint8_t> saved = ReadHostFile(Host + "/BRE-LOX.lnk");
    ASSERT_GE(saved.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 4), (std::vector<uint8_t>{0x4C, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Names, ShortcutSaveTest,
                         ::testing::Values(ShortcutNameCase{"HardLink", true}, ShortcutNameCase{"SymbolicLink", false}),
                         [](const ::testing::TestParamInfo<ShortcutNameCase>& info) { return std::string(info.param.Name); });

// The NUL device: every write is taken whole and nothing appears anywhere.
TEST_F(PlatformTest, DiscardingOutputTakesEveryWriteAndMakesNothing) {
    char saved[512];
    ASSERT_EQ(GetCurrentFolder(saved, sizeof saved), 0u);
    ASSERT_EQ(SetCurrentFolder(Win.c_str()), 0u);
    File* file = nullptr;
    ASSERT_EQ(OpenDiscardingOutput(file), 0u);
    std::vector<uint8_t> block(1 << 20, 0x5A);
    for (int i = 0; i < 8; i++) {
        uint32_t written = 0;
        ASSERT_EQ(WriteFile(file, block.data(), static_cast<uint32_t>(block.size()), written), 0u);
        EXPECT_EQ(written, block.size());
    }
    EXPECT_EQ(CloseFile(file), 0u);
    EXPECT_TRUE(HostNames().empty());
    // The start folder, C:\, is restored where it exists: the Linux
    // emulation's drive C: is a folder that the first installation makes,
    // and a fresh machine has none yet.
    if (std::filesystem::is_directory(ToHostPath(saved))) {
        ASSERT_EQ(SetCurrentFolder(saved), 0u);
    }
}

#ifdef _WIN32
// Without a console on standard input there is nobody to ask.
TEST(Terminal, NoConsoleMeansNoPassword) {
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writeEnd, "secret\r\n", 8, &written, nullptr));
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    char password[64] = "left over";
    EXPECT_FALSE(ReadPassword("Password: ", password, sizeof password));
    EXPECT_STREQ(password, "");
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}
#endif

TEST(Cp1252, ConvertsToAndFromUtf8) {
    std::string system = "Menu D\xE9marrer \x80 \x9C";
    std::string utf8 = Cp1252ToUtf8(system);
    EXPECT_EQ(utf8, "Menu D\xC3\xA9marrer \xE2\x82\xAC \xC5\x93");
    EXPECT_EQ(Utf8ToCp1252(utf8), system);
    EXPECT_EQ(Utf8ToCp1252("\xE6\x97\xA5"), "?");  // no Windows-1252 byte
    EXPECT_EQ(Utf8ToCp1252("\xFF"), "?");          // not UTF-8
}

TEST(Progress, ReportsReachTheRegisteredReceiver) {
    static uint16_t seen = 0;
    SetProgressReceiver([](uint16_t, int16_t, uint16_t* percent) {
        seen = *percent;
        *percent = 0xFFFF;
    });
    uint16_t word = 42;
    SendProgress(1, 7, &word);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(word, 0xFFFF);
    SetProgressReceiver(nullptr);
    SetAbortKeyDown(true);
    EXPECT_TRUE(KeyIsDown(VirtualKeyCancel));
    SetAbortKeyDown(false);
    EXPECT_FALSE(KeyIsDown(VirtualKeyCancel));
}

// Capitals follow Unicode's simple upper-case mapping over the whole Basic
// Multilingual Plane, as Windows' own table does; letters whose capital is
// more than one character (German sharp s, n preceded by apostrophe) and
// letters beyond the plane stay as they are.
TEST(LetterCaseTest, CapitalsFollowTheSimpleMappingOfTheWholePlane) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {'a', 'A'},         {'Z', 'Z'},         {0xB5, 0x39C},      {0xFF, 0x178},      {0xE9, 0xC9},
        {0x101, 0x100},     {0x17E, 0x17D},     {0x3C2, 0x3A3},     {0x45F, 0x40F},     {0x131, 'I'},
        {0x17F, 'S'},       {0x1C4, 0x1C4},     {0x1C5, 0x1C4},     {0x1C6, 0x1C4},     {0x1C8, 0x1C7},
        {0x1CB, 0x1CA},     {0x561, 0x531},     {0x586, 0x556},     {0x10D0, 0x1C90},   {0x2D00, 0x10A0},
        {0xFF41, 0xFF21},   {0xFF5A, 0xFF3A},   {0xAB70, 0x13A0},   {0x1E01, 0x1E00},   {0x24D0, 0x24B6},
        {0xDF, 0xDF},       {0x149, 0x149},     {0x4E00, 0x4E00},   {0x10428, 0x10428}, {0xDC80, 0xDC80},
        {0xFFFF, 0xFFFF},
    };
    for (auto [small, capital] : cases) EXPECT_EQ(UpperCodePoint(small), capital) << std::hex << small;
    EXPECT_EQ(UpperUtf8("\xEF\xBD\x81" "b\xC7\x85\xD5\xA1"), "\xEF\xBC\xA1" "B\xC7\x84\xD4\xB1");
}
