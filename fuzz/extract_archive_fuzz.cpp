// extract_archive_fuzz.cpp - whole-archive extraction of arbitrary bytes into
// a scratch folder. Afterwards nothing may exist in the scratch folder
// besides the archive and the destination (drive C: is mapped inside the
// scratch folder too, so names such as "C:\x" would show up there). What
// was made inside the destination is counted.
#include <cstdlib>
#include <filesystem>

#include "archive/qx_unzip.h"
#include "fuzz/fuzz_support.h"
#include "platform/runtime_error.h"

size_t FuzzExtractArchive(const uint8_t* data, size_t size) {
    // putenv keeps the string itself, so it must live for the process.
    static std::string prefixSetting = "QXSETUP_PREFIX=" + FuzzSupport::ScratchHost() + "/prefix";
    static const bool prefixSet = putenv(prefixSetting.data()) == 0;
    (void)prefixSet;
    std::string archive = FuzzSupport::WriteScratchFile("whole.zip", data, size);
    try {
        QXUnzip::ExtractArchive(archive, FuzzSupport::ScratchWin() + "dest\\");
    } catch (const Platform::RuntimeError&) {
    }
    std::error_code ec;
    size_t made = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(FuzzSupport::ScratchHost() + "/dest", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        made++;
    for (auto& entry : std::filesystem::directory_iterator(FuzzSupport::ScratchHost(), ec)) {
        std::string name = entry.path().filename().string();
        if (name == "whole.zip" || name == "dest" || name == "out") continue;
        if (name == "prefix") {
            // Only the empty drive C: folder itself may exist.
            for (auto& inner : std::filesystem::recursive_directory_iterator(entry.path(), ec))
                if (inner.path().filename() != "drive_c") __builtin_trap();
            continue;
        }
        __builtin_trap();
    }
    FuzzSupport::ClearScratch();
    return made;
}
