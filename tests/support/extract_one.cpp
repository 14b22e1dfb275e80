// extract_one.cpp - one entry extracted into a scratch folder.
#include "tests/support/extract_one.h"

#include <filesystem>

#include "platform/host_paths.h"
#include "tests/support/host_files.h"

namespace TestSupport {

unzip::ExtractResult ExtractOneEntry(const std::string& hostFolder, const std::vector<uint8_t>& archive,
                                     uint64_t offset, std::vector<uint8_t>* output, uint16_t window, int16_t abortKey) {
    WriteHostFile(hostFolder + "/a.zip", archive);
    return ExtractOneEntryOf(hostFolder, Platform::FromHostPath(hostFolder) + "\\a.zip", offset, output, window,
                             abortKey);
}

unzip::ExtractResult ExtractOneEntryOf(const std::string& hostFolder, const std::string& archiveWin, uint64_t offset,
                                       std::vector<uint8_t>* output, uint16_t window, int16_t abortKey) {
    const std::string outHost = hostFolder + "/out.bin";
    const std::string outWin = Platform::FromHostPath(hostFolder) + "\\out.bin";
    std::error_code ec;
    std::filesystem::remove(outHost, ec);
    unzip::ExtractResult result =
        unzip::ExtractEntry(archiveWin.c_str(), outWin.c_str(), 0, static_cast<int32_t>(offset), window, abortKey);
    if (output != nullptr) {
        output->clear();
        if (HostFileExists(outHost)) *output = ReadHostFile(outHost);
    }
    return result;
}

}  // namespace TestSupport
