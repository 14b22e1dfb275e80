// zip_write.cpp - the payload archive writer. Every record is built field
// by field from engine/zip_format.h; the CRC-32 is the engine's own (the table and
// speed that extraction uses), run on the engine's state while no
// extraction runs. libdeflate compresses whole buffers, which is why a file
// is read whole: memory follows the largest file, not the archive.
#include "archive/zip_write.h"

#include <libdeflate.h>

#include <fstream>
#include <memory>

#include "engine/crc32.h"
#include "engine/zip_format.h"
#include "platform/host_paths.h"

namespace ZipWrite {

namespace {

using ZipFormat::Append16;
using ZipFormat::Append32;

// Builds a ZIP file front to back without seeking. For each entry, WriteArchive reads the source
// through ReadWhole, deflates it if that saves space, and writes the local header and body at
// once, while the matching central entry collects in a string that goes out after the last body.
// One Fields value goes through PutFields into both headers, so the two cannot disagree. The
// running offset links the parts: it is each entry's header position and, after the loop, the
// directory's start.
struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Tells readers which effort was used; decoding does not depend on it. Levels 3 to 7 give 0, the
// normal setting.
uint16_t DeflateFlags(int level) {
    if (level >= 8) return ZipFormat::FlagDeflateMaximum;
    if (level == 1) return ZipFormat::FlagDeflateSuperFast;
    if (level == 2) return ZipFormat::FlagDeflateFast;
    return 0;
}

// The fields shared by the local header and the central entry, from
// version needed to extra length.
struct Fields {
    // Member order matches the order in which PutFields writes them.
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint32_t DosDateTime;
    uint32_t Crc;
    // Equals UnpackedSize for a stored file; both stay 0 for a folder.
    uint32_t PackedSize;
    uint32_t UnpackedSize;
};

// Writes only the lengths of name and extra. The caller appends their bytes, because the central
// entry has further fixed fields before the name.
void PutFields(std::string& out, const Fields& f, const std::string& name, const std::string& extra) {
    Append16(out, f.VersionNeeded);
    Append16(out, f.Flags);
    Append16(out, f.Method);
    Append16(out, f.DosDateTime & 0xFFFF);
    Append16(out, f.DosDateTime >> 16);
    Append32(out, f.Crc);
    Append32(out, f.PackedSize);
    Append32(out, f.UnpackedSize);
    Append16(out, static_cast<uint32_t>(name.size()));
    Append16(out, static_cast<uint32_t>(extra.size()));
}

// The Unicode path field of a name that is not plain ASCII: version 1, the
// CRC-32 of the name's Windows-1252 bytes, the name in UTF-8. The installer
// reads the bytes; every other reader takes the true name from the field.
// Empty for an ASCII name.
std::string UnicodePathField(const std::string& name) {
    bool ascii = true;
    // The loop variable must be unsigned: where plain char is signed, bytes from 0x80 up would be
    // negative and pass as ASCII.
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii) return {};
    std::string utf8 = Platform::Cp1252ToUtf8(name);
    std::string field;
    Append16(field, ZipFormat::ExtraUnicodePath);
    // The 5 counts the version byte and the four CRC bytes. A five-byte name with one accented
    // letter is 6 bytes in UTF-8, so the length is 11 and the whole field 15 bytes.
    Append16(field, static_cast<uint32_t>(5 + utf8.size()));
    field += static_cast<char>(1);
    // Ties the field to the stored name: a reader can tell from a mismatch that the name was
    // changed without it.
    Append32(field, unzip::Crc32Of(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    field += utf8;
    return field;
}

// Reads the whole file at path into data; false with the reason in error.
bool ReadWhole(const std::filesystem::path& path, const std::string& shown, std::vector<uint8_t>& data,
               std::string& error) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = shown + ": cannot read the file (" + ec.message() + ")";
        return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > ZipFormat::MaxArchiveSize) {
        error = shown + ": file of " + std::to_string(size) + " bytes; the payload holds at most 2 GiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = shown + ": cannot open the file for reading";
        return false;
    }
    try {
        data.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        error = shown + ": not enough memory to read its " + std::to_string(size) + " bytes";
        return false;
    }
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    // The count catches a file that shrank, the peek one that grew after its size was taken. An
    // empty file passes both.
    if (static_cast<uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) {
        error = shown + ": cannot read the file whole (read error, or it changed while being packed)";
        return false;
    }
    return true;
}

}  // namespace

uint32_t DosDateTimeOf(int year, int month, int day, int hour, int minute, int second) {
    if (year < ZipFormat::DosFirstYear) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    if (year > ZipFormat::DosLastYear)
        return (static_cast<uint32_t>(ZipFormat::DosLastYear - ZipFormat::DosFirstYear) << 25) | (12u << 21) |
               (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // For 2024-03-15 13:45:31 the date is 44, 3 and 15 packed to 0x586F, the time 13, 45 and 15
    // packed to 0x6DAF, and the result 0x586F6DAF.
    uint32_t date = (static_cast<uint32_t>(year - ZipFormat::DosFirstYear) << 9) |
                    (static_cast<uint32_t>(month) << 5) | static_cast<uint32_t>(day);
    uint32_t time = (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(minute) << 5) |
                    static_cast<uint32_t>(second / 2);
    return (date << 16) | time;
}

bool WriteArchive(const std::vector<Entry>& entries, const std::filesystem::path& output, const Options& options,
                  std::string& error) {
    // Tested before the output is opened, so a refused list leaves an existing file untouched.
    if (entries.size() > ZipFormat::MaxEntries) {
        error = std::to_string(entries.size()) + " entries; the archive holds at most 65535";
        return false;
    }
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
    // With Store set the pointer stays null, which the loop takes as "do not compress".
    if (!options.Store) {
        compressor.reset(libdeflate_alloc_compressor(options.Level));
        if (!compressor) {
            error = "cannot set up the compressor at level " + std::to_string(options.Level);
            return false;
        }
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + Platform::Utf8Of(output);
        return false;
    }
    uint64_t offset = 0;
    std::string directory;
    std::vector<uint8_t> data, packed;
    for (const Entry& entry : entries) {
        std::string shown = Platform::Cp1252ToUtf8(entry.Name);
        // The trailing slash alone decides; Source is not read for a folder.
        bool folder = !entry.Name.empty() && entry.Name.back() == '/';
        Fields fields{};
        fields.DosDateTime = entry.DosDateTime;
        // The buffers are reused between entries; without the clear, a folder would be written
        // with the previous file's bytes.
        data.clear();
        const std::vector<uint8_t>* body = &data;
        if (folder) {
            fields.VersionNeeded = ZipFormat::VersionDeflated;
        } else {
            if (!ReadWhole(entry.Source, shown, data, error)) return false;
            fields.Crc = unzip::Crc32Of(data.data(), data.size());
            fields.UnpackedSize = static_cast<uint32_t>(data.size());
            fields.VersionNeeded = ZipFormat::VersionStored;
            size_t packedSize = 0;
            // Empty files stay out: packed.size() - 1 would wrap round to a huge capacity.
            if (compressor && !data.empty()) {
                // Deflate is kept only when it is smaller than the file.
                try {
                    packed.resize(data.size());
                } catch (const std::bad_alloc&) {
                    error = shown + ": not enough memory to compress its " + std::to_string(data.size()) + " bytes";
                    return false;
                }
                // The capacity is one byte short of the input, and libdeflate returns 0 when the
                // result does not fit. A 100-byte file is thus deflated only if it comes to 99
                // bytes or fewer.
                packedSize = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), packed.data(),
                                                         packed.size() - 1);
            }
            if (packedSize > 0) {
                // Cut to the real length, since body->size() gives both the packed size and the
                // bytes written.
                packed.resize(packedSize);
                body = &packed;
                fields.Method = ZipFormat::MethodDeflated;
                fields.Flags = DeflateFlags(options.Level);
                fields.VersionNeeded = ZipFormat::VersionDeflated;
            }
            fields.PackedSize = static_cast<uint32_t>(body->size());
        }
        std::string extra = UnicodePathField(entry.Name);
        uint64_t recordSize = ZipFormat::LocalHeader::Size + entry.Name.size() + extra.size() + body->size();
        uint64_t directoryGrowth = ZipFormat::CentralEntry::Size + entry.Name.size() + extra.size();
        // Counts everything still to come, directory and end record included, before this entry is
        // written. The sums are 64-bit, and the limit keeps the later casts of offset and sizes to
        // 32 bits lossless.
        if (offset + recordSize + directory.size() + directoryGrowth + ZipFormat::EndRecord::Size >
            ZipFormat::MaxArchiveSize) {
            error = shown + ": the archive would pass 2 GiB, more than the installer's archive reader addresses";
            return false;
        }

        std::string header;
        Append32(header, ZipFormat::LocalHeaderSignature);
        PutFields(header, fields, entry.Name, extra);
        header += entry.Name;
        header += extra;
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(body->data()), static_cast<std::streamsize>(body->size()));
        if (!out) {
            error = "cannot write " + Platform::Utf8Of(output) + " (disk full?)";
            return false;
        }

        Append32(directory, ZipFormat::CentralEntrySignature);
        Append16(directory, ZipFormat::VersionMadeBy);
        PutFields(directory, fields, entry.Name, extra);
        Append16(directory, 0);  // comment length
        Append16(directory, 0);  // disk
        Append16(directory, 0);  // internal attributes
        Append32(directory, (folder ? ZipFormat::DosFolder : 0) | (entry.ReadOnly ? ZipFormat::DosReadOnly : 0));
        // Still this entry's own start; offset advances only below. After a first entry with a
        // 5-byte ASCII name and 100 body bytes, the next starts at 30 + 5 + 100 = 135.
        Append32(directory, static_cast<uint32_t>(offset));
        directory += entry.Name;
        directory += extra;
        offset += recordSize;
    }
    std::string end;
    Append32(end, ZipFormat::EndRecordSignature);
    // This disk's number and the directory's disk, both 0 for a single-file archive; the entry
    // count then appears twice, for this disk and in total.
    Append16(end, 0);
    Append16(end, 0);
    Append16(end, static_cast<uint32_t>(entries.size()));
    Append16(end, static_cast<uint32_t>(entries.size()));
    Append32(end, static_cast<uint32_t>(directory.size()));
    Append32(end, static_cast<uint32_t>(offset));
    Append16(end, 0);
    out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    // Closing flushes the stream's buffer, so a full disk may show only here; the test has to come
    // after it.
    out.close();
    if (!out) {
        error = "cannot write " + Platform::Utf8Of(output) + " (disk full?)";
        return false;
    }
    return true;
}

}  // namespace ZipWrite
