// fuzz_support.h - shared pieces of the fuzz harnesses: a private scratch
// folder per process (on /dev/shm when present, so file I/O stays in
// memory), writing an input there as a file, and wrapping a raw compressed
// stream in a one-entry archive so a decompressor can be driven through
// ExtractEntry with chosen method, flags and sizes. The folder, the archive
// and the extraction are the test support library's (tests/support).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzSupport {

// Host path of this process's scratch folder (created once).
const std::string& ScratchHost();
// The same folder as a Windows path, ending with a backslash.
const std::string& ScratchWin();

// Writes bytes to name inside the scratch folder; returns its Windows path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// A local header (method, flags, sizes, CRC 0) followed by the stream, and,
// when flags has bit 3, a data descriptor after it.
std::vector<uint8_t> OneEntryArchive(uint16_t method, uint16_t flags, uint32_t compressedSize,
                                     uint32_t uncompressedSize, const uint8_t* stream, size_t streamSize);

// Removes everything below the scratch folder except the named files.
void ClearScratch();

}  // namespace FuzzSupport

// Harness entry points: each takes arbitrary bytes, never crashes or leaks,
// and returns 0. The fuzz targets and the corpus replay test call them.
int FuzzZipDirectory(const uint8_t* data, size_t size);
int FuzzExtractArchive(const uint8_t* data, size_t size);
int FuzzInflate(const uint8_t* data, size_t size);
int FuzzInflateAgainstZlib(const uint8_t* data, size_t size);
int FuzzExplode(const uint8_t* data, size_t size);
int FuzzUnshrink(const uint8_t* data, size_t size);
int FuzzUnreduce(const uint8_t* data, size_t size);
int FuzzHuffmanTable(const uint8_t* data, size_t size);
int FuzzLocalEntry(const uint8_t* data, size_t size);
int FuzzInstallerInputs(const uint8_t* data, size_t size);
