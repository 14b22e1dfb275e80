// resources.cpp - the running program's path, arguments and resources on
// Linux. The program's path is /proc/self/exe seen through drive Z:; its
// resources are the table the build linked into it (resource_table.h), so
// they are found in the running image without reading the file again.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host_paths.h"
#include "platform/posix/paths.h"
#include "platform/posix/resource_table.h"
#include "platform/resources.h"

extern "C" const Platform::ResourceInfo QxResourceTable[] __attribute__((weak));

namespace Platform {

struct Module {};

namespace {

Module ProgramModule;

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ProgramPath() {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return FromHostPath(std::string(buffer, static_cast<size_t>(length)));
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments{ProgramPath()};
    for (int i = 1; i < argc; i++) arguments.push_back(Utf8ToCp1252(argv[i]));
    return arguments;
}

Module* ModuleHandle(const char* name) {
    if (!name) return &ProgramModule;
    std::string program = FileNameOf(ProgramPath());
    if (Posix::SameName(name, program) || Posix::SameName(name, program + ".exe")) return &ProgramModule;
    return nullptr;
}

ResourceInfo* FindResourceEntry(Module* module, uint16_t id, const char* type) {
    if (module && module != &ProgramModule) return nullptr;
    if (!QxResourceTable || !type) return nullptr;
    for (const ResourceInfo* record = QxResourceTable; record->Type; record++) {
        if (record->Id == id && Posix::SameName(record->Type, type)) return const_cast<ResourceInfo*>(record);
    }
    return nullptr;
}

const void* LoadResource(Module*, ResourceInfo* resource) {
    return resource ? resource->Begin : nullptr;
}

uint32_t SizeofResource(Module*, ResourceInfo* resource) {
    return resource ? static_cast<uint32_t>(resource->End - resource->Begin) : 0;
}

}  // namespace Platform
