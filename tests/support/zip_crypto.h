// zip_crypto.h - test-only encrypter for the traditional PKWARE cipher,
// written from the published format description independently of the
// engine's decrypter, so that tests can encrypt entries of every method
// (including the shrunk, reduced and imploded ones no other writer makes)
// and check the engine's decryption against it; 7-Zip reads what it makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace TestSupport {

// The 12-byte encryption header followed by data, all encrypted with
// password. The header is 11 bytes from seed and the check byte last.
std::vector<uint8_t> ZipCryptoEncrypt(const std::vector<uint8_t>& data, const std::string& password,
                                      uint8_t checkByte, uint32_t seed = 1);

// Encrypts entry's data in place with password and sets flag bit 0. The
// check byte is the high byte of the CRC-32, or of the DOS time when the
// entry has a data descriptor.
void EncryptEntry(EntryPlan& entry, const std::string& password, uint32_t seed = 1);

}  // namespace TestSupport
