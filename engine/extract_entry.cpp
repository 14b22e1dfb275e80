// extract_entry.cpp - ExtractEntry: one ZIP entry from its local file header
// to a finished output file, every outcome an ExtractResult. When a file is
// already at the target, the data is written to a temporary file beside it
// and moved over it only when the entry succeeds, so a failed entry never
// costs the file that was there before; a new file is written under its own
// name and removed if the entry fails. Also here: the folder walk that makes
// missing folders, the DOS time split, and the setting of time and
// attributes.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/decompressors.h"
#include "engine/decrypt.h"
#include "engine/extract_entry_internal.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "engine/zip_format.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/host_paths.h"

namespace unzip {

namespace {

// Bit m set for each extracted method m: stored 0, shrunk 1, reduced 2..5,
// imploded 6, deflated 8.
constexpr uint32_t SupportedMethodSet = 0x17F;
// A busy flag whose extraction has not pumped messages for longer than this
// is taken as left over from a failure that escaped.
constexpr uint32_t StaleBusyMilliseconds = 30000;
constexpr int TempNameAttempts = 1000;

// The local file header (engine/zip_format.h): 30 bytes, then the name,
// the extra field and the data; a data descriptor after the data, its
// signature "PK" 7 8 optional, then the CRC-32 and the sizes. A 32-bit size
// of 0xFFFFFFFF has its value in the Zip64 extra field; AES encryption is
// method 99, or an extra field of its own.
namespace LocalHeader = ZipFormat::LocalHeader;
constexpr int LocalHeaderSize = LocalHeader::Size;
constexpr uint32_t Zip64Marker = ZipFormat::Zip64Marker32;
using ZipFormat::Get16;
using ZipFormat::Get32;
using ZipFormat::Get64;

constexpr uint16_t FolderAttribute = 0x10;

// What the local header's extra field tells the driver.
struct LocalExtra {
    const uint8_t* Zip64;  // data of the Zip64 field, or null when there is none
    uint32_t Zip64Size;    // its bytes within the extra field
    bool Aes;              // an AES field is there
};

// The extra field is a run of records: 2-byte id, 2-byte data size, data.
// A record whose size runs past the field's end keeps the bytes that are
// there (a Zip64 field cut short then fails the size check).
LocalExtra ParseLocalExtra(const uint8_t* extra, uint32_t length) {
    LocalExtra found{};
    uint32_t at = 0;
    while (length - at >= 4) {
        uint16_t id = Get16(extra + at);
        uint32_t size = Get16(extra + at + 2);
        at += 4;
        if (size > length - at) size = length - at;
        if (id == ZipFormat::ExtraZip64 && found.Zip64 == nullptr) {
            found.Zip64 = extra + at;
            found.Zip64Size = size;
        } else if (id == ZipFormat::ExtraAes) {
            found.Aes = true;
        }
        at += size;
    }
    return found;
}

// Walks path (a copy is cut into tokens) from the current folder: a drive
// prefix makes that drive's root current, then each folder on the way is
// entered, or made and entered. Stops before the last component (the file
// name, or the empty token after a trailing backslash), or at the first
// folder it cannot make or enter. Leaves the current folder where it stopped.
void WalkPath(const char* path) {
    std::string copy = path;
    char* walk = copy.data();
    const char* lastBackslash = std::strrchr(walk, '\\');
    const char* stop = lastBackslash != nullptr ? lastBackslash + 1 : nullptr;
    char* token = NextPathToken(walk, '\\');
    if (token != nullptr && token[0] != '\0' && token[1] == ':') {
        char root[] = "c:\\";
        root[0] = token[0];
        (void)Platform::SetCurrentFolder(root);
        token = NextPathToken(nullptr, '\\');
    }
    while (token != nullptr && token != stop) {
        uint32_t error = ChangeFolder(token);
        if (error != 0) {
            error = MakeFolder(token);
            // Made meanwhile by another process (workers extracting one
            // tree): entering it tells whether it is a folder.
            if (error == 0 || error == Platform::ErrorAlreadyExists) error = ChangeFolder(token);
        }
        if (error != 0) break;
        token = NextPathToken(nullptr, '\\');
    }
    State.TokenCursor = nullptr;  // it pointed into walk
}

// Reads the CRC-32 of the data descriptor at position. A descriptor may lack
// its signature: when the first 4 bytes are not "PK" 7 8, they are the CRC.
// ResultOk with crc set, or ResultReadError when the bytes are not there.
ExtractResult ReadDescriptorCrc(int64_t position, uint32_t& crc) {
    uint8_t bytes[8];
    uint32_t got = 0;
    if (Platform::SeekFile(State.ArchiveFile, position) != 0) return ResultReadError;
    if (Platform::ReadFile(State.ArchiveFile, bytes, sizeof bytes, got) != 0) return ResultReadError;
    if (got < 4) return ResultReadError;
    if (Get32(bytes) != ZipFormat::DescriptorSignature) {
        crc = Get32(bytes);
        return ResultOk;
    }
    if (got < 8) return ResultReadError;
    crc = Get32(bytes + 4);
    return ResultOk;
}

ExtractResult RunDecompressor(uint16_t method) {
    switch (method) {
        case 0: return StoredCopy();
        case 1: return Unshrink();
        case 2:
        case 3:
        case 4:
        case 5: return Unreduce(method);
        case 6: return Explode();
        case 8: return Inflate();
        default: assert(!"method outside the supported set"); return ResultUnsupported;
    }
}

void SendPercentReport() {
    if (State.ProgressWindow == 0) return;
    // The receiver gets LastPercent itself and may overwrite it with 0xFFFF.
    Platform::SendProgress(State.ProgressWindow, State.ProgressCommand,
                           reinterpret_cast<uint16_t*>(&State.LastPercent));
}

}  // namespace

uint32_t SupportedMethods() { return SupportedMethodSet; }

ExtractDetail LastExtractDetail() {
    return {State.OutputError,  State.LongerThanDeclared, State.ReplacesArchive, State.NoPassword,
            State.WrongPassword, State.AesEncrypted,      State.TargetExists};
}

size_t OutputPathLimit() { return std::max<size_t>(OutputPathMax, Platform::MaxPathLength()); }

char* NextPathToken(char* text, char delimiter) {
    if (text != nullptr) State.TokenCursor = text;
    if (State.TokenCursor == nullptr) return nullptr;
    char* token = State.TokenCursor;
    char* p = token;
    while (*p != '\0' && *p != delimiter) p++;
    if (*p == '\0') {
        State.TokenCursor = nullptr;
    } else {
        *p = '\0';
        State.TokenCursor = p + 1;
    }
    return token;
}

uint32_t ChangeFolder(const char* path) { return Platform::SetCurrentFolder(path); }

uint32_t MakeFolder(const char* path) { return Platform::CreateFolder(path); }

void SetOutputFileTime(Platform::File* file, uint32_t dosDateTime) {
    DosDateTimeParts parts = SplitDosDateTime(dosDateTime);
    Platform::SystemTime time{};
    time.Year = parts.Year;
    time.Month = parts.Month;
    time.Day = parts.Day;
    time.Hour = parts.Hour;
    time.Minute = parts.Minute;
    time.Second = parts.Second;
    State.LastOsError = Platform::SetFileWriteTime(file, time);
}

void SetOutputAttributes(const char* path, uint16_t attributes) {
    State.LastOsError = Platform::SetAttributes(path, attributes);
}

uint32_t CreateTempOutput(const char* targetPath, std::string& tempPath, Platform::File*& file, uint32_t unixMode) {
    // The temporary file must sit on the target's volume so that the final
    // move is a rename: its folder is the target's (drive prefix included).
    const char* lastBackslash = std::strrchr(targetPath, '\\');
    size_t folderLength = 0;
    if (lastBackslash != nullptr) {
        folderLength = static_cast<size_t>(lastBackslash - targetPath) + 1;
    } else if (targetPath[0] != '\0' && targetPath[1] == ':') {
        folderLength = 2;
    }
    uint32_t error = Platform::ErrorFileExists;
    for (int attempt = 0; attempt < TempNameAttempts && error == Platform::ErrorFileExists; attempt++) {
        char name[16];
        std::snprintf(name, sizeof name, "~qx%04X.tmp", static_cast<unsigned>(State.TempSerial));
        tempPath.assign(targetPath, folderLength);
        tempPath += name;
        State.TempSerial++;
        file = nullptr;
        error = unixMode != 0 ? Platform::CreateFileNew(tempPath.c_str(), file, unixMode)
                              : Platform::CreateFileNew(tempPath.c_str(), file);
    }
    if (error != 0) file = nullptr;
    return error;
}

uint32_t CreateOutput(const char* targetPath, std::string& outputPath, bool& underTargetName, Platform::File*& file,
                      bool noReplace, uint32_t unixMode) {
    // A target that does not exist yet has no earlier file to keep: the data
    // goes straight to its name, which a failure removes again, and the
    // lookups and rename of a temporary file are saved. Creating it
    // exclusively is also the test that nothing is there, under any case.
    underTargetName = false;
    uint32_t error = unixMode != 0 ? Platform::CreateFileNew(targetPath, file, unixMode)
                                   : Platform::CreateFileNew(targetPath, file);
    if (error != Platform::ErrorFileExists) {
        if (error != 0) {
            file = nullptr;
            return error;
        }
        outputPath = targetPath;
        underTargetName = true;
        return 0;
    }
    if (noReplace) {
        file = nullptr;
        State.TargetExists = true;
        return Platform::ErrorFileExists;
    }
    // A folder or a read-only file at the target could not be replaced at
    // the end; refuse before any work. Nor may an entry replace the archive
    // it comes from (a name that reaches it through another letter case or a
    // hard link): the entries after it would be read from the new file.
    file = nullptr;
    uint32_t existing = Platform::GetAttributes(targetPath);
    if (existing != Platform::InvalidAttributes &&
        (existing & (Platform::AttrDirectory | Platform::AttrReadOnly)) != 0) {
        return Platform::ErrorAccessDenied;
    }
    Platform::FileIdentity archive, target;
    if (State.ArchiveFile != nullptr && Platform::GetFileIdentity(State.ArchiveFile, archive) == 0 &&
        Platform::GetPathIdentity(targetPath, target) == 0 && Platform::SameIdentity(archive, target)) {
        State.ReplacesArchive = true;
        return Platform::ErrorAccessDenied;
    }
    return CreateTempOutput(targetPath, outputPath, file, unixMode);
}

int64_t DataEndPosition(int64_t dataStart, uint16_t method) {
    // StoredCopy reads the archive directly, exactly the bytes it copies.
    if (method == 0) return dataStart + static_cast<int64_t>(State.BytesConsumed);
    // The other decompressors read whole blocks through InputBuffer; the end
    // of their data is the next unread byte, less the whole bytes still held
    // in the accumulator after the partial byte is dropped.
    DumpBits(State.BitCount & 7);
    return dataStart + State.InputBlockBase + State.InputPos - State.BitCount / 8;
}

ExtractResult ExtractEntryAs(const EntryRequest& request) {
    assert(request.ArchivePath != nullptr && (request.Discard || request.OutputPath != nullptr));
    State.AbortRequested = false;
    if (State.EngineBusy) {
        uint32_t now = Platform::TickCount();
        uint32_t elapsed = now > State.LastPumpTick ? now - State.LastPumpTick : State.LastPumpTick - now;
        if (State.LastPumpTick == 0 || elapsed <= StaleBusyMilliseconds) return ResultBusy;
        State.EngineBusy = false;
    }

    State.EngineBusy = true;
    State.ArchiveFile = nullptr;
    State.OutputFile = nullptr;
    State.Encrypted = false;
    State.OutputWindow = static_cast<uint8_t*>(std::calloc(WindowSize, 1));
    if (State.OutputWindow == nullptr) {
        State.EngineBusy = false;
        return ResultWriteError;
    }

    State.BytesWritten = 0;
    State.LongerThanDeclared = false;
    State.OutputError = 0;
    State.ReplacesArchive = false;
    State.NoPassword = false;
    State.WrongPassword = false;
    State.AesEncrypted = false;
    State.TargetExists = false;

    std::string path;
    std::string writtenPath;
    bool writtenExists = false;
    Platform::FileIdentity written{};
    uint8_t* extraBuffer = nullptr;  // the local extra field, when it did not fit InputBuffer
    // Every return from here on: nothing stays open, the output of a failed
    // entry is removed, the window is freed, the keys are cleared and the
    // engine is free again.
    auto finish = [&](ExtractResult result) {
        if (State.ArchiveFile != nullptr) Platform::CloseFile(State.ArchiveFile);
        State.ArchiveFile = nullptr;
        if (State.OutputFile != nullptr && State.OutputFile != request.Output) Platform::CloseFile(State.OutputFile);
        State.OutputFile = nullptr;
        // Only the file this call created goes: another process may have put
        // a file of its own at that name meanwhile.
        Platform::FileIdentity now;
        if (writtenExists && Platform::GetPathIdentity(writtenPath.c_str(), now) == 0 &&
            Platform::SameIdentity(now, written))
            (void)Platform::RemoveFile(writtenPath.c_str());
        std::free(extraBuffer);
        std::free(State.OutputWindow);
        State.OutputWindow = nullptr;
        State.Encrypted = false;
        ClearKeys();
        State.EngineBusy = false;
        return result;
    };

    if (Platform::OpenFileRead(request.ArchivePath, State.ArchiveFile) != 0) {
        State.ArchiveFile = nullptr;
        return finish(ResultReadError);
    }
    const int64_t headerOffset = request.LocalHeaderOffset;
    if (headerOffset < 0) return finish(ResultArchiveError);
    if (Platform::SeekFile(State.ArchiveFile, headerOffset) != 0) return finish(ResultArchiveError);
    uint32_t got = 0;
    if (Platform::ReadFile(State.ArchiveFile, State.InputBuffer, LocalHeaderSize, got) != 0) {
        return finish(ResultArchiveError);
    }
    if (got < LocalHeaderSize) return finish(ResultArchiveError);
    const uint8_t* header = State.InputBuffer;
    if (Get32(header) != ZipFormat::LocalHeaderSignature) return finish(ResultArchiveError);

    State.EntryFlags = Get16(header + LocalHeader::Flags);
    const uint16_t method = Get16(header + LocalHeader::Method);
    const uint32_t dosDateTime = Get32(header + LocalHeader::DosDateTime);
    uint32_t expectedCrc = Get32(header + LocalHeader::Crc);
    const uint32_t compressed32 = Get32(header + LocalHeader::CompressedSize);
    const uint32_t uncompressed32 = Get32(header + LocalHeader::UncompressedSize);
    const uint16_t nameLength = Get16(header + LocalHeader::NameLength);
    const uint16_t extraLength = Get16(header + LocalHeader::ExtraLength);
    const bool encrypted = (State.EntryFlags & FlagEncrypted) != 0;
    const bool zip64Marked = compressed32 == Zip64Marker || uncompressed32 == Zip64Marker;

    State.AesEncrypted = method == ZipFormat::MethodAes;
    if (method >= 32 || (SupportedMethodSet & (1u << method)) == 0) return finish(ResultUnsupported);

    // The extra field is read only when it can matter: for Zip64 sizes, and
    // to tell AES from the traditional cipher. An entry that cannot be
    // decrypted answers ResultEncrypted even when its extra field is cut
    // off; otherwise a missing extra field is a damaged header.
    LocalExtra extra{};
    bool extraMissing = false;
    if ((encrypted || zip64Marked) && extraLength > 0) {
        uint8_t* bytes = State.InputBuffer;
        if (extraLength > InputBufferSize) {
            extraBuffer = static_cast<uint8_t*>(std::malloc(extraLength));
            if (extraBuffer == nullptr) return finish(ResultWriteError);
            bytes = extraBuffer;
        }
        extraMissing = Platform::SeekFile(State.ArchiveFile, headerOffset + LocalHeaderSize + nameLength) != 0 ||
                       Platform::ReadFile(State.ArchiveFile, bytes, extraLength, got) != 0 || got < extraLength;
        if (!extraMissing) extra = ParseLocalExtra(bytes, extraLength);
    }
    if (encrypted) {
        if (extra.Aes) {
            State.AesEncrypted = true;
            return finish(ResultEncrypted);
        }
        if (request.Password == nullptr) {
            State.NoPassword = true;
            return finish(ResultEncrypted);
        }
    }
    if (extraMissing) return finish(ResultArchiveError);

    // Sizes: the header's unsigned 32-bit fields, each field holding
    // 0xFFFFFFFF replaced from the Zip64 field, in the order the format
    // fixes: uncompressed size, then compressed size.
    uint64_t compressed = compressed32;
    uint64_t uncompressed = uncompressed32;
    if (extra.Zip64 != nullptr) {
        uint32_t at = 0;
        for (uint64_t* size : {&uncompressed, &compressed}) {
            if (*size != Zip64Marker) continue;
            if (extra.Zip64Size - at < 8) return finish(ResultArchiveError);
            *size = Get64(extra.Zip64 + at);
            at += 8;
        }
    }
    std::free(extraBuffer);
    extraBuffer = nullptr;
    // Sizes that follow the data are unknown here: the directory's stand in
    // when given, as for a Zip64 header without its field. Otherwise both
    // get the marker, except that a stored entry keeps the sizes of its
    // header, since its copy is driven by them.
    const bool deferred = (State.EntryFlags & FlagDataDescriptor) != 0 && compressed == 0;
    State.SizesDeferred = false;
    if (request.DirectoryKnown && (deferred || zip64Marked)) {
        compressed = request.DirectoryCompressedSize;
        uncompressed = request.DirectoryUncompressedSize;
    } else if (deferred && method != 0) {
        compressed = DeferredSizeMarker;
        uncompressed = DeferredSizeMarker;
        State.SizesDeferred = true;
    }
    State.CompressedSize = compressed;
    State.UncompressedSize = uncompressed;
    State.BytesConsumed = 0;

    int64_t dataStart = headerOffset + LocalHeaderSize + nameLength + extraLength;
    if (Platform::SeekFile(State.ArchiveFile, dataStart) != 0) return finish(ResultArchiveError);
    if (encrypted) {
        // The encryption header is part of the compressed size.
        if (!State.SizesDeferred) {
            if (State.CompressedSize < EncryptionHeaderSize) return finish(ResultArchiveError);
            State.CompressedSize -= EncryptionHeaderSize;
        }
        uint8_t check[EncryptionHeaderSize];
        if (Platform::ReadFile(State.ArchiveFile, check, EncryptionHeaderSize, got) != 0 ||
            got < EncryptionHeaderSize) {
            return finish(ResultReadError);
        }
        InitKeys(request.Password);
        DecryptBytes(check, EncryptionHeaderSize);
        if (check[EncryptionHeaderSize - 1] != PasswordCheckByte(State.EntryFlags, expectedCrc, dosDateTime)) {
            State.WrongPassword = true;
            return finish(ResultEncrypted);
        }
        State.Encrypted = true;
        dataStart += EncryptionHeaderSize;
    }

    bool underTargetName = false;
    // With Discard or the caller's own output, nothing is made, not even a
    // folder entry's folder.
    const bool madeHere = !request.Discard && request.Output == nullptr;
    if (!madeHere) {
        const char* name = request.OutputPath != nullptr ? request.OutputPath : "";
        size_t nameEnd = std::strlen(name);
        if ((request.Attributes & FolderAttribute) != 0 || (nameEnd > 0 && name[nameEnd - 1] == '\\')) {
            return finish(ResultOk);
        }
        if (request.Output != nullptr) {
            State.OutputFile = request.Output;
        } else if (uint32_t error = Platform::OpenDiscardingOutput(State.OutputFile); error != 0) {
            State.OutputFile = nullptr;
            State.OutputError = error;
            return finish(ResultWriteError);
        }
    } else {
        // The output path, with the backslash that makes a folder entry of
        // an entry carrying the folder attribute. It must fit the path limit.
        const char* outputPath = request.OutputPath;
        const size_t limit = OutputPathLimit();
        size_t length = 0;
        while (length <= limit && outputPath[length] != '\0') length++;
        bool folderAttribute =
            (request.Attributes & FolderAttribute) != 0 && length > 0 && outputPath[length - 1] != '\\';
        if (length > limit || (folderAttribute && length == limit)) {
            State.OutputError = Platform::ErrorFilenameTooLong;
            return finish(ResultWriteError);
        }
        path.assign(outputPath, length);
        if (folderAttribute) path += '\\';
        bool folderEntry = !path.empty() && path.back() == '\\';

        uint32_t error = 0;
        auto create = [&] {
            return CreateOutput(path.c_str(), writtenPath, underTargetName, State.OutputFile, request.NoReplace,
                                request.UnixMode);
        };
        if (!folderEntry) error = create();
        bool walked = false;
        if (error == Platform::ErrorPathNotFound || folderEntry) {
            WalkPath(path.c_str());
            walked = true;
        }
        if (folderEntry) return finish(ResultOk);
        if (walked) error = create();
        if (error == 0) error = Platform::GetFileIdentity(State.OutputFile, written);
        if (error != 0) {
            State.OutputError = error;
            if (State.OutputFile != nullptr) {
                // Created but not identified: removed by name, as nothing
                // else can have taken it yet.
                Platform::CloseFile(State.OutputFile);
                State.OutputFile = nullptr;
                (void)Platform::RemoveFile(writtenPath.c_str());
            }
            return finish(ResultWriteError);
        }
        writtenExists = true;
    }

    State.InputExhausted = false;
    State.ProgressWindow = request.ProgressWindow;
    State.ProgressCommand = request.ProgressCommand;
    PumpMessages();
    State.LastPercent = 0;
    SendPercentReport();  // the answer to the 0 % report is not examined
    State.CrcValue = 0xFFFFFFFF;
    State.InputBlockBase = 0;

    ExtractResult result = RunDecompressor(method);
    // The decompressor saw only a refused flush.
    if (State.LongerThanDeclared) result = ResultArchiveError;

    if (result == ResultOk && (State.EntryFlags & FlagDataDescriptor) != 0) {
        result = ReadDescriptorCrc(DataEndPosition(dataStart, method), expectedCrc);
    }
    State.CrcValue = ~State.CrcValue;
    Platform::CloseFile(State.ArchiveFile);
    State.ArchiveFile = nullptr;
    if (madeHere) SetOutputFileTime(State.OutputFile, dosDateTime);
    // A close that fails may have lost buffered data. The caller's own
    // output stays open.
    uint32_t closeError = State.OutputFile == request.Output ? 0 : Platform::CloseFile(State.OutputFile);
    State.OutputFile = nullptr;
    if (result == ResultOk && closeError != 0) {
        State.OutputError = closeError;
        result = ResultWriteError;
    }

    if (result == ResultOk && expectedCrc != State.CrcValue) result = ResultCrcError;
    if (result == ResultOk && request.DirectoryKnown && request.DirectoryCrc != State.CrcValue) {
        result = ResultCrcError;
    }
    if (result == ResultOk) {
        State.LastPercent = 100;
        SendPercentReport();
        if (static_cast<uint16_t>(State.LastPercent) == 0xFFFF) result = ResultAborted;
    }
    if (result == ResultOk && madeHere) {
        uint32_t moveError = underTargetName ? 0 : Platform::MoveFileReplacing(writtenPath.c_str(), path.c_str());
        if (moveError != 0) {
            State.OutputError = moveError;
            result = ResultWriteError;
        } else {
            writtenExists = false;
            SetOutputAttributes(path.c_str(), request.Attributes);
        }
    }
    return finish(result);
}

ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                           int32_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand) {
    assert(archivePath != nullptr && outputPath != nullptr);
    EntryRequest request{};
    request.ArchivePath = archivePath;
    request.OutputPath = outputPath;
    request.Attributes = attributes;
    request.LocalHeaderOffset = localHeaderOffset;
    request.ProgressWindow = progressWindow;
    request.ProgressCommand = progressCommand;
    return ExtractEntryAs(request);
}

}  // namespace unzip
