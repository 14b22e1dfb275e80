// placement.cpp - an extracted entry's output from its creation to its
// commit or removal. A target that does not exist yet has no earlier file
// to keep: the data goes straight to its name, which a failure removes
// again, and the lookups and rename of a temporary file are saved. Creating
// it exclusively is also the test that nothing is there, under any case.
#include "archive/placement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/zip_format.h"
#include "platform/host_paths.h"

namespace QXUnzip {

namespace {

constexpr int TempNameAttempts = 1000;

// The folder of a target path (without its backslash), or "" when there is none.
std::string FolderOf(const std::string& target) {
    size_t end = target.find_last_of('\\');
    return end == std::string::npos || end == 0 ? std::string() : target.substr(0, end);
}

// Makes the target's missing folders; below a held root, the folder made
// is held as the output's.
uint32_t MakeEveryFolder(const PlaceOptions& options, PlacedOutput& output) {
    std::string folder = FolderOf(output.Target);
    if (folder.empty()) return Platform::ErrorPathNotFound;
    if (options.Root == nullptr) return Platform::CreateFolderPath(folder.c_str());
    Platform::CloseFolder(output.Parent);
    output.Parent = nullptr;
    return Platform::OpenFolderIn(options.Root, folder.c_str(), true, output.Parent);
}

// The permissions a new output is made with: the entry's, or the default.
uint32_t ModeOf(uint32_t unixMode) { return unixMode != 0 ? unixMode : Platform::DefaultUnixMode; }

uint32_t CreateNew(const Platform::Folder* root, const std::string& path, Platform::File*& file, uint32_t unixMode) {
    return Platform::CreateFileNewIn(root, path.c_str(), file, ModeOf(unixMode));
}

unzip::EntryResult Refused(uint32_t error, unzip::Reason why = unzip::Reason::SystemError) {
    return {unzip::ResultWriteError, why, error};
}

// Holds the target's folder below options.Root (once), for the steps made
// in it alone; nothing without a Root.
uint32_t HoldFolderOf(const PlaceOptions& options, PlacedOutput& output) {
    if (options.Root == nullptr || output.Parent != nullptr) return 0;
    std::string folder = FolderOf(output.Target);
    if (folder.empty()) return Platform::ErrorAccessDenied;
    return Platform::OpenFolderIn(options.Root, folder.c_str(), false, output.Parent);
}

// One attempt at the output: the target itself when nothing is there, else
// a temporary file beside it, after the refusals.
uint32_t TryCreate(PlacedOutput& output, const PlaceOptions& options, unzip::Reason& why) {
    why = unzip::Reason::SystemError;
    const std::string& target = output.Target;
    uint32_t error;
    // A large new output is made without a name, in its folder held first
    // (a step beyond the creation of the file itself).
    if (options.Root != nullptr && options.ExpectedSize >= UnnamedFrom) {
        if ((error = HoldFolderOf(options, output)) != 0) return error;
        if (Platform::GetAttributesIn(output.Parent, target.c_str(), error) == Platform::InvalidAttributes &&
            error == Platform::ErrorFileNotFound) {
            error = Platform::CreateUnnamedFileIn(output.Parent, output.File, ModeOf(options.UnixMode));
            if (error == 0) {
                output.Path.clear();
                output.UnderTargetName = false;
                output.Unnamed = true;
                return 0;
            }
            output.File = nullptr;
            if (error != Platform::ErrorNotSupported) return error;
        }
    }
    error = CreateNew(output.Within(), target, output.File, options.UnixMode);
    if (error != Platform::ErrorFileExists) {
        if (error != 0) {
            output.File = nullptr;
            return error;
        }
        output.Path = target;
        output.UnderTargetName = true;
        return 0;
    }
    output.File = nullptr;
    if (options.NoReplace) {
        why = unzip::Reason::TargetExists;
        return Platform::ErrorFileExists;
    }
    // A folder or a read-only file at the target could not be replaced at
    // the end; refuse before any work. Nor may an entry replace the archive
    // it comes from (a name that reaches it through another letter case or a
    // hard link): the entries after it would be read from the new file.
    uint32_t existing = Platform::GetAttributes(target.c_str());
    if (existing != Platform::InvalidAttributes &&
        (existing & (Platform::AttrDirectory | Platform::AttrReadOnly)) != 0) {
        return Platform::ErrorAccessDenied;
    }
    Platform::FileIdentity archive, there;
    if (options.ArchiveFile != nullptr && Platform::GetFileIdentity(options.ArchiveFile, archive) == 0 &&
        Platform::GetPathIdentity(target.c_str(), there) == 0 && Platform::SameIdentity(archive, there)) {
        why = unzip::Reason::ReplacesArchive;
        return Platform::ErrorAccessDenied;
    }
    output.UnderTargetName = false;
    if (uint32_t error = HoldFolderOf(options, output)) return error;
    return CreateTempOutput(target, output.Path, output.File, options.UnixMode, output.TempSerial, output.Parent);
}

}  // namespace

size_t OutputPathLimit() { return std::max<size_t>(OutputPathMax, Platform::MaxPathLength()); }

uint32_t CreateTempOutput(const std::string& targetPath, std::string& tempPath, Platform::File*& file,
                          uint32_t unixMode, uint16_t& serial, const Platform::Folder* root) {
    // The temporary file must sit on the target's volume so that the final
    // move is a rename: its folder is the target's (drive prefix included).
    size_t folderLength = 0;
    size_t lastBackslash = targetPath.find_last_of('\\');
    if (lastBackslash != std::string::npos) {
        folderLength = lastBackslash + 1;
    } else if (targetPath.size() >= 2 && targetPath[1] == ':') {
        folderLength = 2;
    }
    uint32_t error = Platform::ErrorFileExists;
    for (int attempt = 0; attempt < TempNameAttempts && error == Platform::ErrorFileExists; attempt++) {
        char name[16];
        std::snprintf(name, sizeof name, "~qx%04X.tmp", static_cast<unsigned>(serial));
        tempPath.assign(targetPath, 0, folderLength);
        tempPath += name;
        serial++;
        file = nullptr;
        error = CreateNew(root, tempPath, file, unixMode);
    }
    if (error != 0) file = nullptr;
    return error;
}

unzip::EntryResult CreatePlacedOutput(PlacedOutput& output, const PlaceOptions& options) {
    output.File = nullptr;
    output.Made = false;
    output.Unnamed = false;
    output.Root = options.Root;
    if (output.Target.size() > OutputPathLimit()) return Refused(Platform::ErrorFilenameTooLong);
    unzip::Reason why;
    uint32_t error = TryCreate(output, options, why);
    if (error == Platform::ErrorPathNotFound) {
        // Made meanwhile by another extraction (workers of one tree): the
        // second attempt tells whether it is a folder.
        uint32_t madeError = options.MakeFolders ? options.MakeFolders(output.Target) : MakeEveryFolder(options, output);
        error = TryCreate(output, options, why);
        // Still no folder: why it could not be made says more.
        if (error == Platform::ErrorPathNotFound && madeError != 0) error = madeError;
    }
    if (error == 0) error = Platform::GetFileIdentity(output.File, output.Identity);
    if (error != 0) {
        if (output.File != nullptr) {
            // Created but not identified: removed by name, as nothing else
            // can have taken it yet.
            Platform::CloseFile(output.File);
            output.File = nullptr;
            if (!output.Unnamed) (void)Platform::RemoveFileIn(output.Within(), output.Path.c_str());
        }
        return Refused(error, why);
    }
    output.Made = true;
    return {};
}

uint32_t SetOutputFileTime(Platform::File* file, uint32_t dosDateTime) {
    ZipFormat::DosDateTimeParts parts = ZipFormat::SplitDosDateTime(dosDateTime);
    Platform::SystemTime time{};
    time.Year = parts.Year;
    time.Month = parts.Month;
    time.Day = parts.Day;
    time.Hour = parts.Hour;
    time.Minute = parts.Minute;
    time.Second = parts.Second;
    return Platform::SetFileWriteTime(file, time);
}

uint32_t ClosePlacedOutput(PlacedOutput& output) {
    if (output.File == nullptr || output.Unnamed) return 0;
    uint32_t error = Platform::CloseFile(output.File);
    output.File = nullptr;
    return error;
}

uint32_t CommitPlacedOutput(PlacedOutput& output) {
    if (output.Unnamed) {
        uint32_t error = Platform::NameFileIn(output.Parent, output.File, output.Target.c_str());
        if (error != 0) return error;
        // Named: from here on the file is the target, removed on failure as
        // any file this extraction made.
        output.Unnamed = false;
        output.Path = output.Target;
        output.UnderTargetName = true;
        error = ClosePlacedOutput(output);
        if (error != 0) return error;
        output.Made = false;
        return 0;
    }
    uint32_t error = output.UnderTargetName ? 0
                                            : Platform::MoveFileReplacingIn(output.Within(), output.Path.c_str(),
                                                                            output.Target.c_str());
    if (error == 0) output.Made = false;
    return error;
}

void DiscardPlacedOutput(PlacedOutput& output) {
    // An unnamed file goes with its last descriptor.
    output.Unnamed = false;
    (void)ClosePlacedOutput(output);
    Platform::FileIdentity now;
    if (output.Made && Platform::GetPathIdentity(output.Path.c_str(), now) == 0 &&
        Platform::SameIdentity(now, output.Identity))
        (void)Platform::RemoveFileIn(output.Within(), output.Path.c_str());
    output.Made = false;
}

unzip::EntryResult DecodeIntoFile(unzip::ExtractContext& s, unzip::LocalEntry& local, const unzip::OpenOptions& open,
                                  PlacedOutput& output, const PlaceOptions& options, uint16_t attributes,
                                  uint32_t& lastOsError) {
    lastOsError = 0;
    unzip::EntryResult result = CreatePlacedOutput(output, options);
    if (result.Code != unzip::ResultOk) return result;
    s.OutputFile = output.File;
    s.OutputMemory = nullptr;
    result = unzip::DecodeEntryData(s, local);
    s.OutputFile = nullptr;
    lastOsError = options.UtcWriteTime != 0 ? Platform::SetFileWriteTimeUtc(output.File, options.UtcWriteTime)
                                            : SetOutputFileTime(output.File, local.DosDateTime);
    uint32_t closeError = ClosePlacedOutput(output);
    if (result.Code == unzip::ResultOk && closeError != 0) result = Refused(closeError);
    if (result.Code == unzip::ResultOk) result.Code = unzip::CheckEntryData(s, local, open);
    if (result.Code == unzip::ResultOk) {
        uint32_t moveError = CommitPlacedOutput(output);
        if (moveError != 0) {
            result = Refused(moveError);
        } else {
            lastOsError = Platform::SetAttributesIn(output.Within(), output.Target.c_str(), attributes);
        }
    }
    if (result.Code != unzip::ResultOk) DiscardPlacedOutput(output);
    return result;
}

}  // namespace QXUnzip
