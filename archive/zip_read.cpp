// zip_read.cpp - placeholder until the reader lands.
#include "archive/zip_read.h"
namespace ZipRead {
bool IsZipArchive(const char*) { return false; }
int32_t OpenZipDirectory(const char*, ZipDirCursor&) { return DirFailed; }
int32_t NextZipEntry(ZipDirCursor&) { return DirNone; }
void CloseZipDirectory(ZipDirCursor&) {}
}  // namespace ZipRead
