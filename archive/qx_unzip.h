// qx_unzip.h - module QXUnzip: extraction of a whole archive into a
// destination folder, entry by entry in central directory order (the
// installer's ExtractArchive, over its entry point ExtractEntry), and one
// entry of an extraction with its outcome (qxunzip's, over the decoding
// core and the placement of outputs, in a context of its own). Names are
// checked here before any path is built from them; folder entries are made
// here; file entries go to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_walk.h"
#include "archive/placement.h"
#include "engine/context.h"
#include "engine/unzip.h"
#include "platform/files.h"

namespace QXUnzip {

// One listed entry: its name as the directory gives it (backslashes) and the
// offset of its local header.
struct ListedEntry {
    std::string Name;
    int32_t HeaderOffset;
};

// Why an entry was not handed to the engine, or what became of a folder
// entry, beyond the engine's result.
enum class EntryRefusal : uint8_t {
    None,           // handed to the engine, or a folder entry whose folder exists
    UnsafeName,     // the target would leave the destination folder (Where: the component)
    NameNotAllowed, // a character or device name Windows does not allow (Where: it)
    ThroughLink,    // a folder on the way below the destination is a link or junction
    FolderNotMade,  // a folder entry whose folder does not exist afterwards (Result.OsError: why)
};

// What became of one entry: Result is the engine's and the placement's
// (ResultOk for a folder made; not meaningful when Refusal is UnsafeName,
// NameNotAllowed or ThroughLink).
struct EntryOutcome {
    unzip::EntryResult Result;
    EntryRefusal Refusal = EntryRefusal::None;
    std::string Where;  // ThroughLink: the link's path below the destination, backslash-separated; else what was refused
};

// The context an extraction decodes every entry in, with the input block
// and window it points to, and the archive, opened once for all entries.
struct ExtractionContext {
    unzip::ExtractContext Context{};
    std::unique_ptr<uint8_t[]> InputBlock;
    std::unique_ptr<uint8_t[]> Window;
    Platform::File* Archive = nullptr;
    // The destination folder held open from the first output on, below which
    // every output and folder is made (placement.h, PlaceOptions::Root).
    Platform::Folder* Root = nullptr;
    bool RootTried = false;
    uint16_t TempSerial = 0;
    ExtractionContext() = default;
    ExtractionContext(const ExtractionContext&) = delete;
    ExtractionContext& operator=(const ExtractionContext&) = delete;
    ~ExtractionContext();
};

// One extraction into a destination folder, entry after entry, by the
// tool's rules: each entry's sizes, CRC-32, attributes and Unix modes come
// from its directory record. Outputs and folders are made below the
// destination held open (ExtractionContext::Root), which never goes through
// a link whatever another process renames meanwhile; where the destination
// cannot be held, the folders are checked first, and those found to be no
// link are remembered, so that entries of one folder cost one check of the
// folders above them. One extraction is used by one thread at a time; threads each
// have their own.
struct Extraction {
    std::string ArchivePath;
    std::string DestFolder;       // ends with a backslash; taken as it is, links included
    uint16_t ProgressWindow = 0;  // passed to the engine
    int16_t ProgressCommand = 0;
    bool Discard = false;                // decode and check, make nothing (a test)
    Platform::File* Output = nullptr;    // the data goes there (a standard output); nothing is made
    bool NoReplace = false;              // never replace a file (the outcome's TargetExists says so)
    const char* Password = nullptr;      // of traditionally encrypted entries; null: none
    // Folders (with their backslash) an earlier entry found to be no link,
    // as spelt in the entries' paths; at most PlainFoldersKept, then
    // forgotten all at once, so that memory stays bounded.
    std::unordered_set<std::string> PlainFolders;
    ExtractionContext Decoding;
};
constexpr size_t PlainFoldersKept = 4096;

// The first folder of target (a path inside extraction.DestFolder) below the
// destination that is a link or junction, as its path below the
// destination, or empty when there is none. Folders not there yet count as
// plain: whoever makes them makes plain folders.
std::string LinkOnTheWay(Extraction& extraction, const std::string& target);

// What the directory record says of an entry's output: the Platform
// attributes of the file (the read-only bit of a file made on MS-DOS, or of
// a Unix mode without the owner's write bit) and its Unix permissions (the
// rwx bits of a file made on Unix; never set-user-ID, set-group-ID or
// sticky; 0: the default), and its last-write time in UTC when the record
// gives one.
struct OutputMode {
    uint16_t Attributes = 0;
    uint32_t UnixMode = 0;
    uint64_t UtcWriteTime = 0;  // the record's UTC time (directory_entry.h); 0: the DOS time
};
OutputMode OutputModeOf(const ZipRead::DirectoryEntry& entry);

// Extracts the entry whose local header is at headerOffset of
// extraction.ArchivePath, with the directory's facts, to target, a path the
// caller checked: into a file placed there with mode (placement.h), into
// the discarding output (Discard), or into Output. A target ending with a
// backslash is a folder entry: after its header is read, its folder is made
// along the path (not with Discard or an Output). The extraction's
// password, progress window or abort key, and NoReplace apply.
unzip::EntryResult ExtractFileEntry(Extraction& extraction, int64_t headerOffset, const unzip::DirectoryFacts& directory,
                                    const std::string& target, const OutputMode& mode);

// Extracts the walked entry into extraction.DestFolder. A name that would
// leave the folder is refused; so is a path that goes through a link or
// junction met below the destination, which is never written through
// (ThroughLink, with the link as it was found after the entry met it). A
// folder entry is made here (not with Discard or an Output) and counts only
// when the folder exists afterwards; a file entry goes to the engine, with
// its output placed (placement.h), into the discarding output (Discard), or
// into Output.
EntryOutcome ExtractEntryInto(Extraction& extraction, const WalkedEntry& entry);

// Creates destFolder (ending with a backslash) and extracts every entry of
// the archive into it, in directory order as the walk hands them out (the
// installer's rules, archive_walk.h): names checked as ExtractEntryInto
// checks them, folder entries made, file entries handed to ExtractEntry
// (attributes 0, no progress); results are not reported. Raises the
// runtime's file error if the archive's size cannot be taken.
void ExtractArchive(const std::string& archivePath, const std::string& destFolder);
// Appends the archive's entries to list, in directory order (nothing when the
// path is not an archive).
void ListArchive(const std::string& archivePath, std::vector<ListedEntry>& list);
// Creates the folder named by path (ending with a backslash) and its missing
// parents; failures are ignored.
void MakeFolderTree(const std::string& path);
// True when path's attributes can be read and include the folder bit.
bool FolderExists(const std::string& path);

// The target path of an entry inside destFolder (destFolder followed by the
// name, with leading and doubled separators dropped), or empty when the entry
// must be skipped because, normalised as Windows normalises paths, it would
// leave destFolder or name it as a file: a component of only dots and spaces
// with two dots or more (".." and what Windows reads as ".."), a colon (a
// drive or a stream) or another character Windows refuses in names (* ? "
// < > | and the control codes), a device name (CON, NUL.txt, COM1, ...), or a
// file name that is nothing but dots and spaces. A result ending with a
// backslash is a folder entry.
std::string TargetPathInside(const std::string& destFolder, const std::string& entryName);

// Why a name has no target path.
enum class NameRefusal : uint8_t {
    None,
    LeavesDestination,  // a ".."-like component, or a file name that names the destination itself
    NotAllowed,         // a character or a device name Windows does not allow in a name
};
struct TargetCheck {
    std::string Path;  // as TargetPathInside gives it; empty when refused
    NameRefusal Refusal;
    std::string What;  // the character or component refused
};
// TargetPathInside with the reason of a refusal.
TargetCheck CheckTargetPath(const std::string& destFolder, const std::string& entryName);

}  // namespace QXUnzip
