// extract_entry_internal.h - the helpers of the entry driver (path walk,
// DOS time split, time and attribute setting, output creation, end of the
// compressed data), declared here so that tests can reach each one alone.
// Only engine/extract_entry.cpp and the tests include this header; the
// engine's public face stays engine/unzip.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/zip_format.h"
#include "platform/files.h"

namespace unzip {

// Longest output path, in characters, without the terminator; a program
// that allows long paths gets the platform's longer limit.
constexpr int OutputPathMax = 259;
// The output path limit in force: OutputPathMax, or Platform::MaxPathLength()
// when that is longer.
size_t OutputPathLimit();

// The six fields of a DOS date/time, as stored (no range checks).
using ZipFormat::DosDateTimeParts;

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

// Year from bits 25..31 (+1980), month 21..24, day 16..20, hour 11..15,
// minute 5..10, seconds field 0..4 (x2).
using ZipFormat::SplitDosDateTime;

// Sets file's last-write time from a DOS date/time taken as local time.
// State.LastOsError becomes 0, or the platform's error code
// (ErrorInvalidParameter for a value that is no calendar time, in which case
// the file's time is left as it was).
void SetOutputFileTime(Platform::File* file, uint32_t dosDateTime);
// Applies attributes to the file or folder at path. State.LastOsError
// becomes 0 or the platform's error code.
void SetOutputAttributes(const char* path, uint16_t attributes);

// Creates a new, empty temporary file in the folder of targetPath (the text
// up to and including its last backslash, or the current folder when there
// is none), named "~qx" + 4 hex digits + ".tmp" from State.TempSerial, trying
// the next serial while the name is taken, with unixMode's permissions (0:
// the default). tempPath receives its path. Returns 0 with file open for
// writing, or the platform's error code of the last attempt
// (ErrorPathNotFound when the folder does not exist).
[[nodiscard]] uint32_t CreateTempOutput(const char* targetPath, std::string& tempPath, Platform::File*& file,
                                        uint32_t unixMode);

// Creates the output for the file targetPath names, with unixMode's
// permissions (0: the default). When nothing exists there (under any letter
// case), creates targetPath itself, exclusively, and sets underTargetName.
// Otherwise refuses with ErrorFileExists when noReplace is set
// (State.TargetExists set); refuses a folder or a read-only file at
// targetPath, and the archive being read (State.ArchiveFile, by identity:
// State.ReplacesArchive set), with ErrorAccessDenied; and creates a
// temporary file beside it, as CreateTempOutput does. outputPath receives
// the path of the file created. Returns 0 with file open for writing, or the
// platform's error code (ErrorPathNotFound when the folder does not exist).
[[nodiscard]] uint32_t CreateOutput(const char* targetPath, std::string& outputPath, bool& underTargetName,
                                    Platform::File*& file, bool noReplace, uint32_t unixMode);

// File position of the first byte after an entry's compressed data, once the
// decompressor for method has returned normally. dataStart is the file
// position of the data's first byte. For a stored entry it is dataStart +
// State.BytesConsumed; for the others the bit stream is first brought to a
// byte boundary (State.BitCount & 7 bits dropped), and the whole bytes still
// unread in State.BitBuffer are given back.
int64_t DataEndPosition(int64_t dataStart, uint16_t method);

}  // namespace unzip
