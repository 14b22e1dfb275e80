// code_page_names.cpp - the names a user gives a code page: a number with
// or without its "CP", "IBM" or "windows-" prefix, and the common names of
// the East Asian and Cyrillic ones.
#include <cctype>
#include <cstdlib>

#include "platform/code_pages.h"

namespace Platform {

namespace {

struct Alias {
    const char* Name;  // upper case
    uint32_t CodePage;
};
constexpr Alias Aliases[] = {
    {"SHIFT_JIS", 932}, {"SHIFT-JIS", 932}, {"SJIS", 932}, {"GBK", 936},   {"GB2312", 936},
    {"BIG5", 950},      {"UHC", 949},       {"EUC-KR", 949}, {"KOI8-R", 20866}, {"KOI8-U", 21866},
    {"UTF-8", 65001},   {"UTF8", 65001},
};

}  // namespace

uint32_t CodePageNamed(const std::string& name) {
    std::string upper;
    for (unsigned char c : name) upper += static_cast<char>(std::toupper(c));
    uint32_t codePage = 0;
    for (const Alias& alias : Aliases)
        if (upper == alias.Name) codePage = alias.CodePage;
    if (codePage == 0) {
        std::string digits = upper;
        for (const char* prefix : {"CP", "IBM", "WINDOWS-"}) {
            std::string p(prefix);
            if (digits.compare(0, p.size(), p) == 0) {
                digits = digits.substr(p.size());
                break;
            }
        }
        if (digits.empty() || digits.size() > 5) return 0;
        for (char c : digits)
            if (c < '0' || c > '9') return 0;
        codePage = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    }
    return codePage != 0 && CanConvertCodePage(codePage) ? codePage : 0;
}

}  // namespace Platform
