// journal.h - module Setup: the journal of an installation in progress, the
// file that lets the next run finish or undo an installation that was
// killed outright. It lives in the product folder beside the staging
// folder, and says which phase the installation reached and, once the
// commit began, which staged file goes to which name. It is written whole
// under a temporary name and renamed into place, so it is either there
// whole or not at all; a journal that is not exactly what we write (cut
// short, changed, a stranger's) is refused, never followed.
//
// The form: lines of Windows-1252 text ending with "\n".
//   QXSetup journal 1
//   state staging | state commit
//   folder NAME\           a folder entry, relative to the product folder
//   file SERIAL NAME       a staged file (8 hex digits) and its target
//   end COUNT CRC          the folder and file lines, and the CRC-32 (8 hex
//                          digits) of every byte before this line
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Setup {

// Names in the product folder that the installer keeps for itself; an
// entry of the payload may not take them.
inline constexpr char JournalName[] = "QXSetup.journal";
inline constexpr char JournalTempName[] = "QXSetup.journal.tmp";
inline constexpr char StageFolderName[] = "QXSetup.stage";

// No journal of ours comes near this size (a line per entry of the payload).
constexpr uint32_t JournalMaxBytes = 64u << 20;

enum class JournalPhase : uint8_t {
    Staging,  // files are being extracted into the staging folder; the product folder is untouched
    Commit,   // every file is staged whole; they are being moved into place
};

struct JournalFile {
    uint32_t Serial;     // its staged names are SERIAL.new and, for the file it replaces, SERIAL.old
    std::string Target;  // relative to the product folder, backslash-separated
};

struct Journal {
    JournalPhase Phase = JournalPhase::Staging;
    std::vector<std::string> Folders;  // relative, each ending with a backslash
    std::vector<JournalFile> Files;    // in the order they are moved into place
};

std::string EncodeJournal(const Journal& journal);

// Reads bytes as a journal of an installation into productFolder (ending
// with a backslash). False, with nothing promised of journal, when bytes are
// not exactly what EncodeJournal writes: a wrong header or end line, a CRC
// or count that does not match, serials out of order, or a name that is
// empty, leaves the product folder, names a folder or file the installer
// keeps for itself, or is not as the installer would spell it.
[[nodiscard]] bool DecodeJournal(const std::string& bytes, const std::string& productFolder, Journal& journal);

// True when the first component of name (relative to the product folder)
// is one the installer keeps for itself, as Windows would match it (letter
// case and trailing dots and spaces ignored).
bool IsReservedName(const std::string& name);

// The staged names of file serial: "C:\BRELOX\QXSetup.stage\0000002A.new"
// (the new file) or ".old" (the file it replaces, kept aside until the end).
std::string StagedPath(const std::string& productFolder, uint32_t serial, bool old);

}  // namespace Setup
