// large_zip.cpp - the large archive writer for tests. Holes are made by
// moving the write position past the end of the file; the file system then
// stores nothing for them. CRCs of zero runs come from zlib's crc32_combine,
// applied to pieces whose length fits its 32-bit length argument on every
// platform.
#include "tests/support/large_zip.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace TestSupport {

namespace {

constexpr uint32_t Marker32 = 0xFFFFFFFF;
constexpr uint64_t MaxCombineLength = 1u << 30;

void Put16(std::vector<uint8_t>& out, uint64_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint64_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, (v >> 16) & 0xFFFF);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    Put32(out, v & 0xFFFFFFFF);
    Put32(out, v >> 32);
}
void PutText(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The CRC of n zero bytes, n <= MaxCombineLength, by doubling.
uint32_t ZerosCrc(uint64_t n) {
    uLong result = 0;
    uint64_t done = 0;
    const uint8_t zero = 0;
    uLong power = crc32(0L, &zero, 1);  // CRC of 2^k zeros, k = 0, 1, ...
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

uint32_t Crc32Continue(uint32_t crc, const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

uint32_t Crc32Zeros(uint32_t crc, uint64_t count) {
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
    return Crc32Continue(Crc32Zeros(Crc32Continue(0, member.Head), member.HoleBytes), member.Tail);
}

LargeZip WriteLargeZip(const std::string& hostPath, const std::vector<LargeMember>& members) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + hostPath);
    LargeZip zip;
    uint64_t position = 0;
    auto write = [&](const std::vector<uint8_t>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        position += bytes.size();
    };
    bool anyZip64 = false;
    for (const LargeMember& m : members) {
        zip.LocalHeaderOffsets.push_back(position);
        anyZip64 = anyZip64 || m.Zip64 || position >= Marker32;
        uint16_t flags = static_cast<uint16_t>(m.Flags | (m.DataDescriptor ? 8 : 0));
        uint64_t compressed = m.DataDescriptor ? 0 : m.StoredSize();
        uint64_t uncompressed = m.DataDescriptor ? 0 : m.UncompressedSize;
        std::vector<uint8_t> header;
        Put32(header, 0x04034B50);
        Put16(header, m.Zip64 ? 45 : 20);
        Put16(header, flags);
        Put16(header, m.Method);
        Put32(header, m.DosDateTime);
        Put32(header, m.DataDescriptor ? 0 : m.Crc);
        Put32(header, m.Zip64 ? Marker32 : compressed);
        Put32(header, m.Zip64 ? Marker32 : uncompressed);
        Put16(header, m.Name.size());
        Put16(header, m.Zip64 ? 20 : 0);
        PutText(header, m.Name);
        if (m.Zip64) {
            Put16(header, 0x0001);
            Put16(header, 16);
            Put64(header, uncompressed);
            Put64(header, compressed);
        }
        write(header);
        write(m.Head);
        if (m.HoleBytes > 0) {
            out.seekp(static_cast<std::streamoff>(m.HoleBytes), std::ios::cur);
            position += m.HoleBytes;
        }
        write(m.Tail);
        if (m.DataDescriptor) {
            std::vector<uint8_t> descriptor;
            Put32(descriptor, 0x08074B50);
            Put32(descriptor, m.Crc);
            if (m.Zip64) {
                Put64(descriptor, m.StoredSize());
                Put64(descriptor, m.UncompressedSize);
            } else {
                Put32(descriptor, m.StoredSize());
                Put32(descriptor, m.UncompressedSize);
            }
            write(descriptor);
        }
    }

    zip.CentralDirectoryOffset = position;
    for (size_t i = 0; i < members.size(); i++) {
        const LargeMember& m = members[i];
        bool zip64 = m.Zip64 || zip.LocalHeaderOffsets[i] >= Marker32;
        std::vector<uint8_t> entry;
        Put32(entry, 0x02014B50);
        Put16(entry, zip64 ? 45 : 20);
        Put16(entry, zip64 ? 45 : 20);
        Put16(entry, m.Flags | (m.DataDescriptor ? 8 : 0));
        Put16(entry, m.Method);
        Put32(entry, m.DosDateTime);
        Put32(entry, m.Crc);
        Put32(entry, zip64 ? Marker32 : m.StoredSize());
        Put32(entry, zip64 ? Marker32 : m.UncompressedSize);
        Put16(entry, m.Name.size());
        Put16(entry, zip64 ? 28 : 0);
        Put16(entry, 0);  // comment
        Put16(entry, 0);  // disk
        Put16(entry, 0);  // internal attributes
        Put32(entry, 0);  // external attributes
        Put32(entry, zip64 ? Marker32 : zip.LocalHeaderOffsets[i]);
        PutText(entry, m.Name);
        if (zip64) {
            Put16(entry, 0x0001);
            Put16(entry, 24);
            Put64(entry, m.UncompressedSize);
            Put64(entry, m.StoredSize());
            Put64(entry, zip.LocalHeaderOffsets[i]);
        }
        write(entry);
    }
    uint64_t directorySize = position - zip.CentralDirectoryOffset;
    anyZip64 = anyZip64 || zip.CentralDirectoryOffset >= Marker32 || members.size() >= 0xFFFF;
    std::vector<uint8_t> end;
    if (anyZip64) {
        uint64_t recordOffset = position;
        Put32(end, 0x06064B50);  // Zip64 end record, 56 bytes
        Put64(end, 44);
        Put16(end, 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, members.size());
        Put64(end, members.size());
        Put64(end, directorySize);
        Put64(end, zip.CentralDirectoryOffset);
        Put32(end, 0x07064B50);  // its locator
        Put32(end, 0);
        Put64(end, recordOffset);
        Put32(end, 1);
    }
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, anyZip64 ? 0xFFFF : members.size());
    Put16(end, anyZip64 ? 0xFFFF : members.size());
    Put32(end, anyZip64 ? Marker32 : directorySize);
    Put32(end, anyZip64 ? Marker32 : zip.CentralDirectoryOffset);
    Put16(end, 0);
    write(end);
    out.close();
    if (!out) throw std::runtime_error("cannot write " + hostPath);
    zip.FileSize = position;
    return zip;
}

}  // namespace TestSupport
