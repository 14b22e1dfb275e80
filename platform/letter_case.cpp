// letter_case.cpp - capitals by Unicode's simple upper-case mapping of the
// Basic Multilingual Plane (the table is generated from Unicode's data by
// scripts/upper-case-table), and the UTF-8 walks around it.
#include "platform/letter_case.h"

namespace Platform {

namespace {

#include "platform/upper_case_table.inc"

}  // namespace

// Below 0x80 the capital is computed directly; the rest of the plane goes through a two-step
// table, where the high byte picks a block and the low byte the distance within it.
uint32_t UpperCodePoint(uint32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    // Windows compares names in 16-bit units: beyond the plane nothing is
    // folded.
    if (c > 0xFFFF) return c;
    // The mask makes the sum wrap at 16 bits, so a distance can lead downwards: 0xE9 with 0xFFE0
    // gives 0x100C9, cut to 0xC9.
    return (c + UpperDistance[UpperBlock[c >> 8]][c & 0xFF]) & 0xFFFF;
}

std::u32string CodePointsOf(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Length 0 marks a byte that can't lead a sequence: a continuation byte (0x80 to 0xBF) or
        // 0xF8 and above.
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t codePoint = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut short by the end of the text fails here, before the loop would read past
        // it.
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // Overlong forms are no valid sequence either.
        if (valid && ((length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                      (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))))
            valid = false;
        if (!valid) {
            // Only this one byte is consumed, so E2 41 yields 0xDCE2 and then a plain "A".
            out += static_cast<char32_t>(0xDC00 + c);
            i++;
            continue;
        }
        out += static_cast<char32_t>(codePoint);
        i += length;
    }
    return out;
}

std::string UpperUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    // Pure ASCII skips the decoding and the table.
    if (ascii) {
        for (char c : text) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        return out;
    }
    for (char32_t c : CodePointsOf(text)) {
        uint32_t u = UpperCodePoint(c);
        // Must come before the three-byte case, which would write 0xDCE9 as three bytes instead of
        // the single E9 it stands for.
        if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u - 0xDC00);
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            // The capital decides the width; 0xC9 becomes C3 89.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace Platform
