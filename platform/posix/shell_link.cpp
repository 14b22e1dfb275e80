// shell_link.cpp - COM and the shell link object on Linux. There is no COM
// library: initialisation only counts, and the shell link object is a plain
// record of what IShellLinkA was told. Save writes a real shortcut file in
// the published Shell Link Binary File Format (.lnk), as the Windows shell
// writes it for a local target, so Windows and lnkinfo read it back:
//   ShellLinkHeader   76 bytes: size 0x4C, CLSID_ShellLink, LinkFlags,
//                     target attributes, three FILETIMEs, target size, icon
//                     index, show command, hot key, reserved
//   LinkInfo          VolumeID (fixed drive, no label) and LocalBasePath,
//                     the target path in the system code page
//   StringData        working folder, then arguments: a 16-bit count of
//                     UTF-16 units followed by the units (IsUnicode)
//   terminal block    4 zero bytes
// All integers are little-endian.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/little_endian.h"
#include "platform/shell.h"

namespace Platform {

struct ShellLinkObject {
    int References = 1;
    std::string Arguments;
    std::string Path;
    std::string WorkingDirectory;
};
struct ShellLinkA {
    ShellLinkObject* Object;
};
struct PersistFile {
    ShellLinkObject* Object;
};

namespace {

int ComInitialisations = 0;

// LinkFlags bits.
constexpr uint32_t HasLinkInfo = 0x02;
constexpr uint32_t HasWorkingDir = 0x10;
constexpr uint32_t HasArguments = 0x20;
constexpr uint32_t IsUnicode = 0x80;

constexpr uint8_t ShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t DriveFixed = 3;

using LittleEndian::Append16;
using LittleEndian::Append32;
void PutZeros(std::vector<uint8_t>& out, size_t count) { out.insert(out.end(), count, 0); }

// A StringData entry: count of UTF-16 units (at most 65535), then the units.
void PutCountedString(std::vector<uint8_t>& out, const std::string& text) {
    std::u16string wide = AnsiToWide(text);
    if (wide.size() > 0xFFFF) wide.resize(0xFFFF);
    Append16(out, static_cast<uint16_t>(wide.size()));
    for (char16_t unit : wide) Append16(out, static_cast<uint16_t>(unit));
}

std::vector<uint8_t> LinkFileBytes(const ShellLinkObject& link) {
    uint32_t flags = IsUnicode;
    if (!link.Path.empty()) flags |= HasLinkInfo;
    if (!link.WorkingDirectory.empty()) flags |= HasWorkingDir;
    if (!link.Arguments.empty()) flags |= HasArguments;
    uint32_t attributes = link.Path.empty() ? InvalidAttributes : GetAttributes(link.Path.c_str());
    if (attributes == InvalidAttributes) attributes = 0;

    std::vector<uint8_t> out;
    Append32(out, 0x4C);
    out.insert(out.end(), ShellLinkClsid, ShellLinkClsid + 16);
    Append32(out, flags);
    Append32(out, attributes & 0x7FFF);
    PutZeros(out, 3 * 8);  // creation, access and write times: unknown
    Append32(out, 0);         // target size: unknown
    Append32(out, 0);         // icon index
    Append32(out, SwShowNormal);
    Append16(out, 0);  // hot key
    PutZeros(out, 2 + 4 + 4);

    if (flags & HasLinkInfo) {
        constexpr uint32_t headerSize = 0x1C;
        constexpr uint32_t volumeIdSize = 0x10 + 1;  // fixed part and an empty label
        uint32_t basePathOffset = headerSize + volumeIdSize;
        uint32_t suffixOffset = basePathOffset + static_cast<uint32_t>(link.Path.size()) + 1;
        uint32_t linkInfoSize = suffixOffset + 1;
        Append32(out, linkInfoSize);
        Append32(out, headerSize);
        Append32(out, 1);  // VolumeIDAndLocalBasePath
        Append32(out, headerSize);
        Append32(out, basePathOffset);
        Append32(out, 0);  // no network location
        Append32(out, suffixOffset);
        Append32(out, volumeIdSize);
        Append32(out, DriveFixed);
        Append32(out, 0);     // drive serial number
        Append32(out, 0x10);  // volume label offset
        out.push_back(0);  // empty volume label
        out.insert(out.end(), link.Path.begin(), link.Path.end());
        out.push_back(0);
        out.push_back(0);  // empty common path suffix
    }
    if (flags & HasWorkingDir) PutCountedString(out, link.WorkingDirectory);
    if (flags & HasArguments) PutCountedString(out, link.Arguments);
    Append32(out, 0);
    return out;
}

void ReleaseObject(ShellLinkObject* object) {
    if (object && --object->References == 0) delete object;
}

std::string WideToAnsi(const char16_t* text) {
    std::string utf8;
    for (; *text; text++) {
        uint32_t unit = *text;
        if (unit < 0x80) {
            utf8 += static_cast<char>(unit);
        } else if (unit < 0x800) {
            utf8 += static_cast<char>(0xC0 | (unit >> 6));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (unit >> 12));
            utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return Utf8ToAnsi(utf8);
}

}  // namespace

int32_t CoInitialize() { return ComInitialisations++ == 0 ? SOk : 1; }

void CoUninitialize() {
    if (ComInitialisations > 0) ComInitialisations--;
}

int32_t CreateShellLinkObject(ShellLinkObject*& object) {
    object = new ShellLinkObject;
    return SOk;
}

int32_t QueryShellLinkA(ShellLinkObject* object, ShellLinkA*& link) {
    link = nullptr;
    if (!object) return ENoInterface;
    object->References++;
    link = new ShellLinkA{object};
    return SOk;
}

int32_t QueryPersistFile(ShellLinkObject* object, PersistFile*& file) {
    file = nullptr;
    if (!object) return ENoInterface;
    object->References++;
    file = new PersistFile{object};
    return SOk;
}

void Release(ShellLinkObject* object) { ReleaseObject(object); }

void Release(ShellLinkA* link) {
    if (!link) return;
    ReleaseObject(link->Object);
    delete link;
}

void Release(PersistFile* file) {
    if (!file) return;
    ReleaseObject(file->Object);
    delete file;
}

int32_t SetArguments(ShellLinkA* link, const char* arguments) {
    if (!link) return EFail;
    link->Object->Arguments = arguments ? arguments : "";
    return SOk;
}

int32_t SetPath(ShellLinkA* link, const char* path) {
    if (!link) return EFail;
    link->Object->Path = path ? path : "";
    return SOk;
}

int32_t SetWorkingDirectory(ShellLinkA* link, const char* folder) {
    if (!link) return EFail;
    link->Object->WorkingDirectory = folder ? folder : "";
    return SOk;
}

int32_t Save(PersistFile* file, const char16_t* path, bool) {
    if (!file || !path || !*path) return EFail;
    std::vector<uint8_t> bytes = LinkFileBytes(*file->Object);
    uint32_t written = 0;
    if (WriteFileAnew(WideToAnsi(path).c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), written) !=
        ErrorSuccess)
        return EFail;
    return SOk;
}

std::u16string AnsiToWide(const std::string& text) {
    std::string utf8 = AnsiToUtf8(text);
    std::u16string wide;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            wide += static_cast<char16_t>(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            wide += static_cast<char16_t>((c & 0x1F) << 6 | (utf8[i + 1] & 0x3F));
            i += 2;
        } else if (i + 2 < utf8.size()) {
            wide += static_cast<char16_t>((c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return wide;
}

}  // namespace Platform
