// journal.cpp - writing and reading the installation journal. Reading is
// strict: every line is checked against the one form we write, and every
// name against the rules that kept it inside the product folder when it
// was written, so a damaged or foreign journal can send nothing elsewhere.
#include "installer/journal.h"

#include <cstdio>
#include <cstring>

#include "archive/qx_unzip.h"
#include "engine/crc32.h"

namespace Setup {

namespace {

// The newline is part of the constant, so a match proves a complete first line, and its length is
// the offset of the state line.
constexpr char Header[] = "QXSetup journal 1\n";

// The width is fixed: 42 gives "0000002A". The staged names and the columns DecodeJournal cuts
// from a file line both rely on exactly eight digits.
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// Exactly 8 upper-case hex digits.
bool ParseHex8(const std::string& text, uint32_t& value) {
    // Eight digits of four bits fill value exactly, so the shift below loses nothing.
    if (text.size() != 8) return false;
    value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        value = value << 4 | digit;
    }
    return true;
}

// Accepts a number only as std::to_string spells it: "0" and "12" pass, "012" does not. Ten digits
// at most cannot overflow 64 bits.
bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A name the installer could have written: inside the product folder,
// spelt as the target check spells it, and none of the installer's own.
bool IsInstallerName(const std::string& name, const std::string& productFolder, bool folder) {
    // A folder name must end with a backslash and a file name must not. A newline would split the
    // journal line that carries the name.
    if (name.empty() || name.find('\n') != std::string::npos || (folder != (name.back() == '\\'))) return false;
    if (IsReservedName(name)) return false;
    QXUnzip::TargetCheck check = QXUnzip::CheckTargetPath(productFolder, name);
    // A name that the check accepts but spells differently is refused too, so the recorded name is
    // exactly the path used.
    return check.Refusal == QXUnzip::NameRefusal::None && check.Path == productFolder + name;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsReservedName(const std::string& name) {
    std::string first = name.substr(0, name.find_first_of("\\/"));
    // Windows drops trailing dots and spaces of a name.
    size_t kept = first.find_last_not_of(". ");
    // "QXSetup.stage. \\x" is cut to "QXSetup.stage" and matches; a first component of dots alone
    // becomes empty and matches nothing.
    first.resize(kept == std::string::npos ? 0 : kept + 1);
    for (const char* reserved : {JournalName, JournalTempName, StageFolderName}) {
        if (first.size() != std::strlen(reserved)) continue;
        bool same = true;
        for (size_t i = 0; i < first.size() && same; i++) same = AsciiUpper(first[i]) == AsciiUpper(reserved[i]);
        if (same) return true;
    }
    return false;
}

std::string StagedPath(const std::string& productFolder, uint32_t serial, bool old) {
    return productFolder + StageFolderName + "\\" + Hex8(serial) + (old ? ".old" : ".new");
}

// Names and serials are written unchecked. For DecodeJournal to accept the result, the serials
// must start above 0 and rise strictly through Files.
std::string EncodeJournal(const Journal& journal) {
    std::string text = Header;
    text += journal.Phase == JournalPhase::Commit ? "state commit\n" : "state staging\n";
    for (const std::string& folder : journal.Folders) text += "folder " + folder + "\n";
    for (const JournalFile& file : journal.Files) text += "file " + Hex8(file.Serial) + " " + file.Target + "\n";
    uint32_t crc = unzip::Crc32Of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    text += "end " + std::to_string(journal.Folders.size() + journal.Files.size()) + " " + Hex8(crc) + "\n";
    return text;
}

bool DecodeJournal(const std::string& bytes, const std::string& productFolder, Journal& journal) {
    journal = Journal{};
    if (bytes.size() > JournalMaxBytes || bytes.compare(0, std::strlen(Header), Header) != 0) return false;
    if (bytes.empty() || bytes.back() != '\n') return false;
    // The end line is the last one, and its CRC covers everything before it.
    size_t endLine = bytes.rfind('\n', bytes.size() - 2);
    if (endLine == std::string::npos) return false;
    endLine++;
    std::string end = bytes.substr(endLine, bytes.size() - 1 - endLine);
    // For "end 3 0000ABCD" the search from 4 finds the space at 5, so the count is "3" and the CRC
    // starts at 6.
    size_t space = end.find(' ', 4);
    uint64_t count;
    uint32_t crc;
    if (end.compare(0, 4, "end ") != 0 || space == std::string::npos || !ParseCount(end.substr(4, space - 4), count) ||
        !ParseHex8(end.substr(space + 1), crc))
        return false;
    if (unzip::Crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), endLine) != crc) return false;

    size_t at = std::strlen(Header);
    bool stateSeen = false;
    // Starting from 0 refuses serial 0, and strict rising refuses duplicates, so no two files
    // share a staged name.
    uint32_t lastSerial = 0;
    while (at < endLine) {
        // The byte before endLine is a newline, so this search succeeds and never runs into the
        // end line.
        size_t lineEnd = bytes.find('\n', at);
        std::string line = bytes.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (!stateSeen) {
            if (line == "state staging")
                journal.Phase = JournalPhase::Staging;
            else if (line == "state commit")
                journal.Phase = JournalPhase::Commit;
            else
                return false;
            stateSeen = true;
        } else if (line.compare(0, 7, "folder ") == 0) {
            std::string name = line.substr(7);
            // Folders must precede all files, the order EncodeJournal writes.
            if (!journal.Files.empty() || !IsInstallerName(name, productFolder, true)) return false;
            journal.Folders.push_back(name);
        } else if (line.compare(0, 5, "file ") == 0 && line.size() > 14 && line[13] == ' ') {
            // The serial fills columns 5 to 12, a space column 13, and the name starts at 14.
            uint32_t serial;
            std::string name = line.substr(14);
            if (!ParseHex8(line.substr(5, 8), serial) || serial <= lastSerial ||
                !IsInstallerName(name, productFolder, false))
                return false;
            lastSerial = serial;
            journal.Files.push_back({serial, name});
        } else {
            return false;
        }
    }
    // An end line directly after the header leaves stateSeen false and is refused. Two folders and
    // three files need a count of 5.
    return stateSeen && count == journal.Folders.size() + journal.Files.size();
}

}  // namespace Setup
