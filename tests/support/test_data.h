// test_data.h - deterministic test data: text as bytes, pseudo-random
// bytes, word-like text and mixed content (text, noise, runs, structured
// binary) that exercises every path of a compressor and decompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

std::vector<uint8_t> Bytes(const std::string& text);
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed);
std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed);
// How many times part stands in text (overlaps counted).
size_t CountOf(const std::string& text, const std::string& part);

}  // namespace TestSupport
