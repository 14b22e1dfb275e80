// fuzz_support.cpp - scratch folder, archive wrapping and one-entry
// extraction for the fuzz harnesses.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/unzip.h"
#include "platform/host_paths.h"

namespace FuzzSupport {

const std::string& ScratchHost() {
    static const std::string folder = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::exists("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path path = base / ("qxfuzz-" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(path / "out", ec);
        return path.string();
    }();
    return folder;
}

const std::string& ScratchWin() {
    static const std::string folder = Platform::FromHostPath(ScratchHost()) + "\\";
    return folder;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream out(ScratchHost() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return ScratchWin() + name;
}

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
}  // namespace

std::vector<uint8_t> OneEntryArchive(uint16_t method, uint16_t flags, uint32_t compressedSize,
                                     uint32_t uncompressedSize, const uint8_t* stream, size_t streamSize) {
    std::vector<uint8_t> out;
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, method);
    Put32(out, 0x5A6B8C21);
    Put32(out, 0);
    Put32(out, compressedSize);
    Put32(out, uncompressedSize);
    Put16(out, 1);
    Put16(out, 0);
    out.push_back('x');
    out.insert(out.end(), stream, stream + streamSize);
    if (flags & 8) {
        Put32(out, 0x08074B50);
        Put32(out, 0);
        Put32(out, compressedSize);
        Put32(out, uncompressedSize);
    }
    return out;
}

int32_t ExtractOneEntry(const std::vector<uint8_t>& archive) {
    std::string archivePath = WriteScratchFile("entry.zip", archive.data(), archive.size());
    std::string output = ScratchWin() + "out\\entry.bin";
    int32_t result = unzip::ExtractEntry(archivePath.c_str(), output.c_str(), 0, 0, 0, 0);
    std::error_code ec;
    std::filesystem::remove(ScratchHost() + "/out/entry.bin", ec);
    return result;
}

void ClearScratch() {
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(ScratchHost(), ec)) std::filesystem::remove_all(entry.path(), ec);
    std::filesystem::create_directories(ScratchHost() + "/out", ec);
}

}  // namespace FuzzSupport
