// extract_one.h - one entry of an archive extracted through ExtractEntry
// into a scratch folder, the step every engine test and the decompressor
// fuzz harnesses repeat: the archive is written there as a.zip, the entry
// extracted to out.bin, and what was left read back. Also one entry
// extracted as the tool asks for it (QXUnzip::ExtractFileEntry), described
// by a request of every option the tool has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/qx_unzip.h"
#include "engine/unzip.h"
#include "platform/files.h"

namespace TestSupport {

// Writes archive as hostFolder/a.zip and extracts the entry whose local
// header is at offset into hostFolder/out.bin (removed first), with the
// progress window and abort key given; output, when given, receives what
// the extraction left in out.bin (empty: nothing). Returns the result code.
unzip::ExtractResult ExtractOneEntry(const std::string& hostFolder, const std::vector<uint8_t>& archive,
                                     uint64_t offset, std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                     int16_t abortKey = 0);
// The same for an archive already in place at archiveWin (a Windows path).
unzip::ExtractResult ExtractOneEntryOf(const std::string& hostFolder, const std::string& archiveWin, uint64_t offset,
                                       std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                       int16_t abortKey = 0);

// One entry as the tool asks for it. Zero-initialise it ({}), then fill in
// what applies.
struct EntryRequest {
    const char* ArchivePath;    // the archive (a Windows path)
    const char* OutputPath;     // the file (a trailing backslash, or bit 0x10 in Attributes: a folder); not used with Discard
    uint16_t Attributes;        // given to the output after success
    int64_t LocalHeaderOffset;
    uint16_t ProgressWindow;    // receives WM_COMMAND progress reports (0: none)
    int16_t ProgressCommand;    // their wParam; without a window, the abort key (0: none)
    bool Discard;               // decode and check into the discarding output
    bool DirectoryKnown;        // the directory's sizes and CRC-32 below are given
    uint64_t DirectoryCompressedSize;
    uint64_t DirectoryUncompressedSize;
    uint32_t DirectoryCrc;
    const char* Password;       // null: none
    bool NoReplace;             // never replace what is at OutputPath
    uint32_t UnixMode;          // permissions of the file made (0: the default)
    Platform::File* Output;     // an output the caller opened (null: none)
};

// Extracts the entry request describes in an extraction of its own, or in
// extraction when given (so that a test can look at its context after; the
// archive is closed again at the end); why, when given, receives the result
// with its reason.
unzip::ExtractResult ExtractEntryAs(const EntryRequest& request, unzip::EntryResult* why = nullptr,
                                    QXUnzip::Extraction* extraction = nullptr);

}  // namespace TestSupport
