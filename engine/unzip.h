// unzip.h - the engine's public face: the decoding core. An entry of a ZIP
// archive (in a file, or in memory) is opened from its local header into an
// extraction context (context.h), decoded into the output the caller set
// there (a file, memory, or nothing), and checked; every outcome is a
// result code from one closed set, with its reason. The engine shows no
// message, raises nothing, creates no file and keeps no process-wide state:
// placing the output (names, folders, temporary files, times) is the
// archive layer's (archive/placement.h), and the installer's specified
// entry point ExtractEntry is an adapter there (archive/extract_entry.h).
#pragma once

#include <cstdint>

#include "engine/context.h"
#include "platform/files.h"

namespace unzip {

// Result codes of every extraction step and every decompressor (one closed set).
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

// What lies behind a result, where more than its code is known (one closed
// set, shared with the archive layer's placement).
enum class Reason : uint8_t {
    None,
    SystemError,         // ResultWriteError (or a placement failure): the platform's error is OsError
    LongerThanDeclared,  // ResultArchiveError: the data decodes to more than its header declares
    ReplacesArchive,     // ResultWriteError: the output would replace the archive being read
    TargetExists,        // ResultWriteError: something is at the output's name and may not be replaced
    NoPassword,          // ResultEncrypted: traditional encryption, and no password was given
    WrongPassword,       // ResultEncrypted: the password failed the encryption header's check
    AesEncrypted,        // ResultUnsupported (method 99) or ResultEncrypted: AES, not decrypted
};

// The outcome of an extraction step: its code, its reason and the
// platform's error behind a SystemError (else 0).
struct EntryResult {
    ExtractResult Code = ResultOk;
    Reason Why = Reason::None;
    uint32_t OsError = 0;
};

// Put in both sizes of an entry whose sizes follow its data when nobody gave
// them: the largest signed 32-bit value less 100.
constexpr int32_t DeferredSizeMarker = 0x7FFFFF9B;

// The compression methods the installer's entry point extracts, bit m for
// method m: stored 0, shrunk 1, reduced 2..5, imploded 6, deflated 8.
uint32_t SupportedMethods();

// Where an entry's bytes are: an open archive file, or the archive in
// memory (File null), and the position of its local header there.
struct EntryInput {
    Platform::File* File = nullptr;
    const uint8_t* Bytes = nullptr;
    uint64_t Size = 0;
    int64_t HeaderOffset = 0;
};

// What the central directory says of the entry, when the caller read it.
// Known: its sizes stand in for a local header that has none (sizes after
// the data, flag bit 3 with a compressed size of 0, or 32-bit fields of
// 0xFFFFFFFF without their Zip64 field), and the data's CRC-32 must match
// Crc too.
struct DirectoryFacts {
    bool Known = false;
    uint64_t CompressedSize = 0;  // encryption header included
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
};

// What opening an entry needs besides its input. Methods: the methods to
// extract, bit m for method m of 0..31 (SupportedMethods() for the
// installer); 0 takes every method of the registry (methods.h). Password:
// of a traditionally encrypted entry (bytes up to the terminator), or null;
// only read during OpenEntry.
struct OpenOptions {
    DirectoryFacts Directory;
    const char* Password = nullptr;
    uint32_t Methods = 0;
};

// What the local header says, for the caller that places the output.
struct LocalEntry {
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint32_t DosDateTime = 0;
    uint32_t Crc = 0;             // the header's CRC-32 (the descriptor's replaces it after decoding)
    int64_t DataStart = 0;        // input position of the data (after any encryption header)
};

// Opens the entry into s, whose InputBuffer and OutputWindow (WindowSize
// bytes) the caller provides: reads and checks the local header, takes its
// sizes (the header's unsigned 32-bit fields, or the 64-bit values of its
// Zip64 field (0x0001) where those are 0xFFFFFFFF, a field too short for
// them being a damaged entry, or the directory's as said above), checks the
// method, and for an encrypted entry (flag bit 0) the password against the
// 12-byte encryption header. On ResultOk, s stands at the entry's data with
// the window zeroed, and local holds the header's facts. Otherwise:
// ResultReadError (the input cannot be read), ResultArchiveError (no local
// header there, cut short, Zip64 sizes missing), ResultUnsupported (a method
// not taken; AES method 99: AesEncrypted), ResultEncrypted (NoPassword,
// WrongPassword, or AesEncrypted for the 0x9901 field). An entry that
// cannot be decrypted answers ResultEncrypted even when its extra field is
// cut off. Nothing is written to the output.
[[nodiscard]] EntryResult OpenEntry(ExtractContext& s, const EntryInput& input, const OpenOptions& options,
                                    LocalEntry& local);

// Decodes the opened entry into the output set in s (OutputFile,
// OutputMemory, or neither), reporting 0 % first; then reads the CRC-32 of
// its data descriptor when it has one. Data that decodes to more than the
// declared uncompressed size stops there (ResultArchiveError,
// LongerThanDeclared), unless the sizes follow the data and are unknown.
// The CRC-32 is not compared yet: CheckEntryData does, once the caller has
// closed the output. Every result of the method's decompressor, and
// ResultReadError for a descriptor not there.
[[nodiscard]] EntryResult DecodeEntryData(ExtractContext& s, LocalEntry& local);

// After a ResultOk of DecodeEntryData: compares the CRC-32 with the header's
// (or the descriptor's) and the directory's; on a match reports 100 %, to
// which the receiver may answer with an abort. ResultOk, ResultCrcError,
// ResultAborted.
[[nodiscard]] ExtractResult CheckEntryData(ExtractContext& s, const LocalEntry& local, const OpenOptions& options);

// Ends the entry in s: the keys are cleared; the input and output are the
// caller's and stay as they are.
void CloseEntry(ExtractContext& s);

// The three steps in one, for an output the caller set up in s that needs no
// placing (memory, nothing, or a file it opened): the result of the first
// step that did not succeed.
[[nodiscard]] EntryResult DecodeEntry(ExtractContext& s, const EntryInput& input, const OpenOptions& options);

}  // namespace unzip
