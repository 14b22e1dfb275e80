// unzip.h - the engine's entry point: extraction of one ZIP entry, given the
// archive's path and the offset of the entry's local file header, answered
// with one integer result code. The engine shows no message and raises
// nothing; callers decide what a code means to their user.
#pragma once

#include <cstdint>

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

// Put in both sizes of an entry whose sizes follow its data: the largest
// signed 32-bit value less 100.
constexpr int32_t DeferredSizeMarker = 0x7FFFFF9B;

// The compression methods the engine extracts, bit m for method m: stored 0,
// shrunk 1, reduced 2..5, imploded 6, deflated 8.
uint32_t SupportedMethods();

// Extracts the entry whose local header is at localHeaderOffset in the
// archive at archivePath into outputPath (at most 259 characters; a trailing
// backslash, or bit 0x10 in attributes, makes it a folder entry, which is
// only created). On success the file gets the entry's time and attributes;
// on any failure no output is left (only the file this call created is
// removed, never one another process put at that name meanwhile), and a
// file that was at outputPath before stays as it was. The archive itself is
// never replaced. Data that decodes to more than the uncompressed size the
// local header declares stops there and fails with ResultArchiveError,
// unless the sizes follow the data. progressWindow receives WM_COMMAND progress reports with
// progressCommand as wParam (0: none); without a window, progressCommand is
// the virtual-key code of an abort key (0: none).
// Returns ResultOk, ResultCrcError, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted, ResultUnsupported, ResultEncrypted or
// ResultBusy (when called while another extraction runs, from a window
// procedure or the progress receiver).
// What lies behind the result of the last ExtractEntry call, for callers
// that name a failure's reason to their user.
struct ExtractDetail {
    uint32_t OsError;         // the platform's error of a failed output step (ResultWriteError), or 0
    bool LongerThanDeclared;  // ResultArchiveError: the data decodes to more than its header declares
    bool ReplacesArchive;     // ResultWriteError: the output would replace the archive being read
};
ExtractDetail LastExtractDetail();

[[nodiscard]] ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                                         int32_t localHeaderOffset, uint16_t progressWindow,
                                         int16_t progressCommand);

}  // namespace unzip
