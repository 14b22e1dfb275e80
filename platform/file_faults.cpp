// file_faults.cpp - the file services that the test-only fault seam
// (fault_injection.h) can fail, shared by both layers: each checks what
// every layer refuses alike, asks the seam, and only then calls the layer's
// own implementation (files_layer.h). A call refused for a null handle or an
// invalid time is not counted by the seam, as it never reaches the file.
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/files_layer.h"

namespace Platform {

namespace {

// A calendar time Windows can turn into a file time (SystemTimeToFileTime's
// range: years 1601 to 30827).
bool ValidTime(const SystemTime& t) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.Year < 1601 || t.Year > 30827 || t.Month < 1 || t.Month > 12) return false;
    bool leap = (t.Year % 4 == 0 && t.Year % 100 != 0) || t.Year % 400 == 0;
    int inMonth = days[t.Month - 1] + (t.Month == 2 && leap ? 1 : 0);
    return t.Day >= 1 && t.Day <= inMonth && t.Hour < 24 && t.Minute < 60 && t.Second < 60 && t.Milliseconds < 1000;
}

}  // namespace

uint32_t CreateFileWrite(const char* path, File*& file) {
    file = nullptr;
    if (uint32_t fault = TakeFault(FaultOperation::Create)) return fault;
    return Layer::CreateFileWrite(path, file);
}

uint32_t CreateFileNew(const char* path, File*& file) { return CreateFileNew(path, file, DefaultUnixMode); }

uint32_t CreateFileNew(const char* path, File*& file, uint32_t unixMode) {
    return CreateFileNewIn(nullptr, path, file, unixMode);
}

uint32_t CreateFileNewIn(const Folder* root, const char* path, File*& file, uint32_t unixMode) {
    file = nullptr;
    if (uint32_t fault = TakeFault(FaultOperation::Create)) return fault;
    return Layer::CreateFileNew(root, path, file, unixMode);
}

uint32_t CreateUnnamedFileIn(const Folder* folder, File*& file, uint32_t unixMode) {
    file = nullptr;
    if (uint32_t fault = TakeFault(FaultOperation::Create)) return fault;
    return Layer::CreateUnnamedFile(folder, file, unixMode);
}

uint32_t NameFileIn(const Folder* folder, File* file, const char* path) {
    if (!file) return ErrorInvalidHandle;
    if (uint32_t fault = TakeFault(FaultOperation::Rename)) return fault;
    return Layer::NameFile(folder, file, path);
}

uint32_t OpenDiscardingOutput(File*& file) {
    file = nullptr;
    if (uint32_t fault = TakeFault(FaultOperation::Create)) return fault;
    return Layer::OpenDiscardingOutput(file);
}

uint32_t ReadFile(File* file, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    if (!file) return ErrorInvalidHandle;
    if (uint32_t fault = TakeFault(FaultOperation::Read)) return fault;
    return Layer::ReadFile(file, buffer, count, got);
}

uint32_t WriteFile(File* file, const void* data, uint32_t count, uint32_t& written) {
    written = 0;
    if (!file) return ErrorInvalidHandle;
    if (uint32_t fault = TakeFault(FaultOperation::Write)) return fault;
    return Layer::WriteFile(file, data, count, written);
}

uint32_t SetFileWriteTime(File* file, const SystemTime& localTime) {
    if (!file) return ErrorInvalidHandle;
    if (!ValidTime(localTime)) return ErrorInvalidParameter;
    if (uint32_t fault = TakeFault(FaultOperation::SetTime)) return fault;
    return Layer::SetFileWriteTime(file, localTime);
}

uint32_t SetFileWriteTimeUtc(File* file, uint64_t fileTime) {
    if (!file) return ErrorInvalidHandle;
    if (fileTime == 0) return ErrorInvalidParameter;
    if (uint32_t fault = TakeFault(FaultOperation::SetTime)) return fault;
    return Layer::SetFileWriteTimeUtc(file, fileTime);
}

uint32_t RemoveFile(const char* path) { return RemoveFileIn(nullptr, path); }

uint32_t RemoveFileIn(const Folder* root, const char* path) {
    if (uint32_t fault = TakeFault(FaultOperation::Remove)) return fault;
    return Layer::RemoveFile(root, path);
}

uint32_t MoveFileReplacing(const char* from, const char* to) { return MoveFileReplacingIn(nullptr, from, to); }

uint32_t MoveFileReplacingIn(const Folder* root, const char* from, const char* to) {
    if (uint32_t fault = TakeFault(FaultOperation::Rename)) return fault;
    return Layer::MoveFileReplacing(root, from, to);
}

}  // namespace Platform
