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

// Counts the progress reports of the extractions started in between (the
// first one, 0 %, comes when the entry's output is opened, just before its
// decoder runs): registers a receiver while it lives.
struct ReportCounter {
    ReportCounter();
    ~ReportCounter();
    uint32_t Reports() const;
};

}  // namespace FuzzSupport

// Harness entry points. Each takes arbitrary bytes, never crashes or leaks,
// and traps when a property it checks breaks. Each answers how much of
// what the code under test made of the input it checked: entries walked,
// bytes compared, table entries, decoders reached; 0 when the input never
// got there (too short for the harness's layout, refused at the door). The
// fuzz targets ignore the answer; the regression replay requires it, so
// that a harness that stops short (a wrong path, a misread layout) fails.
size_t FuzzZipDirectory(const uint8_t* data, size_t size);        // entries read by the two walks
size_t FuzzExtractArchive(const uint8_t* data, size_t size);      // files and folders made in the destination
size_t FuzzInflate(const uint8_t* data, size_t size);             // 1: the entry reached its decoder
size_t FuzzInflateAgainstZlib(const uint8_t* data, size_t size);  // 1 + the bytes compared with zlib's
size_t FuzzExplode(const uint8_t* data, size_t size);             // 1: the entry reached its decoder
size_t FuzzUnshrink(const uint8_t* data, size_t size);            // 1: the entry reached its decoder
size_t FuzzUnreduce(const uint8_t* data, size_t size);            // 1: the entry reached its decoder
size_t FuzzHuffmanTable(const uint8_t* data, size_t size);        // table entries checked
size_t FuzzLocalEntry(const uint8_t* data, size_t size);          // 1: the entry's data or password check reached
size_t FuzzInstallerInputs(const uint8_t* data, size_t size);     // 1 + journal files or walked entries checked
