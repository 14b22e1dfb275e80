// zip_write.h - module ZipWrite: writes a ZIP archive from a list of files
// and folders, as the payload of an installer. Each file is read whole,
// deflated with libdeflate (or stored when deflate gains nothing, or when
// asked), and written with its CRC-32 and sizes in its local header, so the
// archive needs no data descriptor and reads back with any ZIP reader and
// with our own engine. Names are the installer's Windows-1252 bytes; a name
// beyond ASCII also carries the Unicode path field, so that every other
// reader shows its true name. Kept out of the ZipRead/QXUnzip library: the
// installer itself never writes an archive and must not need libdeflate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ZipWrite {

// One entry of the archive.
struct Entry {
    std::string Name;              // Windows-1252, "/" between components; a folder's ends with "/"
    std::filesystem::path Source;  // the file whose bytes the entry holds; empty for a folder
    uint32_t DosDateTime;          // local time: DOS date in the high 16 bits, time in the low
    bool ReadOnly;
};

struct Options {
    int Level = 9;       // libdeflate's compression level, 1..12
    bool Store = false;  // store every file as it is
};

// Writes entries, in their order, as a ZIP archive to the file output
// (created or replaced). Memory holds one file and its deflated form at a
// time. Returns true on success; otherwise false with the reason in error
// (naming the entry), and output may hold a partial archive, which the
// caller removes. Fails when a file cannot be read whole, when the archive
// would pass 2 GiB or 65535 entries, or when output cannot be written.
[[nodiscard]] bool WriteArchive(const std::vector<Entry>& entries, const std::filesystem::path& output,
                                const Options& options, std::string& error);

// The DOS date/time of a local calendar time (year, month 1-12, day 1-31,
// hour, minute, second); times outside 1980..2107 are clamped to its ends,
// and odd seconds round down, as DOS keeps two-second steps.
uint32_t DosDateTimeOf(int year, int month, int day, int hour, int minute, int second);

}  // namespace ZipWrite
