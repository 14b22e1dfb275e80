// local_entry_fuzz.cpp - what the driver reads of a local header before any
// decompressor: the Zip64 field among arbitrary extra field records, and the
// 12-byte encryption header with its check byte. The first 14 bytes of the
// input choose the header (LocalEntryInput below), then come the extra field
// and the data. The entry is extracted with a password into the discarding
// output as the tool asks for it, and decoded from memory into nothing in a
// context of the harness's own: every run must end with a result code, make
// no file and leave no key behind. It counts as reaching the entry when its
// output was opened (the 0 % report) or its encryption header was read.
#include <filesystem>

#include "engine/unzip.h"
#include "tests/support/extract_one.h"
#include "engine/zip_format.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/zip_builder.h"

namespace {

const uint16_t Methods[4] = {0, 1, 6, 8};
constexpr size_t InputHeader = 14;  // the bytes of the input that choose the header

}  // namespace

// Input layout: byte 0 the mode (bit 0 encrypted, bit 1 sizes after the
// data, bit 2 compressed size 0xFFFFFFFF, bit 3 uncompressed size
// 0xFFFFFFFF, bits 4-5 the method: stored, shrunk, imploded, deflated; bit 6
// the directory's sizes given, bit 7 no password); byte 1 the extra field's
// length; bytes 2-5 the CRC-32, 6-9 the compressed and 10-13 the
// uncompressed size (used unless marked); then the extra field, then data.
size_t FuzzLocalEntry(const uint8_t* data, size_t size) {
    if (size < InputHeader) return 0;
    uint8_t mode = data[0];
    size_t extraLength = data[1];
    if (extraLength > size - InputHeader) extraLength = size - InputHeader;
    uint32_t crc = ZipFormat::Get32(data + 2);
    uint32_t compressed = ZipFormat::Get32(data + 6);
    uint32_t uncompressed = ZipFormat::Get32(data + 10);
    uint16_t method = Methods[(mode >> 4) & 3];
    uint16_t flags = static_cast<uint16_t>((mode & 1) | (mode & 2 ? 8 : 0) | (method == 6 ? 6 : 0));

    TestSupport::EntryPlan plan;
    plan.Name = "x";
    plan.VersionNeeded = 45;
    plan.Flags = flags;
    plan.Method = method;
    plan.Crc = crc;
    plan.CompressedSizeField = mode & 4 ? ZipFormat::Zip64Marker32 : compressed;
    plan.UncompressedSize = mode & 8 ? ZipFormat::Zip64Marker32 : uncompressed;
    plan.LocalExtra.assign(data + InputHeader, data + InputHeader + extraLength);
    plan.Data.assign(data + InputHeader + extraLength, data + size);
    std::vector<uint8_t> archive;
    TestSupport::AppendLocalEntry(archive, plan);
    std::string archivePath = FuzzSupport::WriteScratchFile("local.zip", archive.data(), archive.size());

    TestSupport::EntryRequest request{};
    request.ArchivePath = archivePath.c_str();
    request.Discard = true;
    request.Password = mode & 0x80 ? nullptr : "fuzz";
    request.ProgressWindow = 1;
    if (mode & 0x40) {
        request.DirectoryKnown = true;
        request.DirectoryCompressedSize = size - InputHeader - extraLength;
        request.DirectoryUncompressedSize = uncompressed;
        request.DirectoryCrc = crc;
    }
    FuzzSupport::ReportCounter reports;
    unzip::ExtractResult result = TestSupport::ExtractEntryAs(request);
    // Encrypted with a password given: its encryption header was read.
    bool passwordChecked = result == unzip::ResultEncrypted && request.Password != nullptr;

    // The same entry from memory, into nothing, in a context of the
    // harness's own: no key may outlive the entry.
    static uint8_t block[unzip::InputBufferSize];
    static uint8_t window[unzip::WindowSize];
    unzip::ExtractContext context{};
    context.InputBuffer = block;
    context.OutputWindow = window;
    unzip::EntryInput input;
    input.Bytes = archive.data();
    input.Size = archive.size();
    unzip::OpenOptions open;
    open.Password = request.Password;
    open.Directory = {request.DirectoryKnown, request.DirectoryCompressedSize, request.DirectoryUncompressedSize,
                      request.DirectoryCrc};
    (void)unzip::DecodeEntry(context, input, open);
    if (context.Keys[0] != 0 || context.Keys[1] != 0 || context.Keys[2] != 0) __builtin_trap();
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(FuzzSupport::ScratchHost(), ec)) {
        std::string name = entry.path().filename().string();
        if (name == "local.zip") continue;
        if (name == "out" && std::filesystem::is_empty(entry.path(), ec)) continue;
        __builtin_trap();
    }
    return reports.Reports() > 0 || passwordChecked ? 1 : 0;
}
