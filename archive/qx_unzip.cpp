// qx_unzip.cpp - whole-archive extraction and one entry of an extraction.
// Entry names come from the archive and are not trusted: the installer's
// entry point walks the target path one folder at a time (".." climbs, "X:"
// switches drives), so every name is checked here before its target path is
// built. The installer's ExtractArchive hands each entry to ExtractEntry,
// which reopens the archive for each; the tool's extraction decodes every
// entry in one context of its own, over the archive opened once.
#include "archive/qx_unzip.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_walk.h"
#include "archive/extract_entry.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "platform/files.h"

namespace QXUnzip {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A component made of dots and spaces only, with two dots or more: Windows
// drops trailing dots and spaces, so ".. " and "..." may both act as "..".
bool ClimbsLikeParent(const std::string& component) {
    size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            dots++;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

// Windows maps these device names to "\\.\NAME" wherever they appear in a
// path, with any extension ("nul.txt") and trailing spaces: a file by that
// name would not land in the destination folder.
bool IsDeviceName(const std::string& component) {
    // Most names are no device name by their length alone.
    size_t baseLength = std::min(component.find('.'), component.size());
    while (baseLength > 0 && component[baseLength - 1] == ' ') baseLength--;
    if (baseLength < 3 || baseLength > 7) return false;
    std::string base = component.substr(0, component.find('.'));
    size_t keep = base.find_last_not_of(' ');
    base = keep == std::string::npos ? std::string() : base.substr(0, keep + 1);
    for (char& c : base) c = Upper(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    // "1" to "9", and the superscripts 1, 2, 3 (one byte in Windows-1252,
    // two in UTF-8).
    std::string digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    for (const char* superscript : {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (digit == superscript) return true;
    return false;
}

// What remains of a component once Windows drops its trailing dots and
// spaces ("." stays "." and vanishes as a step in place).
bool VanishesInPath(const std::string& component) {
    return component.find_first_not_of(". ") == std::string::npos;
}

}  // namespace

TargetCheck CheckTargetPath(const std::string& destFolder, const std::string& entryName) {
    TargetCheck check{{}, NameRefusal::None, {}};
    auto refuse = [&](NameRefusal refusal, std::string what) {
        check.Refusal = refusal;
        check.What = std::move(what);
        return check;
    };
    // A colon names a drive ("C:\x", or "C:x" relative to that drive's
    // current folder, which the engine's folder walk would enter) or a
    // stream; the other characters and the control codes are refused by
    // Windows in any name, so the same archive gives the same result on
    // every platform.
    for (char c : entryName) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr(":*?\"<>|", c) != nullptr)
            return refuse(NameRefusal::NotAllowed, std::string(1, c));
    }

    // Leading and doubled separators ("\x", "\\server\share\x") add empty
    // components only; they are dropped, which keeps such names inside.
    std::string kept;
    size_t realComponents = 0;
    size_t pos = 0;
    while (pos < entryName.size()) {
        size_t end = pos;
        while (end < entryName.size() && !IsSeparator(entryName[end])) end++;
        std::string component = entryName.substr(pos, end - pos);
        if (!component.empty()) {
            if (ClimbsLikeParent(component)) return refuse(NameRefusal::LeavesDestination, component);
            if (IsDeviceName(component)) return refuse(NameRefusal::NotAllowed, component);
            if (!VanishesInPath(component)) realComponents++;
            kept += component;
            if (end < entryName.size()) kept += '\\';
        }
        pos = end + 1;
    }
    bool folderEntry = entryName.empty() || IsSeparator(entryName.back());
    if (folderEntry && !kept.empty() && kept.back() != '\\') kept += '\\';
    // A file entry whose components all vanish would name the destination
    // folder itself.
    if (!folderEntry && realComponents == 0) return refuse(NameRefusal::LeavesDestination, entryName);
    check.Path = destFolder + kept;
    return check;
}

std::string TargetPathInside(const std::string& destFolder, const std::string& entryName) {
    return CheckTargetPath(destFolder, entryName).Path;
}

void MakeFolderTree(const std::string& path) {
    if (path.empty()) return;
    // Without its last character, the trailing backslash every caller gives.
    (void)Platform::CreateFolderPath(path.substr(0, path.size() - 1).c_str());
}

bool FolderExists(const std::string& path) {
    uint32_t attributes = Platform::GetAttributes(path.c_str());
    return attributes != Platform::InvalidAttributes && (attributes & Platform::AttrDirectory) != 0;
}

void ListArchive(const std::string& archivePath, std::vector<ListedEntry>& list) {
    if (!ZipRead::IsZipArchive(archivePath.c_str())) return;
    ZipRead::ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    try {
        int32_t result = ZipRead::OpenZipDirectory(archivePath.c_str(), cursor);
        while (result == ZipRead::DirEntryReady) {
            list.push_back({cursor.EntryName, cursor.HeaderOffset});
            result = ZipRead::NextZipEntry(cursor);
        }
    } catch (...) {
        ZipRead::CloseZipDirectory(cursor);
        throw;
    }
    ZipRead::CloseZipDirectory(cursor);
}

std::string LinkOnTheWay(Extraction& extraction, const std::string& target) {
    size_t end = target.find_last_of('\\');
    size_t pos = extraction.DestFolder.size();
    if (end == std::string::npos || end < pos) return {};
    // The deepest folder an earlier entry found plain: the walk starts below
    // it (entries of one folder, or of neighbouring ones, then check little).
    for (size_t at = end; at != std::string::npos && at >= pos; at = at == 0 ? std::string::npos : target.rfind('\\', at - 1)) {
        if (extraction.PlainFolders.count(target.substr(0, at + 1)) != 0) {
            pos = at + 1;
            break;
        }
    }
    while (pos <= end) {
        size_t next = target.find('\\', pos);
        std::string folder = target.substr(0, next);
        uint32_t attributes = Platform::GetAttributes(folder.c_str());
        if (attributes == Platform::InvalidAttributes) break;
        if ((attributes & Platform::AttrReparsePoint) != 0) return folder.substr(extraction.DestFolder.size());
        if (extraction.PlainFolders.size() >= PlainFoldersKept) extraction.PlainFolders.clear();
        extraction.PlainFolders.insert(target.substr(0, next + 1));
        pos = next + 1;
    }
    return {};
}

ExtractionContext::~ExtractionContext() {
    if (Archive != nullptr) Platform::CloseFile(Archive);
    Platform::CloseFolder(Root);
}

OutputMode OutputModeOf(const ZipRead::DirectoryEntry& entry) {
    OutputMode mode;
    mode.UtcWriteTime = entry.UtcWriteTime;
    if (entry.HostSystem == ZipFormat::HostUnix) {
        mode.UnixMode = (entry.ExternalAttributes >> 16) & 0777;
        if (mode.UnixMode != 0 && (mode.UnixMode & 0200) == 0) mode.Attributes = Platform::AttrReadOnly;
    } else if (entry.HostSystem == ZipFormat::HostMsDos && (entry.ExternalAttributes & ZipFormat::DosReadOnly) != 0) {
        mode.Attributes = Platform::AttrReadOnly;
    }
    return mode;
}

namespace {

// The extraction's context, ready for an entry: made on first use, with the
// archive opened once.
unzip::EntryResult Ready(Extraction& extraction) {
    ExtractionContext& d = extraction.Decoding;
    if (d.InputBlock == nullptr) {
        d.InputBlock.reset(new uint8_t[unzip::InputBufferSize]);
        d.Window.reset(new uint8_t[unzip::WindowSize]);
        d.Context.InputBuffer = d.InputBlock.get();
        d.Context.OutputWindow = d.Window.get();
    }
    if (d.Archive == nullptr && Platform::OpenFileRead(extraction.ArchivePath.c_str(), d.Archive) != 0) {
        d.Archive = nullptr;
        return {unzip::ResultReadError, unzip::Reason::None, 0};
    }
    d.Context.ProgressWindow = extraction.ProgressWindow;
    d.Context.ProgressCommand = extraction.ProgressCommand;
    return {};
}

// The destination held open, opened at the first need (it may be made just
// before the first entry); null when it cannot be opened, and the paths are
// then taken as they are, which then fail as they would.
const Platform::Folder* HeldDestination(Extraction& extraction) {
    ExtractionContext& d = extraction.Decoding;
    if (!d.RootTried) {
        d.RootTried = true;
        if (Platform::OpenFolder(extraction.DestFolder.c_str(), d.Root) != 0) d.Root = nullptr;
    }
    return d.Root;
}

// Decodes the opened entry into an output the caller has (a standard
// output) or into the discarding one.
unzip::EntryResult DecodeIntoOpenOutput(unzip::ExtractContext& s, unzip::LocalEntry& local,
                                        const unzip::OpenOptions& open, Platform::File* output) {
    bool discarding = output == nullptr;
    if (discarding) {
        if (uint32_t error = Platform::OpenDiscardingOutput(output); error != 0)
            return {unzip::ResultWriteError, unzip::Reason::SystemError, error};
    }
    s.OutputFile = output;
    s.OutputMemory = nullptr;
    unzip::EntryResult result = unzip::DecodeEntryData(s, local);
    s.OutputFile = nullptr;
    uint32_t closeError = discarding ? Platform::CloseFile(output) : 0;
    if (result.Code == unzip::ResultOk && closeError != 0) result = {unzip::ResultWriteError, unzip::Reason::SystemError, closeError};
    if (result.Code == unzip::ResultOk) result.Code = unzip::CheckEntryData(s, local, open);
    return result;
}

}  // namespace

EntryOutcome ExtractEntryInto(Extraction& extraction, const WalkedEntry& entry) {
    EntryOutcome outcome;
    TargetCheck check = CheckTargetPath(extraction.DestFolder, entry.Name);
    if (check.Refusal != NameRefusal::None) {
        outcome.Refusal = check.Refusal == NameRefusal::NotAllowed ? EntryRefusal::NameNotAllowed : EntryRefusal::UnsafeName;
        outcome.Where = check.What;
        return outcome;
    }
    const std::string& target = check.Path;
    bool madeHere = !extraction.Discard && extraction.Output == nullptr;
    // Below a held destination nothing goes through a link whatever the
    // names are meanwhile, and the link is looked for only when an entry
    // met one; else it is looked for first.
    bool held = madeHere && HeldDestination(extraction) != nullptr;
    if (madeHere && !held) {
        outcome.Where = LinkOnTheWay(extraction, target);
        if (!outcome.Where.empty()) {
            outcome.Refusal = EntryRefusal::ThroughLink;
            return outcome;
        }
    }
    if (target.back() == '\\') {
        if (!madeHere) return outcome;
        uint32_t error = Platform::CreateFolderPathIn(HeldDestination(extraction), target.c_str());
        if (error != 0) {
            outcome.Refusal = EntryRefusal::FolderNotMade;
            outcome.Result = {unzip::ResultOk, unzip::Reason::SystemError, error};
        }
    } else {
        const ZipRead::DirectoryEntry& f = entry.Fields;
        outcome.Result = ExtractFileEntry(extraction, static_cast<int64_t>(entry.HeaderOffset),
                                          {true, f.CompressedSize, f.UncompressedSize, f.Crc}, target, OutputModeOf(f));
    }
    if (held && outcome.Result.OsError == Platform::ErrorStoppedOnSymlink) {
        // Which folder is the link, as the names are now.
        extraction.PlainFolders.clear();
        outcome.Where = LinkOnTheWay(extraction, target);
        if (!outcome.Where.empty()) {
            outcome.Refusal = EntryRefusal::ThroughLink;
            outcome.Result = {};
        }
    }
    return outcome;
}

unzip::EntryResult ExtractFileEntry(Extraction& extraction, int64_t headerOffset, const unzip::DirectoryFacts& directory,
                                    const std::string& target, const OutputMode& mode) {
    unzip::EntryResult result = Ready(extraction);
    if (result.Code != unzip::ResultOk) return result;
    ExtractionContext& d = extraction.Decoding;
    unzip::EntryInput input;
    input.File = d.Archive;
    input.HeaderOffset = headerOffset;
    unzip::OpenOptions open;
    open.Directory = directory;
    open.Password = extraction.Password;
    unzip::LocalEntry local;
    result = unzip::OpenEntry(d.Context, input, open, local);
    bool madeHere = !extraction.Discard && extraction.Output == nullptr;
    bool folder = !target.empty() && target.back() == '\\';
    if (result.Code == unzip::ResultOk && folder && madeHere) {
        uint32_t error = Platform::CreateFolderPathIn(HeldDestination(extraction), target.c_str());
        if (error != 0) result = {unzip::ResultWriteError, unzip::Reason::SystemError, error};
    } else if (result.Code == unzip::ResultOk && !folder && !madeHere) {
        result = DecodeIntoOpenOutput(d.Context, local, open, extraction.Output);
    } else if (result.Code == unzip::ResultOk && !folder) {
        PlacedOutput output;
        output.Target = target;
        output.TempSerial = d.TempSerial;
        PlaceOptions place;
        place.NoReplace = extraction.NoReplace;
        place.UnixMode = mode.UnixMode;
        place.UtcWriteTime = mode.UtcWriteTime;
        place.ExpectedSize = directory.UncompressedSize;
        place.ArchiveFile = d.Archive;
        place.Root = HeldDestination(extraction);
        uint32_t ignored = 0;
        result = DecodeIntoFile(d.Context, local, open, output, place, mode.Attributes, ignored);
        d.TempSerial = output.TempSerial;
    }
    unzip::CloseEntry(d.Context);
    return result;
}

void ExtractArchive(const std::string& archivePath, const std::string& destFolder) {
    // The destination exists afterwards even when nothing can be extracted.
    MakeFolderTree(destFolder);
    if (!ZipRead::IsZipArchive(archivePath.c_str())) return;
    Extraction extraction;
    extraction.ArchivePath = archivePath;
    extraction.DestFolder = destFolder;
    // The walk is released also when a failure raised by the reader passes.
    struct WalkHolder {
        ArchiveWalk Walk;
        ~WalkHolder() { CloseArchiveWalk(Walk); }
    } holder;
    (void)OpenArchiveWalk(archivePath, WalkRules::Installer, holder.Walk);
    WalkedEntry entry;
    // The outcomes are not looked at: a failing entry is simply absent. The
    // entry point reads each entry's sizes from its local header, and gives
    // every file attributes 0, as the installer always has.
    while (NextWalkedEntry(holder.Walk, entry)) {
        TargetCheck check = CheckTargetPath(destFolder, entry.Name);
        if (check.Refusal != NameRefusal::None) continue;
        if (!LinkOnTheWay(extraction, check.Path).empty()) continue;
        if (check.Path.back() == '\\') {
            (void)Platform::CreateFolderPath(check.Path.c_str());
            continue;
        }
        (void)unzip::ExtractEntry(archivePath.c_str(), check.Path.c_str(), 0, entry.CursorOffset, 0, 0);
    }
}

}  // namespace QXUnzip
