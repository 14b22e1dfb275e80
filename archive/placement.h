// placement.h - module QXUnzip: where an extracted entry's bytes go on disk,
// in one home for the tool, the whole-archive extraction, the installer's
// entry point and its transaction. The engine decodes into an open output;
// placing it is here: the output made exclusively under the target's name
// when nothing is there, else under a temporary name beside it that is moved
// over the target only when the entry succeeded (so a failed entry never
// costs the file that was there); the folders on the way; never the archive
// being read; the time, attributes and Unix modes; and the removal of a
// failed output, only when it is still the file this extraction made.
#pragma once

#include <cstdint>
#include <string>

#include "engine/unzip.h"
#include "platform/files.h"

namespace QXUnzip {

// How an output is placed.
struct PlaceOptions {
    // Never replace what is at the target: the entry fails with
    // ResultWriteError (TargetExists) before any data is decoded.
    bool NoReplace = false;
    // The permissions of the file made, as a Unix mode (rwx bits; 0: the
    // platform's default). Platform::CreateFileNew says what they mean.
    uint32_t UnixMode = 0;
    // The entry's declared size: from UnnamedFrom bytes on, a new output is
    // made without a name until it is whole (PlacedOutput::Unnamed), where
    // a kill mid-entry would otherwise leave a part under the name. Smaller
    // ones are made under their name at once: the file costs two system
    // calls fewer, a fifth of the time of an archive of small files here,
    // and is written in a moment.
    uint64_t ExpectedSize = 0;
    // The file's last-write time in UTC (a FILETIME, directory_entry.h),
    // taken instead of the local header's DOS time; 0: the DOS time.
    uint64_t UtcWriteTime = 0;
    // The archive being read, which no output may replace (by identity).
    Platform::File* ArchiveFile = nullptr;
    // The destination folder held open, when the target lies below it: the
    // output, its temporary file and the folders on the way are then made,
    // moved and removed only below it and never through a link, whatever
    // another process renames meanwhile (Platform's services ending in In;
    // ErrorStoppedOnSymlink). Null: the paths as they are.
    const Platform::Folder* Root = nullptr;
    // Makes the missing folders of target (a path ending with the file's
    // name); the platform's error, 0 when they are there. Null: every
    // folder along the path, as Platform::CreateFolderPathIn makes them
    // below Root.
    uint32_t (*MakeFolders)(const std::string& target) = nullptr;
};

// An output being placed, from its creation to its commit or removal.
struct PlacedOutput {
    Platform::File* File = nullptr;  // open for writing, or null
    std::string Target;              // where the entry goes
    std::string Path;                // what was created: Target, or a temporary file beside it ("" while unnamed)
    bool UnderTargetName = false;    // Path is Target itself
    bool Unnamed = false;            // a file without a name yet, named Target at the commit (kept open until then)
    bool Made = false;               // Path is ours until committed (removed on failure)
    Platform::FileIdentity Identity{};
    uint16_t TempSerial = 0;         // serial of the next temporary name to try (wraps)
    // PlaceOptions::Root, and the target's folder held below it when a step
    // needs it (a folder just made, a temporary or unnamed file, a rename):
    // the steps are then made in it alone. A new file under the target's
    // name is made from Root at once, a step fewer for the common case.
    const Platform::Folder* Root = nullptr;
    Platform::Folder* Parent = nullptr;
    const Platform::Folder* Within() const { return Parent != nullptr ? Parent : Root; }
    PlacedOutput() = default;
    PlacedOutput(const PlacedOutput&) = delete;
    PlacedOutput& operator=(const PlacedOutput&) = delete;
    ~PlacedOutput() { Platform::CloseFolder(Parent); }
};

// The declared size from which a new output is made without a name.
constexpr uint64_t UnnamedFrom = 1 << 20;

// Longest output path, in characters, without the terminator; a program
// that allows long paths gets the platform's longer limit.
constexpr size_t OutputPathMax = 259;
// The output path limit in force: OutputPathMax, or Platform::MaxPathLength()
// when that is longer.
size_t OutputPathLimit();

// Creates a new, empty temporary file in the folder of targetPath (the text
// up to and including its last backslash, or the current folder when there
// is none), named "~qx" + 4 hex digits + ".tmp" from serial, trying the next
// serial while the name is taken, with unixMode's permissions (0: the
// default), below root when one is given. tempPath receives its path. Returns 0 with file open for
// writing, or the platform's error code of the last attempt
// (ErrorPathNotFound when the folder does not exist).
[[nodiscard]] uint32_t CreateTempOutput(const std::string& targetPath, std::string& tempPath, Platform::File*& file,
                                        uint32_t unixMode, uint16_t& serial, const Platform::Folder* root = nullptr);

// Creates the output for output.Target. When nothing exists there (under any
// letter case), creates it without a name in the target's folder where the
// host makes such files (Unnamed; below a held root, for an expected size
// from UnnamedFrom on), named at the commit, so that a run killed meanwhile
// leaves no part of it under its name; else exclusively (UnderTargetName). Otherwise refuses
// with TargetExists when options say NoReplace; refuses a folder or a
// read-only file at the target, and the archive being read (by identity:
// ReplacesArchive), with ErrorAccessDenied; and creates a temporary file
// beside it. A missing folder on the way is made (options.MakeFolders) and
// the creation tried once more. The target must fit OutputPathLimit()
// (ErrorFilenameTooLong). ResultOk with output.File open and output.Made;
// else ResultWriteError with the reason and the platform's error, nothing
// left behind.
[[nodiscard]] unzip::EntryResult CreatePlacedOutput(PlacedOutput& output, const PlaceOptions& options);

// Sets the open output's last-write time from a DOS date/time taken as local
// time. The platform's error (ErrorInvalidParameter for a value that is no
// calendar time, the time then left as it was), 0 on success.
[[nodiscard]] uint32_t SetOutputFileTime(Platform::File* file, uint32_t dosDateTime);

// Closes the output (an unnamed one stays open for its commit). The
// platform's error of the close (a close that fails may have lost buffered
// data), 0 on success.
[[nodiscard]] uint32_t ClosePlacedOutput(PlacedOutput& output);

// Puts a closed output in place: a temporary file is moved over the target,
// an unnamed one takes the target's name and is closed then. 0, after which
// the file is no longer removed on failure; or the platform's error
// (ErrorFileExists when a file took the name meanwhile).
[[nodiscard]] uint32_t CommitPlacedOutput(PlacedOutput& output);

// Gives a failed output up: closes it, and removes it when it is still the
// file this extraction made (another process may have put a file of its own
// at that name meanwhile).
void DiscardPlacedOutput(PlacedOutput& output);

// Decodes the entry opened in s into a file placed at output.Target: the
// output is created, the data decoded into it, its time set from
// options.UtcWriteTime or else local.DosDateTime, closed, checked, committed and given attributes
// (attributes: Platform's bits, applied after success; the folder bit is
// not a file's). On any failure nothing of this extraction is left and a
// file that was at the target stays as it was. lastOsError receives the
// error of the time or attribute setting (0 when both were set), which does
// not fail the entry. The results of CreatePlacedOutput, DecodeEntryData
// and CheckEntryData, and ResultWriteError (SystemError) for a failed close
// or move.
[[nodiscard]] unzip::EntryResult DecodeIntoFile(unzip::ExtractContext& s, unzip::LocalEntry& local,
                                                const unzip::OpenOptions& open, PlacedOutput& output,
                                                const PlaceOptions& options, uint16_t attributes,
                                                uint32_t& lastOsError);

}  // namespace QXUnzip
