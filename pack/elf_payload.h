// elf_payload.h - the Linux half of qxpack: a copy of the Linux stub with
// the payload attached after its image, in the form the Linux layer's
// resource lookup maps (platform/attached_payload.h). No compiler or linker
// is needed: the image itself is copied unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "pack/pack_io.h"

namespace Pack {

// True when the file starts with the ELF identification bytes.
bool LooksLikeElf(InputFile& file);

// Writes to output the stub's image (without a payload attached earlier,
// which replaced then says) followed by payloadSize bytes of payload, its
// check record (PayloadCheck::RecordSize bytes at checkRecord) and the
// trailer. False with the reason in error when the stub is not a Linux
// program that finds and checks attached payloads, or is damaged (a header,
// segment or earlier attachment outside the file); nothing is then written.
[[nodiscard]] bool WriteLinuxInstaller(InputFile& stub, InputFile& payload, uint64_t payloadSize,
                                       const uint8_t* checkRecord, OutputFile& output, bool& replaced,
                                       std::string& error);

}  // namespace Pack
