// extract_one.h - one entry of an archive extracted through ExtractEntry
// into a scratch folder, the step every engine test and the decompressor
// fuzz harnesses repeat: the archive is written there as a.zip, the entry
// extracted to out.bin, and what was left read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/unzip.h"

namespace TestSupport {

// Writes archive as hostFolder/a.zip and extracts the entry whose local
// header is at offset into hostFolder/out.bin (removed first), with the
// progress window and abort key given; output, when given, receives what
// the extraction left in out.bin (empty: nothing). Returns the result code.
unzip::ExtractResult ExtractOneEntry(const std::string& hostFolder, const std::vector<uint8_t>& archive,
                                     uint64_t offset, std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                     int16_t abortKey = 0);
// The same for an archive already in place at archiveWin (a Windows path).
unzip::ExtractResult ExtractOneEntryOf(const std::string& hostFolder, const std::string& archiveWin, uint64_t offset,
                                       std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                       int16_t abortKey = 0);

}  // namespace TestSupport
