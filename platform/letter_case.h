// letter_case.h - names compared as Windows compares them, without regard
// to letter case: the capital of each character by Unicode's simple
// upper-case mapping, for every character of the Basic Multilingual Plane
// (the plane Windows' own upper-case table covers). Shared by both layers
// and by the tools.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// The capital letter of a Unicode code point (its simple upper-case
// mapping); code points without one, and those beyond the Basic
// Multilingual Plane, are their own.
uint32_t UpperCodePoint(uint32_t codePoint);

// The code points of UTF-8 text. A byte that starts no valid sequence
// stands for itself as 0xDC00 + byte, so that nothing is lost or merged.
std::u32string CodePointsOf(const std::string& utf8);

// UTF-8 text with every letter made a capital: equal for two names that
// differ only in letter case.
std::string UpperUtf8(const std::string& utf8);

}  // namespace Platform
