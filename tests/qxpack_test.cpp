// qxpack_test.cpp - qxpack end to end on Linux: a vendor folder packed into
// the Linux stub installs byte for byte with its times; repacking replaces
// the payload; an existing archive is tested by our engine and carried as
// it is; every kind of bad input (refused names, bad or damaged stubs, an
// archive that does not test ok, no space) ends in exit status 2 with the
// reason and leaves no file behind. The Windows half is checked on a small
// PE image built here, read back with python3-pefile, and on every prefix
// of it (a damaged stub is an error, never a crash); the real Windows stubs
// are checked under wine by scripts/test-windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "pack/pack.h"
#include "platform/little_endian.h"
#include "tests/support/host_files.h"
#include "tests/support/peer_tools.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

using RunResult = TestSupport::ProcessResult;

// The files of a folder, relative, sorted (folders end with "/").
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

void SetTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(LocalToUtc(year, month, day, hour, minute, second));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct QxpackTest : ::testing::Test {
    std::string Root;
    void SetUp() override { Root = MakeScratchFolder("qxpack"); }
    void TearDown() override { RemoveHostTree(Root); }

    // Runs qxpack with arguments; fileLimit > 0 caps the size of the files
    // it may write (a disk that fills up).
    RunResult Pack(const std::vector<std::string>& arguments, long fileLimit = 0) {
        ProcessOptions options;
        options.FileSizeLimit = fileLimit;
        return RunProcess(QX_QXPACK_PATH, arguments, options);
    }

    // Runs an installer INVISIBLE in the prefix Root/prefix; its standard
    // output, and the started product's, stays in Root/install.txt.
    RunResult Install(const std::string& installer) {
        ProcessOptions options;
        options.Environment = {{"QXSETUP_PREFIX", Root + "/prefix"}, {"USER", "testeur"}};
        options.OutputFile = Root + "/install.txt";
        return RunProcess(installer, {"INVISIBLE"}, options);
    }

    // The vendor's folder: nested folders, an empty folder, a read-only file,
    // names with "é", known times.
    std::string MakeVendorFolder(const std::string& name, const std::string& tag) {
        std::string v = Root + "/" + name;
        fs::create_directories(v + "/Donn\xC3\xA9" "es/Archives 2003");
        fs::create_directories(v + "/Vide");
        WriteHostFile(v + "/Brelox.exe", Bytes("#!/bin/sh\necho " + tag + "\n"));
        WriteHostFile(v + "/Lisez-moi.txt", Bytes("BRE-LOX " + tag + "\r\n"));
        WriteHostFile(v + "/Donn\xC3\xA9" "es/clients.csv", MixedBytes(300000, 7));
        WriteHostFile(v + "/Donn\xC3\xA9" "es/Archives 2003/caf\xC3\xA9.dat", RandomBytes(5000, 3));
        WriteHostFile(v + "/Donn\xC3\xA9" "es/vide.txt", {});
        chmod((v + "/Lisez-moi.txt").c_str(), 0444);
        SetTime(v + "/Brelox.exe", 2003, 6, 2, 9, 30, 0);
        SetTime(v + "/Lisez-moi.txt", 2003, 6, 2, 9, 31, 2);
        SetTime(v + "/Donn\xC3\xA9" "es/clients.csv", 2021, 12, 31, 23, 59, 58);
        SetTime(v + "/Donn\xC3\xA9" "es/Archives 2003/caf\xC3\xA9.dat", 1999, 1, 1, 0, 0, 0);
        SetTime(v + "/Donn\xC3\xA9" "es/vide.txt", 2010, 5, 6, 7, 8, 10);
        return v;
    }

    // Every file of vendor is installed byte for byte with its time (to the
    // two seconds that DOS times keep).
    void ExpectInstalled(const std::string& vendor) {
        std::string product = Root + "/prefix/drive_c/BRELOX";
        EXPECT_EQ(Listing(product), Listing(vendor));
        for (const auto& entry : fs::recursive_directory_iterator(vendor)) {
            if (!entry.is_regular_file()) continue;
            std::string installed = product + "/" + fs::relative(entry.path(), vendor).string();
            EXPECT_EQ(ReadHostFile(installed), ReadHostFile(entry.path().string())) << installed;
            struct stat a, b;
            ASSERT_EQ(stat(installed.c_str(), &a), 0);
            ASSERT_EQ(stat(entry.path().c_str(), &b), 0);
            EXPECT_EQ(a.st_mtime, b.st_mtime / 2 * 2) << installed;  // DOS times keep two-second steps
        }
    }

    // True when no file but those named is left in Root.
    void ExpectOnlyFiles(const std::vector<std::string>& expected) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(Root))
            if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, expected);
    }
};

TEST_F(QxpackTest, PackedLinuxInstallerInstallsTheVendorFolder) {
    std::string vendor = MakeVendorFolder("vendor", "v1");
    RunResult packed = Pack({QX_SETUP_STUB_PATH, vendor, Root + "/setup"});
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_EQ(packed.Err, "");
    RunResult installed = Install(Root + "/setup");
    ASSERT_EQ(installed.Status, 0) << installed.Out << installed.Err;
    ExpectInstalled(vendor);
    EXPECT_NE(ReadHostText(Root + "/install.txt").find("v1"), std::string::npos) << "the product was not started";
    ExpectOnlyFiles({"install.txt", "setup"});
}

TEST_F(QxpackTest, PayloadHoldsNamesTimesAndReadOnlyAttribute) {
    std::string vendor = MakeVendorFolder("vendor", "v1");
    // An archive source is carried byte for byte: pack the folder, then the
    // payload of a second pack from that archive must be the same bytes.
    ASSERT_EQ(Pack({"--level", "12", QX_SETUP_STUB_PATH, vendor, Root + "/setup"}).Status, 0);
    std::vector<uint8_t> setup = ReadHostFile(Root + "/setup"), stub = ReadHostFile(QX_SETUP_STUB_PATH);
    // The payload sits between the stub and its 16-byte check record and
    // 32-byte trailer.
    ASSERT_GT(setup.size(), stub.size() + 48);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), setup.begin()));
    std::vector<uint8_t> payload(setup.begin() + static_cast<std::ptrdiff_t>(stub.size()), setup.end() - 48);
    WriteHostFile(Root + "/payload.zip", payload);

    ZipRead::ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    std::string archive = "Z:" + Root + "/payload.zip";
    std::vector<std::string> names;
    for (int32_t r = ZipRead::OpenZipDirectory(archive.c_str(), cursor); r == ZipRead::DirEntryReady;
         r = ZipRead::NextZipEntry(cursor)) {
        names.push_back(cursor.EntryName);
        if (names.back() == "Lisez-moi.txt") {
            EXPECT_EQ(cursor.DosAttributes & 0x01, 1);
            EXPECT_EQ(cursor.DosDateTime, (uint32_t{(2003 - 1980) << 9 | 6 << 5 | 2} << 16) | (9 << 11 | 31 << 5 | 1));
        }
        if (names.back() == "Brelox.exe") {
            EXPECT_EQ(cursor.DosAttributes & 0x01, 0);
        }
    }
    // Windows-1252 names in byte order, the empty folder as a folder entry.
    EXPECT_EQ(names, (std::vector<std::string>{"Brelox.exe", "Donn\xE9" "es\\Archives 2003\\caf\xE9.dat",
                                               "Donn\xE9" "es\\clients.csv", "Donn\xE9" "es\\vide.txt",
                                               "Lisez-moi.txt", "Vide\\"}));
    // Other readers take the true names from the Unicode path field that
    // names beyond ASCII carry: ours, and bsdtar where it is installed.
    const std::string utf8Names = "Brelox.exe\nDonn\xC3\xA9" "es/Archives 2003/caf\xC3\xA9.dat\nDonn\xC3\xA9" "es/clients.csv\n"
                                  "Donn\xC3\xA9" "es/vide.txt\nLisez-moi.txt\nVide/\n";
    TestSupport::ProcessResult listed = TestSupport::RunProcess(QX_QXUNZIP_PATH, {"-1", "list", Root + "/payload.zip"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(listed.Out, utf8Names);
    if (TestSupport::BsdtarUnavailable().empty()) {
        TestSupport::ProcessResult peer = TestSupport::RunProcess("bsdtar", {"-tf", Root + "/payload.zip"});
        EXPECT_EQ(peer.Out, utf8Names);
    }

    RunResult again = Pack({QX_SETUP_STUB_PATH, Root + "/payload.zip", Root + "/setup2"});
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(ReadHostFile(Root + "/setup2"), setup);
}

TEST_F(QxpackTest, RepackingReplacesThePayload) {
    std::string first = MakeVendorFolder("first", "v1"), second = Root + "/second";
    fs::create_directories(second);
    WriteHostFile(second + "/Brelox.exe", Bytes("#!/bin/sh\necho v2\n"));
    ASSERT_EQ(Pack({QX_SETUP_STUB_PATH, first, Root + "/setup"}).Status, 0);
    RunResult repacked = Pack({Root + "/setup", second, Root + "/setup"});
    ASSERT_EQ(repacked.Status, 0) << repacked.Err;
    EXPECT_NE(repacked.Out.find("replaced"), std::string::npos);
    ASSERT_EQ(Pack({QX_SETUP_STUB_PATH, second, Root + "/fresh"}).Status, 0);
    EXPECT_EQ(ReadHostFile(Root + "/setup"), ReadHostFile(Root + "/fresh"));
    ASSERT_EQ(Install(Root + "/setup").Status, 0);
    ExpectInstalled(second);
}

TEST_F(QxpackTest, PayloadWithoutTheProgramIsPackedWithAWarning) {
    fs::create_directories(Root + "/docs");
    WriteHostFile(Root + "/docs/notes.txt", Bytes("x"));
    RunResult packed = Pack({"--store", QX_SETUP_STUB_PATH, Root + "/docs", Root + "/setup"});
    EXPECT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_NE(packed.Err.find("warning: the payload has no Brelox.exe"), std::string::npos) << packed.Err;
}

struct RefusedName {
    const char* Name;    // created under the vendor folder (UTF-8, may hold "/")
    const char* Reason;  // part of the message
};

TEST_F(QxpackTest, NamesTheInstallerCannotCreateAreRefusedAndNothingIsWritten) {
    const RefusedName cases[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "Windows-1252"},
        {"bad\xFF.txt", "Windows-1252"},
        {"what?.txt", "character ?"},
        {"a<b", "character <"},
        {"back\\slash", "character \\"},
        {"trailing.", "trailing dot"},
        {"sub/trailing ", "trailing dot or space"},
        {"aux.txt", "reserves"},
        {"Dir/COM1", "reserves"},
        {"Case.txt", "letter case"},  // beside "case.txt"
        {"deep/dir", "259"},          // the path made long below
    };
    for (const RefusedName& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string vendor = Root + "/vendor";
        fs::remove_all(vendor);
        fs::create_directories(vendor);
        WriteHostFile(vendor + "/Brelox.exe", Bytes("x"));
        std::string name = c.Name;
        if (name == "Case.txt") WriteHostFile(vendor + "/case.txt", Bytes("x"));
        if (name == "deep/dir") name = "deep/" + std::string(200, 'd') + "/" + std::string(60, 'e');
        fs::create_directories(fs::path(vendor + "/" + name).parent_path());
        WriteHostFile(vendor + "/" + name, Bytes("x"));
        RunResult packed = Pack({QX_SETUP_STUB_PATH, vendor, Root + "/setup"});
        EXPECT_EQ(packed.Status, 2);
        EXPECT_NE(packed.Err.find(c.Reason), std::string::npos) << packed.Err;
        EXPECT_FALSE(HostFileExists(Root + "/setup"));
        ExpectOnlyFiles({});
    }
}

// A symbolic link in the vendor's folder would carry what it points to into
// the installer (a link to /etc/shadow, the file itself): it is refused by
// name. --follow-links packs a link to a file inside the folder as that
// file, and still refuses one that leads outside it, or to a folder.
TEST_F(QxpackTest, LinksAreRefusedOrFollowedOnlyInsideTheFolder) {
    WriteHostFile(Root + "/outside.txt", Bytes("a secret of the vendor's machine"));
    struct Case {
        const char* Link;
        std::string Target;
        bool Follow;
        const char* Reason;  // empty: packed
    };
    const Case cases[] = {
        {"secret", Root + "/outside.txt", false, "secret: is a symbolic link: "},
        {"secret", Root + "/outside.txt", true, "secret: is a symbolic link to " },
        {"alias.txt", "data.txt", false, "alias.txt: is a symbolic link: data.txt"},
        {"Donnees/climb.txt", "../../outside.txt", true, "outside the folder"},
        {"dirlink", "Donnees", true, "dirlink: is a link to a folder"},
        {"alias.txt", "data.txt", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Link) + (c.Follow ? " followed" : ""));
        std::string vendor = Root + "/vendor";
        fs::remove_all(vendor);
        fs::remove_all(Root + "/prefix");
        fs::create_directories(vendor + "/Donnees");
        WriteHostFile(vendor + "/Brelox.exe", Bytes("#!/bin/sh\necho linked\n"));
        WriteHostFile(vendor + "/data.txt", Bytes("the product's data"));
        fs::create_symlink(c.Target, vendor + "/" + c.Link);
        std::vector<std::string> arguments = {QX_SETUP_STUB_PATH, vendor, Root + "/setup"};
        if (c.Follow) arguments.insert(arguments.begin(), "--follow-links");
        RunResult packed = Pack(arguments);
        if (*c.Reason != '\0') {
            EXPECT_EQ(packed.Status, 2);
            EXPECT_NE(packed.Err.find(c.Reason), std::string::npos) << packed.Err;
            EXPECT_FALSE(HostFileExists(Root + "/setup"));
            continue;
        }
        ASSERT_EQ(packed.Status, 0) << packed.Err;
        ASSERT_EQ(Install(Root + "/setup").Status, 0);
        EXPECT_EQ(ReadHostText(Root + "/prefix/drive_c/BRELOX/alias.txt"), "the product's data");
        fs::remove(Root + "/setup");
        fs::remove(Root + "/install.txt");
    }
}

TEST_F(QxpackTest, BadStubsSourcesAndOutputsEndInStatusTwoWithNothingLeft) {
    std::string vendor = MakeVendorFolder("vendor", "v1");
    WriteHostFile(Root + "/text.txt", Bytes("not a program at all"));
    std::vector<uint8_t> stub = ReadHostFile(QX_SETUP_STUB_PATH);
    WriteHostFile(Root + "/cut", std::vector<uint8_t>(stub.begin(), stub.begin() + 200));
    std::vector<uint8_t> damaged(stub.begin(), stub.begin() + 4096);
    WriteHostFile(Root + "/headers-only", damaged);
    // A good archive whose entry fails its CRC, and its entry named.
    BuiltZip zip = BuildZip({StoredEntry("Brelox.exe", Bytes("program")), StoredEntry("data.bin", RandomBytes(1000, 9))});
    zip.Bytes[zip.Bytes.size() / 2] ^= 0x55;
    WriteHostFile(Root + "/bad.zip", zip.Bytes);
    struct Case {
        std::vector<std::string> Arguments;
        std::string Reason;
    };
    std::string stubPath = QX_SETUP_STUB_PATH, out = Root + "/setup";
    const Case cases[] = {
        {{Root + "/text.txt", vendor, out}, "not an executable of a known kind"},
        {{QX_QXUNZIP_PATH, vendor, out}, "not a qxsetup stub"},
        {{Root + "/cut", vendor, out}, "damaged"},
        {{Root + "/headers-only", vendor, out}, "damaged"},
        {{Root + "/missing", vendor, out}, "cannot open"},
        {{stubPath, Root + "/bad.zip", out}, "data.bin: CRC error"},
        {{stubPath, Root + "/text.txt", out}, "not a ZIP archive"},
        {{stubPath, Root + "/nothing", out}, "neither a folder nor a ZIP archive"},
        {{stubPath, vendor, Root + "/no/such/folder/setup"}, "cannot create"},
        {{"--level", "13", stubPath, vendor, out}, "--level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[1]);
        RunResult packed = Pack(c.Arguments);
        EXPECT_EQ(packed.Status, 2);
        EXPECT_NE(packed.Err.find(c.Reason), std::string::npos) << packed.Err;
        ExpectOnlyFiles({"bad.zip", "cut", "headers-only", "text.txt"});
    }
    // A disk that fills up: writes beyond 1 MB fail.
    RunResult full = Pack({stubPath, vendor, out}, 1 << 20);
    EXPECT_EQ(full.Status, 2);
    EXPECT_NE(full.Err.find("disk full"), std::string::npos) << full.Err;
    ExpectOnlyFiles({"bad.zip", "cut", "headers-only", "text.txt"});
}

// --- the Windows half on a small PE image ------------------------------------

using LittleEndian::Put16;
using LittleEndian::Put32;

const std::string TestManifest = "<assembly>test</assembly>";

// A PE32 or PE32+ program as a linker lays it out: .text, then .rsrc with
// one manifest (type 24, name 1, language 1033), then discardable .reloc
// with one block for .text; 0x200 file and 0x1000 section alignment.
std::vector<uint8_t> SmallPe(bool wide) {
    std::vector<uint8_t> b(0x800, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(&b[0x3C], 0x40);
    std::memcpy(&b[0x40], "PE\0\0", 4);
    size_t coff = 0x44, opt = coff + 20;
    uint32_t optSize = wide ? 240 : 224;
    Put16(&b[coff], wide ? 0x8664 : 0x14C);
    Put16(&b[coff + 2], 3);
    Put16(&b[coff + 16], optSize);
    Put16(&b[coff + 18], wide ? 0x22 : 0x102);
    Put16(&b[opt], wide ? 0x20B : 0x10B);
    Put32(&b[opt + 16], 0x1000);  // entry point
    Put32(&b[opt + 32], 0x1000);
    Put32(&b[opt + 36], 0x200);
    Put16(&b[opt + 40], 6);
    Put16(&b[opt + 48], 6);
    Put32(&b[opt + 56], 0x4000);
    Put32(&b[opt + 60], 0x200);
    Put16(&b[opt + 68], 2);  // GUI
    size_t count = opt + (wide ? 108 : 92), dirs = count + 4;
    Put32(&b[count], 16);
    Put32(&b[dirs + 8 * 2], 0x2000);
    Put32(&b[dirs + 8 * 2 + 4], 88 + static_cast<uint32_t>(TestManifest.size()));
    Put32(&b[dirs + 8 * 5], 0x3000);
    Put32(&b[dirs + 8 * 5 + 4], 12);
    struct {
        const char* Name;
        uint32_t Rva, Raw, Flags;
    } sections[] = {{".text", 0x1000, 0x200, 0x60000020}, {".rsrc", 0x2000, 0x400, 0x40000040},
                    {".reloc", 0x3000, 0x600, 0x42000040}};
    size_t table = opt + optSize;
    for (int i = 0; i < 3; i++) {
        size_t h = table + 40 * static_cast<size_t>(i);
        std::memcpy(&b[h], sections[i].Name, std::strlen(sections[i].Name));
        Put32(&b[h + 8], i == 1 ? 88 + static_cast<uint32_t>(TestManifest.size()) : 0x100);
        Put32(&b[h + 12], sections[i].Rva);
        Put32(&b[h + 16], 0x200);
        Put32(&b[h + 20], sections[i].Raw);
        Put32(&b[h + 36], sections[i].Flags);
    }
    b[0x200] = 0xC3;  // ret
    // Resource tree: root -> type 24 -> name 1 -> language 1033 -> data.
    size_t r = 0x400;
    Put16(&b[r + 14], 1);
    Put32(&b[r + 16], 24);
    Put32(&b[r + 20], 0x80000000 | 24);
    Put16(&b[r + 24 + 14], 1);
    Put32(&b[r + 24 + 16], 1);
    Put32(&b[r + 24 + 20], 0x80000000 | 48);
    Put16(&b[r + 48 + 14], 1);
    Put32(&b[r + 48 + 16], 1033);
    Put32(&b[r + 48 + 20], 72);
    Put32(&b[r + 72], 0x2000 + 88);
    Put32(&b[r + 72 + 4], static_cast<uint32_t>(TestManifest.size()));
    std::memcpy(&b[r + 88], TestManifest.data(), TestManifest.size());
    // One relocation block: page 0x1000, one 32- or 64-bit fixup at 0x10.
    Put32(&b[0x600], 0x1000);
    Put32(&b[0x604], 12);
    Put16(&b[0x608], (wide ? 10u : 3u) << 12 | 0x10);
    return b;
}

bool HavePefile() { return RunProcess("/usr/bin/python3", {"-c", "import pefile"}).Status == 0; }

TEST_F(QxpackTest, SmallWindowsProgramGetsThePayloadAsReadBackByPefile) {
    if (!HavePefile()) GTEST_SKIP() << MissingTool("pefile", "python3-pefile");
    std::string vendor = MakeVendorFolder("vendor", "v1");
    std::string script = Root + "/check.py";
    WriteHostFile(script, Bytes(
        "import pefile, struct, sys, zlib\n"
        "pe = pefile.PE(sys.argv[1])\n"
        "payload = open(sys.argv[2], 'rb').read()\n"
        "print('checksum', pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum())\n"
        "print('subsystem', pe.OPTIONAL_HEADER.Subsystem)\n"
        "print('sections', [s.Name.rstrip(b'\\0').decode() for s in pe.sections])\n"
        "reloc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress\n"
        "print('relocs in', [s.Name.rstrip(b'\\0').decode() for s in pe.sections if s.contains_rva(reloc)])\n"
        "print('image', pe.OPTIONAL_HEADER.SizeOfImage == pe.sections[-1].VirtualAddress + 0x1000 * ((pe.sections[-1].Misc_VirtualSize + 0xFFF) // 0x1000))\n"
        "for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:\n"
        "    for n in t.directory.entries:\n"
        "        for l in n.directory.entries:\n"
        "            d = pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size)\n"
        "            if str(t.name) == 'ZIP': same = d == payload\n"
        "            elif str(t.name) == 'QXCHECK': same = d == b'QXC1' + struct.pack('<IQ', zlib.crc32(payload), len(payload))\n"
        "            else: same = d.decode()\n"
        "            print('resource', t.name or t.id, n.id, l.id, same)\n"));
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        WriteHostFile(Root + "/stub.exe", SmallPe(wide));
        // Packed twice: the second pack replaces the first payload.
        RunResult first = Pack({Root + "/stub.exe", vendor, Root + "/once.exe"});
        ASSERT_EQ(first.Status, 0) << first.Err;
        RunResult second = Pack({Root + "/once.exe", vendor, Root + "/setup.exe"});
        ASSERT_EQ(second.Status, 0) << second.Err;
        EXPECT_NE(second.Out.find("replaced"), std::string::npos);
        EXPECT_EQ(ReadHostFile(Root + "/setup.exe"), ReadHostFile(Root + "/once.exe"));
        // The payload the check compares with: the first pack's archive,
        // made again beside it as a Linux installer's attachment.
        ASSERT_EQ(Pack({QX_SETUP_STUB_PATH, vendor, Root + "/linux"}).Status, 0);
        std::vector<uint8_t> linux = ReadHostFile(Root + "/linux"), stub = ReadHostFile(QX_SETUP_STUB_PATH);
        WriteHostFile(Root + "/payload.zip", std::vector<uint8_t>(linux.begin() + static_cast<std::ptrdiff_t>(stub.size()), linux.end() - 32 - 16));
        RunResult checked = RunProcess("/usr/bin/python3", {script, Root + "/setup.exe", Root + "/payload.zip"});
        ASSERT_EQ(checked.Status, 0) << checked.Out << checked.Err;
        EXPECT_EQ(checked.Out,
                  "checksum True\nsubsystem 2\nsections ['.text', '.reloc', '.rsrc']\nrelocs in ['.reloc']\nimage True\n"
                  "resource QXCHECK 1 1036 True\nresource ZIP 1 1036 True\nresource 24 1 1033 " + TestManifest + "\n");
    }
}

// Every prefix of a good stub (and the stub with one byte of its headers
// changed) is refused with a reason or packed; never a crash, never an
// output for a refused one.
TEST_F(QxpackTest, DamagedWindowsStubsAreRefusedNeverCrash) {
    fs::create_directories(Root + "/vendor");
    WriteHostFile(Root + "/vendor/Brelox.exe", Bytes("x"));
    std::vector<uint8_t> good = SmallPe(true);
    std::vector<std::vector<uint8_t>> variants;
    for (size_t size = 0; size < good.size(); size += size < 0x200 ? 1 : 61)
        variants.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    for (size_t at = 0x3C; at < 0x200; at++) {
        std::vector<uint8_t> changed = good;
        changed[at] ^= 0xFF;
        variants.push_back(changed);
    }
    size_t refused = 0;
    for (const std::vector<uint8_t>& variant : variants) {
        WriteHostFile(Root + "/stub.exe", variant);
        Pack::Request request;
        request.Stub = Root + "/stub.exe";
        request.Source = Root + "/vendor";
        request.Output = Root + "/setup.exe";
        request.Store = true;
        Pack::Outcome outcome;
        if (!Pack::PackInstaller(request, outcome)) {
            refused++;
            EXPECT_FALSE(outcome.Error.empty());
            EXPECT_FALSE(HostFileExists(Root + "/setup.exe"));
        }
        std::error_code ec;
        fs::remove(Root + "/setup.exe", ec);
    }
    EXPECT_GT(refused, variants.size() / 2);
    ExpectOnlyFiles({"stub.exe"});
}

}  // namespace

// Help and version asked for go to standard output with status 0; a usage
// error shows the same text on standard error with status 2.
TEST_F(QxpackTest, HelpAndVersionAreAnswersNotErrors) {
    struct Case {
        std::vector<std::string> Arguments;
        int Status;
        const char* Out;  // the start of standard output
        const char* Err;  // the start of standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: qxpack", ""},
        {{"-h"}, 0, "usage: qxpack", ""},
        {{"--version"}, 0, "qxpack 1.", ""},
        {{}, 2, "", "usage: qxpack"},
        {{"--level=0", "a", "b", "c"}, 2, "", "qxpack: --level takes a number from 1 to 12, not 0"},
    };
    for (const Case& c : cases) {
        RunResult result = Pack(c.Arguments);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Out.rfind(c.Out, 0), 0u) << result.Out;
        EXPECT_EQ(result.Err.rfind(c.Err, 0), 0u) << result.Err;
    }
}
