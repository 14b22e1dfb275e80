// extract_entry.h - ExtractEntry, the installer's entry point for one entry:
// given the archive's path and the offset of the entry's local header, the
// output file at outputPath, answered with one result code. A thin adapter
// over the decoding core (engine/unzip.h) and the placement of outputs
// (placement.h), working in the installer's one context, the process-wide
// State (engine/unzip_state.h), one extraction at a time. Also here, for
// it and for tests: the folder walk that makes missing folders (entering
// each, so the process's current folder ends where the walk stopped), and
// the setting of time and attributes into State.LastOsError.
#pragma once

#include <cstdint>

#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "platform/files.h"

namespace unzip {

// Extracts the entry whose local header is at localHeaderOffset of the
// archive at archivePath (negative: ResultArchiveError) into outputPath (at
// most OutputPathLimit() characters; a trailing backslash, or bit 0x10 in
// attributes, makes it a folder entry, which is only made, by the folder
// walk). Only the methods of SupportedMethods(); no password (an encrypted
// entry gives ResultEncrypted). On success the file gets the entry's time
// (DOS time taken as local time) and attributes; on any failure no output is
// left (only the file this call created is removed), and a file that was at
// outputPath before stays as it was; the archive itself is never replaced.
// progressWindow receives WM_COMMAND progress reports (0: none) with
// progressCommand as their wParam; without a window, progressCommand is the
// abort key polled (0: none). why, when given, receives the result with its
// reason and the platform's error.
// Returns ResultOk, ResultCrcError, ResultWriteError, ResultReadError,
// ResultArchiveError, ResultAborted, ResultUnsupported, ResultEncrypted or
// ResultBusy (when called while another extraction runs, from a window
// procedure or the progress receiver; a busy flag whose extraction has not
// pumped messages for 30 seconds is taken as left over, and cleared).
[[nodiscard]] ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                                         int32_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand,
                                         EntryResult* why = nullptr);

// Splits text into tokens at delimiter, in place. With text non-null, starts
// over on text; with null, continues where the last call stopped
// (State.TokenCursor). Overwrites each delimiter found with a terminator.
// Consecutive delimiters give empty tokens; a trailing delimiter gives a
// last, empty token starting at the terminator. Returns null when used up.
char* NextPathToken(char* text, char delimiter);

// Makes path the process's current folder. Returns the platform's error code
// (0 on success).
[[nodiscard]] uint32_t ChangeFolder(const char* path);
// Creates the one folder path names (relative to the current folder).
// Returns the platform's error code (0 on success; ErrorAlreadyExists when
// the name is taken).
[[nodiscard]] uint32_t MakeFolder(const char* path);

// The six fields of a DOS date/time, as stored (no range checks): year from
// bits 25..31 (+1980), month 21..24, day 16..20, hour 11..15, minute 5..10,
// seconds field 0..4 (x2).
using ZipFormat::DosDateTimeParts;
using ZipFormat::SplitDosDateTime;

// Sets file's last-write time from a DOS date/time taken as local time.
// State.LastOsError becomes 0, or the platform's error code
// (ErrorInvalidParameter for a value that is no calendar time, in which case
// the file's time is left as it was).
void SetOutputFileTime(Platform::File* file, uint32_t dosDateTime);
// Applies attributes to the file or folder at path. State.LastOsError
// becomes 0 or the platform's error code.
void SetOutputAttributes(const char* path, uint16_t attributes);

}  // namespace unzip
