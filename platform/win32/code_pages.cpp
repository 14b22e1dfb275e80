// code_pages.cpp (Windows) - legacy code pages through Windows' own
// conversion: the text to UTF-16, refusing what the code page does not
// define, then to UTF-8.
#include <windows.h>

#include <string>

#include "platform/code_pages.h"

namespace Platform {

bool CanConvertCodePage(uint32_t codePage) { return IsValidCodePage(codePage) != 0; }

bool CodePageToUtf8(uint32_t codePage, const std::string& text, std::string& utf8) {
    utf8.clear();
    if (text.empty()) return true;
    // A few code pages refuse the flag that refuses invalid input: they
    // convert without it.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int wide = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        wide = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    }
    if (wide <= 0) return false;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), buffer.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    utf8.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return true;
}

}  // namespace Platform
