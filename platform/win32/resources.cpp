// resources.cpp - the running program's path, arguments and resources over
// kernel32. Our Module and ResourceInfo handles are HMODULE and HRSRC.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pe_checksum.h"
#include "platform/resources.h"

namespace Platform {

namespace {

HMODULE ModuleOf(Module* module) { return reinterpret_cast<HMODULE>(module); }
HRSRC ResourceOf(ResourceInfo* resource) { return reinterpret_cast<HRSRC>(resource); }

}  // namespace

std::string ProgramPath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

bool ProgramFileIsWhole() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return false;
        if (length < path.size()) break;
        path.resize(path.size() * 2);
    }
    HANDLE file = CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> block(1 << 20);
    PeChecksumSum sum;
    uint64_t field = 0;  // the CheckSum field's offset, once the headers are read
    uint32_t stored = 0;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (sum.Length == 0) {
            // The headers come first, well inside the first block.
            if (got < PeOffsetField + 4) {
                ok = false;
                break;
            }
            field = uint64_t{block[PeOffsetField]} | uint64_t{block[PeOffsetField + 1]} << 8 |
                    uint64_t{block[PeOffsetField + 2]} << 16 | uint64_t{block[PeOffsetField + 3]} << 24;
            field += PeChecksumFromSignature;
            if (field + 4 > got) {
                ok = false;
                break;
            }
            for (int i = 3; i >= 0; i--) stored = stored << 8 | block[static_cast<size_t>(field) + static_cast<size_t>(i)];
            std::memset(&block[static_cast<size_t>(field)], 0, 4);
        }
        sum.Add(block.data(), got);
    }
    CloseHandle(file);
    // A program whose maker set no checksum has nothing to be checked by.
    return ok && (stored == 0 || sum.Value() == stored);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // The runtime gives argv in the system code page, as the A functions take it.
    std::vector<std::string> arguments{ProgramPath()};
    for (int i = 1; i < argc; i++) arguments.push_back(argv[i]);
    return arguments;
}

Module* ModuleHandle(const char* name) { return reinterpret_cast<Module*>(GetModuleHandleA(name)); }

ResourceInfo* FindResourceEntry(Module* module, uint16_t id, const char* type) {
    return reinterpret_cast<ResourceInfo*>(FindResourceA(ModuleOf(module), MAKEINTRESOURCEA(id), type));
}

const void* LoadResource(Module* module, ResourceInfo* resource) {
    if (!resource) return nullptr;
    HGLOBAL loaded = ::LoadResource(ModuleOf(module), ResourceOf(resource));
    return loaded ? LockResource(loaded) : nullptr;
}

uint32_t SizeofResource(Module* module, ResourceInfo* resource) {
    if (!resource) return 0;
    return ::SizeofResource(ModuleOf(module), ResourceOf(resource));
}

}  // namespace Platform
