// zip_writer.cpp - the test-only archive writer and test data helpers.
#include "tests/support/zip_writer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace TestSupport {

namespace {
// Builds zip archives in memory from entry specs, makes repeatable test bytes, and wraps the host
// services tests need: whole-file reads and writes, temporary folders, local time conversion and a
// Wine check. BuildZip goes over the entries twice, first for local headers and data, then for the
// central directory, which uses the positions noted in the first pass. The data generators keep
// their state in local variables. WriteHostFile, ReadHostFile and MakeTempHostFolder throw on
// failure, whereas RemoveHostTree passes over errors.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, giving little-endian order: 0x04034B50 is written as 50 4B 03 04, which
// begins with "PK".
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutText(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
    // zlib's CRC-32: the same polynomial, computed by code independent of the engine's.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib's length parameter is a uInt, so the buffer is fed in pieces of at most 1 GiB, carrying
    // the running CRC from one to the next. Empty data skips the loop and gives 0.
    while (size > 0) {
        uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

BuiltZip BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
    BuiltZip zip;
    std::vector<uint8_t>& out = zip.Bytes;
    PutBytes(out, options.Prefix);
    // What stored offsets are relative to. A first header behind a 512-byte prefix is stored as 0
    // with the option and as 512 without it; the positions returned in zip stay file positions
    // either way.
    uint32_t base = options.OffsetsFromArchiveStart ? static_cast<uint32_t>(options.Prefix.size()) : 0;
    for (const ZipEntrySpec& e : entries) {
        // Taken before anything of the entry is written, because the central directory entry must
        // point at the signature.
        zip.LocalHeaderOffsets.push_back(static_cast<uint32_t>(out.size()));
        // Bit 3 tells a reader that CRC and sizes follow the data. The second pass computes the
        // same value, so both headers agree.
        uint16_t flags = e.Flags | (e.DataDescriptor ? 8 : 0);
        // Zeros are written only when a descriptor will carry the real values; the central
        // directory holds them in any case.
        bool zeroLocal = e.DataDescriptor && e.LocalSizesZero;
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.Method);
        Put32(out, e.DosDateTime);
        Put32(out, zeroLocal ? 0 : e.Crc);
        Put32(out, zeroLocal ? 0 : static_cast<uint32_t>(e.Data.size()));
        Put32(out, zeroLocal ? 0 : e.UncompressedSize);
        Put16(out, static_cast<uint32_t>(e.Name.size()));
        Put16(out, static_cast<uint32_t>(e.LocalExtra.size()));
        PutText(out, e.Name);
        PutBytes(out, e.LocalExtra);
        PutBytes(out, e.Data);
        if (e.DataDescriptor) {
            // The signature is optional in the format, so a reader has to cope with a 16-byte and
            // a 12-byte descriptor.
            if (e.DescriptorSignature) Put32(out, 0x08074B50);
            Put32(out, e.Crc);
            Put32(out, static_cast<uint32_t>(e.Data.size()));
            Put32(out, e.UncompressedSize);
        }
    }
    zip.CentralDirectoryOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const ZipEntrySpec& e = entries[i];
        uint16_t flags = e.Flags | (e.DataDescriptor ? 8 : 0);
        Put32(out, 0x02014B50);
        // Low byte of "version made by" (20 is version 2.0); the host system is its high byte.
        out.push_back(20);
        out.push_back(e.HostSystem);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, e.Method);
        Put32(out, e.DosDateTime);
        Put32(out, e.Crc);
        Put32(out, static_cast<uint32_t>(e.Data.size()));
        Put32(out, e.UncompressedSize);
        Put16(out, static_cast<uint32_t>(e.Name.size()));
        Put16(out, static_cast<uint32_t>(e.CentralExtra.size()));
        Put16(out, static_cast<uint32_t>(e.Comment.size()));
        // The disk number where the entry starts, then the internal attributes.
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, e.ExternalAttributes);
        // Relies on the first pass having pushed one offset per entry in the same order.
        Put32(out, zip.LocalHeaderOffsets[i] - base);
        PutText(out, e.Name);
        PutBytes(out, e.CentralExtra);
        PutText(out, e.Comment);
    }
    // Has to be computed before the Zip64 records grow the buffer, or they would count as part of
    // the directory.
    uint32_t directorySize = static_cast<uint32_t>(out.size()) - zip.CentralDirectoryOffset;
    bool zip64 = options.Zip64EndRecord;
    if (zip64) {
        zip.Zip64EndRecordOffset = static_cast<uint32_t>(out.size());
        Put32(out, 0x06064B50);
        // The record has 56 bytes, and its size field leaves out the signature and itself: 56 - 4
        // - 8 = 44. The 64-bit fields are written as a low half followed by a zero high half.
        Put32(out, 44);  // what follows this field: no extensible data
        Put32(out, 0);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        // The entry count is stored twice, for this disk and for the whole archive; they are equal
        // as there is one disk.
        Put32(out, static_cast<uint32_t>(entries.size()));
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(entries.size()));
        Put32(out, 0);
        Put32(out, directorySize);
        Put32(out, 0);
        Put32(out, zip.CentralDirectoryOffset - base);
        Put32(out, 0);
        // The 20-byte locator sits directly before the end record, where a reader looks for it; it
        // holds the position of the Zip64 end record.
        Put32(out, 0x07064B50);
        Put32(out, 0);
        Put32(out, zip.Zip64EndRecordOffset - base);
        Put32(out, 0);
        Put32(out, 1);
    }
    zip.EndRecordOffset = static_cast<uint32_t>(out.size());
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    // With Zip64 the counts, size and start hold all-one markers, and the real values stand in the
    // Zip64 end record.
    Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put32(out, zip64 ? 0xFFFFFFFF : directorySize);
    Put32(out, zip64 ? 0xFFFFFFFF : zip.CentralDirectoryOffset - base);
    // The comment length closes the fixed 22 bytes of the end record, and the comment then runs to
    // the end of the archive.
    Put16(out, static_cast<uint32_t>(options.ArchiveComment.size()));
    PutText(out, options.ArchiveComment);
    return zip;
}

ZipEntrySpec StoredEntry(const std::string& name, const std::vector<uint8_t>& data) {
    return CompressedEntry(name, 0, data, data);
}

ZipEntrySpec CompressedEntry(const std::string& name, uint16_t method, const std::vector<uint8_t>& compressed,
                             const std::vector<uint8_t>& original) {
    ZipEntrySpec e;
    e.Name = name;
    e.Method = method;
    e.Data = compressed;
    // The CRC and the uncompressed size describe the original bytes, not the compressed stream
    // held in Data.
    e.Crc = Crc32(original);
    e.UncompressedSize = static_cast<uint32_t>(original.size());
    return e;
}

std::vector<uint8_t> DosStub(uint32_t imageSize) {
    std::vector<uint8_t> stub(imageSize, 0);
    // Bytes 0 to 5 are set below, so the image must have at least six.
    if (imageSize < 6) throw std::invalid_argument("DOS stub too small");
    stub[0] = 'M';
    stub[1] = 'Z';
    // An image of 1000 bytes has 488 on its last page and 2 pages; one of 512 bytes has 0 and 1,
    // where 0 stands for a full last page.
    uint32_t lastPage = imageSize % 512;
    uint32_t pages = (imageSize + 511) / 512;
    stub[2] = static_cast<uint8_t>(lastPage);
    stub[3] = static_cast<uint8_t>(lastPage >> 8);
    stub[4] = static_cast<uint8_t>(pages);
    stub[5] = static_cast<uint8_t>(pages >> 8);
    return stub;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, because writing to a stream that did not open leaves it in
    // a failed state.
    if (!out) throw std::runtime_error("cannot write " + hostPath);
}

std::vector<uint8_t> ReadHostFile(const std::string& hostPath) {
    // Opening at the end makes tellg give the file size; the position must go back to 0 before the
    // read.
    std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + hostPath);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    // A short read sets the fail state, so the caller gets the full size measured above or an
    // exception.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + hostPath);
    return bytes;
}

namespace {
// Seconds since 1970 of a UTC calendar time (days from the civil calendar,
// March-based years so that the leap day ends a year).
int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // January and February belong to the year before: February 2024 is counted in 2023, which puts
    // the leap day last.
    int64_t y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years as well: y = -1 gives (-1 - 399) / 400 = -1, so yearOfEra
    // stays within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yearOfEra = y - era * 400;
    // Months count from March = 0, and (153 * m + 2) / 5 is the number of days before month m:
    // April (1) gives 31, May (2) gives 61.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 in this
    // count, so that date comes out as 0.
    int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}
}  // namespace

int64_t LocalToUtc(int year, int month, int day, int hour, int minute, int second) {
    time_t now = time(nullptr);
    // Copied at once, since localtime returns a pointer to storage that later calls may overwrite.
    struct tm local = *std::localtime(&now);
    // Reading the local clock fields as if they were UTC and subtracting the true time leaves the
    // zone offset: 7200 at UTC+2, so 12:00 local becomes 10:00 UTC. The offset is the one in force
    // at the time of the call, whatever date is passed in.
    int64_t bias = UtcSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec) - static_cast<int64_t>(now);
    return UtcSeconds(year, month, day, hour, minute, second) - bias;
}

bool RunningUnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports this function and that of Windows does not. GetModuleHandleA adds no
    // reference, so nothing has to be released.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool HostFileExists(const std::string& hostPath) {
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing. Errors give false instead of an exception.
    std::error_code ec;
    return std::filesystem::symlink_status(hostPath, ec).type() != std::filesystem::file_type::not_found && !ec;
}

namespace {
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
}  // namespace

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    // The generators add different constants (1, 7 and 3), so one seed starts them on different
    // streams.
    uint32_t state = seed * 2654435761u + 1;
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>(NextRandom(state) >> 11);
    return out;
}

std::vector<uint8_t> TextBytes(size_t size, uint32_t seed) {
    static const char* const words[] = {"the ",   "archive ", "entry ", "of ",      "a ",        "folder ",
                                        "BRE-LOX ", "data ",  "and ",   "window ", "installer ", "\n",
                                        "zip ",   "Lancer ", "code ",  "table ",   "bits ",      ", "};
    uint32_t state = seed * 2654435761u + 7;
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[NextRandom(state) % (sizeof words / sizeof words[0])];
        // Stops within a word once size is reached, so the result has exactly size bytes.
        for (const char* p = w; *p && out.size() < size; p++) out.push_back(static_cast<uint8_t>(*p));
    }
    return out;
}

std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t state = seed * 2654435761u + 3;
    while (out.size() < size) {
        // At least one byte per piece, so the loop ends.
        size_t piece = 1 + NextRandom(state) % 20000;
        std::vector<uint8_t> part;
        switch (NextRandom(state) % 4) {
        case 0: part = TextBytes(piece, NextRandom(state)); break;
        case 1: part = RandomBytes(piece, NextRandom(state)); break;
        case 2: part.assign(piece, static_cast<uint8_t>(NextRandom(state))); break;
        default: {  // structured binary: small integers with repeats
            // i * 7 repeats in its low byte every 256 positions, and the noise changes just the
            // low two bits.
            for (size_t i = 0; i < piece; i++) part.push_back(static_cast<uint8_t>((i * 7) ^ (NextRandom(state) & 3)));
        }
        }
        for (uint8_t b : part) {
            // Drops the rest of the last piece.
            if (out.size() >= size) break;
            out.push_back(b);
        }
    }
    return out;
}

std::string MakeTempHostFolder(const std::string& tag) {
    // create_directory answers false for a name already taken, so a fresh
    // random name is tried until one is ours (mkdtemp is not on every host).
    static std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[16];
        // Eight hex digits and the terminating zero take 9 of the 16 characters.
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qx-" + tag + "-" + suffix);
        std::error_code ec;
        // True means this call made the folder. Other errors, such as a temp path that cannot be
        // written, also give false and end in the exception after 100 attempts.
        if (std::filesystem::create_directory(folder, ec)) return folder.string();
    }
    throw std::runtime_error("cannot make a temporary folder");
}

void RemoveHostTree(const std::string& hostPath) {
    std::error_code ec;
    // Read-only folders made by tests must become writable before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(hostPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are left out; otherwise the permissions of a target
        // outside the tree could change. The folder is opened up before the iterator's next step
        // goes down into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // Runs even when the walk above stopped on an error, and its own error is dropped, so cleanup
    // does not throw a filesystem error into a test.
    std::filesystem::remove_all(hostPath, ec);
}

}  // namespace TestSupport
