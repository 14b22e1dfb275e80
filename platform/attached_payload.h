// attached_payload.h - how a Linux qxsetup carries a payload that qxpack
// attached after it was built: the program file is the stub's ELF image,
// then the payload's bytes, then (second form) the payload's 16-byte check
// record, then a 32-byte trailer at the very end. The loader never reads
// past the image's own segments, so the attachment is invisible to it; the
// Linux layer's resource lookup maps the payload from the program file and
// serves the check record as resource PayloadCheckType 1. The trailer,
// little-endian:
//   0  uint64 offset of the payload in the file (the stub's length)
//   8  uint64 size of the payload
//   16 char[4] resource type, "ZIP" and a zero byte
//   20 uint16 resource identifier
//   22 uint16 resource language
//   24 char[8] AttachedMagic (the first form, without a check record) or
//      AttachedCheckedMagic (with one)
// Kept in platform/ rather than platform/posix: qxpack writes this form on
// every host, Windows included.
#pragma once

#include <cstdint>
#include <cstring>

namespace Platform {

constexpr uint32_t AttachedTrailerSize = 32;
constexpr uint32_t AttachedCheckSize = 16;
constexpr char AttachedMagic[8] = {'Q', 'X', 'P', 'A', 'Y', 'L', 'D', '1'};
constexpr char AttachedCheckedMagic[8] = {'Q', 'X', 'P', 'A', 'Y', 'L', 'D', '2'};
// Texts that the Linux layer keeps in every program that can find an
// attached payload: qxpack looks for them before it attaches one, so that a
// program without the lookup is refused rather than packed uselessly. A
// program that also serves the check record has the second mark; qxpack
// writes the second form only into such a program (the first mark stays, so
// an earlier qxpack still packs it, in the first form).
inline constexpr char AttachedReaderMark[] = "qxsetup: finds a payload attached after its image";
inline constexpr char AttachedCheckReaderMark[] = "qxsetup: checks a payload attached after its image";

// Where an attachment's parts lie in a program file.
struct AttachedLayout {
    uint64_t PayloadOffset;  // also the image's length
    uint64_t PayloadSize;
    bool HasCheck;           // the check record follows the payload
    uint64_t CheckOffset;    // of the check record, when HasCheck
    char Type[5];            // zero-terminated
    uint16_t Id;
    uint16_t Language;
};

inline uint64_t AttachedField(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

// Reads the trailer, the last AttachedTrailerSize bytes of a file of
// fileSize bytes. False when it is none of ours, or when its parts do not
// fill the file exactly between the image and the trailer.
inline bool ParseAttachedTrailer(const uint8_t* trailer, uint64_t fileSize, AttachedLayout& layout) {
    layout = {};
    if (fileSize < AttachedTrailerSize) return false;
    if (std::memcmp(trailer + 24, AttachedCheckedMagic, sizeof AttachedCheckedMagic) == 0)
        layout.HasCheck = true;
    else if (std::memcmp(trailer + 24, AttachedMagic, sizeof AttachedMagic) != 0)
        return false;
    uint64_t tail = AttachedTrailerSize + (layout.HasCheck ? AttachedCheckSize : 0);
    layout.PayloadOffset = AttachedField(trailer, 8);
    layout.PayloadSize = AttachedField(trailer + 8, 8);
    if (fileSize < tail || layout.PayloadOffset == 0 || layout.PayloadOffset > fileSize - tail ||
        layout.PayloadSize != fileSize - tail - layout.PayloadOffset || trailer[19] != 0)
        return false;
    layout.CheckOffset = layout.PayloadOffset + layout.PayloadSize;
    std::memcpy(layout.Type, trailer + 16, 4);
    layout.Type[4] = 0;
    layout.Id = static_cast<uint16_t>(AttachedField(trailer + 20, 2));
    layout.Language = static_cast<uint16_t>(AttachedField(trailer + 22, 2));
    return true;
}

// True when a payload of size bytes, starting lead bytes into the first
// page of its view, can be served as a resource by a program whose size_t
// has sizeBits bits: a resource's size is 32 bits (SizeofResource), and the
// view, lead + size bytes, needs a length that size_t holds. Either size
// cast down would serve the payload's first bytes as if they were all of it.
constexpr bool AttachedPayloadFits(uint64_t lead, uint64_t size, unsigned sizeBits) {
    uint64_t largest = sizeBits >= 64 ? UINT64_MAX : (uint64_t{1} << sizeBits) - 1;
    return size <= UINT32_MAX && lead <= largest && size <= largest - lead;
}

}  // namespace Platform
