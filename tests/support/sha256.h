// sha256.h - SHA-256 of a byte string, for checking extracted files against
// the digests recorded beside real archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Lower-case hexadecimal digest (64 characters).
std::string Sha256Hex(const std::vector<uint8_t>& data);

}  // namespace TestSupport
