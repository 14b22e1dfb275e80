// cp1252.cpp - Windows-1252 <-> UTF-8 conversion, shared by both layers: the
// system's own text is Windows-1252, whose bytes 0x80-0x9F are typographic
// characters (the euro sign, quotes, dashes) rather than control codes. A
// character that has no Windows-1252 byte becomes "?", as the Windows A
// functions do. The process's code page (each layer's own) decides whether
// its text needs the conversion at all.
#include <cstdint>
#include <string>

#include "platform/host_paths.h"

namespace Platform {

namespace {

// Unicode code points of the bytes 0x80..0x9F; the five unassigned bytes
// map to the C1 control of the same value, as Windows maps them.
constexpr uint16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char ByteForCodePoint(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; i++)
        if (HighControls[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// Names are nearly always ASCII, the same text in both encodings; the file
// services convert several names per extracted file.
std::string Cp1252ToUtf8(const std::string& text) {
    if (IsAscii(text)) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0xA0)
            AppendUtf8(out, HighControls[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& text) {
    if (IsAscii(text)) return text;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t length;
        if (c < 0x80) {
            cp = c;
            length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            length = 4;
        } else {
            out += '?';
            i++;
            continue;
        }
        bool valid = i + length <= text.size();
        for (size_t k = 1; valid && k < length; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += '?';
            i++;
            continue;
        }
        out += ByteForCodePoint(cp);
        i += length;
    }
    return out;
}

std::string AnsiToUtf8(const std::string& text) {
    return AnsiCodePage() == CodePage::Utf8 ? text : Cp1252ToUtf8(text);
}

std::string Utf8ToAnsi(const std::string& text) {
    return AnsiCodePage() == CodePage::Utf8 ? text : Utf8ToCp1252(text);
}

}  // namespace Platform
