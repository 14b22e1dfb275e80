// code_pages.h - legacy code pages by name, and text in them as UTF-8: what
// names in archives from a Russian, Japanese or Chinese Windows are written
// in when they carry no UTF-8 flag (866, 932, 936, 1251, ...). The names
// are read here, the same on both layers; each layer converts with its
// system's own tables (iconv on Linux, Windows' conversion on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// The Windows code page number a name gives: "CP866", "866", "IBM866",
// "windows-1251", "Shift_JIS", "GBK", "Big5", "UTF-8", ... (letter case
// ignored), or 0 when the name is unknown or this system cannot convert
// from that code page.
uint32_t CodePageNamed(const std::string& name);

// Text in code page codePage (a number CodePageNamed gave) as UTF-8. False,
// with utf8 left empty, when the text is not valid in that code page.
bool CodePageToUtf8(uint32_t codePage, const std::string& text, std::string& utf8);

// Whether this system converts from codePage; each layer's own.
bool CanConvertCodePage(uint32_t codePage);

}  // namespace Platform
