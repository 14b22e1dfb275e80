// pack_io.cpp - qxpack's reads at offsets, ordered writes and the running
// checksum of Windows executables.
#include "pack/pack_io.h"

#include <algorithm>

#include "platform/host_paths.h"

namespace Pack {

bool OpenInput(InputFile& file, const std::filesystem::path& path, std::string& error) {
    file.Shown = Platform::Utf8Of(path);
    std::error_code ec;
    // On Linux a stream can open a folder without complaint, so it is refused first; a path that
    // does not exist is no folder and fails at the open below.
    if (std::filesystem::is_directory(path, ec)) {
        error = file.Shown + ": is a folder";
        return false;
    }
    file.Stream.open(path, std::ios::binary);
    if (!file.Stream) {
        error = file.Shown + ": cannot open for reading";
        return false;
    }
    file.Stream.seekg(0, std::ios::end);
    std::streamoff size = file.Stream.tellg();
    if (size < 0) {
        error = file.Shown + ": cannot read";
        return false;
    }
    file.Size = static_cast<uint64_t>(size);
    return true;
}

bool ReadAt(InputFile& file, uint64_t offset, void* buffer, size_t size) {
    // Compares by subtraction, since offset + size could wrap around: in a 100-byte file, 8 bytes
    // at offset 96 are refused because only 4 remain.
    if (offset > file.Size || size > file.Size - offset) return false;
    if (size == 0) return true;
    // An earlier short read leaves the stream's failure bits set, which would make the seek fail.
    file.Stream.clear();
    file.Stream.seekg(static_cast<std::streamoff>(offset));
    file.Stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<size_t>(file.Stream.gcount()) == size;
}

bool CreateOutput(OutputFile& file, const std::filesystem::path& path) {
    file.Stream.open(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file.Stream);
}

void Write(OutputFile& file, const void* data, size_t size) {
    file.Checksum.Add(static_cast<const uint8_t*>(data), size);
    file.Stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.Written += size;
    // The failure is only remembered; callers learn of it from FinishOutput.
    if (!file.Stream) file.Failed = true;
}

void WriteZeros(OutputFile& file, uint64_t count) {
    static const char zeros[4096] = {};
    while (count > 0) {
        size_t chunk = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        Write(file, zeros, chunk);
        count -= chunk;
    }
}

bool CopyRange(InputFile& input, uint64_t offset, uint64_t size, OutputFile& output) {
    // Holds at most 1 MiB, however large the range; size 0 makes an empty buffer and skips the
    // loop.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, 1 << 20)));
    while (size > 0) {
        size_t chunk = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
        if (!ReadAt(input, offset, buffer.data(), chunk)) return false;
        Write(output, buffer.data(), chunk);
        offset += chunk;
        size -= chunk;
    }
    return true;
}

uint32_t PeChecksum(const OutputFile& file) { return file.Checksum.Value(); }

bool FinishOutput(OutputFile& file, uint64_t patchOffset, uint32_t patchValue, bool patch) {
    if (patch) {
        uint8_t bytes[4];
        Put32(bytes, patchValue);
        // Goes to the stream directly, past Write, so that Checksum and Written stay as they were.
        file.Stream.seekp(static_cast<std::streamoff>(patchOffset));
        file.Stream.write(reinterpret_cast<const char*>(bytes), 4);
    }
    // Closing writes out what is still buffered, so a full disk may show only here; a test before
    // it would miss that.
    file.Stream.close();
    if (!file.Stream) file.Failed = true;
    return !file.Failed;
}

}  // namespace Pack
