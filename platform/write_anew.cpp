// write_anew.cpp - WriteFileAnew, shared by both layers: a file written at a
// name that others may have prepared (a link planted to redirect the write,
// or a second name of a file they want changed) is written to a file of its
// own. Creating the file new is what makes it safe: a name that reappears
// between the removal and the creation fails the creation instead of being
// followed.
#include "platform/files.h"

namespace Platform {

uint32_t WriteFileAnew(const char* path, const void* data, uint32_t size, uint32_t& written) {
    written = 0;
    // A link to a folder is removed as a folder is (Windows deletes a
    // directory junction or symbolic link only with RemoveDirectoryA); a
    // real folder is left to fail DeleteFileA with ErrorAccessDenied.
    uint32_t attributes = GetAttributes(path);
    bool folderLink = attributes != InvalidAttributes && (attributes & AttrReparsePoint) && (attributes & AttrDirectory);
    uint32_t error = folderLink ? RemoveFolder(path) : RemoveFile(path);
    if (error != ErrorSuccess && error != ErrorFileNotFound && error != ErrorPathNotFound) return error;
    File* file = nullptr;
    error = CreateFileNew(path, file);
    if (error != ErrorSuccess) return error;
    error = WriteFile(file, data, size, written);
    uint32_t closeError = CloseFile(file);
    if (error == ErrorSuccess) error = closeError;
    // A file that did not take the data whole is of no use to anyone, and
    // may hold the space a full disk lacked: it goes again.
    if (error != ErrorSuccess) (void)RemoveFile(path);
    return error;
}

}  // namespace Platform
