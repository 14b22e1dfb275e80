// crc32.h - CRC-32 as ZIP uses it (polynomial 0xEDB88320, bits reflected):
// a pure function of its input, shared by the extraction's running check,
// the archive reader's name fields, the installer's payload check and the
// writers. The register is all ones before the first byte and complemented
// after the last; Crc32Of does both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace unzip {

// The table of the byte-at-a-time rule: entry b is the register after byte
// b went in with a register of zero.
extern const std::array<uint32_t, 256> CrcTable;

// The register after size bytes at data went in.
uint32_t UpdateCrcRegister(uint32_t reg, const uint8_t* data, size_t size);

// The CRC-32 of size bytes at data that follow bytes whose CRC-32 is
// previous (0 for none).
uint32_t Crc32Of(const uint8_t* data, size_t size, uint32_t previous = 0);

}  // namespace unzip
