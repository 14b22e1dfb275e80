// pack_io.h - the host files qxpack reads and writes: a stub read at
// offsets (never whole: a packed installer used as a stub may hold a payload
// of a gibibyte), and an output written in order that keeps the running
// checksum of Windows executables as it goes, so that the checksum needs no
// second pass over the output. Paths are std::filesystem paths, which both
// hosts open with their own name encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/pe_checksum.h"

namespace Pack {

struct InputFile {
    std::ifstream Stream;
    uint64_t Size = 0;
    std::string Shown;  // the path as the user gave it, for messages
};

// Opens path for reading; false with the reason in error.
[[nodiscard]] bool OpenInput(InputFile& file, const std::filesystem::path& path, std::string& error);
// Reads exactly size bytes at offset; false when they are not all in the
// file or cannot be read.
[[nodiscard]] bool ReadAt(InputFile& file, uint64_t offset, void* buffer, size_t size);

struct OutputFile {
    std::ofstream Stream;
    uint64_t Written = 0;
    // The Windows executable checksum of what was written so far.
    Platform::PeChecksumSum Checksum;
    bool Failed = false;
};

[[nodiscard]] bool CreateOutput(OutputFile& file, const std::filesystem::path& path);
void Write(OutputFile& file, const void* data, size_t size);
void WriteZeros(OutputFile& file, uint64_t count);
// Copies size bytes at offset of input to the output; false when they
// cannot be read.
[[nodiscard]] bool CopyRange(InputFile& input, uint64_t offset, uint64_t size, OutputFile& output);
// The checksum of a Windows executable as written so far (its checksum
// field written as zeros), platform/pe_checksum.h.
uint32_t PeChecksum(const OutputFile& file);
// Overwrites 4 bytes at offset (already written) with value, little-endian,
// and closes the file. False when a write failed at any point.
[[nodiscard]] bool FinishOutput(OutputFile& file, uint64_t patchOffset, uint32_t patchValue, bool patch);

// Little-endian fields of a byte buffer (platform/little_endian.h); callers
// check bounds first.
using LittleEndian::Get16;
using LittleEndian::Get32;
using LittleEndian::Get64;
using LittleEndian::Put16;
using LittleEndian::Put32;
using LittleEndian::Put64;

}  // namespace Pack
