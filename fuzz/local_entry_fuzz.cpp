// local_entry_fuzz.cpp - what the driver reads of a local header before any
// decompressor: the Zip64 field among arbitrary extra field records, and the
// 12-byte encryption header with its check byte. The first 14 bytes of the
// input choose the header (LocalEntryInput below), then come the extra field
// and the data. The entry is extracted with a password into the discarding
// output: every run must end with a result code, make no file and leave no
// key behind.
#include <filesystem>

#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "fuzz/fuzz_support.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const uint16_t Methods[4] = {0, 1, 6, 8};

}  // namespace

// Input layout: byte 0 the mode (bit 0 encrypted, bit 1 sizes after the
// data, bit 2 compressed size 0xFFFFFFFF, bit 3 uncompressed size
// 0xFFFFFFFF, bits 4-5 the method: stored, shrunk, imploded, deflated; bit 6
// the directory's sizes given, bit 7 no password); byte 1 the extra field's
// length; bytes 2-5 the CRC-32, 6-9 the compressed and 10-13 the
// uncompressed size (used unless marked); then the extra field, then data.
int FuzzLocalEntry(const uint8_t* data, size_t size) {
    if (size < 14) return 0;
    uint8_t mode = data[0];
    size_t extraLength = data[1];
    if (extraLength > size - 14) extraLength = size - 14;
    uint32_t crc = Get32(data + 2);
    uint32_t compressed = Get32(data + 6);
    uint32_t uncompressed = Get32(data + 10);
    uint16_t method = Methods[(mode >> 4) & 3];
    uint16_t flags = static_cast<uint16_t>((mode & 1) | (mode & 2 ? 8 : 0) | (method == 6 ? 6 : 0));

    std::vector<uint8_t> archive;
    Put32(archive, 0x04034B50);
    Put16(archive, 45);
    Put16(archive, flags);
    Put16(archive, method);
    Put32(archive, 0x5A6B8C21);
    Put32(archive, crc);
    Put32(archive, mode & 4 ? 0xFFFFFFFF : compressed);
    Put32(archive, mode & 8 ? 0xFFFFFFFF : uncompressed);
    Put16(archive, 1);
    Put16(archive, static_cast<uint32_t>(extraLength));
    archive.push_back('x');
    archive.insert(archive.end(), data + 14, data + size);
    std::string archivePath = FuzzSupport::WriteScratchFile("local.zip", archive.data(), archive.size());

    unzip::EntryRequest request{};
    request.ArchivePath = archivePath.c_str();
    request.Discard = true;
    request.Password = mode & 0x80 ? nullptr : "fuzz";
    if (mode & 0x40) {
        request.DirectoryKnown = true;
        request.DirectoryCompressedSize = size - 14 - extraLength;
        request.DirectoryUncompressedSize = uncompressed;
        request.DirectoryCrc = crc;
    }
    (void)unzip::ExtractEntryAs(request);
    if (unzip::State.Keys[0] != 0 || unzip::State.Keys[1] != 0 || unzip::State.Keys[2] != 0) __builtin_trap();
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(FuzzSupport::ScratchHost(), ec)) {
        std::string name = entry.path().filename().string();
        if (name == "local.zip") continue;
        if (name == "out" && std::filesystem::is_empty(entry.path(), ec)) continue;
        __builtin_trap();
    }
    return 0;
}
