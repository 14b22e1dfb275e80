// transaction.cpp - the installation as one transaction: the product folder
// ends as the payload makes it, or as it was. Built this way (the design in
// installer/README.md):
// - Staging. Every file of the payload is extracted, and checked, into the
//   staging folder inside the product folder under a serial name; nothing
//   of the product folder changes meanwhile. A failure, or an interrupt,
//   removes the staging folder: nothing else needs undoing and no space is
//   needed to undo it.
// - Commit. Once every file is staged whole, the journal says so, and each
//   file is moved into place by renames: the file it replaces is first
//   moved aside into the staging folder, kept until the end. A failure
//   undoes the renames in reverse order (renames again: no space needed).
// - Repair. A run killed outright leaves the journal; the next run finishes
//   a commit (every rename can be told done or not from which names exist)
//   or drops a staging, before it does anything else.
#include <csignal>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/extract_entry.h"
#include "archive/qx_unzip.h"
#include "engine/unzip.h"
#include "installer/journal.h"
#include "installer/setup.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"

namespace Setup {

namespace {

// Set by the interrupt handler (Ctrl-C, the console closing, SIGTERM,
// SIGHUP) while the transaction runs; the engine sees the abort key.
volatile std::sig_atomic_t InterruptSeen = 0;

void OnInterrupt(Platform::InterruptKind) {
    InterruptSeen = 1;
    Platform::SetAbortKeyDown(true);
}

// The installation's own interrupt handler, for as long as it runs; then
// the default again, which ends the program at once.
struct InterruptScope {
    InterruptScope() {
        InterruptSeen = 0;
        Platform::SetAbortKeyDown(false);
        Platform::SetInterruptHandler(OnInterrupt);
    }
    ~InterruptScope() {
        Platform::SetInterruptHandler(nullptr);
        Platform::SetAbortKeyDown(false);
    }
};

void StopIfInterrupted() {
    if (InterruptSeen) throw Interrupted{};
}

// The path as the user knows it: without its drive ("BRELOX\Donnees\f5.bin").
std::string Shown(const std::string& path) {
    return path.size() > 3 && path[1] == ':' && path[2] == '\\' ? path.substr(3) : path;
}

// What a failed step could not do, in the report's words.
constexpr char CannotWrite[] = "Impossible d'\xE9" "crire";
constexpr char CannotExtract[] = "Impossible d'extraire";
constexpr char CannotReplace[] = "Impossible de remplacer";
constexpr char CannotMakeFolder[] = "Impossible de cr\xE9" "er le dossier";

[[noreturn]] void Fail(const char* what, const std::string& path, const std::string& reason) {
    Platform::RaiseError("EInOutError", std::string(what) + " " + Shown(path) + " : " + reason);
}

bool Exists(const std::string& path, uint32_t& error) {
    bool there = Platform::GetAttributes(path.c_str(), error) != Platform::InvalidAttributes;
    if (error == Platform::ErrorFileNotFound || error == Platform::ErrorPathNotFound) error = 0;
    return there;
}

// Exists, where any answer but "there" or "not there" fails the step.
bool ExistsOrFail(const std::string& path, const char* verb) {
    uint32_t error;
    bool there = Exists(path, error);
    if (error != 0) Fail(verb, path, InstallFailureReason(error));
    return there;
}

struct Transaction {
    std::string ScratchPath;
    std::string ProductFolder;  // ends with a backslash
    std::string StageFolder;    // ends with a backslash
    Journal Steps;
    uint32_t LastSerial = 0;
    // Folders below the product folder known to be there, and those this run
    // made (in the order made), which a rollback removes again.
    std::unordered_set<std::string> KnownFolders;
    std::vector<std::string> MadeFolders;
    size_t FilesTouched = 0;  // files whose move into place has begun
    QXUnzip::Extraction Links;  // the link check's memory of plain folders
};

std::string JournalPath(const Transaction& t) { return t.ProductFolder + JournalName; }

// The journal, written whole under its temporary name and renamed into
// place, after everything written before it is on the disk.
void WriteJournal(const Transaction& t) {
    std::string text = EncodeJournal(t.Steps);
    std::string temporary = t.ProductFolder + JournalTempName;
    // The staged files must be on the disk before a journal that sends
    // them into place.
    if (t.Steps.Phase == JournalPhase::Commit) (void)Platform::FlushFileSystem(t.ProductFolder.c_str());
    uint32_t written = 0;
    uint32_t error = Platform::WriteFileAnew(temporary.c_str(), text.data(), static_cast<uint32_t>(text.size()), written);
    if (error == 0) error = Platform::MoveFileReplacing(temporary.c_str(), JournalPath(t).c_str());
    if (error != 0) {
        (void)Platform::RemoveFile(temporary.c_str());
        Fail(CannotWrite, JournalPath(t), InstallFailureReason(error));
    }
    (void)Platform::FlushFileSystem(t.ProductFolder.c_str());
}

// Empties and removes the staging folder: the files in it are ours (links
// are removed as links); a folder in it, which we never make, stays.
void RemoveStage(const std::string& stageFolder) {
    Platform::Search* search = nullptr;
    Platform::FindData found;
    std::string pattern = stageFolder + "*";
    if (Platform::FindFirst(pattern.c_str(), search, found) == 0) {
        do {
            if (found.Attributes & Platform::AttrDirectory) continue;
            std::string path = stageFolder + found.Name;
            if (found.Attributes & Platform::AttrReadOnly) (void)Platform::SetAttributes(path.c_str(), 0);
            (void)Platform::RemoveFile(path.c_str());
        } while (Platform::FindNext(search, found) == 0);
        Platform::FindEnd(search);
    }
    std::string folder = stageFolder.substr(0, stageFolder.size() - 1);
    (void)Platform::RemoveFolder(folder.c_str());
}

// What a run leaves behind when it ends, either way: the staging folder,
// the scratch file and, last, the journal.
void RemoveLeftovers(const Transaction& t) {
    RemoveStage(t.StageFolder);
    (void)Platform::RemoveFile(t.ScratchPath.c_str());
    (void)Platform::RemoveFile(JournalPath(t).c_str());
}

// The staging folder, made new. One of an earlier run without its journal
// (killed between the two removals) goes first.
void MakeStage(Transaction& t) {
    std::string folder = t.StageFolder.substr(0, t.StageFolder.size() - 1);
    uint32_t error = Platform::CreateFolder(folder.c_str());
    if (error == Platform::ErrorAlreadyExists) {
        uint32_t attributes = Platform::GetAttributes(folder.c_str());
        if (attributes != Platform::InvalidAttributes && (attributes & Platform::AttrDirectory) &&
            !(attributes & Platform::AttrReparsePoint))
            RemoveStage(t.StageFolder);
        error = Platform::CreateFolder(folder.c_str());
    }
    if (error != 0) Fail(CannotMakeFolder, folder, InstallFailureReason(error));
}

// A file or folder entry's target, checked where it will go: inside the
// product folder, through no link, not one of the installer's own names.
std::string CheckedTarget(Transaction& t, const std::string& entryName) {
    QXUnzip::TargetCheck check = QXUnzip::CheckTargetPath(t.ProductFolder, entryName);
    if (check.Refusal != QXUnzip::NameRefusal::None)
        Fail(CannotWrite, t.ProductFolder + entryName, "nom de fichier incorrect (" + check.What + ")");
    std::string relative = check.Path.substr(t.ProductFolder.size());
    if (relative.empty()) return check.Path;  // the product folder itself
    if (IsReservedName(relative)) Fail(CannotWrite, check.Path, "nom r\xE9serv\xE9 au programme d'installation");
    if (check.Path.size() > Platform::MaxPathLength()) Fail(CannotWrite, check.Path, "chemin trop long");
    std::string link = QXUnzip::LinkOnTheWay(t.Links, check.Path);
    if (!link.empty()) Fail(CannotWrite, check.Path, "le chemin passe par un lien (" + link + ")");
    return check.Path;
}

void StageFolderEntry(Transaction& t, const std::string& target) {
    std::string relative = target.substr(t.ProductFolder.size());
    if (relative.empty()) return;
    uint32_t error;
    uint32_t attributes = Platform::GetAttributes(target.substr(0, target.size() - 1).c_str(), error);
    if (attributes != Platform::InvalidAttributes && !(attributes & Platform::AttrDirectory))
        Fail(CannotMakeFolder, target, "un fichier porte ce nom");
    if (attributes == Platform::InvalidAttributes && error != Platform::ErrorFileNotFound &&
        error != Platform::ErrorPathNotFound)
        Fail(CannotMakeFolder, target, InstallFailureReason(error));
    t.Steps.Folders.push_back(relative);
}

void StageFileEntry(Transaction& t, const QXUnzip::WalkedEntry& entry, const std::string& target) {
    // What is at the target must be replaceable at the end: no folder, no
    // read-only file.
    uint32_t error;
    uint32_t attributes = Platform::GetAttributes(target.c_str(), error);
    if (attributes != Platform::InvalidAttributes &&
        (attributes & (Platform::AttrDirectory | Platform::AttrReadOnly)) != 0)
        Fail(CannotWrite, target, InstallFailureReason(Platform::ErrorAccessDenied));
    if (attributes == Platform::InvalidAttributes && error != Platform::ErrorFileNotFound &&
        error != Platform::ErrorPathNotFound)
        Fail(CannotWrite, target, InstallFailureReason(error));

    uint32_t serial = ++t.LastSerial;
    std::string staged = StagedPath(t.ProductFolder, serial, false);
    unzip::EntryResult why;
    unzip::ExtractResult result = unzip::ExtractEntry(t.ScratchPath.c_str(), staged.c_str(), 0, entry.CursorOffset, 0,
                                                      Platform::VirtualKeyCancel, &why);
    StopIfInterrupted();
    if (result != unzip::ResultOk) {
        bool written = result == unzip::ResultWriteError;
        Fail(written ? CannotWrite : CannotExtract, target,
             written ? InstallFailureReason(why.OsError) : ExtractFailureReason(result));
    }
    t.Steps.Files.push_back({serial, target.substr(t.ProductFolder.size())});
}

// Extracts every entry of the scratch file into the staging folder.
void StageEntries(Transaction& t) {
    struct WalkHolder {
        QXUnzip::ArchiveWalk Walk;
        ~WalkHolder() { QXUnzip::CloseArchiveWalk(Walk); }
    } holder;
    (void)QXUnzip::OpenArchiveWalk(t.ScratchPath, QXUnzip::WalkRules::Installer, holder.Walk);
    QXUnzip::WalkedEntry entry;
    while (QXUnzip::NextWalkedEntry(holder.Walk, entry)) {
        StopIfInterrupted();
        std::string target = CheckedTarget(t, entry.Name);
        if (target.back() == '\\')
            StageFolderEntry(t, target);
        else
            StageFileEntry(t, entry, target);
    }
    if (QXUnzip::CheckDirectoryEnd(holder.Walk) != QXUnzip::DirectoryState::Whole)
        Fail(CannotExtract, t.ScratchPath, "archive endommag\xE9" "e");
}

// Makes each folder of relative (ending with a backslash) that is not there
// yet, from the top down, remembering those it made.
void MakeFolders(Transaction& t, const std::string& relative) {
    for (size_t end = relative.find('\\'); end != std::string::npos; end = relative.find('\\', end + 1)) {
        std::string folder = t.ProductFolder + relative.substr(0, end);
        if (t.KnownFolders.count(folder) != 0) continue;
        uint32_t error;
        uint32_t attributes = Platform::GetAttributes(folder.c_str(), error);
        if (attributes == Platform::InvalidAttributes) {
            error = Platform::CreateFolder(folder.c_str());
            if (error != 0) Fail(CannotMakeFolder, folder, InstallFailureReason(error));
            t.MadeFolders.push_back(folder);
        } else if (!(attributes & Platform::AttrDirectory)) {
            Fail(CannotMakeFolder, folder, "un fichier porte ce nom");
        }
        t.KnownFolders.insert(folder);
    }
}

std::string FolderOf(const std::string& relative) { return relative.substr(0, relative.find_last_of('\\') + 1); }

// Moves a staged file into place: the file there first goes aside, then the
// new one takes its name. Done, half done or not begun, the names that
// exist tell which, so a repair after a kill resumes at the right step.
void MoveIntoPlace(const Transaction& t, const JournalFile& file) {
    std::string target = t.ProductFolder + file.Target;
    std::string fresh = StagedPath(t.ProductFolder, file.Serial, false);
    std::string old = StagedPath(t.ProductFolder, file.Serial, true);
    if (!ExistsOrFail(fresh, CannotWrite)) return;
    // A folder at the target (made meanwhile, or by a folder entry of the
    // same name) is never moved aside.
    uint32_t attributes = Platform::GetAttributes(target.c_str());
    if (attributes != Platform::InvalidAttributes && (attributes & Platform::AttrDirectory))
        Fail(CannotWrite, target, InstallFailureReason(Platform::ErrorAccessDenied));
    if (!ExistsOrFail(old, CannotReplace) && attributes != Platform::InvalidAttributes) {
        uint32_t error = Platform::MoveFileReplacing(target.c_str(), old.c_str());
        if (error != 0) Fail(CannotReplace, target, InstallFailureReason(error));
    }
    uint32_t error = Platform::MoveFileReplacing(fresh.c_str(), target.c_str());
    if (error != 0) Fail(CannotWrite, target, InstallFailureReason(error));
}

// Undoes MoveIntoPlace, however far it got: the new file back to its
// staged name, the old one back to its own. False when a step failed.
bool MoveBack(const Transaction& t, const JournalFile& file) {
    std::string target = t.ProductFolder + file.Target;
    std::string fresh = StagedPath(t.ProductFolder, file.Serial, false);
    std::string old = StagedPath(t.ProductFolder, file.Serial, true);
    uint32_t error = 0;
    bool ok = true;
    if (!Exists(fresh, error) && error == 0 && Exists(target, error))
        ok = Platform::MoveFileReplacing(target.c_str(), fresh.c_str()) == 0;
    if (Exists(old, error)) ok = Platform::MoveFileReplacing(old.c_str(), target.c_str()) == 0 && ok;
    return ok && error == 0;
}

void Commit(Transaction& t) {
    for (const std::string& folder : t.Steps.Folders) MakeFolders(t, folder);
    for (const JournalFile& file : t.Steps.Files) {
        StopIfInterrupted();
        MakeFolders(t, FolderOf(file.Target));
        t.FilesTouched++;
        MoveIntoPlace(t, file);
    }
}

// Returns the product folder to what it was before the commit began. False
// when some step could not be undone.
bool RollBack(Transaction& t) {
    bool ok = true;
    for (size_t i = t.FilesTouched; i-- > 0;) ok = MoveBack(t, t.Steps.Files[i]) && ok;
    for (size_t i = t.MadeFolders.size(); i-- > 0;) (void)Platform::RemoveFolder(t.MadeFolders[i].c_str());
    return ok;
}

void Begin(Transaction& t, const std::string& scratchPath, const std::string& productFolder) {
    t.ScratchPath = scratchPath;
    t.ProductFolder = productFolder;
    t.StageFolder = productFolder + StageFolderName + "\\";
    t.Links.DestFolder = productFolder;
}

[[noreturn]] void RefuseJournal(const std::string& journalPath) {
    Platform::RaiseError("EInOutError", "Le journal d'installation " + journalPath +
                                            " est endommag\xE9 ou n'est pas le n\xF4tre : l'installation interrompue ne"
                                            " peut \xEAtre ni termin\xE9" "e ni annul\xE9" "e. Supprimez ce fichier, puis"
                                            " relancez l'installation");
}

// Reads the journal at path whole; false when it cannot be read or passes
// the size a journal of ours can have.
bool ReadJournalFile(const std::string& path, std::string& bytes) {
    Platform::File* file = nullptr;
    if (Platform::OpenFileRead(path.c_str(), file) != 0) return false;
    int64_t size = 0;
    bool ok = Platform::GetFileSize(file, size) == 0 && size >= 0 && size <= JournalMaxBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        uint32_t got = 0;
        ok = size == 0 || (Platform::ReadFile(file, bytes.data(), static_cast<uint32_t>(size), got) == 0 &&
                           got == static_cast<uint64_t>(size));
    }
    Platform::CloseFile(file);
    return ok;
}

}  // namespace

std::string InstallFailureReason(uint32_t osError) {
    switch (osError) {
    case Platform::ErrorDiskFull:
    case 39:  // ERROR_HANDLE_DISK_FULL
        return "disque plein";
    case Platform::ErrorAccessDenied: return "acc\xE8s refus\xE9";
    case Platform::ErrorSharingViolation:
    case 33:  // ERROR_LOCK_VIOLATION
        return "fichier utilis\xE9 par un autre programme";
    case Platform::ErrorWriteProtect: return "disque prot\xE9g\xE9 en \xE9" "criture";
    case Platform::ErrorFilenameTooLong: return "chemin trop long";
    case Platform::ErrorInvalidName:
    case Platform::ErrorBadPathname: return "nom de fichier incorrect";
    case Platform::ErrorPathNotFound: return "dossier introuvable";
    case Platform::ErrorFileExists:
    case Platform::ErrorAlreadyExists: return "un fichier porte d\xE9j\xE0 ce nom";
    case Platform::ErrorCaseDifferingNames: return "deux noms du dossier ne diff\xE8rent que par la casse";
    case Platform::ErrorNotEnoughMemory: return "m\xE9moire insuffisante";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "erreur syst\xE8me %u", static_cast<unsigned>(osError));
        return text;
    }
    }
}

std::string ExtractFailureReason(int32_t result) {
    switch (result) {
    case unzip::ResultCrcError: return "donn\xE9" "es endommag\xE9" "es (CRC)";
    case unzip::ResultReadError: return "archive tronqu\xE9" "e ou illisible";
    case unzip::ResultArchiveError: return "donn\xE9" "es endommag\xE9" "es";
    case unzip::ResultUnsupported: return "m\xE9thode de compression non prise en charge";
    case unzip::ResultEncrypted: return "fichier chiffr\xE9";
    case unzip::ResultAborted: return "extraction interrompue";
    case unzip::ResultBusy: return "une autre extraction est en cours";
    default: return "erreur " + std::to_string(result);
    }
}

void InstallPayload(const void* payload, uint32_t size, const std::string& scratchPath,
                    const std::string& productFolder) {
    InterruptScope interrupts;
    Transaction t;
    Begin(t, scratchPath, productFolder);
    // The scratch file first: a drive that cannot take it fails here with
    // its own file error, as before; then the journal, so that whatever
    // follows is found again after a kill.
    WriteScratchFile(scratchPath, payload, size);
    try {
        WriteJournal(t);
    } catch (...) {
        (void)Platform::RemoveFile(scratchPath.c_str());
        throw;
    }
    bool committing = false;
    try {
        MakeStage(t);
        StageEntries(t);
        StopIfInterrupted();
        t.Steps.Phase = JournalPhase::Commit;
        WriteJournal(t);
        committing = true;
        Commit(t);
    } catch (...) {
        // Undone as far as it goes; a commit that cannot be undone whole
        // keeps its journal, and the next run finishes it.
        if (!committing || RollBack(t)) RemoveLeftovers(t);
        throw;
    }
    // Done: what was replaced, the staging folder, the scratch file and the
    // journal go. A file kept aside that cannot go yet (in use) stays in
    // the staging folder until the next run.
    RemoveLeftovers(t);
}

void RecoverInterruptedInstall(const std::string& scratchPath, const std::string& productFolder) {
    Transaction t;
    Begin(t, scratchPath, productFolder);
    std::string journalPath = JournalPath(t);
    std::string temporary = productFolder + JournalTempName;
    uint32_t error;
    uint32_t attributes = Platform::GetAttributes(temporary.c_str(), error);
    if (attributes != Platform::InvalidAttributes && !(attributes & Platform::AttrDirectory))
        (void)Platform::RemoveFile(temporary.c_str());

    attributes = Platform::GetAttributes(journalPath.c_str(), error);
    if (attributes == Platform::InvalidAttributes) {
        if (error != Platform::ErrorFileNotFound && error != Platform::ErrorPathNotFound) RefuseJournal(journalPath);
        // Killed after the scratch file was written and before the journal
        // was: the scratch file is all there is to undo.
        attributes = Platform::GetAttributes(scratchPath.c_str(), error);
        if (attributes != Platform::InvalidAttributes && !(attributes & Platform::AttrDirectory))
            (void)Platform::RemoveFile(scratchPath.c_str());
        return;
    }
    if (attributes & (Platform::AttrDirectory | Platform::AttrReparsePoint)) RefuseJournal(journalPath);
    std::string bytes;
    if (!ReadJournalFile(journalPath, bytes) || !DecodeJournal(bytes, productFolder, t.Steps)) RefuseJournal(journalPath);
    // The staging folder is entered only when it is a real folder.
    std::string stage = t.StageFolder.substr(0, t.StageFolder.size() - 1);
    attributes = Platform::GetAttributes(stage.c_str(), error);
    bool stageThere = attributes != Platform::InvalidAttributes;
    if (stageThere && (!(attributes & Platform::AttrDirectory) || (attributes & Platform::AttrReparsePoint)))
        RefuseJournal(journalPath);

    if (t.Steps.Phase == JournalPhase::Commit && stageThere) {
        try {
            for (const JournalFile& file : t.Steps.Files) {
                std::string target = productFolder + file.Target;
                std::string link = QXUnzip::LinkOnTheWay(t.Links, target);
                if (!link.empty()) Fail(CannotWrite, target, "le chemin passe par un lien (" + link + ")");
            }
            for (const std::string& folder : t.Steps.Folders) MakeFolders(t, folder);
            for (const JournalFile& file : t.Steps.Files) {
                MakeFolders(t, FolderOf(file.Target));
                MoveIntoPlace(t, file);
            }
        } catch (Platform::RuntimeError& failed) {
            failed.Message = "La reprise de l'installation interrompue a \xE9" "chou\xE9 : " + failed.Message;
            throw;
        }
    }
    RemoveLeftovers(t);
}

}  // namespace Setup
