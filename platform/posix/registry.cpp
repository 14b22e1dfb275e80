// registry.cpp - the current user's registry branch on Linux, kept in the
// text file user.reg of the prefix in the REGEDIT4 format, Windows-1252
// encoded as regedit writes it:
//   [HKEY_CURRENT_USER\Software\...\Shell Folders]
//   "Desktop"="C:\\Documents and Settings\\user\\Bureau"   REG_SZ
//   "Path"=hex(2):43,3a,5c,00                                REG_EXPAND_SZ
//   "Count"=dword:0000000a                                   REG_DWORD
//   "Blob"=hex:01,02                                         REG_BINARY
// Key and value names are compared without regard to letter case.
// The file is read once per run, and only when it is a regular file of at
// most 16 MiB: anything else there (a FIFO that never ends, a link to a
// device that never stops giving bytes, a huge file) leaves the registry
// empty for the run and untouched, with a warning on standard error. It is
// parsed in one pass with its keys indexed, so reading takes time and
// memory in proportion to its size. It is only ever appended to.
// A prefix without user.reg gets the profile of a French Windows user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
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
constexpr size_t HiveFileMost = 16u << 20;

struct RegValue {
    std::string Name;  // empty for the default value @
    uint32_t Type = RegSz;
    std::string Data;  // as stored: texts keep their terminating zero
};

// A value given twice in a key is read as given last.
struct RegKeyData {
    std::string Path;
    std::vector<RegValue> Values;  // in file order
};

// Every key that exists: each one with a section, and every key above one
// (without values of its own).
struct Hive {
    std::vector<RegKeyData> Keys;                      // in file order
    std::unordered_map<std::string, size_t> KeyIndex;  // folded path to its place in Keys
};

// The registry of this run, read from LoadedFile. Writable: the file may be
// appended to (it was read, or was missing and has been written).
std::mutex Lock;
bool Loaded = false;
std::string LoadedFile;
bool Writable = false;
Hive Branch;

std::string Folded(const std::string& name) { return Posix::FoldedName(name); }

std::string HiveFile() {
    std::string prefix = Posix::PrefixFolder();
    return prefix.empty() ? prefix : (prefix == "/" ? "" : prefix) + "/user.reg";
}

// The key at path, made (with the keys above it) when missing.
RegKeyData& KeySection(Hive& hive, const std::string& path) {
    std::string folded = Folded(path);
    auto found = hive.KeyIndex.find(folded);
    if (found != hive.KeyIndex.end()) return hive.Keys[found->second];
    for (size_t end = folded.find('\\'); end != std::string::npos; end = folded.find('\\', end + 1)) {
        if (hive.KeyIndex.emplace(folded.substr(0, end), hive.Keys.size()).second)
            hive.Keys.push_back(RegKeyData{path.substr(0, end), {}});
    }
    hive.KeyIndex.emplace(std::move(folded), hive.Keys.size());
    hive.Keys.push_back(RegKeyData{path, {}});
    return hive.Keys.back();
}

const RegKeyData* FindKey(const Hive& hive, const std::string& path) {
    auto found = hive.KeyIndex.find(Folded(path));
    return found == hive.KeyIndex.end() ? nullptr : &hive.Keys[found->second];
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

// "01,02,ff" from text[start]: comma-separated bytes of one or two hex
// digits each.
bool ParseHexBytes(const std::string& text, size_t start, std::string& out) {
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
    size_t data = pos + 1;
    if (data < line.size() && line[data] == '"') {
        size_t at = data;
        if (!ParseQuoted(line, at, value.Data)) return;
        value.Type = RegSz;
        value.Data += '\0';
    } else if (line.compare(data, 6, "dword:") == 0) {
        unsigned long number = std::strtoul(line.c_str() + data + 6, nullptr, 16);
        value.Type = RegDword;
        for (int i = 0; i < 4; i++) value.Data += static_cast<char>((number >> (8 * i)) & 0xFF);
    } else if (line.compare(data, 4, "hex:") == 0) {
        value.Type = RegBinary;
        if (!ParseHexBytes(line, data + 4, value.Data)) return;
    } else if (line.compare(data, 4, "hex(") == 0) {
        size_t close = line.find("):", data);
        if (close == std::string::npos) return;
        value.Type = static_cast<uint32_t>(std::strtoul(line.c_str() + data + 4, nullptr, 16));
        if (!ParseHexBytes(line, close + 2, value.Data)) return;
    } else {
        return;  // "-" (a deletion) and anything unknown
    }
    key.Values.push_back(std::move(value));
}

Hive ParseHive(const std::string& text) {
    Hive hive;
    std::string line, pending;
    size_t current = SIZE_MAX;  // index of the section being read
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line.assign(text, start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Long hex data continues on the next line after a backslash.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            pending.append(line, 0, line.size() - 1);
            continue;
        }
        if (!pending.empty()) {
            size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos) pending.append(line, first, std::string::npos);
            line.swap(pending);
            pending.clear();
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = SIZE_MAX;
            size_t close = line.rfind(']');
            if (close == std::string::npos) continue;
            std::string path = line.substr(1, close - 1);
            if (path.size() < RootName.size() || Folded(path.substr(0, RootName.size())) != RootName) continue;
            path.erase(0, RootName.size());
            if (!path.empty() && path[0] != '\\') continue;
            if (!path.empty()) path.erase(0, 1);
            current = static_cast<size_t>(&KeySection(hive, path) - hive.Keys.data());
            continue;
        }
        if (current != SIZE_MAX && (line[0] == '"' || line[0] == '@')) ParseValueLine(line, hive.Keys[current]);
    }
    return hive;
}

void Warn(const std::string& file, const char* reason) {
    std::fprintf(stderr, "Attention : le registre %s est ignor\xC3\xA9 (%s) ; il est lu comme vide.\n", file.c_str(),
                 reason);
}

// Reads file, a regular file of at most HiveFileMost bytes. Answers 0,
// ENOENT when there is none, or another errno value (warned about).
int ReadHiveFile(const std::string& file, std::string& text) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error != ENOENT) Warn(file, std::strerror(error));
        return error;
    }
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) {
        Warn(file, "pas un fichier ordinaire");
        error = EINVAL;
    } else if (error == 0 && static_cast<uint64_t>(st.st_size) > HiveFileMost) {
        Warn(file, "plus de 16 Mio");
        error = EFBIG;
    }
    // A file that grows while it is read is cut at the bound, and refused.
    text.resize(error == 0 ? static_cast<size_t>(st.st_size) + 1 : 0);
    size_t got = 0;
    while (error == 0 && got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno, Warn(file, std::strerror(errno));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == text.size() && text.size() <= HiveFileMost) text.resize(std::min(text.size() * 2, HiveFileMost + 1));
    }
    close(fd);
    if (error == 0 && got > HiveFileMost) {
        Warn(file, "plus de 16 Mio");
        error = EFBIG;
    }
    text.resize(error == 0 ? got : 0);
    return error;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes a new user.reg holding hive, whose values are all texts. Never
// written through a name that appeared meanwhile.
bool SaveHive(const std::string& file, const Hive& hive) {
    std::string out = "REGEDIT4\r\n";
    for (const RegKeyData& key : hive.Keys) {
        if (key.Values.empty()) continue;  // a key above others needs no section
        out += "\r\n[" + RootName + "\\" + key.Path + "]\r\n";
        for (const RegValue& value : key.Values)
            out += Quoted(value.Name) + '=' + Quoted(value.Data.substr(0, value.Data.find('\0'))) + "\r\n";
    }
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool whole = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    return close(fd) == 0 && whole;
}

// Appends text to the file read at the start of the run.
bool AppendToHive(const std::string& file, const std::string& text) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && whole;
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
    std::string name = Utf8ToAnsi(user && *user ? user : "utilisateur");
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 32 || std::string("\\/:*?\"<>|").find(c) != std::string::npos) c = '_';
    }
    std::string profile = "C:\\Documents and Settings\\" + name;
    std::string desktop = profile + "\\Bureau";
    std::string startMenu = profile + "\\Menu D\xE9marrer";
    MakeFolders(desktop);
    MakeFolders(startMenu + "\\Programmes");
    Hive hive;
    KeySection(hive, ShellFoldersKey).Values = {RegValue{"Desktop", RegSz, desktop + '\0'},
                                                RegValue{"Programs", RegSz, startMenu + "\\Programmes" + '\0'},
                                                RegValue{"Start Menu", RegSz, startMenu + '\0'}};
    return hive;
}

// The registry of this run, read at the first call (again only if the
// prefix changes, which tests do within one process). Lock is held.
Hive& ReadHive() {
    std::string file = HiveFile();
    if (Loaded && file == LoadedFile) return Branch;
    Loaded = true;
    LoadedFile = file;
    Branch = Hive();
    Writable = false;
    if (file.empty()) return Branch;
    std::string text;
    int error = ReadHiveFile(file, text);
    if (error == ENOENT) {
        Branch = FrenchProfile();
        Writable = SaveHive(file, Branch);
    } else if (error == 0) {
        Branch = ParseHive(text);
        Writable = true;
    }
    return Branch;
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
    std::lock_guard<std::mutex> guard(Lock);
    Hive& hive = ReadHive();
    if (!FindKey(hive, full)) {
        // Appended, so that whatever else the file holds stays as it is; a
        // file that was not read is not written either, the key then lives
        // for this run only.
        if (Writable && !AppendToHive(LoadedFile, "\r\n[" + RootName + (full.empty() ? "" : "\\") + full + "]\r\n"))
            return ErrorAccessDenied;
        KeySection(hive, full);
    }
    key = new RegistryKey{full};
    return ErrorSuccess;
}

uint32_t OpenSubKey(RegistryKey* parent, const char* subKey, RegistryKey*& key) {
    key = nullptr;
    if (!parent || !subKey) return ErrorInvalidHandle;
    std::string full = Child(parent->Path, subKey);
    std::lock_guard<std::mutex> guard(Lock);
    if (!FindKey(ReadHive(), full)) return ErrorFileNotFound;
    key = new RegistryKey{full};
    return ErrorSuccess;
}

uint32_t QueryValue(RegistryKey* key, const char* name, uint32_t& type, std::string& data) {
    type = RegNone;
    data.clear();
    if (!key) return ErrorInvalidHandle;
    std::lock_guard<std::mutex> guard(Lock);
    const Hive& hive = ReadHive();
    const RegKeyData* found = FindKey(hive, key->Path);
    if (!found) return ErrorInvalidHandle;
    std::string wanted = Folded(name ? name : "");
    for (auto value = found->Values.rbegin(); value != found->Values.rend(); ++value) {
        if (value->Name.size() == wanted.size() && Folded(value->Name) == wanted) {
            type = value->Type;
            data = value->Data;
            return ErrorSuccess;
        }
    }
    return ErrorFileNotFound;
}

void CloseKey(RegistryKey* key) { delete key; }

}  // namespace Platform
