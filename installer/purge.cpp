// purge.cpp - PurgeFolder: empties a folder of an earlier product generation,
// depth first. Files that resist deletion stay; a subfolder that cannot be
// removed ends the whole run. A link (a symbolic link, or any reparse point
// on Windows) is never followed, so the purge cannot reach outside the
// folder being emptied: one found inside is removed as a link, and a folder
// that is itself a link is not entered at all.
#include "installer/setup.h"
#include "platform/files.h"

namespace Setup {

namespace {

// The search takes every entry, hidden and system ones and folders included
// (the runtime's attribute mask 63), so nothing is filtered here.
struct SearchHandle {
    Platform::Search* Search = nullptr;
    ~SearchHandle() {
        if (Search) Platform::FindEnd(Search);
    }
};

}  // namespace

void PurgeFolder(std::string folder) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    uint32_t attributes = Platform::GetAttributes(folder.substr(0, folder.size() - 1).c_str());
    if (attributes != Platform::InvalidAttributes && (attributes & Platform::AttrReparsePoint)) return;
    SearchHandle search;
    Platform::FindData entry;
    if (Platform::FindFirst((folder + "*.*").c_str(), search.Search, entry) != Platform::ErrorSuccess) return;
    do {
        std::string path = folder + entry.Name;
        if (entry.Attributes & Platform::AttrDirectory) {
            // Skips "." and "..", and with them any subfolder named with a
            // leading dot, which stays with all its contents.
            if (entry.Name[0] == '.') continue;
            if (!(entry.Attributes & Platform::AttrReparsePoint)) {
                PurgeFolder(path);
                uint32_t error = Platform::SetCurrentFolder(folder.c_str());
                if (error != Platform::ErrorSuccess) Platform::RaiseInOutError(error);
            }
            uint32_t error = Platform::RemoveFolder(path.c_str());
            if (error != Platform::ErrorSuccess) Platform::RaiseInOutError(error);
        } else {
            (void)Platform::RemoveFile(path.c_str());
        }
    } while (Platform::FindNext(search.Search, entry) == Platform::ErrorSuccess);
}

}  // namespace Setup
