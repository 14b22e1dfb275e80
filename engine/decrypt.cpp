// decrypt.cpp - the traditional PKWARE stream cipher: key set-up from the
// password, in-place decryption of the entry's data as it is read, and the
// byte the encryption header is checked against. Each byte costs three key
// updates (two CRC-32 table steps and one multiply); the loop keeps the keys
// in locals and stores them back once per call.
#include "engine/decrypt.h"

#include "engine/crc32.h"

namespace unzip {

namespace {

constexpr uint32_t InitialKeys[3] = {0x12345678, 0x23456789, 0x34567890};
constexpr uint32_t KeyMultiplier = 134775813;

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) { return CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

// Advances the keys over one plain byte.
inline void UpdateKeys(uint32_t& k0, uint32_t& k1, uint32_t& k2, uint8_t plain) {
    k0 = CrcStep(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * KeyMultiplier + 1;
    k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
}

// The keystream byte: bits 8..15 of t * (t ^ 1), t the low 16 bits of the
// third key with bit 1 set.
inline uint8_t KeystreamByte(uint32_t k2) {
    uint32_t t = (k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

void InitKeys(ExtractContext& s, const char* password) {
    uint32_t k0 = InitialKeys[0], k1 = InitialKeys[1], k2 = InitialKeys[2];
    for (const char* p = password; *p != '\0'; p++) UpdateKeys(k0, k1, k2, static_cast<uint8_t>(*p));
    s.Keys[0] = k0;
    s.Keys[1] = k1;
    s.Keys[2] = k2;
}

void DecryptBytes(ExtractContext& s, uint8_t* data, uint32_t count) {
    uint32_t k0 = s.Keys[0], k1 = s.Keys[1], k2 = s.Keys[2];
    for (uint32_t i = 0; i < count; i++) {
        uint8_t plain = static_cast<uint8_t>(data[i] ^ KeystreamByte(k2));
        data[i] = plain;
        UpdateKeys(k0, k1, k2, plain);
    }
    s.Keys[0] = k0;
    s.Keys[1] = k1;
    s.Keys[2] = k2;
}

uint8_t PasswordCheckByte(uint16_t flags, uint32_t crc, uint32_t dosDateTime) {
    // With the CRC-32 unknown when the header was written, the writer took
    // the time instead.
    if ((flags & FlagDataDescriptor) != 0) return static_cast<uint8_t>(dosDateTime >> 8);
    return static_cast<uint8_t>(crc >> 24);
}

void ClearKeys(ExtractContext& s) {
    // Written through a volatile view, so that no compiler drops the stores
    // to a context it sees no later read of.
    volatile uint32_t* keys = s.Keys;
    keys[0] = 0;
    keys[1] = 0;
    keys[2] = 0;
}

}  // namespace unzip
