// files_layer.h - the file services each layer (posix/, win32/) implements
// for platform/file_faults.cpp, which puts the test-only fault seam in front
// of them once for both. Only that file calls these; everything else calls
// the files.h functions of the same names. A null handle and an invalid
// calendar time are refused before these are reached.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace Platform::Layer {

[[nodiscard]] uint32_t CreateFileWrite(const char* path, File*& file);
// unixMode: the rwx permissions of the new file where the host has them.
// root: the held folder below which the path is taken (files.h, the
// services ending in In), or null.
[[nodiscard]] uint32_t CreateFileNew(const Folder* root, const char* path, File*& file, uint32_t unixMode);
[[nodiscard]] uint32_t CreateUnnamedFile(const Folder* folder, File*& file, uint32_t unixMode);
[[nodiscard]] uint32_t NameFile(const Folder* folder, File* file, const char* path);
[[nodiscard]] uint32_t OpenDiscardingOutput(File*& file);
[[nodiscard]] uint32_t ReadFile(File* file, void* buffer, uint32_t count, uint32_t& got);
[[nodiscard]] uint32_t WriteFile(File* file, const void* data, uint32_t count, uint32_t& written);
[[nodiscard]] uint32_t SetFileWriteTime(File* file, const SystemTime& localTime);
[[nodiscard]] uint32_t SetFileWriteTimeUtc(File* file, uint64_t fileTime);
[[nodiscard]] uint32_t MoveFileReplacing(const Folder* root, const char* from, const char* to);
[[nodiscard]] uint32_t RemoveFile(const Folder* root, const char* path);

}  // namespace Platform::Layer
