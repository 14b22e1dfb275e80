// resources.cpp - the running program's path, arguments and resources on
// Linux. The program's path is /proc/self/exe seen through drive Z:; its
// resources are a payload that qxpack attached after the image with its
// check record (attached_payload.h), mapped from the program file, and the table the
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

// Keeps the marks that qxpack looks for in every program linked with this
// lookup.
[[gnu::used]] const char* const ReaderMark = AttachedReaderMark;
[[gnu::used]] const char* const CheckReaderMark = AttachedCheckReaderMark;

// The attached payload of the program file, if any, and its check record;
// looked for once. The mapping lives as long as the process, like a
// resource of the image.
struct Attached {
    bool Looked = false;
    bool Present = false;
    bool CheckPresent = false;
    AttachedLayout Layout{};
    ResourceInfo Record{};
    ResourceInfo Check{};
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
                 ParseAttachedTrailer(trailer, static_cast<uint64_t>(st.st_size), a.Layout);
    if (!found) {
        close(fd);
        return;
    }
    const AttachedLayout& layout = a.Layout;
    // The payload and the check record after it, mapped in one view.
    uint64_t span = layout.PayloadSize + (layout.HasCheck ? AttachedCheckSize : 0);
    long page = sysconf(_SC_PAGESIZE);
    uint64_t start = layout.PayloadOffset - layout.PayloadOffset % static_cast<uint64_t>(page > 0 ? page : 4096);
    uint64_t viewSize = span + (layout.PayloadOffset - start);
    const unsigned char* begin = nullptr;
    if (span > 0) {
        if (!AttachedPayloadFits(layout.PayloadOffset - start, span, sizeof(size_t) * CHAR_BIT)) {
            close(fd);
            return;
        }
        void* view = mmap(nullptr, static_cast<size_t>(viewSize), PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
        if (view != MAP_FAILED) begin = static_cast<const unsigned char*>(view) + (layout.PayloadOffset - start);
    } else {
        begin = reinterpret_cast<const unsigned char*>(a.Layout.Type);  // an empty payload: no bytes, not null
    }
    close(fd);
    if (!begin) return;
    const unsigned char* end = begin + layout.PayloadSize;
    a.Record = {a.Layout.Type, layout.Id, layout.Language, begin, end};
    a.Present = true;
    if (layout.HasCheck) {
        a.Check = {PayloadCheckType, PayloadId, layout.Language, end, end + AttachedCheckSize};
        a.CheckPresent = true;
    }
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

bool ProgramFileIsWhole() { return true; }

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
    // An attachment replaces what the build linked in, check record included:
    // a first-form attachment has none, and a linked-in one would not match.
    if (AttachedPayload.Present && Posix::SameName(PayloadCheckType, type)) {
        return AttachedPayload.CheckPresent && id == PayloadId ? &AttachedPayload.Check : nullptr;
    }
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
