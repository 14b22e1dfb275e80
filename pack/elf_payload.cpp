// elf_payload.cpp - attaching the payload to the Linux stub. The ELF
// header is checked as far as the copy relies on it: identification, type
// (an executable or a position-independent one), program and section
// header tables and every loaded segment inside the image. ELF facts used:
// e_ident (class at 4: 1 for 32-bit, 2 for 64-bit; data at 5: 1 for
// little-endian), e_type at 16, and the table fields, whose places differ
// between the two classes.
#include "pack/elf_payload.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/payload_check.h"
#include "platform/attached_payload.h"
#include "platform/resources.h"

namespace Pack {

namespace {

constexpr uint16_t TypeExecutable = 2;
constexpr uint16_t TypeShared = 3;  // a position-independent executable
constexpr uint32_t SegmentLoad = 1;
static_assert(sizeof Platform::PayloadType == 4, "the trailer holds the type in 4 bytes");

uint64_t Field(const uint8_t* p, bool wide) { return wide ? Get64(p) : Get32(p); }

// True when the mark of the attached-payload lookup that also serves the
// check record is in the first imageSize bytes of the stub.
bool HasReaderMark(InputFile& stub, uint64_t imageSize) {
    const char* const mark = Platform::AttachedCheckReaderMark;
    const size_t markSize = sizeof Platform::AttachedCheckReaderMark - 1;
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0; at < imageSize; at += buffer.size() - markSize) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), imageSize - at));
        if (chunk < markSize || !ReadAt(stub, at, buffer.data(), chunk)) return false;
        auto found = std::search(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk),
                                 mark, mark + markSize);
        if (found != buffer.begin() + static_cast<std::ptrdiff_t>(chunk)) return true;
        if (chunk < buffer.size()) return false;
    }
    return false;
}

}  // namespace

bool LooksLikeElf(InputFile& file) {
    uint8_t ident[4];
    return ReadAt(file, 0, ident, 4) && std::memcmp(ident, "\x7F" "ELF", 4) == 0;
}

bool WriteLinuxInstaller(InputFile& stub, InputFile& payload, uint64_t payloadSize, const uint8_t* checkRecord,
                         OutputFile& output, bool& replaced, std::string& error) {
    auto refuse = [&](const std::string& reason) {
        error = stub.Shown + ": " + reason;
        return false;
    };
    uint8_t header[64];
    if (!ReadAt(stub, 0, header, 52) || std::memcmp(header, "\x7F" "ELF", 4) != 0)
        return refuse("not a Linux program (no ELF header)");
    if ((header[4] != 1 && header[4] != 2) || header[5] != 1)
        return refuse("not a little-endian ELF program of a known class");
    bool wide = header[4] == 2;
    if (wide && !ReadAt(stub, 0, header, 64)) return refuse("damaged: ELF header cut short");
    uint16_t type = Get16(header + 16);
    if (type != TypeExecutable && type != TypeShared) return refuse("not a Linux program (an object file or core dump)");

    // An earlier attachment ends the file: the image is what comes before it.
    uint64_t imageSize = stub.Size;
    replaced = false;
    uint8_t trailer[Platform::AttachedTrailerSize];
    if (stub.Size >= sizeof trailer && ReadAt(stub, stub.Size - sizeof trailer, trailer, sizeof trailer) &&
        (std::memcmp(trailer + 24, Platform::AttachedMagic, sizeof Platform::AttachedMagic) == 0 ||
         std::memcmp(trailer + 24, Platform::AttachedCheckedMagic, sizeof Platform::AttachedCheckedMagic) == 0)) {
        Platform::AttachedLayout layout;
        if (!Platform::ParseAttachedTrailer(trailer, stub.Size, layout))
            return refuse("damaged: its attached payload's trailer does not match the file");
        imageSize = layout.PayloadOffset;
        replaced = true;
    }

    uint64_t programTable = Field(header + (wide ? 32 : 28), wide);
    uint64_t sectionTable = Field(header + (wide ? 40 : 32), wide);
    uint16_t programEntry = Get16(header + (wide ? 54 : 42)), programCount = Get16(header + (wide ? 56 : 44));
    uint16_t sectionEntry = Get16(header + (wide ? 58 : 46)), sectionCount = Get16(header + (wide ? 60 : 48));
    if (programCount == 0 || programEntry < (wide ? 56u : 32u) ||
        programTable + uint64_t{programEntry} * programCount > imageSize)
        return refuse("damaged: its program headers lie outside the file");
    if (sectionTable && sectionTable + uint64_t{sectionEntry} * sectionCount > imageSize)
        return refuse("damaged: its section headers lie outside the file");
    std::vector<uint8_t> programs(size_t{programEntry} * programCount);
    if (!ReadAt(stub, programTable, programs.data(), programs.size())) return refuse("cannot read it");
    for (uint16_t i = 0; i < programCount; i++) {
        const uint8_t* p = &programs[size_t{programEntry} * i];
        uint64_t offset = Field(p + (wide ? 8 : 4), wide), fileSize = Field(p + (wide ? 32 : 16), wide);
        if (Get32(p) == SegmentLoad && (offset > imageSize || fileSize > imageSize - offset))
            return refuse("damaged: a loaded segment lies outside the file");
    }
    if (!HasReaderMark(stub, imageSize))
        return refuse("a Linux program without the installer's payload lookup and check (not a qxsetup stub, or one"
                      " made before installers checked their payload)");

    if (!CopyRange(stub, 0, imageSize, output)) return refuse("cannot read it");
    if (!CopyRange(payload, 0, payloadSize, output)) {
        error = payload.Shown + ": cannot read the payload";
        return false;
    }
    Write(output, checkRecord, PayloadCheck::RecordSize);
    std::memset(trailer, 0, sizeof trailer);
    Put64(trailer, imageSize);
    Put64(trailer + 8, payloadSize);
    std::memcpy(trailer + 16, Platform::PayloadType, sizeof Platform::PayloadType);
    Put16(trailer + 20, Platform::PayloadId);
    Put16(trailer + 22, Platform::LanguageFrench);
    std::memcpy(trailer + 24, Platform::AttachedCheckedMagic, sizeof Platform::AttachedCheckedMagic);
    Write(output, trailer, sizeof trailer);
    return true;
}

}  // namespace Pack
