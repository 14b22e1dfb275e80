// zip_builder.cpp - the test-only archive writer. Field order follows the
// record layouts of engine/zip_format.h; the writer takes no shortcut the
// reader could come to depend on (offsets, sizes and counts always written).
#include "tests/support/zip_builder.h"

#include <stdexcept>

#include <zlib.h>

#include "engine/zip_format.h"

namespace TestSupport {

using namespace ZipFormat;

namespace {
// Serializes planned entries into a zip archive in memory. BuildZip writes the prefix, the local
// entries through AppendLocalEntry, the central directory, the optional Zip64 records and the end
// record; header positions noted in the first pass over the entries feed the directory in the
// second. CRC and sizes come from the plan and are not compared with its data, so StoredEntry and
// CompressedEntry exist to fill them in consistently. The Patch functions alter finished bytes and
// adjust nothing else.
void AppendText(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void AppendBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
uint16_t FlagsOf(const EntryPlan& e) { return static_cast<uint16_t>(e.Flags | (e.DataDescriptor ? FlagDataDescriptor : 0)); }
// Local header, descriptor and central entry all take the size from here, so an override shows up
// alike in them, while Data is still written whole.
uint32_t CompressedSizeOf(const EntryPlan& e) {
    return e.CompressedSizeField ? *e.CompressedSizeField : static_cast<uint32_t>(e.Data.size());
}
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
    // zlib's CRC-32: the same polynomial, computed by code independent of the engine's.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as a uInt, so larger buffers go in pieces of at most 1 GiB: 2.5 GiB is
    // fed as 1, 1 and 0.5. With size 0 the loop is skipped and the result is 0.
    while (size > 0) {
        uInt chunk = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

void AppendLocalEntry(std::vector<uint8_t>& out, const EntryPlan& e) {
    // LocalSizesZero defaults to true but has no effect without a data descriptor, since the real
    // values would then be missing after the data.
    bool zeroLocal = e.DataDescriptor && e.LocalSizesZero;
    Append32(out, LocalHeaderSignature);
    Append16(out, e.VersionNeeded);
    Append16(out, FlagsOf(e));
    Append16(out, e.Method);
    Append32(out, e.DosDateTime);
    Append32(out, zeroLocal ? 0 : e.Crc);
    Append32(out, zeroLocal ? 0 : CompressedSizeOf(e));
    Append32(out, zeroLocal ? 0 : e.UncompressedSize);
    Append16(out, static_cast<uint16_t>(e.Name.size()));
    Append16(out, static_cast<uint16_t>(e.LocalExtra.size()));
    AppendText(out, e.Name);
    AppendBytes(out, e.LocalExtra);
    AppendBytes(out, e.Data);
    if (e.DataDescriptor) {
        // The descriptor takes 16 bytes with its signature and 12 without.
        if (e.DescriptorSignature) Append32(out, DescriptorSignature);
        Append32(out, e.Crc);
        Append32(out, CompressedSizeOf(e));
        Append32(out, e.UncompressedSize);
    }
}

BuiltZip BuildZip(const std::vector<EntryPlan>& entries, const ZipOptions& options) {
    BuiltZip zip;
    std::vector<uint8_t>& out = zip.Bytes;
    AppendBytes(out, options.Prefix);
    // Subtracted from each offset stored in the archive, but not from the positions returned in
    // BuiltZip. With a 512-byte prefix the first header is stored as offset 0 when the option is
    // set and as 512 otherwise.
    uint32_t base = options.OffsetsFromArchiveStart ? static_cast<uint32_t>(options.Prefix.size()) : 0;
    for (const EntryPlan& e : entries) {
        // Must be noted before the entry is appended, while out.size() is still the header's
        // position.
        zip.LocalHeaderOffsets.push_back(static_cast<uint32_t>(out.size()));
        AppendLocalEntry(out, e);
    }
    zip.CentralDirectoryOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries.size(); i++) {
        const EntryPlan& e = entries[i];
        Append32(out, CentralEntrySignature);
        // Two single bytes form the 16-bit "version made by" field: the version in the low byte,
        // the host system in the high one.
        out.push_back(static_cast<uint8_t>(VersionMadeBy));
        out.push_back(e.HostSystem);
        Append16(out, e.VersionNeeded);
        Append16(out, FlagsOf(e));
        Append16(out, e.Method);
        Append32(out, e.DosDateTime);
        Append32(out, e.Crc);
        Append32(out, CompressedSizeOf(e));
        Append32(out, e.UncompressedSize);
        Append16(out, static_cast<uint16_t>(e.Name.size()));
        Append16(out, static_cast<uint16_t>(e.CentralExtra.size()));
        Append16(out, static_cast<uint16_t>(e.Comment.size()));
        Append16(out, 0);  // disk number start
        Append16(out, 0);  // internal attributes
        Append32(out, e.ExternalAttributes);
        Append32(out, zip.LocalHeaderOffsets[i] - base);
        AppendText(out, e.Name);
        AppendBytes(out, e.CentralExtra);
        AppendText(out, e.Comment);
    }
    // Measured before the Zip64 records are appended, so that it covers the central entries alone.
    uint32_t directorySize = static_cast<uint32_t>(out.size()) - zip.CentralDirectoryOffset;
    bool zip64 = options.Zip64EndRecord;
    if (zip64) {
        zip.Zip64EndRecordOffset = static_cast<uint32_t>(out.size());
        Append32(out, Zip64EndRecordSignature);
        // The 12 bytes taken off are the 4-byte signature and this 8-byte size field.
        Append64(out, Zip64EndRecord::Size - 12);  // what follows this field: no extensible data
        Append16(out, 45);                         // version made by, version needed: Zip64
        Append16(out, 45);
        Append32(out, 0);  // this disk
        Append32(out, 0);  // the directory's disk
        Append64(out, entries.size());
        Append64(out, entries.size());
        Append64(out, directorySize);
        Append64(out, zip.CentralDirectoryOffset - base);
        Append32(out, Zip64LocatorSignature);
        Append32(out, 0);  // the Zip64 end record's disk
        Append64(out, zip.Zip64EndRecordOffset - base);
        Append32(out, 1);  // disks in all
    }
    zip.EndRecordOffset = static_cast<uint32_t>(out.size());
    Append32(out, EndRecordSignature);
    Append16(out, 0);  // this disk
    Append16(out, 0);  // the directory's disk
    // The markers send a reader to the Zip64 end record for the counts, size and start.
    Append16(out, zip64 ? Zip64Marker16 : static_cast<uint16_t>(entries.size()));
    Append16(out, zip64 ? Zip64Marker16 : static_cast<uint16_t>(entries.size()));
    Append32(out, zip64 ? Zip64Marker32 : directorySize);
    Append32(out, zip64 ? Zip64Marker32 : zip.CentralDirectoryOffset - base);
    Append16(out, static_cast<uint16_t>(options.ArchiveComment.size()));
    AppendText(out, options.ArchiveComment);
    return zip;
}

EntryPlan StoredEntry(const std::string& name, const std::vector<uint8_t>& data) {
    return CompressedEntry(name, MethodStored, data, data);
}

EntryPlan CompressedEntry(const std::string& name, uint16_t method, const std::vector<uint8_t>& compressed,
                          const std::vector<uint8_t>& original) {
    EntryPlan e;
    e.Name = name;
    e.Method = method;
    e.Data = compressed;
    e.Crc = Crc32(original);
    e.UncompressedSize = static_cast<uint32_t>(original.size());
    return e;
}

std::vector<uint8_t> DosStub(uint32_t imageSize) {
    std::vector<uint8_t> stub(imageSize, 0);
    // The header words below fill bytes 0 to 5, so a smaller image is refused before they are
    // written.
    if (imageSize < 6) throw std::invalid_argument("DOS stub too small");
    // "MZ", then the bytes on the last 512-byte page and the page count.
    stub[0] = 'M';
    stub[1] = 'Z';
    // For 1000 bytes the words are 488 and 2; for 512 they are 0 and 1, a remainder of 0 meaning
    // that the last page is full.
    Put16(&stub[2], static_cast<uint16_t>(imageSize % 512));
    Put16(&stub[4], static_cast<uint16_t>((imageSize + 511) / 512));
    return stub;
}

namespace {
uint8_t* FieldAt(std::vector<uint8_t>& bytes, size_t at, size_t width) {
    // Testing at first keeps the subtraction from wrapping, and at + width, which could overflow,
    // is not formed. In a 22-byte archive a 4-byte field may start at 18 at the latest.
    if (at > bytes.size() || bytes.size() - at < width) throw std::out_of_range("field beyond the archive");
    return bytes.data() + at;
}
}  // namespace

void Patch16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) { Put16(FieldAt(bytes, at, 2), value); }
void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { Put32(FieldAt(bytes, at, 4), value); }
void Patch64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) { Put64(FieldAt(bytes, at, 8), value); }

}  // namespace TestSupport
