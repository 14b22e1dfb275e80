// unzip.h - the engine's entry point: extraction of one ZIP entry, given the
// archive's path and the offset of the entry's local file header, answered
// with one integer result code. The engine shows no message and raises
// nothing; callers decide what a code means to their user.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace unzip {

// Result codes of ExtractEntry and of every decompressor (one closed set).
using ExtractResult = int32_t;
constexpr ExtractResult ResultOk = 0;            // extracted, CRC-32 matched (also a folder entry)
constexpr ExtractResult ResultCrcError = 1;      // decoded normally, CRC-32 differs
constexpr ExtractResult ResultWriteError = 2;    // output cannot be created or written
constexpr ExtractResult ResultReadError = 3;     // archive cannot be opened or read; input ran out
constexpr ExtractResult ResultArchiveError = 4;  // bad local header or undecodable data
constexpr ExtractResult ResultAborted = 5;       // the progress receiver or abort key asked to stop
constexpr ExtractResult ResultUnsupported = 6;   // compression method not supported
constexpr ExtractResult ResultEncrypted = 7;     // entry is encrypted
constexpr ExtractResult ResultBusy = -1;         // another extraction is running

// Put in both sizes of an entry whose sizes follow its data when nobody gave
// them: the largest signed 32-bit value less 100.
constexpr int32_t DeferredSizeMarker = 0x7FFFFF9B;

// The compression methods the engine extracts, bit m for method m: stored 0,
// shrunk 1, reduced 2..5, imploded 6, deflated 8.
uint32_t SupportedMethods();

// What lies behind the result of the last extraction, for callers that
// name a failure's reason to their user.
struct ExtractDetail {
    uint32_t OsError;         // the platform's error of a failed output step (ResultWriteError), or 0
    bool LongerThanDeclared;  // ResultArchiveError: the data decodes to more than its header declares
    bool ReplacesArchive;     // ResultWriteError: the output would replace the archive being read
    bool NoPassword;          // ResultEncrypted: traditional encryption, and no password was given
    bool WrongPassword;       // ResultEncrypted: the password failed the encryption header's check
    bool AesEncrypted;        // ResultUnsupported (method 99) or ResultEncrypted: AES, not extracted
    bool TargetExists;        // ResultWriteError: something is at the output path and NoReplace was asked
};
ExtractDetail LastExtractDetail();

// One entry to extract, as a tool that has read the central directory asks
// for it. Zero-initialise it ({}), then fill in what applies.
struct EntryRequest {
    const char* ArchivePath;    // the archive
    // The file to create (at most 259 characters, or Platform::MaxPathLength()
    // when the program allows long paths; a trailing backslash, or
    // bit 0x10 in Attributes, makes it a folder entry, which is only made).
    // Not used with Discard (may be null).
    const char* OutputPath;
    uint16_t Attributes;        // given to the output after success
    int64_t LocalHeaderOffset;  // file position of the entry's local header
    uint16_t ProgressWindow;    // receives WM_COMMAND progress reports (0: none)
    int16_t ProgressCommand;    // their wParam; without a window, the abort key (0: none)
    // Decode and check everything (CRC-32, sizes, data descriptor) and keep
    // nothing: the data goes to the platform's discarding output; no file,
    // folder or temporary file is made, no time or attribute set.
    bool Discard;
    // The central directory's sizes and CRC-32 of the entry. When known,
    // they stand in for a local header that has none: sizes that follow the
    // data (flag bit 3 with a zero compressed size), or 32-bit fields set to
    // 0xFFFFFFFF (Zip64); and the data's CRC-32 must match DirectoryCrc too.
    bool DirectoryKnown;
    uint64_t DirectoryCompressedSize;    // encryption header included
    uint64_t DirectoryUncompressedSize;
    uint32_t DirectoryCrc;
    // Password of a traditionally encrypted entry (bytes up to the
    // terminator), or null for none. Only read during the call; nothing
    // derived from it is kept after it.
    const char* Password;
    // Never replace what is at OutputPath: the entry then fails with
    // ResultWriteError (TargetExists) before any data is decoded.
    bool NoReplace;
    // The permissions of the file made, as a Unix mode (rwx bits; 0: the
    // platform's default). Platform::CreateFileNew says what they mean.
    uint32_t UnixMode;
    // An output the caller opened (a standard output): the data is written
    // there, nothing is created, no time or attribute set, and it stays
    // open. Null for none.
    Platform::File* Output;
};

// Extracts the entry request describes. Sizes are the header's unsigned
// 32-bit values, or the 64-bit values of its Zip64 extra field (0x0001)
// where the 32-bit ones are 0xFFFFFFFF (a field too short for them is a
// damaged entry: ResultArchiveError), or the directory's as said above. On
// success the file gets the entry's time and attributes; on any failure no
// output is left (only the file this call created is removed, never one
// another process put at that name meanwhile), and a file that was at
// OutputPath before stays as it was. The archive itself is never replaced.
// Data that decodes to more than the declared uncompressed size stops there
// and fails with ResultArchiveError, unless the sizes follow the data and
// are unknown. An encrypted entry (flag bit 0) is decrypted with Password;
// without one, or when the password fails the check of the 12-byte
// encryption header, it fails with ResultEncrypted before any output is
// made (LastExtractDetail says which); AES-encrypted entries (method 99, or
// the 0x9901 extra field) are refused (ResultUnsupported for method 99,
// else ResultEncrypted).
// Returns ResultOk, ResultCrcError, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted, ResultUnsupported, ResultEncrypted or
// ResultBusy (when called while another extraction runs, from a window
// procedure or the progress receiver).
[[nodiscard]] ExtractResult ExtractEntryAs(const EntryRequest& request);

// The installer's entry point: ExtractEntryAs with the entry's local header
// at localHeaderOffset (negative: ResultArchiveError), the output at
// outputPath, no directory values, no password (an encrypted entry gives
// ResultEncrypted) and a real output.
[[nodiscard]] ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                                         int32_t localHeaderOffset, uint16_t progressWindow,
                                         int16_t progressCommand);

}  // namespace unzip
