// decrypt.h - the traditional PKWARE stream cipher of encrypted entries
// (general purpose flag bit 0, no AES). Three 32-bit keys start from fixed
// values, take in the password's bytes, and then advance with every plain
// byte, two of them through a CRC-32 step. An encrypted entry's data begins
// with a 12-byte encryption header; its last byte, decrypted, is the check
// that the password is right. The keys live in the extraction's context
// (Keys): one entry at a time, cleared when the entry ends.
#pragma once

#include <cstdint>

#include "engine/context.h"

namespace unzip {

// Bytes of the encryption header in front of an encrypted entry's data.
constexpr uint32_t EncryptionHeaderSize = 12;

// Sets s.Keys from the password's bytes (up to its terminator).
void InitKeys(ExtractContext& s, const char* password);
// Decrypts count bytes in place and advances s.Keys over them.
void DecryptBytes(ExtractContext& s, uint8_t* data, uint32_t count);
// The byte the decrypted header must end with: the high byte of the entry's
// CRC-32, or, when the sizes and CRC-32 follow the data (flag bit 3), the
// high byte of its DOS time (bits 8..15 of the DOS date/time).
uint8_t PasswordCheckByte(uint16_t flags, uint32_t crc, uint32_t dosDateTime);
// Zeroes s.Keys: nothing derived from a password outlives its entry.
void ClearKeys(ExtractContext& s);

}  // namespace unzip
