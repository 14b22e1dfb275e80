// zip_crypto.cpp - the traditional PKWARE cipher, encrypting side, for tests.
// Keys 0x12345678, 0x23456789, 0x34567890 take in the password; each byte is
// XORed with a keystream byte from the third key and the keys then advance
// over the plain byte. The CRC-32 step is zlib's (crc32 of one byte without
// its pre- and post-conditioning), not the engine's table.
#include "tests/support/zip_crypto.h"

#include <zlib.h>

namespace TestSupport {

namespace {

struct Keys {
    uint32_t K0 = 0x12345678, K1 = 0x23456789, K2 = 0x34567890;
};

// One raw CRC-32 step: zlib's crc32 conditions with ~ before and after.
uint32_t CrcByte(uint32_t crc, uint8_t byte) {
    return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, &byte, 1));
}

void Update(Keys& keys, uint8_t plain) {
    keys.K0 = CrcByte(keys.K0, plain);
    keys.K1 = (keys.K1 + (keys.K0 & 0xFF)) * 134775813u + 1;
    keys.K2 = CrcByte(keys.K2, static_cast<uint8_t>(keys.K1 >> 24));
}

uint8_t Keystream(const Keys& keys) {
    uint16_t t = static_cast<uint16_t>(keys.K2 | 2);
    return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1u)) >> 8);
}

}  // namespace

std::vector<uint8_t> ZipCryptoEncrypt(const std::vector<uint8_t>& data, const std::string& password,
                                      uint8_t checkByte, uint32_t seed) {
    Keys keys;
    for (char c : password) Update(keys, static_cast<uint8_t>(c));
    std::vector<uint8_t> plain = RandomBytes(11, seed);
    plain.push_back(checkByte);
    plain.insert(plain.end(), data.begin(), data.end());
    std::vector<uint8_t> out;
    out.reserve(plain.size());
    for (uint8_t p : plain) {
        out.push_back(static_cast<uint8_t>(p ^ Keystream(keys)));
        Update(keys, p);
    }
    return out;
}

void EncryptEntry(EntryPlan& entry, const std::string& password, uint32_t seed) {
    uint8_t check = entry.DataDescriptor ? static_cast<uint8_t>(entry.DosDateTime >> 8)
                                         : static_cast<uint8_t>(entry.Crc >> 24);
    entry.Data = ZipCryptoEncrypt(entry.Data, password, check, seed);
    entry.Flags |= 1;
}

}  // namespace TestSupport
