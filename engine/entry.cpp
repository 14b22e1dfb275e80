// entry.cpp - the decoding core: one entry from its local file header to
// checked data in the caller's output, in three steps (open, decode, check),
// so that a caller that places files can create its output between the
// first two and close it before the third. Everything is read from and
// written to the context it is given.
//
// The local header (zip_format.h): 30 bytes, then the name, the extra field
// and the data; a data descriptor after the data, its signature "PK" 7 8
// optional, then the CRC-32 and the sizes. A 32-bit size of 0xFFFFFFFF has
// its value in the Zip64 extra field; AES encryption is method 99, or an
// extra field of its own.
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/context.h"
#include "engine/decrypt.h"
#include "engine/entry_internal.h"
#include "engine/methods.h"
#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "platform/events.h"

namespace unzip {

namespace {

namespace LocalHeader = ZipFormat::LocalHeader;
constexpr uint32_t Zip64Marker = ZipFormat::Zip64Marker32;
using ZipFormat::Get16;
using ZipFormat::Get32;
using ZipFormat::Get64;

// What the local header's extra field tells the core.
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

// Moves the input to position: the file's position, or the memory's.
bool SeekInput(ExtractContext& s, int64_t position) {
    if (position < 0) return false;
    if (s.ArchiveFile != nullptr) return Platform::SeekFile(s.ArchiveFile, position) == 0;
    s.InputBytesPos = static_cast<uint64_t>(position);
    return true;
}

// Reads up to count raw bytes (never decrypted) at the input's position;
// got receives how many. False when the input cannot be read.
bool ReadRawUpTo(ExtractContext& s, uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    if (s.ArchiveFile != nullptr) return Platform::ReadFile(s.ArchiveFile, buffer, count, got) == 0;
    uint64_t left = s.InputBytesPos < s.InputBytesSize ? s.InputBytesSize - s.InputBytesPos : 0;
    got = left < count ? static_cast<uint32_t>(left) : count;
    if (got > 0) std::memcpy(buffer, s.InputBytes + s.InputBytesPos, got);
    s.InputBytesPos += got;
    return true;
}

// Reads exactly count raw bytes at the input's position.
bool ReadRaw(ExtractContext& s, uint8_t* buffer, uint32_t count) {
    uint32_t got = 0;
    return ReadRawUpTo(s, buffer, count, got) && got == count;
}

// Reads the CRC-32 of the data descriptor at position. A descriptor may lack
// its signature: when the first 4 bytes are not "PK" 7 8, they are the CRC.
// ResultOk with crc set, or ResultReadError when the bytes are not there.
ExtractResult ReadDescriptorCrc(ExtractContext& s, int64_t position, uint32_t& crc) {
    uint8_t bytes[8];
    uint32_t got = 0;
    if (!SeekInput(s, position) || !ReadRawUpTo(s, bytes, sizeof bytes, got)) return ResultReadError;
    if (got < 4) return ResultReadError;
    if (Get32(bytes) != ZipFormat::DescriptorSignature) {
        crc = Get32(bytes);
        return ResultOk;
    }
    if (got < 8) return ResultReadError;
    crc = Get32(bytes + 4);
    return ResultOk;
}

void SendPercentReport(ExtractContext& s) {
    if (s.ProgressWindow == 0) return;
    // The receiver gets LastPercent itself and may overwrite it with 0xFFFF.
    Platform::SendProgress(s.ProgressWindow, s.ProgressCommand, reinterpret_cast<uint16_t*>(&s.LastPercent));
}

EntryResult Fail(ExtractResult code, Reason why = Reason::None, uint32_t osError = 0) { return {code, why, osError}; }

}  // namespace

int64_t DataEndPosition(ExtractContext& s, int64_t dataStart, uint16_t method) {
    // StoredCopy reads the input directly, exactly the bytes it copies.
    if (method == ZipFormat::MethodStored) return dataStart + static_cast<int64_t>(s.BytesConsumed);
    // The other decompressors read whole blocks through InputBuffer; the end
    // of their data is the next unread byte, less the whole bytes still held
    // in the accumulator after the partial byte is dropped.
    DumpBits(s, s.BitCount & 7);
    return dataStart + s.InputBlockBase + s.InputPos - s.BitCount / 8;
}

EntryResult OpenEntry(ExtractContext& s, const EntryInput& input, const OpenOptions& options, LocalEntry& local) {
    assert(s.InputBuffer != nullptr && s.OutputWindow != nullptr);
    s.ArchiveFile = input.File;
    s.InputBytes = input.Bytes;
    s.InputBytesSize = input.Size;
    s.InputBytesPos = 0;
    s.Encrypted = false;
    s.BytesWritten = 0;
    s.BytesConsumed = 0;
    s.LongerThanDeclared = false;
    s.OutputError = 0;
    s.AbortRequested = false;
    s.InputExhausted = false;
    local = LocalEntry{};

    const int64_t headerOffset = input.HeaderOffset;
    if (headerOffset < 0) return Fail(ResultArchiveError);
    uint8_t header[LocalHeader::Size];
    if (!SeekInput(s, headerOffset) || !ReadRaw(s, header, sizeof header)) return Fail(ResultArchiveError);
    if (Get32(header) != ZipFormat::LocalHeaderSignature) return Fail(ResultArchiveError);

    s.EntryFlags = Get16(header + LocalHeader::Flags);
    const uint16_t method = Get16(header + LocalHeader::Method);
    s.EntryMethod = method;
    local.Method = method;
    local.Flags = s.EntryFlags;
    local.DosDateTime = Get32(header + LocalHeader::DosDateTime);
    local.Crc = Get32(header + LocalHeader::Crc);
    const uint32_t compressed32 = Get32(header + LocalHeader::CompressedSize);
    const uint32_t uncompressed32 = Get32(header + LocalHeader::UncompressedSize);
    const uint16_t nameLength = Get16(header + LocalHeader::NameLength);
    const uint16_t extraLength = Get16(header + LocalHeader::ExtraLength);
    const bool encrypted = (s.EntryFlags & FlagEncrypted) != 0;
    const bool zip64Marked = compressed32 == Zip64Marker || uncompressed32 == Zip64Marker;

    if (method == ZipFormat::MethodAes) return Fail(ResultUnsupported, Reason::AesEncrypted);
    const bool taken = options.Methods == 0 ? FindMethod(method) != nullptr
                                            : method < 32 && (options.Methods & (1u << method)) != 0;
    if (!taken || FindMethod(method) == nullptr) return Fail(ResultUnsupported);

    // The extra field is read only when it can matter: for Zip64 sizes, and
    // to tell AES from the traditional cipher. An entry that cannot be
    // decrypted answers ResultEncrypted even when its extra field is cut
    // off; otherwise a missing extra field is a damaged header.
    LocalExtra extra{};
    bool extraMissing = false;
    std::vector<uint8_t> extraBytes;
    if ((encrypted || zip64Marked) && extraLength > 0) {
        extraBytes.resize(extraLength);
        extraMissing = !SeekInput(s, headerOffset + LocalHeader::Size + nameLength) ||
                       !ReadRaw(s, extraBytes.data(), extraLength);
        if (!extraMissing) extra = ParseLocalExtra(extraBytes.data(), extraLength);
    }
    if (encrypted) {
        if (extra.Aes) return Fail(ResultEncrypted, Reason::AesEncrypted);
        if (options.Password == nullptr) return Fail(ResultEncrypted, Reason::NoPassword);
    }
    if (extraMissing) return Fail(ResultArchiveError);

    // Sizes: the header's unsigned 32-bit fields, each field holding
    // 0xFFFFFFFF replaced from the Zip64 field, in the order the format
    // fixes: uncompressed size, then compressed size.
    uint64_t compressed = compressed32;
    uint64_t uncompressed = uncompressed32;
    if (extra.Zip64 != nullptr) {
        uint32_t at = 0;
        for (uint64_t* size : {&uncompressed, &compressed}) {
            if (*size != Zip64Marker) continue;
            if (extra.Zip64Size - at < 8) return Fail(ResultArchiveError);
            *size = Get64(extra.Zip64 + at);
            at += 8;
        }
    }
    // Sizes that follow the data are unknown here: the directory's stand in
    // when given, as for a Zip64 header without its field. Otherwise both
    // get the marker, except that a stored entry keeps the sizes of its
    // header, since its copy is driven by them.
    const bool deferred = (s.EntryFlags & FlagDataDescriptor) != 0 && compressed == 0;
    s.SizesDeferred = false;
    if (options.Directory.Known && (deferred || zip64Marked)) {
        compressed = options.Directory.CompressedSize;
        uncompressed = options.Directory.UncompressedSize;
    } else if (deferred && method != ZipFormat::MethodStored) {
        compressed = DeferredSizeMarker;
        uncompressed = DeferredSizeMarker;
        s.SizesDeferred = true;
    }
    s.CompressedSize = compressed;
    s.UncompressedSize = uncompressed;

    int64_t dataStart = headerOffset + LocalHeader::Size + nameLength + extraLength;
    if (!SeekInput(s, dataStart)) return Fail(ResultArchiveError);
    if (encrypted) {
        // The encryption header is part of the compressed size.
        if (!s.SizesDeferred) {
            if (s.CompressedSize < EncryptionHeaderSize) return Fail(ResultArchiveError);
            s.CompressedSize -= EncryptionHeaderSize;
        }
        uint8_t check[EncryptionHeaderSize];
        if (!ReadRaw(s, check, EncryptionHeaderSize)) return Fail(ResultReadError);
        InitKeys(s, options.Password);
        DecryptBytes(s, check, EncryptionHeaderSize);
        if (check[EncryptionHeaderSize - 1] != PasswordCheckByte(s.EntryFlags, local.Crc, local.DosDateTime)) {
            ClearKeys(s);
            return Fail(ResultEncrypted, Reason::WrongPassword);
        }
        s.Encrypted = true;
        dataStart += EncryptionHeaderSize;
    }
    local.DataStart = dataStart;
    std::memset(s.OutputWindow, 0, WindowSize);
    return {};
}

EntryResult DecodeEntryData(ExtractContext& s, LocalEntry& local) {
    s.InputExhausted = false;
    PumpMessages(s);
    s.LastPercent = 0;
    SendPercentReport(s);  // the answer to the 0 % report is not examined
    s.CrcValue = 0xFFFFFFFF;
    s.InputBlockBase = 0;

    const Method* method = FindMethod(local.Method);
    assert(method != nullptr);
    ExtractResult result = method->Decode(s);
    // The decompressor saw only a refused flush.
    if (s.LongerThanDeclared) return Fail(ResultArchiveError, Reason::LongerThanDeclared);
    if (result == ResultWriteError) return Fail(result, Reason::SystemError, s.OutputError);
    if (result == ResultOk && (s.EntryFlags & FlagDataDescriptor) != 0) {
        result = ReadDescriptorCrc(s, DataEndPosition(s, local.DataStart, local.Method), local.Crc);
    }
    s.CrcValue = ~s.CrcValue;
    return Fail(result);
}

ExtractResult CheckEntryData(ExtractContext& s, const LocalEntry& local, const OpenOptions& options) {
    if (local.Crc != s.CrcValue) return ResultCrcError;
    if (options.Directory.Known && options.Directory.Crc != s.CrcValue) return ResultCrcError;
    s.LastPercent = 100;
    SendPercentReport(s);
    if (static_cast<uint16_t>(s.LastPercent) == 0xFFFF) return ResultAborted;
    return ResultOk;
}

void CloseEntry(ExtractContext& s) {
    s.Encrypted = false;
    ClearKeys(s);
}

EntryResult DecodeEntry(ExtractContext& s, const EntryInput& input, const OpenOptions& options) {
    LocalEntry local;
    EntryResult result = OpenEntry(s, input, options, local);
    if (result.Code == ResultOk) result = DecodeEntryData(s, local);
    if (result.Code == ResultOk) result.Code = CheckEntryData(s, local, options);
    CloseEntry(s);
    return result;
}

}  // namespace unzip
