// attached_payload.h - how a Linux qxsetup carries a payload that qxpack
// attached after it was built: the program file is the stub's ELF image,
// then the payload's bytes, then a 32-byte trailer at the very end. The
// loader never reads past the image's own segments, so the attachment is
// invisible to it; the Linux layer's resource lookup maps the payload from
// the program file. The trailer, little-endian:
//   0  uint64 offset of the payload in the file (the stub's length)
//   8  uint64 size of the payload
//   16 char[4] resource type, "ZIP" and a zero byte
//   20 uint16 resource identifier
//   22 uint16 resource language
//   24 char[8] AttachedMagic
// Kept in platform/ rather than platform/posix: qxpack writes this form on
// every host, Windows included.
#pragma once

#include <cstdint>

namespace Platform {

constexpr uint32_t AttachedTrailerSize = 32;
constexpr char AttachedMagic[8] = {'Q', 'X', 'P', 'A', 'Y', 'L', 'D', '1'};
// Text that the Linux layer keeps in every program that can find an
// attached payload: qxpack looks for it before it attaches one, so that a
// program without the lookup is refused rather than packed uselessly.
inline constexpr char AttachedReaderMark[] = "qxsetup: finds a payload attached after its image";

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
