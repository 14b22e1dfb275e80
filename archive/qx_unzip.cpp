// qx_unzip.cpp - whole-archive extraction. The directory is listed in full,
// and the reader's cursor closed, before the first entry is extracted; the
// entries then go one by one, in directory order, to unzip::ExtractEntry,
// which reopens the archive for each. Entry names come from the archive and
// are not trusted: the engine walks the target path one folder at a time
// (".." climbs, "X:" switches drives), so every name is checked here before
// its target path is built.
#include "archive/qx_unzip.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_walk.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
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

EntryOutcome ExtractEntryInto(Extraction& extraction, const std::string& entryName, const EntrySource& source) {
    EntryOutcome outcome{unzip::ResultOk, EntryRefusal::None, {}, 0};
    TargetCheck check = CheckTargetPath(extraction.DestFolder, entryName);
    if (check.Refusal != NameRefusal::None) {
        outcome.Refusal = check.Refusal == NameRefusal::NotAllowed ? EntryRefusal::NameNotAllowed : EntryRefusal::UnsafeName;
        outcome.Where = check.What;
        return outcome;
    }
    const std::string& target = check.Path;
    bool madeHere = !extraction.Discard && extraction.Output == nullptr;
    if (madeHere) {
        outcome.Where = LinkOnTheWay(extraction, target);
        if (!outcome.Where.empty()) {
            outcome.Refusal = EntryRefusal::ThroughLink;
            return outcome;
        }
    }
    if (target.back() == '\\') {
        if (!madeHere) return outcome;
        outcome.OsError = Platform::CreateFolderPath(target.c_str());
        if (outcome.OsError != 0) outcome.Refusal = EntryRefusal::FolderNotMade;
        return outcome;
    }
    unzip::EntryRequest request{};
    request.ArchivePath = extraction.ArchivePath.c_str();
    request.OutputPath = target.c_str();
    request.Attributes = source.Attributes;
    request.LocalHeaderOffset = source.HeaderOffset;
    request.ProgressWindow = extraction.ProgressWindow;
    request.ProgressCommand = extraction.ProgressCommand;
    request.Discard = extraction.Discard;
    request.DirectoryKnown = source.DirectoryKnown;
    request.DirectoryCompressedSize = source.CompressedSize;
    request.DirectoryUncompressedSize = source.UncompressedSize;
    request.DirectoryCrc = source.Crc;
    request.Password = extraction.Password;
    request.NoReplace = extraction.NoReplace;
    request.UnixMode = source.UnixMode;
    request.Output = extraction.Output;
    outcome.Code = unzip::ExtractEntryAs(request);
    return outcome;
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
    // engine reads each entry's sizes from its local header, and gives every
    // file attributes 0, as the installer always has.
    EntrySource source;
    while (NextWalkedEntry(holder.Walk, entry)) {
        source.HeaderOffset = entry.CursorOffset;
        (void)ExtractEntryInto(extraction, entry.Name, source);
    }
}

}  // namespace QXUnzip
