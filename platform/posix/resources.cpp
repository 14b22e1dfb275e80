// resources.cpp - the running program's path, arguments and resources on
// Linux. The program's path is /proc/self/exe seen through drive Z:; its
// resources are a payload that qxpack attached after the image
// (attached_payload.h), mapped from the program file, and the table the
// build linked into it (resource_table.h), found in the running image. An
// attached payload comes first: it replaces one built in, as a ZIP resource
// that qxpack writes into a Windows program replaces the one there.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/attached_payload.h"
#include "platform/host_paths.h"
#include "platform/posix/paths.h"
#include "platform/posix/resource_table.h"
#include "platform/resources.h"

extern "C" const Platform::ResourceInfo QxResourceTable[] __attribute__((weak));

namespace Platform {

struct Module {};

namespace {

Module ProgramModule;

// Keeps the mark that qxpack looks for in every program linked with this
// lookup.
[[gnu::used]] const char* const ReaderMark = AttachedReaderMark;

uint64_t Little(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}

// The attached payload of the program file, if any; looked for once. The
// mapping lives as long as the process, like a resource of the image.
struct Attached {
    bool Looked = false;
    bool Present = false;
    char Type[5] = {};
    ResourceInfo Record{};
};
Attached AttachedPayload;

void LookForAttachedPayload() {
    Attached& a = AttachedPayload;
    a.Looked = true;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    unsigned char trailer[AttachedTrailerSize];
    bool found = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(AttachedTrailerSize) &&
                 pread(fd, trailer, sizeof trailer, st.st_size - static_cast<off_t>(AttachedTrailerSize)) ==
                     static_cast<ssize_t>(sizeof trailer) &&
                 std::memcmp(trailer + 24, AttachedMagic, sizeof AttachedMagic) == 0;
    uint64_t offset = found ? Little(trailer, 8) : 0, size = found ? Little(trailer + 8, 8) : 0;
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // The payload lies between the image and the trailer, exactly.
    if (!found || offset == 0 || offset > fileSize - AttachedTrailerSize ||
        size != fileSize - AttachedTrailerSize - offset ||
        trailer[19] != 0) {
        close(fd);
        return;
    }
    long page = sysconf(_SC_PAGESIZE);
    uint64_t start = offset - offset % static_cast<uint64_t>(page > 0 ? page : 4096);
    const unsigned char* begin = nullptr;
    if (size > 0) {
        if (!AttachedPayloadFits(offset - start, size, sizeof(size_t) * CHAR_BIT)) {
            close(fd);
            return;
        }
        void* view = mmap(nullptr, static_cast<size_t>(size + (offset - start)), PROT_READ, MAP_PRIVATE, fd,
                          static_cast<off_t>(start));
        if (view != MAP_FAILED) begin = static_cast<const unsigned char*>(view) + (offset - start);
    } else {
        begin = reinterpret_cast<const unsigned char*>(a.Type);  // an empty payload: no bytes, not null
    }
    close(fd);
    if (!begin) return;
    std::memcpy(a.Type, trailer + 16, 4);
    a.Record = {a.Type, static_cast<uint16_t>(Little(trailer + 20, 2)), static_cast<uint16_t>(Little(trailer + 22, 2)),
                begin, begin + size};
    a.Present = true;
}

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
    for (int i = 1; i < argc; i++) arguments.push_back(Utf8ToAnsi(argv[i]));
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
    if (!type) return nullptr;
    if (!AttachedPayload.Looked) LookForAttachedPayload();
    const ResourceInfo& attached = AttachedPayload.Record;
    if (AttachedPayload.Present && attached.Id == id && Posix::SameName(attached.Type, type))
        return const_cast<ResourceInfo*>(&attached);
    if (!QxResourceTable) return nullptr;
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
