// code_pages.cpp (Linux) - legacy code pages through iconv, by the names
// glibc gives them ("CP866", "CP932", ...; KOI8 and UTF-8 by their own).
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/code_pages.h"

namespace Platform {

namespace {

std::string IconvName(uint32_t codePage) {
    switch (codePage) {
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
    }
}

}  // namespace

bool CanConvertCodePage(uint32_t codePage) {
    iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(converter);
    return true;
}

bool CodePageToUtf8(uint32_t codePage, const std::string& text, std::string& utf8) {
    utf8.clear();
    iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // A byte becomes at most 4 bytes of UTF-8.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* at = out.data();
    size_t outLeft = out.size();
    bool valid = iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
                 iconv(converter, nullptr, nullptr, &at, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!valid) return false;
    out.resize(out.size() - outLeft);
    utf8 = std::move(out);
    return true;
}

}  // namespace Platform
