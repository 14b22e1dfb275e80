// registry.cpp - the current user's registry branch on Linux, kept in the
// text file user.reg of the prefix in the REGEDIT4 format, Windows-1252
// encoded as regedit writes it:
//   [HKEY_CURRENT_USER\Software\...\Shell Folders]
//   "Desktop"="C:\\Documents and Settings\\user\\Bureau"   REG_SZ
//   "Path"=hex(2):43,3a,5c,00                                REG_EXPAND_SZ
//   "Count"=dword:0000000a                                   REG_DWORD
//   "Blob"=hex:01,02                                         REG_BINARY
// Key and value names are compared without regard to letter case. The file
// is read again on every call, so a test or a user may edit it at any time,
// and is only ever appended to.
// A prefix without user.reg gets the profile of a French Windows user.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/posix/paths.h"
#include "platform/registry.h"

namespace Platform {

struct RegistryKey {
    std::string Path;  // below HKEY_CURRENT_USER, without a trailing backslash
};

namespace {

const std::string RootName = "HKEY_CURRENT_USER";
const std::string ShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

struct RegValue {
    std::string Name;  // empty for the default value @
    uint32_t Type = RegSz;
    std::string Data;  // as stored: texts keep their terminating zero
};

struct RegKeyData {
    std::string Path;
    std::vector<RegValue> Values;
};

struct Hive {
    std::vector<RegKeyData> Keys;  // in file order
};

std::string HiveFile() {
    std::string driveC = Posix::DriveCFolder();
    size_t slash = driveC.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : driveC.substr(0, slash)) + "/user.reg";
}

bool SamePath(const std::string& a, const std::string& b) { return Posix::SameName(a, b); }

RegKeyData* FindKey(Hive& hive, const std::string& path) {
    for (RegKeyData& key : hive.Keys)
        if (SamePath(key.Path, path)) return &key;
    return nullptr;
}

// A key exists when it has a section, or when a section lies below it.
bool KeyExists(const Hive& hive, const std::string& path) {
    for (const RegKeyData& key : hive.Keys) {
        if (SamePath(key.Path, path)) return true;
        if (key.Path.size() > path.size() && key.Path[path.size()] == '\\' &&
            SamePath(key.Path.substr(0, path.size()), path))
            return true;
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "text with \\ and \"" starting at text[pos] == '"'; pos ends after the
// closing quote.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out) {
    if (pos >= text.size() || text[pos] != '"') return false;
    for (pos++; pos < text.size(); pos++) {
        char c = text[pos];
        if (c == '"') {
            pos++;
            return true;
        }
        if (c == '\\' && pos + 1 < text.size()) c = text[++pos];
        out += c;
    }
    return false;
}

// "01,02,ff": comma-separated bytes of one or two hex digits each.
bool ParseHexBytes(const std::string& text, std::string& out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        int byte = 0, digits = 0;
        for (size_t i = start; i < end; i++) {
            if (text[i] == ' ' || text[i] == '\t') continue;
            int digit = HexDigit(text[i]);
            if (digit < 0 || ++digits > 2) return false;
            byte = byte * 16 + digit;
        }
        if (digits == 0) return false;
        out += static_cast<char>(byte);
        start = end + 1;
    }
    return true;
}

void ParseValueLine(const std::string& line, RegKeyData& key) {
    RegValue value;
    size_t pos = 0;
    if (line[0] == '@') {
        pos = 1;
    } else if (!ParseQuoted(line, pos, value.Name)) {
        return;
    }
    if (pos >= line.size() || line[pos] != '=') return;
    std::string data = line.substr(pos + 1);
    if (!data.empty() && data[0] == '"') {
        size_t at = 0;
        if (!ParseQuoted(data, at, value.Data)) return;
        value.Type = RegSz;
        value.Data += '\0';
    } else if (data.compare(0, 6, "dword:") == 0) {
        unsigned long number = std::strtoul(data.c_str() + 6, nullptr, 16);
        value.Type = RegDword;
        for (int i = 0; i < 4; i++) value.Data += static_cast<char>((number >> (8 * i)) & 0xFF);
    } else if (data.compare(0, 4, "hex:") == 0) {
        value.Type = RegBinary;
        if (!ParseHexBytes(data.substr(4), value.Data)) return;
    } else if (data.compare(0, 4, "hex(") == 0) {
        size_t close = data.find("):");
        if (close == std::string::npos) return;
        value.Type = static_cast<uint32_t>(std::strtoul(data.c_str() + 4, nullptr, 16));
        if (!ParseHexBytes(data.substr(close + 2), value.Data)) return;
    } else if (data == "-") {
        return;
    } else {
        return;
    }
    for (RegValue& existing : key.Values) {
        if (SamePath(existing.Name, value.Name)) {
            existing = value;
            return;
        }
    }
    key.Values.push_back(value);
}

// Reads user.reg; a missing or unreadable file is an empty branch.
Hive LoadHive(bool& present) {
    Hive hive;
    std::ifstream in(HiveFile(), std::ios::binary);
    present = static_cast<bool>(in);
    if (!in) return hive;
    std::string line, pending;
    RegKeyData* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Long hex data continues on the next line after a backslash.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        if (!pending.empty()) {
            size_t start = line.find_first_not_of(" \t");
            line = pending + (start == std::string::npos ? "" : line.substr(start));
            pending.clear();
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = nullptr;
            size_t close = line.rfind(']');
            if (close == std::string::npos) continue;
            std::string path = line.substr(1, close - 1);
            if (path.size() < RootName.size() || !SamePath(path.substr(0, RootName.size()), RootName)) continue;
            path = path.substr(RootName.size());
            if (!path.empty() && path[0] != '\\') continue;
            if (!path.empty()) path.erase(0, 1);
            current = FindKey(hive, path);
            if (!current) {
                hive.Keys.push_back({path, {}});
                current = &hive.Keys.back();
            }
            continue;
        }
        if (current && (line[0] == '"' || line[0] == '@')) ParseValueLine(line, *current);
    }
    return hive;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes a new user.reg holding hive, whose values are all texts.
bool SaveHive(const Hive& hive) {
    std::ostringstream out;
    out << "REGEDIT4\r\n";
    for (const RegKeyData& key : hive.Keys) {
        out << "\r\n[" << RootName << "\\" << key.Path << "]\r\n";
        for (const RegValue& value : key.Values)
            out << Quoted(value.Name) << '=' << Quoted(value.Data.substr(0, value.Data.find('\0'))) << "\r\n";
    }
    std::ofstream file(HiveFile(), std::ios::binary | std::ios::trunc);
    file << out.str();
    return static_cast<bool>(file);
}

// Every level of a Windows folder path, created when missing.
void MakeFolders(const std::string& path) {
    for (size_t i = 3; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '\\') (void)CreateFolder(path.substr(0, i).c_str());
    }
}

// The shell folders of a French Windows profile, with the user's name as
// the host knows it (characters Windows refuses in names become "_").
Hive FrenchProfile() {
    const char* user = std::getenv("USER");
    std::string name = Utf8ToCp1252(user && *user ? user : "utilisateur");
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 32 || std::string("\\/:*?\"<>|").find(c) != std::string::npos) c = '_';
    }
    std::string profile = "C:\\Documents and Settings\\" + name;
    std::string desktop = profile + "\\Bureau";
    std::string startMenu = profile + "\\Menu D\xE9marrer";
    MakeFolders(desktop);
    MakeFolders(startMenu + "\\Programmes");
    Hive hive;
    hive.Keys.push_back({ShellFoldersKey,
                         {{"Desktop", RegSz, desktop + '\0'},
                          {"Programs", RegSz, startMenu + "\\Programmes" + '\0'},
                          {"Start Menu", RegSz, startMenu + '\0'}}});
    return hive;
}

Hive ReadHive() {
    bool present = false;
    Hive hive = LoadHive(present);
    if (!present) {
        hive = FrenchProfile();
        SaveHive(hive);
    }
    return hive;
}

std::string Child(const std::string& parent, const std::string& sub) {
    std::string path = sub;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    while (!path.empty() && path.front() == '\\') path.erase(0, 1);
    if (parent.empty()) return path;
    return path.empty() ? parent : parent + "\\" + path;
}

}  // namespace

uint32_t CreateUserKey(const char* path, RegistryKey*& key) {
    key = nullptr;
    if (!path) return ErrorInvalidParameter;
    std::string full = Child("", path);
    Hive hive = ReadHive();
    if (!KeyExists(hive, full)) {
        // Appended, so that whatever else the file holds stays as it is.
        std::ofstream file(HiveFile(), std::ios::binary | std::ios::app);
        file << "\r\n[" << RootName << (full.empty() ? "" : "\\") << full << "]\r\n";
        if (!file) return ErrorAccessDenied;
    }
    key = new RegistryKey{full};
    return ErrorSuccess;
}

uint32_t OpenSubKey(RegistryKey* parent, const char* subKey, RegistryKey*& key) {
    key = nullptr;
    if (!parent || !subKey) return ErrorInvalidHandle;
    std::string full = Child(parent->Path, subKey);
    Hive hive = ReadHive();
    if (!KeyExists(hive, full)) return ErrorFileNotFound;
    key = new RegistryKey{full};
    return ErrorSuccess;
}

uint32_t QueryValue(RegistryKey* key, const char* name, uint32_t& type, std::string& data) {
    type = RegNone;
    data.clear();
    if (!key) return ErrorInvalidHandle;
    Hive hive = ReadHive();
    RegKeyData* found = FindKey(hive, key->Path);
    if (!found) return KeyExists(hive, key->Path) ? ErrorFileNotFound : ErrorInvalidHandle;
    for (const RegValue& value : found->Values) {
        if (SamePath(value.Name, name ? name : "")) {
            type = value.Type;
            data = value.Data;
            return ErrorSuccess;
        }
    }
    return ErrorFileNotFound;
}

void CloseKey(RegistryKey* key) { delete key; }

}  // namespace Platform
