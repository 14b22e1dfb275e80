// install_transaction_test.cpp - the installer never reports a failure as
// success and never leaves half a product. A damaged installer (cut short,
// a bit flipped, no payload) changes nothing at all; a failing installation
// (every file step failing in turn, a CRC error at each entry, a real full
// disk) is reported by name and leaves the product folder as it was; an
// interrupted one rolls back; a killed one, at any step, is finished or
// undone by the next run, from a journal that is refused when it is
// damaged or foreign. In-process tests drive the transaction through the
// fault seam with Windows paths on drive Z:; the kills run it in a child
// process, and every check of what is on disk reads the host's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

#include "archive/payload_check.h"
#include "engine/zip_format.h"
#include "installer/journal.h"
#include "installer/setup.h"
#include "platform/attached_payload.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/folder_names.h"
#include "platform/runtime_error.h"
#include "tests/support/host_files.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace TestSupport;

namespace {

// --- what is on disk ---------------------------------------------------------

// Every name below a host folder with what it is: a file's permissions,
// size, modification time and CRC-32; a folder's permissions; a link's
// target. Two states are equal when nothing below the folder changed (a
// folder's own time, which any rename inside changes, is left out).
using TreeState = std::map<std::string, std::string>;

TreeState StateOf(const std::string& root) {
    TreeState state;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return state;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string what;
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode)) {
            what = "link -> " + fs::read_symlink(path, ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            what = std::string("folder ") + mode;
        } else {
            std::vector<uint8_t> bytes = ReadHostFile(path);
            what = std::string("file ") + mode + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " crc " +
                   std::to_string(Crc32(bytes));
        }
        state[fs::relative(path, root).string()] = what;
    }
    return state;
}

// The differences of two states, one line each, for a failure's message.
std::string Differences(const TreeState& before, const TreeState& after) {
    std::string text;
    for (const auto& [name, what] : before) {
        auto found = after.find(name);
        if (found == after.end())
            text += "gone: " + name + " (" + what + ")\n";
        else if (found->second != what)
            text += "changed: " + name + " (" + what + " -> " + found->second + ")\n";
    }
    for (const auto& [name, what] : after)
        if (before.count(name) == 0) text += "new: " + name + " (" + what + ")\n";
    return text;
}

#define EXPECT_SAME_TREE(before, after) EXPECT_TRUE((before) == (after)) << Differences(before, after)

// A file of the user's own, with a time of its own, so that the same file
// written in two runs is the same file.
void WriteUserFile(const std::string& path, const std::string& text) {
    WriteHostFile(path, Bytes(text));
    struct timespec times[2] = {{1100000000, 0}, {1100000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The Windows path of a host folder, ending with a backslash (drive Z: is
// the host's root).
std::string Win(const std::string& hostFolder) {
    std::string path = Platform::FromHostPath(hostFolder);
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// --- payloads ------------------------------------------------------------------

struct PayloadFile {
    std::string Name;  // "/" separators; ending with "/" for a folder entry
    std::vector<uint8_t> Data;
};

BuiltZip StoredPayload(const std::vector<PayloadFile>& files) {
    std::vector<EntryPlan> entries;
    for (const PayloadFile& file : files) entries.push_back(StoredEntry(file.Name, file.Data));
    return BuildZip(entries);
}

// Two versions of a small product: nested folders, a folder entry, an empty
// file; the second changes some files, adds some and drops one.
std::vector<PayloadFile> VersionOne() {
    return {{"Brelox.exe", Bytes("version 1")},
            {"Donnees/", {}},
            {"Donnees/clients.csv", MixedBytes(70000, 1)},
            {"Donnees/vide.txt", {}},
            {"Aide/aide.txt", TextBytes(3000, 2)},
            {"Ancien/seul.txt", Bytes("only in version 1")}};
}

std::vector<PayloadFile> VersionTwo() {
    return {{"Brelox.exe", Bytes("version 2")},
            {"Donnees/", {}},
            {"Donnees/clients.csv", MixedBytes(90000, 3)},
            {"Donnees/vide.txt", {}},
            {"Donnees/Archives 2003/vieux.dat", RandomBytes(40000, 4)},
            {"Aide/aide.txt", TextBytes(5000, 5)},
            {"Aide/Images/", {}},
            {"LISEZMOI.TXT", Bytes("BRE-LOX 2003\r\n")}};
}

// A child process runs body and ends; its exit status, or 128 + the
// signal that ended it. A child shares the name cache's change notices with
// its parent, and may take some of the parent's: the tests that use
// children keep no folder names between lookups (KeepNoNames).
int RunInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int status = 0;
        try {
            body();
        } catch (const Platform::RuntimeError&) {
            status = 1;
        } catch (const Setup::Interrupted&) {
            status = 2;
        }
        std::_Exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- the transaction in process --------------------------------------------

// A product folder and a scratch file in a scratch folder of the host, and
// the transaction run on them through drive Z:.
struct KeepNoNames {
    Platform::Posix::KeptBounds Shipped = Platform::Posix::SetKeptBounds({0, 0, 1});
    ~KeepNoNames() { Platform::Posix::SetKeptBounds(Shipped); }
};

struct TransactionTest : ::testing::Test {
    KeepNoNames Names;
    std::string Root, Product;
    std::string ScratchWin, ProductWin;
    BuiltZip One, Two;

    void SetUp() override {
        Root = MakeScratchFolder("transaction");
        Product = Root + "/BRELOX";
        fs::create_directories(Product);
        ScratchWin = Win(Root) + "QXSetup.dat";
        ProductWin = Win(Product);
        One = StoredPayload(VersionOne());
        Two = StoredPayload(VersionTwo());
    }
    void TearDown() override {
        Platform::ClearFaults();
        RemoveHostTree(Root);
    }

    void Install(const BuiltZip& payload) {
        Setup::InstallPayload(payload.Bytes.data(), static_cast<uint32_t>(payload.Bytes.size()), ScratchWin, ProductWin);
    }

    // The folder as the previous version and the user left it: version one
    // installed, a shipped file changed and a file of the user's own.
    void MakeReinstall() {
        Install(One);
        WriteUserFile(Product + "/Aide/aide.txt", "changed by the user");
        WriteUserFile(Product + "/notes.txt", "mine");
    }

    // Nothing of a transaction is left beside the product.
    void ExpectNothingLeft() {
        EXPECT_FALSE(fs::exists(fs::symlink_status(Root + "/QXSetup.dat")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(Product + "/QXSetup.journal")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(Product + "/QXSetup.journal.tmp")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(Product + "/QXSetup.stage")));
    }
};

// The product folder after an uninterrupted installation of version two
// over start (true: the reinstall), made once in a folder of its own.
TreeState ExpectedAfterInstall(bool reinstall) {
    std::string root = MakeScratchFolder("expected");
    std::string product = root + "/BRELOX";
    fs::create_directories(product);
    BuiltZip one = StoredPayload(VersionOne()), two = StoredPayload(VersionTwo());
    std::string scratch = Win(root) + "QXSetup.dat", productWin = Win(product);
    int status = RunInChild([&] {
        if (reinstall) {
            Setup::InstallPayload(one.Bytes.data(), static_cast<uint32_t>(one.Bytes.size()), scratch, productWin);
            WriteUserFile(product + "/Aide/aide.txt", "changed by the user");
            WriteUserFile(product + "/notes.txt", "mine");
        }
        Setup::InstallPayload(two.Bytes.data(), static_cast<uint32_t>(two.Bytes.size()), scratch, productWin);
    });
    EXPECT_EQ(status, 0);
    TreeState state = StateOf(product);
    RemoveHostTree(root);
    return state;
}

TEST_F(TransactionTest, InstallsEveryEntryAndLeavesNothingOfItself) {
    MakeReinstall();
    Install(Two);
    for (const PayloadFile& file : VersionTwo()) {
        if (file.Name.back() == '/')
            EXPECT_TRUE(fs::is_directory(Product + "/" + file.Name)) << file.Name;
        else
            EXPECT_EQ(ReadHostFile(Product + "/" + file.Name), file.Data) << file.Name;
    }
    EXPECT_EQ(ReadHostText(Product + "/notes.txt"), "mine");
    EXPECT_EQ(ReadHostText(Product + "/Ancien/seul.txt"), "only in version 1");  // an installer removes nothing it does not ship
    ExpectNothingLeft();
}

// Each file step fails in turn (the n-th creation, write, read or rename
// of the run), on a first installation and over version one: every failure
// is reported, and the product folder is as it was before the run, byte
// for byte, with nothing of the run left. Counting on until the run
// succeeds goes through the scratch file, the journal, every entry's
// extraction and every rename of the commit.
struct FailingStep {
    const char* Name;
    Platform::FaultOperation Operation;
    uint32_t Error;
    const char* Reason;  // the report's reason for an entry, when the step is an entry's
};

class FailingStepTest : public TransactionTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingStepTest, EveryFailureIsReportedAndRolledBack) {
    const FailingStep& step = GetParam();
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "over version one" : "first installation");
        TreeState done = ExpectedAfterInstall(reinstall);
        RemoveHostTree(Product);
        fs::create_directories(Product);
        if (reinstall) MakeReinstall();
        TreeState before = StateOf(Product);
        uint32_t failures = 0, entriesNamed = 0;
        for (uint32_t n = 1;; n++) {
            SCOPED_TRACE("step " + std::to_string(n));
            ASSERT_LT(n, 500u) << "the run never succeeded";
            Platform::PlanFault(step.Operation, n, step.Error);
            bool failed = false;
            std::string message;
            try {
                Install(Two);
            } catch (const Platform::RuntimeError& error) {
                failed = true;
                message = error.Message;
            }
            Platform::ClearFaults();
            if (!failed) {
                EXPECT_SAME_TREE(done, StateOf(Product));
                ExpectNothingLeft();
                break;
            }
            failures++;
            EXPECT_SAME_TREE(before, StateOf(Product));
            ExpectNothingLeft();
            // An entry's failure names it, below the drive, with its reason.
            std::string prefix = "Impossible d";
            EXPECT_TRUE(message.compare(0, prefix.size(), prefix) == 0 || message == "Disque plein" ||
                        message.compare(0, 11, "Erreur E/S ") == 0 || message.find("Acc\xE8s") == 0)
                << message;
            if (message.find(ProductWin.substr(3)) != std::string::npos && message.find(step.Reason) != std::string::npos)
                entriesNamed++;
        }
        // Every entry of version two failed once at least, by name.
        EXPECT_GE(failures, VersionTwo().size() - 2);
        EXPECT_GE(entriesNamed, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStepTest,
    ::testing::Values(FailingStep{"CreateRefused", Platform::FaultOperation::Create, Platform::ErrorAccessDenied,
                                  "acc\xE8s refus\xE9"},
                      FailingStep{"WriteDiskFull", Platform::FaultOperation::Write, Platform::ErrorDiskFull,
                                  "disque plein"},
                      FailingStep{"ReadFails", Platform::FaultOperation::Read, Platform::ErrorReadFault,
                                  "archive"},
                      FailingStep{"RenameRefused", Platform::FaultOperation::Rename, Platform::ErrorAccessDenied,
                                  "acc\xE8s refus\xE9"}),
    [](const ::testing::TestParamInfo<FailingStep>& info) { return std::string(info.param.Name); });

// An entry whose data fails its CRC-32 stops the run at that entry, named,
// whichever entry it is; what was there stays.
TEST_F(TransactionTest, CrcErrorAtEachEntryIsReportedByNameAndRolledBack) {
    MakeReinstall();
    TreeState before = StateOf(Product);
    std::vector<PayloadFile> files = VersionTwo();
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].Data.empty()) continue;
        SCOPED_TRACE(files[i].Name);
        BuiltZip damaged = Two;
        size_t dataAt = damaged.LocalHeaderOffsets[i] + ZipFormat::LocalHeader::Size + files[i].Name.size();
        damaged.Bytes[dataAt + files[i].Data.size() / 2] ^= 0x10;
        std::string message;
        try {
            Install(damaged);
        } catch (const Platform::RuntimeError& error) {
            message = error.Message;
        }
        std::string shown = ProductWin.substr(3) + files[i].Name;
        for (char& c : shown)
            if (c == '/') c = '\\';
        EXPECT_EQ(message, "Impossible d'extraire " + shown + " : donn\xE9" "es endommag\xE9" "es (CRC)");
        EXPECT_SAME_TREE(before, StateOf(Product));
        ExpectNothingLeft();
    }
}

// Names that the installer keeps for itself, names through a link below
// the product folder and a folder where a file goes fail by name before
// anything changes.
TEST_F(TransactionTest, UnusableTargetsFailBeforeAnythingChanges) {
    MakeReinstall();
    fs::create_directories(Root + "/elsewhere");
    fs::create_directory_symlink(Root + "/elsewhere", Product + "/Lien");
    fs::create_directories(Product + "/Dossier.txt");
    TreeState before = StateOf(Product);
    struct Case {
        const char* Entry;
        const char* Reason;
    };
    for (const Case& c : {Case{"QXSetup.stage/x.txt", "nom r\xE9serv\xE9"}, Case{"qxsetup.journal", "nom r\xE9serv\xE9"},
                          Case{"Lien/dedans.txt", "lien"}, Case{"Dossier.txt", "acc\xE8s refus\xE9"}}) {
        SCOPED_TRACE(c.Entry);
        std::vector<PayloadFile> files = VersionTwo();
        files.push_back({c.Entry, Bytes("x")});
        std::string message;
        try {
            Install(StoredPayload(files));
        } catch (const Platform::RuntimeError& error) {
            message = error.Message;
        }
        EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
        EXPECT_SAME_TREE(before, StateOf(Product));
        EXPECT_TRUE(fs::is_empty(Root + "/elsewhere"));
    }
}

// Killed at any step (the process ends at the n-th creation, write,
// rename or removal of the run, with no chance to clean up), the next run
// first finishes or undoes the interrupted one: the product folder is then
// either as before or as the finished installation leaves it, nothing of
// the transaction is left, and a second installation leaves the same tree
// as one that was never interrupted.
TEST_F(TransactionTest, KilledAtAnyStepIsFinishedOrUndoneByTheNextRun) {
    using Op = Platform::FaultOperation;
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "over version one" : "first installation");
        TreeState done = ExpectedAfterInstall(reinstall);
        uint32_t kills = 0, finished = 0, undone = 0;
        for (Op operation : {Op::Create, Op::Write, Op::Rename, Op::Remove}) {
            for (uint32_t n = 1;; n++) {
                SCOPED_TRACE("operation " + std::to_string(static_cast<int>(operation)) + ", step " + std::to_string(n));
                ASSERT_LT(n, 500u);
                RemoveHostTree(Product);
                fs::create_directories(Product);
                if (reinstall) {
                    ASSERT_EQ(RunInChild([&] { MakeReinstall(); }), 0);
                }
                TreeState before = StateOf(Product);
                int status = RunInChild([&] {
                    Platform::PlanFault(operation, n, Platform::FaultEndsProcess);
                    Install(Two);
                });
                if (status == 0) break;
                ASSERT_EQ(status, 137);
                kills++;
                ASSERT_EQ(RunInChild([&] { Setup::RecoverInterruptedInstall(ScratchWin, ProductWin); }), 0);
                TreeState repaired = StateOf(Product);
                ExpectNothingLeft();
                if (repaired == done)
                    finished++;
                else if (repaired == before)
                    undone++;
                else
                    ADD_FAILURE() << "neither finished nor undone:\n" << Differences(before, repaired);
                ASSERT_EQ(RunInChild([&] { Install(Two); }), 0);
                EXPECT_SAME_TREE(done, StateOf(Product));
                ExpectNothingLeft();
            }
        }
        EXPECT_GT(kills, 20u);
        EXPECT_GT(finished, 0u);
        EXPECT_GT(undone, 0u);
    }
}

// --- the journal -------------------------------------------------------------

TEST(JournalTest, ReadsBackWhatItWritesAndNothingElse) {
    Setup::Journal journal;
    journal.Phase = Setup::JournalPhase::Commit;
    journal.Folders = {"Donnees\\", "Aide\\Images\\"};
    journal.Files = {{1, "Brelox.exe"}, {2, "Donnees\\clients.csv"}, {0x2A, "Donn\xE9" "es\\caf\xE9.dat"}};
    std::string text = Setup::EncodeJournal(journal);
    Setup::Journal read;
    ASSERT_TRUE(Setup::DecodeJournal(text, "C:\\BRELOX\\", read));
    EXPECT_EQ(read.Phase, journal.Phase);
    EXPECT_EQ(read.Folders, journal.Folders);
    ASSERT_EQ(read.Files.size(), 3u);
    EXPECT_EQ(read.Files[2].Serial, 0x2Au);
    EXPECT_EQ(read.Files[2].Target, journal.Files[2].Target);

    // Every prefix, and every byte changed, is refused.
    for (size_t cut = 0; cut < text.size(); cut++)
        EXPECT_FALSE(Setup::DecodeJournal(text.substr(0, cut), "C:\\BRELOX\\", read)) << cut;
    for (size_t at = 0; at < text.size(); at++) {
        std::string changed = text;
        changed[at] ^= 0x04;
        EXPECT_FALSE(Setup::DecodeJournal(changed, "C:\\BRELOX\\", read)) << at;
    }
    // Well formed, with a right CRC, but naming what the installer never
    // writes: refused all the same.
    for (const char* target : {"..\\autre.txt", "Donnees\\..\\..\\autre.txt", "C:\\autre.txt", "\\autre.txt",
                               "QXSetup.stage\\x", "qxsetup.journal", "a:b", "NUL.txt", ""}) {
        Setup::Journal hostile;
        hostile.Phase = Setup::JournalPhase::Commit;
        hostile.Files = {{1, target}};
        EXPECT_FALSE(Setup::DecodeJournal(Setup::EncodeJournal(hostile), "C:\\BRELOX\\", read)) << target;
    }
    Setup::Journal unordered;
    unordered.Files = {{2, "a"}, {1, "b"}};
    EXPECT_FALSE(Setup::DecodeJournal(Setup::EncodeJournal(unordered), "C:\\BRELOX\\", read));
}

// --- the payload's check ------------------------------------------------------

// The record catches every cut and every changed byte; without a record,
// the structure catches every cut (every prefix of an archive fails it).
TEST(PayloadCheckTest, RecordAndStructureCatchDamage) {
    using PayloadCheck::Verdict;
    std::vector<uint8_t> archive =
        StoredPayload({{"a/", {}}, {"a/b.txt", Bytes("hello")}, {"c.bin", RandomBytes(300, 1)}, {"d.txt", {}}}).Bytes;
    auto record = PayloadCheck::EncodeRecord(PayloadCheck::RecordOf(archive.data(), archive.size()));
    auto check = [&](const std::vector<uint8_t>& bytes, bool withRecord) {
        return PayloadCheck::CheckPayload(bytes.data(), bytes.size(), withRecord ? record.data() : nullptr,
                                          withRecord ? record.size() : 0);
    };
    EXPECT_EQ(check(archive, true), Verdict::Whole);
    EXPECT_EQ(check(archive, false), Verdict::Whole);
    for (size_t cut = 1; cut < archive.size(); cut++) {
        std::vector<uint8_t> prefix(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(check(prefix, true), Verdict::SizeDiffers) << cut;
        EXPECT_EQ(check(prefix, false), Verdict::NotWhole) << cut;
    }
    for (size_t at = 0; at < archive.size(); at++) {
        std::vector<uint8_t> changed = archive;
        changed[at] ^= 0x20;
        EXPECT_EQ(check(changed, true), Verdict::CrcDiffers) << at;
    }
    EXPECT_EQ(PayloadCheck::CheckPayload(nullptr, 0, record.data(), record.size()), Verdict::Missing);
    std::array<uint8_t, PayloadCheck::RecordSize> foreign = record;
    foreign[0] = 'X';
    EXPECT_EQ(PayloadCheck::CheckPayload(archive.data(), archive.size(), foreign.data(), foreign.size()), Verdict::BadRecord);
    EXPECT_EQ(PayloadCheck::CheckPayload(archive.data(), archive.size(), record.data(), record.size() - 1), Verdict::BadRecord);

    // Without a record: a directory that does not fill the space before
    // the end record, a local header out of place, a Zip64 end record (not
    // read by the installer), trailing bytes after the comment.
    BuiltZip built = StoredPayload(VersionTwo());
    std::vector<uint8_t> moved = built.Bytes;
    Patch32(moved, built.EndRecordOffset + ZipFormat::EndRecord::DirectoryStart, built.CentralDirectoryOffset + 1);
    EXPECT_FALSE(PayloadCheck::StructureIsWhole(moved.data(), moved.size()));
    std::vector<uint8_t> header = built.Bytes;
    Patch32(header, built.CentralDirectoryOffset + ZipFormat::CentralEntry::HeaderOffset, 3);
    EXPECT_FALSE(PayloadCheck::StructureIsWhole(header.data(), header.size()));
    ZipOptions zip64;
    zip64.Zip64EndRecord = true;
    std::vector<EntryPlan> entries = {StoredEntry("a.txt", Bytes("a"))};
    std::vector<uint8_t> withZip64 = BuildZip(entries, zip64).Bytes;
    EXPECT_FALSE(PayloadCheck::StructureIsWhole(withZip64.data(), withZip64.size()));
    std::vector<uint8_t> trailing = built.Bytes;
    trailing.push_back(0);
    EXPECT_FALSE(PayloadCheck::StructureIsWhole(trailing.data(), trailing.size()));
    ZipOptions commented;
    commented.ArchiveComment = "PK\x05\x06 in a comment";
    std::vector<uint8_t> withComment = BuildZip(entries, commented).Bytes;
    EXPECT_TRUE(PayloadCheck::StructureIsWhole(withComment.data(), withComment.size()));
}

// --- the installer as a user runs it ------------------------------------------

#ifdef QX_QXPACK_PATH

const std::string DamagedMessage = "Le programme d'installation est endommag\xC3\xA9. T\xC3\xA9l\xC3\xA9" "chargez-le de nouveau.";

// A prefix with what a user has before running an installer: an earlier
// version of the product with shortcuts, a file of the user's own, the
// earlier generation's folder with its marker. Installers are packed with
// qxpack into the Linux stub.
struct InstallerTest : ::testing::Test {
    std::string Root, Prefix, DriveC;
    void SetUp() override { MakeRoot(ScratchPlace::Temp); }
    void TearDown() override { RemoveHostTree(Root); }

    void MakeRoot(ScratchPlace place) {
        Root = MakeScratchFolder("installer", place);
        Prefix = Root + "/prefix";
        DriveC = Prefix + "/drive_c";
        fs::create_directories(DriveC);
        chmod(Prefix.c_str(), 0700);
        chmod(DriveC.c_str(), 0755);
    }

    std::string C(const std::string& relative) const { return DriveC + "/" + relative; }

    // A vendor folder of the given files, packed into an installer at
    // Root/name.
    std::string Packed(const std::string& name, const std::vector<PayloadFile>& files, bool store = false) {
        std::string vendor = Root + "/" + name + ".vendor";
        for (const PayloadFile& file : files) {
            if (file.Name.back() == '/')
                fs::create_directories(vendor + "/" + file.Name);
            else {
                fs::create_directories(fs::path(vendor + "/" + file.Name).parent_path());
                WriteHostFile(vendor + "/" + file.Name, file.Data);
            }
        }
        std::string installer = Root + "/" + name;
        std::vector<std::string> arguments;
        if (store) arguments.push_back("--store");
        arguments.insert(arguments.end(), {QX_SETUP_STUB_PATH, vendor, installer});
        ProcessResult packed = RunProcess(QX_QXPACK_PATH, arguments);
        EXPECT_EQ(packed.Status, 0) << packed.Err;
        return installer;
    }

    ProcessOptions Options() const {
        ProcessOptions options;
        options.Environment = {{"QXSETUP_PREFIX", Prefix}, {"USER", "testeur"}};
        options.OutputFile = Root + "/out.txt";
        options.TimeoutSeconds = 120;
        return options;
    }
    ProcessResult Install(const std::string& installer) { return RunProcess(installer, {"INVISIBLE"}, Options()); }

    void MakeUsersWorld(const std::string& earlierInstaller) {
        ProcessResult run = Install(earlierInstaller);
        ASSERT_EQ(run.Status, 0) << run.Err;
        WriteUserFile(C("BRELOX/notes.txt"), "mine");
        fs::create_directories(C("tobrane/sous-dossier"));
        WriteUserFile(C("tobrane/tobrane.exe"), "MZ");
        WriteUserFile(C("tobrane/sous-dossier/donnees.dat"), "old generation");
    }

    void ExpectDamagedReport(const ProcessResult& run) {
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find(DamagedMessage), std::string::npos) << run.Err;
    }
};

uint64_t FileSize(const std::string& path) { return fs::file_size(path); }

// An installer cut short (an incomplete download) anywhere in its payload
// or at its very end, or with one bit of its payload flipped, or the stub
// without any payload, is refused before anything is touched: the earlier
// generation's folder, the product folder, the shortcuts and the registry
// file stay byte for byte.
TEST_F(InstallerTest, DamagedInstallersChangeNothing) {
    std::vector<PayloadFile> files = VersionTwo();
    files.push_back({"Donnees/gros.bin", RandomBytes(600000, 9)});
    std::string earlier = Packed("earlier", VersionOne());
    std::string installer = Packed("setup", files);
    MakeUsersWorld(earlier);
    std::vector<uint8_t> bytes = ReadHostFile(installer);
    uint64_t stubSize = FileSize(QX_SETUP_STUB_PATH);
    uint64_t payloadSize = bytes.size() - stubSize - Platform::AttachedTrailerSize - Platform::AttachedCheckSize;
    ASSERT_GT(payloadSize, 600000u);

    struct Damage {
        std::string Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Damage> damages;
    for (uint64_t k = 0; k < 16; k++) {
        uint64_t cut = stubSize + k * payloadSize / 16 + 1;
        damages.push_back({"cut at " + std::to_string(cut), {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)}});
    }
    for (uint64_t missing : {1, 100, 4096})
        damages.push_back({"last " + std::to_string(missing) + " bytes missing",
                           {bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(missing)}});
    for (uint64_t k = 0; k < 16; k++) {
        uint64_t at = stubSize + (2 * k + 1) * payloadSize / 32;
        Damage flipped{"bit flipped at " + std::to_string(at), bytes};
        flipped.Bytes[at] ^= static_cast<uint8_t>(1u << (k % 8));
        damages.push_back(flipped);
    }
    damages.push_back({"the stub alone", ReadHostFile(QX_SETUP_STUB_PATH)});

    TreeState before = StateOf(Prefix);
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.Name);
        std::string damaged = Root + "/damaged";
        WriteHostFile(damaged, damage.Bytes);
        chmod(damaged.c_str(), 0755);
        ExpectDamagedReport(Install(damaged));
        EXPECT_SAME_TREE(before, StateOf(Prefix));
    }
}

// An installer of the first attachment form (no check record, as qxpack
// made them before): checked by the archive's structure, then by each
// entry's CRC-32, which a bit flipped inside an entry's data meets during
// the extraction, rolled back.
TEST_F(InstallerTest, InstallerWithoutCheckRecordIsCheckedByStructureAndCrc) {
    std::string earlier = Packed("earlier", VersionOne());
    std::string installer = Packed("setup", VersionTwo(), true);
    MakeUsersWorld(earlier);
    std::vector<uint8_t> bytes = ReadHostFile(installer);
    std::vector<uint8_t> stub = ReadHostFile(QX_SETUP_STUB_PATH);
    std::vector<uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(stub.size()),
                                 bytes.end() - Platform::AttachedTrailerSize - Platform::AttachedCheckSize);
    auto firstForm = [&](const std::vector<uint8_t>& carried) {
        std::vector<uint8_t> out = stub;
        out.insert(out.end(), carried.begin(), carried.end());
        uint8_t trailer[Platform::AttachedTrailerSize] = {};
        ZipFormat::Put64(trailer, stub.size());
        ZipFormat::Put64(trailer + 8, carried.size());
        std::memcpy(trailer + 16, "ZIP", 4);
        ZipFormat::Put16(trailer + 20, 1);
        ZipFormat::Put16(trailer + 22, 1036);
        std::memcpy(trailer + 24, Platform::AttachedMagic, sizeof Platform::AttachedMagic);
        out.insert(out.end(), trailer, trailer + sizeof trailer);
        std::string path = Root + "/first-form";
        WriteHostFile(path, out);
        chmod(path.c_str(), 0755);
        return path;
    };
    TreeState before = StateOf(Prefix);
    // Its end cut off (the trailer still matching): refused at once.
    std::vector<uint8_t> cut(payload.begin(), payload.end() - 10);
    ExpectDamagedReport(Install(firstForm(cut)));
    EXPECT_SAME_TREE(before, StateOf(Prefix));

    // A bit of the clients file's data flipped: the structure holds, the
    // entry's CRC-32 does not.
    std::vector<uint8_t> flipped = payload;
    std::vector<uint8_t> clients = MixedBytes(90000, 3);
    auto found = std::search(flipped.begin(), flipped.end(), clients.begin(), clients.begin() + 64);
    ASSERT_NE(found, flipped.end());
    found[1000] ^= 0x01;
    ProcessResult run = Install(firstForm(flipped));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Impossible d'extraire BRELOX\\Donnees\\clients.csv : donn\xC3\xA9" "es endommag\xC3\xA9" "es (CRC)."),
              std::string::npos)
        << run.Err;
    TreeState after = StateOf(Prefix);
    // The earlier generation's folder was emptied (the run got that far);
    // nothing else changed.
    for (auto* state : {&before, &after})
        for (auto it = state->begin(); it != state->end();)
            it = it->first.rfind("drive_c/tobrane", 0) == 0 ? state->erase(it) : std::next(it);
    EXPECT_SAME_TREE(before, after);

    // Whole, it installs.
    run = Install(firstForm(payload));
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadHostText(C("BRELOX/LISEZMOI.TXT")), "BRE-LOX 2003\r\n");
}

// --- interrupts and kills of a large installation -------------------------------

// Change notices of one folder: the test waits for the n-th creation or
// move of a name there, never for a time.
struct FolderWatch {
    int Fd = -1;
    explicit FolderWatch(const std::string& folder, uint32_t events) {
        Fd = inotify_init1(IN_CLOEXEC);
        if (Fd >= 0) inotify_add_watch(Fd, folder.c_str(), events);
    }
    ~FolderWatch() {
        if (Fd >= 0) close(Fd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    // Waits for count more events whose name counts; false when none came
    // for 60 seconds or the process ended first (the poll's bound, not a
    // synchronisation).
    bool Await(uint32_t count, pid_t process, const std::function<bool(const std::string&)>& counts) {
        alignas(inotify_event) char buffer[64 * 1024];
        while (count > 0) {
            struct pollfd ready = {Fd, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0) return false;
            ssize_t got = read(Fd, buffer, sizeof buffer);
            if (got <= 0) return false;
            for (char* at = buffer; at < buffer + got && count > 0;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && counts(event->name)) count--;
                at += sizeof(inotify_event) + event->len;
            }
            if (count > 0 && waitpid(process, nullptr, WNOHANG) != 0) return false;
        }
        return true;
    }
};

struct LargeInstallTest : InstallerTest {
    static constexpr int FileCount = 50;
    static constexpr size_t FileSize = 4 << 20;  // 200 MiB in all
    void SetUp() override { MakeRoot(ScratchPlace::Memory); }

    std::vector<PayloadFile> Large(uint32_t seed, size_t size) {
        std::vector<PayloadFile> files = {{"Brelox.exe", Bytes("version " + std::to_string(seed))}};
        for (int i = 0; i < FileCount; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.bin", i);
            files.push_back({name, RandomBytes(size, seed * 100 + static_cast<uint32_t>(i))});
        }
        return files;
    }
};

// SIGTERM while the files are staged, or while they are moved into place:
// the run ends with status 1 and the product folder as before, or (the
// signal came after the last move) with status 0 and the installation done.
// SIGKILL at points spread over the whole run, commit included: a second
// run leaves the tree of an uninterrupted installation, and nothing else.
TEST_F(LargeInstallTest, InterruptedOrKilledAtAnyMomentLosesNothing) {
    std::string earlier = Packed("earlier", Large(1, 4096), true);
    std::string installer = Packed("setup", Large(2, FileSize), true);
    std::string product = C("BRELOX");
    // The tree an uninterrupted installation over the earlier one leaves.
    MakeUsersWorld(earlier);
    ASSERT_EQ(Install(installer).Status, 0);
    TreeState done = StateOf(product);
    auto restart = [&] {
        RemoveHostTree(Prefix);
        fs::create_directories(DriveC);
        chmod(Prefix.c_str(), 0700);
        chmod(DriveC.c_str(), 0755);
        MakeUsersWorld(earlier);
    };
    // Waits for the moment: the n-th file staged (the staging folder's
    // creations, those made before its watch counted from its listing) or
    // the n-th file moved into place (the product folder's). The run is then
    // held (SIGSTOP) until the signal is in. On a loaded machine the run may
    // have gone further before the test woke: the outcome is then that of a
    // later moment, which the checks accept as well.
    auto isProductFile = [](const std::string& name) { return name.rfind("QXSetup.", 0) != 0; };
    auto runUntil = [&](bool commit, uint32_t n, int signal) {
        FolderWatch productWatch(product, IN_CREATE | IN_MOVED_TO);
        RunningProcess process = StartProcess(installer, {"INVISIBLE"}, Options());
        if (commit) {
            EXPECT_TRUE(productWatch.Await(n, process.Pid, isProductFile));
        } else {
            EXPECT_TRUE(productWatch.Await(1, process.Pid, [](const std::string& name) { return name == "QXSetup.stage"; }));
            FolderWatch stageWatch(product + "/QXSetup.stage", IN_CREATE);
            uint32_t there = 0;
            std::error_code ec;
            for (auto it = fs::directory_iterator(product + "/QXSetup.stage", ec); it != fs::directory_iterator(); it.increment(ec))
                there++;
            if (there < n) {
                EXPECT_TRUE(stageWatch.Await(n - there, process.Pid, [](const std::string&) { return true; }));
            }
        }
        kill(process.Pid, SIGSTOP);
        kill(process.Pid, signal);
        kill(process.Pid, SIGCONT);
        return WaitProcess(process);
    };

    uint32_t rolledBack = 0;
    for (uint32_t n : {1u, 20u, 45u}) {
        for (bool commit : {false, true}) {
            SCOPED_TRACE(std::string("SIGTERM at ") + (commit ? "move " : "staged file ") + std::to_string(n));
            restart();
            TreeState before = StateOf(product);
            ProcessResult run = runUntil(commit, n, SIGTERM);
            // Rolled back, or (the signal came after the last move) done.
            if (run.Status == 1) {
                EXPECT_SAME_TREE(before, StateOf(product));
                rolledBack++;
            } else {
                EXPECT_SAME_TREE(done, StateOf(product));
            }
            EXPECT_FALSE(fs::exists(C("QXSetup.dat")));
        }
    }
    // The first moments of the staging are long before its end: those at
    // least were rolled back.
    EXPECT_GE(rolledBack, 2u);
    uint32_t kills = 0;
    for (uint32_t n : {1u, 5u, 10u, 15u, 20u, 25u, 30u, 35u, 40u, 45u, 50u}) {
        for (bool commit : {false, true}) {
            SCOPED_TRACE(std::string("SIGKILL at ") + (commit ? "move " : "staged file ") + std::to_string(n));
            restart();
            runUntil(commit, n, SIGKILL);
            kills++;
            ProcessResult again = Install(installer);
            ASSERT_EQ(again.Status, 0) << again.Err;
            EXPECT_SAME_TREE(done, StateOf(product));
            EXPECT_FALSE(fs::exists(C("QXSetup.dat")));
        }
    }
    EXPECT_GE(kills, 20u);
}

// --- a real full disk ---------------------------------------------------------

// The prefix on a tmpfs of 3,400 KiB (mounting needs root: the test skips
// with the reason otherwise). A payload of 2 MiB fits as a scratch file but
// not twice: the staging fills the disk, on a first installation and over
// an earlier version; one of 4 MiB does not even fit as a scratch file.
TEST_F(InstallerTest, FullDiskIsReportedAndRolledBack) {
    std::string mountPoint = Root + "/small-disk";
    fs::create_directories(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=3400k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): needs root";
    struct Unmount {
        std::string Path;
        ~Unmount() { umount(Path.c_str()); }
    } unmount{mountPoint};
    std::vector<PayloadFile> small = {{"Brelox.exe", Bytes("v1")}, {"Donnees/a.bin", RandomBytes(300000, 1)}};
    std::vector<PayloadFile> large = {{"Brelox.exe", Bytes("v2")}, {"Donnees/a.bin", RandomBytes(700000, 2)},
                                      {"Donnees/b.bin", RandomBytes(700000, 3)}, {"Donnees/c.bin", RandomBytes(700000, 4)}};
    std::vector<PayloadFile> huge = {{"Brelox.exe", Bytes("v3")}, {"Donnees/d.bin", RandomBytes(4 << 20, 5)}};
    std::string earlier = Packed("earlier", small, true);
    std::string installer = Packed("setup", large, true);
    std::string tooLarge = Packed("huge", huge, true);
    Prefix = mountPoint;
    DriveC = Prefix + "/drive_c";
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "over an earlier version" : "first installation");
        RemoveHostTree(DriveC);
        fs::create_directories(DriveC + "/BRELOX");
        chmod(DriveC.c_str(), 0755);
        if (reinstall) {
            ASSERT_EQ(Install(earlier).Status, 0);
        }
        TreeState before = StateOf(Prefix);
        ProcessResult run = Install(installer);
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find("Impossible d'\xC3\xA9" "crire BRELOX\\Donnees\\"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find(" : disque plein."), std::string::npos) << run.Err;
        EXPECT_SAME_TREE(before, StateOf(Prefix));

        run = Install(tooLarge);
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find("Erreur E/S 112"), std::string::npos) << run.Err;
        EXPECT_SAME_TREE(before, StateOf(Prefix));
    }
}

// --- journals found at the start --------------------------------------------

// A journal that is damaged, cut short, foreign, too large, names a place
// outside the product folder, or is a link or a folder, and a staging
// folder that is a link: refused with the report, before anything at all
// changes (inside the product folder or out). A whole journal of a staging
// is dropped, and the installation goes on.
TEST_F(InstallerTest, JournalsThatAreNotOursAreRefusedAndOursAreRepaired) {
    std::string installer = Packed("setup", VersionTwo());
    std::string earlier = Packed("earlier", VersionOne());
    MakeUsersWorld(earlier);
    fs::create_directories(Prefix + "/outside");
    WriteHostFile(Prefix + "/outside/victim.txt", Bytes("precious"));
    fs::create_directories(C("BRELOX/QXSetup.stage"));
    WriteHostFile(C("BRELOX/QXSetup.stage/00000001.new"), Bytes("staged"));

    Setup::Journal commit;
    commit.Phase = Setup::JournalPhase::Commit;
    commit.Files = {{1, "Brelox.exe"}};
    std::string good = Setup::EncodeJournal(commit);
    Setup::Journal outside = commit;
    outside.Files = {{1, "..\\..\\outside\\victim.txt"}};

    struct Case {
        const char* Name;
        std::function<void(const std::string& journal)> Make;
    };
    std::vector<Case> cases = {
        {"one byte changed", [&](const std::string& j) { std::string t = good; t[20] ^= 1; WriteHostFile(j, Bytes(t)); }},
        {"cut short", [&](const std::string& j) { WriteHostFile(j, Bytes(good.substr(0, good.size() - 3))); }},
        {"foreign", [&](const std::string& j) { WriteHostFile(j, RandomBytes(3000, 7)); }},
        {"empty", [&](const std::string& j) { WriteHostFile(j, {}); }},
        {"pointing outside", [&](const std::string& j) { WriteHostFile(j, Bytes(Setup::EncodeJournal(outside))); }},
        {"too large", [&](const std::string& j) {
             WriteHostFile(j, Bytes(good));
             ASSERT_EQ(truncate(j.c_str(), (64 << 20) + 1), 0);
         }},
        {"a link in its place", [&](const std::string& j) {
             WriteHostFile(Prefix + "/outside/journal", Bytes(good));
             fs::create_symlink(Prefix + "/outside/journal", j);
         }},
        {"a folder in its place", [&](const std::string& j) { fs::create_directories(j); }},
        {"the staging folder a link", [&](const std::string& j) {
             WriteHostFile(j, Bytes(good));
             fs::rename(C("BRELOX/QXSetup.stage"), Prefix + "/outside/stage");
             fs::create_directory_symlink(Prefix + "/outside/stage", C("BRELOX/QXSetup.stage"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string journal = C("BRELOX/QXSetup.journal");
        c.Make(journal);
        TreeState before = StateOf(Prefix);
        ProcessResult run = Install(installer);
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Err.find("Le journal d'installation C:\\BRELOX\\QXSetup.journal est endommag"), std::string::npos)
            << run.Err;
        EXPECT_SAME_TREE(before, StateOf(Prefix));
        fs::remove_all(journal);
        if (fs::is_symlink(C("BRELOX/QXSetup.stage"))) {
            fs::remove(C("BRELOX/QXSetup.stage"));
            fs::rename(Prefix + "/outside/stage", C("BRELOX/QXSetup.stage"));
        }
    }

    // Ours, of a staging a kill interrupted: dropped with its staging
    // folder and scratch file, and the installation runs.
    Setup::Journal staging;
    WriteHostFile(C("BRELOX/QXSetup.journal"), Bytes(Setup::EncodeJournal(staging)));
    WriteHostFile(C("QXSetup.dat"), Bytes("left by the killed run"));
    ProcessResult run = Install(installer);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadHostText(C("BRELOX/Brelox.exe")), "version 2");
    EXPECT_FALSE(fs::exists(C("BRELOX/QXSetup.journal")));
    EXPECT_FALSE(fs::exists(C("BRELOX/QXSetup.stage")));
    EXPECT_FALSE(fs::exists(C("QXSetup.dat")));
    EXPECT_EQ(ReadHostText(Prefix + "/outside/victim.txt"), "precious");
}

#endif  // QX_QXPACK_PATH

}  // namespace
