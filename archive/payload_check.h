// payload_check.h - module PayloadCheck: whether the archive an installer
// carries is whole, before anything is written. Whoever makes the installer
// (qxpack, or the build that links a payload in) records a check value over
// every byte of the payload in a 16-byte record beside it, the resource
// "QXCHECK" 1 (Platform::PayloadCheckType). CRC-32 is enough: the check is
// against damage (an incomplete download, a flipped bit), not against an
// adversary, whom the installer's signature answers; and it runs at memory
// speed, so even a 1 GiB payload costs a fraction of a second. A payload
// without a record (an installer made before records existed) is checked
// for structure only, and each entry's own CRC-32 stays the last defence.
//
// The record, little-endian:
//   0  char[4] RecordMagic "QXC1"
//   4  uint32  CRC-32 of the payload's bytes
//   8  uint64  the payload's size in bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace PayloadCheck {

constexpr size_t RecordSize = 16;
constexpr char RecordMagic[4] = {'Q', 'X', 'C', '1'};

struct Record {
    uint32_t Crc;
    uint64_t Size;
};

// The record of size bytes at payload.
Record RecordOf(const uint8_t* payload, uint64_t size);
std::array<uint8_t, RecordSize> EncodeRecord(const Record& record);
// False when bytes (size bytes) are not a record of ours.
[[nodiscard]] bool DecodeRecord(const uint8_t* bytes, size_t size, Record& record);

// What CheckPayload found.
enum class Verdict : uint8_t {
    Whole,        // the record matches every byte, or (no record) the structure holds
    Missing,      // there is no payload at all
    BadRecord,    // a record is there but is none of ours
    SizeDiffers,  // the payload is longer or shorter than its record says (cut short)
    CrcDiffers,   // its bytes are not the ones the record was made from
    NotWhole,     // no record, and the archive's structure does not hold
};

// Checks size bytes of payload against the record at record (recordSize
// bytes; null or 0 for none). payload may be null only with size 0.
[[nodiscard]] Verdict CheckPayload(const uint8_t* payload, uint64_t size, const uint8_t* record, size_t recordSize);

// The structure of an archive as the installer reads it: the end record
// the reader takes (the last signature) ends the bytes exactly, its
// comment included; it counts no entries on
// other disks and uses no Zip64 value, which the installer does not read;
// the directory fills the space right before it with exactly the entries it
// counts, each record inside it; and every entry's local header, name,
// extra field and data lie whole before the directory.
[[nodiscard]] bool StructureIsWhole(const uint8_t* archive, uint64_t size);

}  // namespace PayloadCheck
