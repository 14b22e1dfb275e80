// fuzz_support.cpp - scratch folder, archive wrapping and one-entry
// extraction for the fuzz harnesses.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "platform/events.h"
#include "platform/host_paths.h"
#include "tests/support/host_files.h"
#include "tests/support/zip_builder.h"

namespace FuzzSupport {

const std::string& ScratchHost() {
    static const std::string folder = [] {
        std::string path = TestSupport::MakeScratchFolder("fuzz", TestSupport::ScratchPlace::Memory);
        std::error_code ec;
        // Made here, before any input runs, because FuzzInflateAgainstZlib extracts to
        // "out\diff.bin" below it.
        std::filesystem::create_directories(path + "/out", ec);
        return path;
    }();
    // Removed at exit (made after the folder's name, so destroyed before
    // it); what a crashed run leaves, scripts/fuzz removes by process id.
    static const struct Cleanup {
        ~Cleanup() { TestSupport::RemoveHostTree(folder); }
    } cleanup;
    return folder;
}

const std::string& ScratchWin() {
    // The first call also creates the folder through ScratchHost; the closing backslash lets
    // callers append a name directly.
    static const std::string folder = Platform::FromHostPath(ScratchHost()) + "\\";
    return folder;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream out(ScratchHost() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the bytes, so they are on file before the caller opens it by the returned
    // path.
    out.close();
    return ScratchWin() + name;
}

std::vector<uint8_t> OneEntryArchive(uint16_t method, uint16_t flags, uint32_t compressedSize,
                                     uint32_t uncompressedSize, const uint8_t* stream, size_t streamSize) {
    TestSupport::EntryPlan entry;
    entry.Name = "x";
    entry.Method = method;
    entry.Flags = flags;
    entry.CompressedSizeField = compressedSize;
    entry.UncompressedSize = uncompressedSize;
    entry.Data.assign(stream, stream + streamSize);
    // The descriptor follows the flag: with flags 8 one is appended, with flags 0 the archive ends
    // with the stream.
    entry.DataDescriptor = (flags & ZipFormat::FlagDataDescriptor) != 0;
    entry.LocalSizesZero = false;
    std::vector<uint8_t> out;
    TestSupport::AppendLocalEntry(out, entry);
    return out;
}

namespace {

// At file scope because the receiver is a plain function without a context argument. All counters
// share it, so only one ReportCounter may live at a time.
uint32_t ReportsSeen = 0;

void CountReport(uint16_t, int16_t, uint16_t*) { ReportsSeen++; }

}  // namespace

// Resets the count before registering, so reports of earlier extractions are not included.
ReportCounter::ReportCounter() {
    ReportsSeen = 0;
    Platform::SetProgressReceiver(CountReport);
}

ReportCounter::~ReportCounter() { Platform::SetProgressReceiver(nullptr); }

uint32_t ReportCounter::Reports() const { return ReportsSeen; }

void ClearScratch() {
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(ScratchHost(), ec)) std::filesystem::remove_all(entry.path(), ec);
    // ScratchHost makes "out" only on its first call, so it has to be put back here for the next
    // input.
    std::filesystem::create_directories(ScratchHost() + "/out", ec);
}

}  // namespace FuzzSupport
