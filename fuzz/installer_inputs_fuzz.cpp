// installer_inputs_fuzz.cpp - what the installer reads before it trusts
// anything: the structural check of a payload without a check record, and
// the journal of an interrupted installation. The first byte chooses. A
// journal that is accepted must be exactly what the writer makes of what
// was read (so nothing is read that was not written), and name only places
// inside the product folder; a structure that holds must be one the
// archive reader walks to its end with as many entries as it claims.
#include <cstring>
#include <string>

#include "archive/archive_walk.h"
#include "archive/payload_check.h"
#include "archive/product_layout.h"
#include "archive/qx_unzip.h"
#include "fuzz/fuzz_support.h"
#include "installer/journal.h"

namespace {

using ProductLayout::ProductFolder;

// Each answers 0 when the input was refused, else 1 + the journal's files
// or the entries walked.
size_t CheckJournal(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Setup::Journal journal;
    if (!Setup::DecodeJournal(bytes, ProductFolder, journal)) return 0;
    if (Setup::EncodeJournal(journal) != bytes) __builtin_trap();
    for (const Setup::JournalFile& file : journal.Files) {
        std::string target = QXUnzip::TargetPathInside(ProductFolder, file.Target);
        if (target.empty() || target.compare(0, std::strlen(ProductFolder), ProductFolder) != 0) __builtin_trap();
    }
    return 1 + journal.Files.size();
}

size_t CheckStructure(const uint8_t* data, size_t size) {
    if (!PayloadCheck::StructureIsWhole(data, size)) return 0;
    std::string path = FuzzSupport::WriteScratchFile("payload.zip", data, size);
    QXUnzip::ArchiveWalk walk;
    (void)QXUnzip::OpenArchiveWalk(path, QXUnzip::WalkRules::Installer, walk);
    QXUnzip::WalkedEntry entry;
    size_t walked = 0;
    while (QXUnzip::NextWalkedEntry(walk, entry)) walked++;
    bool whole = QXUnzip::CheckDirectoryEnd(walk) == QXUnzip::DirectoryState::Whole;
    QXUnzip::CloseArchiveWalk(walk);
    if (!whole) __builtin_trap();
    return 1 + walked;
}

}  // namespace

size_t FuzzInstallerInputs(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    return data[0] & 1 ? CheckJournal(data + 1, size - 1) : CheckStructure(data + 1, size - 1);
}
