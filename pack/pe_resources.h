// pe_resources.h - the Windows half of qxpack: a copy of a Windows
// executable (PE32 or PE32+) whose resource section is rebuilt to hold the
// payload as resource "ZIP", name 1, language 1036, beside its check record,
// every other resource kept. Portable code over the published PE/COFF layout, so that packing on
// Linux and on Windows gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_io.h"

namespace Pack {

// True when the file starts as a Windows executable does: "MZ" and, at the
// offset found at 0x3C, "PE" 0 0. Whether the rest holds is WritePeInstaller's
// to check.
bool LooksLikePe(InputFile& file);

// What WritePeInstaller tells its caller besides success.
struct PeReport {
    bool Pe32Plus = false;        // a 64-bit program
    bool SignatureRemoved = false;
    bool PayloadReplaced = false; // the stub already carried a ZIP resource 1
    uint32_t OtherResources = 0;  // resources kept besides the payload
};

// Writes to output the stub with payloadSize bytes of payload (read from
// payload, from offset 0) as its resource "ZIP" 1, language 1036, and the
// payload's check record (PayloadCheck::RecordSize bytes at checkRecord) as
// its resource "QXCHECK" 1. Any ZIP or QXCHECK resource named 1 of the stub
// goes; a certificate table goes (the
// output must be signed again). The resource section becomes the image's
// last section: sections that followed it (relocations, debug data) move
// up in its place. Size of image, the resource and relocation directories,
// the symbol table's place and the checksum are made to match.
// False with the reason in error when the stub is not an executable of a
// layout this can rebuild, or is damaged (any offset or size outside the
// file or its section), or the output would pass the format's 4 GiB sizes;
// nothing is then written. Write failures show in output.Failed.
[[nodiscard]] bool WritePeInstaller(InputFile& stub, InputFile& payload, uint64_t payloadSize,
                                    const uint8_t* checkRecord, OutputFile& output,
                                    uint64_t& checksumOffset, PeReport& report, std::string& error);

}  // namespace Pack
