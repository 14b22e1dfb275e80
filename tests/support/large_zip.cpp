// large_zip.cpp - the large archive writer for tests. Holes are made by
// moving the write position past the end of the file; the file system then
// stores nothing for them. CRCs of zero runs come from zlib's crc32_combine,
// applied to pieces whose length fits its 32-bit length argument on every
// platform.
#include "tests/support/large_zip.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "engine/zip_format.h"

namespace TestSupport {

namespace {

// In a 32-bit field this value means that the real one is in the Zip64 data. A real value equal to
// it would be misread, hence the >= comparisons below.
constexpr uint32_t Marker32 = ZipFormat::Zip64Marker32;
// 2^30 stays below the 2^31 - 1 limit of a signed 32-bit z_off_t.
constexpr uint64_t MaxCombineLength = 1u << 30;

using ZipFormat::Append16;
using ZipFormat::Append32;
using ZipFormat::Append64;
void PutText(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The CRC of n zero bytes, n <= MaxCombineLength, by doubling.
uint32_t ZerosCrc(uint64_t n) {
    uLong result = 0;
    uint64_t done = 0;
    const uint8_t zero = 0;
    uLong power = crc32(0L, &zero, 1);  // CRC of 2^k zeros, k = 0, 1, ...
    // At the top of each pass power covers exactly bit zeros. For n = 6 the pass for 1 adds
    // nothing, the pass for 2 starts the result and the pass for 4 joins four more zeros to it.
    // With n = 0 the loop does not run and the result is 0.
    for (uint64_t bit = 1; bit <= n; bit <<= 1) {
        if ((n & bit) != 0) {
            result = done == 0 ? power : crc32_combine(result, power, static_cast<z_off_t>(bit));
            done += bit;
        }
        power = crc32_combine(power, power, static_cast<z_off_t>(bit));
    }
    return static_cast<uint32_t>(result);
}

}  // namespace

// zlib's crc32 takes and returns finished CRC values, so the result of one call can be passed
// straight into the next.
uint32_t Crc32Continue(uint32_t crc, const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

uint32_t Crc32Zeros(uint32_t crc, uint64_t count) {
    // Worked out once, on the first call, since long runs consist mostly of full pieces: 2.5 GiB
    // takes this value twice and one ZerosCrc of 2^29.
    static const uint32_t gibibyte = ZerosCrc(MaxCombineLength);
    while (count > 0) {
        uint64_t piece = count < MaxCombineLength ? count : MaxCombineLength;
        uint32_t zeros = piece == MaxCombineLength ? gibibyte : ZerosCrc(piece);
        crc = static_cast<uint32_t>(crc32_combine(crc, zeros, static_cast<z_off_t>(piece)));
        count -= piece;
    }
    return crc;
}

uint32_t StoredCrc(const LargeMember& member) {
    // Evaluated from the inside out, in file order: Head, the hole, then Tail.
    return Crc32Continue(Crc32Zeros(Crc32Continue(0, member.Head), member.HoleBytes), member.Tail);
}

// Crc and UncompressedSize are written as the caller gave them, not computed or checked here. The
// directory can only follow the members, because it records the offsets collected while they are
// written.
LargeZip WriteLargeZip(const std::string& hostPath, const std::vector<LargeMember>& members) {
    // Truncating matters for the holes too: old content left in the file would show through where
    // zeros are expected.
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + hostPath);
    LargeZip zip;
    uint64_t position = 0;
    // position is counted by hand, and every offset in the archive comes from it, so whatever
    // moves the stream must move it as well.
    auto write = [&](const std::vector<uint8_t>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        position += bytes.size();
    };
    bool anyZip64 = false;
    for (const LargeMember& m : members) {
        zip.LocalHeaderOffsets.push_back(position);
        // An offset past 32 bits calls for the Zip64 end records even when no member asks for
        // Zip64.
        anyZip64 = anyZip64 || m.Zip64 || position >= Marker32;
        uint16_t flags = static_cast<uint16_t>(m.Flags | (m.DataDescriptor ? 8 : 0));
        uint64_t compressed = m.DataDescriptor ? 0 : m.StoredSize();
        uint64_t uncompressed = m.DataDescriptor ? 0 : m.UncompressedSize;
        std::vector<uint8_t> header;
        Append32(header, ZipFormat::LocalHeaderSignature);
        Append16(header, m.Zip64 ? 45 : 20);
        Append16(header, flags);
        Append16(header, m.Method);
        Append32(header, m.DosDateTime);
        Append32(header, m.DataDescriptor ? 0 : m.Crc);
        // Only the member's own flag chooses the form here; the sizes are not looked at, so a
        // member of 4 GiB or more needs Zip64 set by the caller.
        Append32(header, m.Zip64 ? Marker32 : compressed);
        Append32(header, m.Zip64 ? Marker32 : uncompressed);
        Append16(header, m.Name.size());
        // 20 bytes: a 4-byte field header (id and length) and two 8-byte sizes.
        Append16(header, m.Zip64 ? 20 : 0);
        PutText(header, m.Name);
        if (m.Zip64) {
            Append16(header, 0x0001);
            Append16(header, 16);
            Append64(header, uncompressed);
            Append64(header, compressed);
        }
        write(header);
        write(m.Head);
        if (m.HoleBytes > 0) {
            // Seeking alone does not lengthen a file; the directory written later, beyond the
            // hole, gives even a final hole its full length.
            out.seekp(static_cast<std::streamoff>(m.HoleBytes), std::ios::cur);
            position += m.HoleBytes;
        }
        write(m.Tail);
        if (m.DataDescriptor) {
            std::vector<uint8_t> descriptor;
            Append32(descriptor, ZipFormat::DescriptorSignature);
            Append32(descriptor, m.Crc);
            if (m.Zip64) {
                // The true sizes, unlike the local variables above, which are zero for such a
                // member.
                Append64(descriptor, m.StoredSize());
                Append64(descriptor, m.UncompressedSize);
            } else {
                Append32(descriptor, m.StoredSize());
                Append32(descriptor, m.UncompressedSize);
            }
            write(descriptor);
        }
    }

    zip.CentralDirectoryOffset = position;
    for (size_t i = 0; i < members.size(); i++) {
        const LargeMember& m = members[i];
        // A small member that starts at 5 GiB has a plain local header but a Zip64 directory
        // entry, since only the directory stores the offset.
        bool zip64 = m.Zip64 || zip.LocalHeaderOffsets[i] >= Marker32;
        std::vector<uint8_t> entry;
        Append32(entry, ZipFormat::CentralEntrySignature);
        Append16(entry, zip64 ? 45 : 20);
        Append16(entry, zip64 ? 45 : 20);
        Append16(entry, m.Flags | (m.DataDescriptor ? 8 : 0));
        Append16(entry, m.Method);
        Append32(entry, m.DosDateTime);
        Append32(entry, m.Crc);
        Append32(entry, zip64 ? Marker32 : m.StoredSize());
        Append32(entry, zip64 ? Marker32 : m.UncompressedSize);
        Append16(entry, m.Name.size());
        // 28 bytes: the 4-byte field header and three 8-byte values. All three 32-bit fields carry
        // the marker, so all three values must be present, in this order.
        Append16(entry, zip64 ? 28 : 0);
        Append16(entry, 0);  // comment
        Append16(entry, 0);  // disk
        Append16(entry, 0);  // internal attributes
        Append32(entry, 0);  // external attributes
        Append32(entry, zip64 ? Marker32 : zip.LocalHeaderOffsets[i]);
        PutText(entry, m.Name);
        if (zip64) {
            Append16(entry, 0x0001);
            Append16(entry, 24);
            Append64(entry, m.UncompressedSize);
            Append64(entry, m.StoredSize());
            Append64(entry, zip.LocalHeaderOffsets[i]);
        }
        write(entry);
    }
    uint64_t directorySize = position - zip.CentralDirectoryOffset;
    // The end record counts entries in 16 bits and 0xFFFF is the marker there, so 65535 members
    // already need Zip64.
    anyZip64 = anyZip64 || zip.CentralDirectoryOffset >= Marker32 || members.size() >= 0xFFFF;
    std::vector<uint8_t> end;
    if (anyZip64) {
        // Taken before anything is appended: end is a separate buffer and position stands still
        // until it is written, so this is where the record will start.
        uint64_t recordOffset = position;
        Append32(end, ZipFormat::Zip64EndRecordSignature);  // Zip64 end record, 56 bytes
        // The size field leaves out the signature and itself: 56 - 4 - 8 = 44.
        Append64(end, 44);
        Append16(end, 45);
        Append16(end, 45);
        Append32(end, 0);
        Append32(end, 0);
        Append64(end, members.size());
        Append64(end, members.size());
        Append64(end, directorySize);
        Append64(end, zip.CentralDirectoryOffset);
        Append32(end, ZipFormat::Zip64LocatorSignature);  // its locator
        Append32(end, 0);
        // The locator sits right before the end record, where a reader looks for it, and leads
        // back to the Zip64 record.
        Append64(end, recordOffset);
        Append32(end, 1);
    }
    Append32(end, ZipFormat::EndRecordSignature);
    Append16(end, 0);
    Append16(end, 0);
    // Once Zip64 records exist, these four fields all carry markers, even where the value would
    // fit.
    Append16(end, anyZip64 ? 0xFFFF : members.size());
    Append16(end, anyZip64 ? 0xFFFF : members.size());
    Append32(end, anyZip64 ? Marker32 : directorySize);
    Append32(end, anyZip64 ? Marker32 : zip.CentralDirectoryOffset);
    Append16(end, 0);
    write(end);
    // Closing flushes the buffer, and stream errors persist, so this one check also reports any
    // earlier write or seek that failed.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + hostPath);
    zip.FileSize = position;
    return zip;
}

}  // namespace TestSupport
