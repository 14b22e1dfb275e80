// resources.cpp - the running program's path, arguments and resources over
// kernel32. Our Module and ResourceInfo handles are HMODULE and HRSRC.
#include <windows.h>

#include <string>
#include <vector>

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
