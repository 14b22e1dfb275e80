// files.cpp - the file, folder, search, attribute and time services over
// kernel32. A thin layer: each operation is one Win32 call whose failure is
// reported as GetLastError(). Files are opened with every sharing mode the
// operation allows, so that an archive being extracted can be read by others,
// as the Linux layer (which knows no sharing modes) lets it be.
#include <windows.h>

#include <cstring>

#include "platform/files.h"
#include "platform/files_layer.h"

namespace Platform {

struct File {
    HANDLE Handle;
};

struct Search {
    HANDLE Handle;
};

namespace {

LocalTimeRule TimeRule = LocalTimeRule::OffsetNow;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

uint32_t Open(const char* path, DWORD access, DWORD share, DWORD disposition, File*& file) {
    file = nullptr;
    HANDLE handle = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    file = new File{handle};
    return ErrorSuccess;
}

// A result of a BOOL Win32 call as an error code.
uint32_t Checked(BOOL ok) { return ok ? ErrorSuccess : GetLastError(); }

void CopyFindData(const WIN32_FIND_DATAA& found, FindData& data) {
    data.Attributes = found.dwFileAttributes;
    static_assert(sizeof data.Name == sizeof found.cFileName);
    std::memcpy(data.Name, found.cFileName, sizeof data.Name);
    data.Name[sizeof data.Name - 1] = '\0';
}

}  // namespace

uint32_t OpenFileRead(const char* path, File*& file) {
    return Open(path, GENERIC_READ, ShareAll, OPEN_EXISTING, file);
}

uint32_t Layer::CreateFileWrite(const char* path, File*& file) {
    return Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, file);
}

// Windows has no Unix permissions: the file takes the folder's defaults.
uint32_t Layer::CreateFileNew(const char* path, File*& file, uint32_t) {
    // CREATE_NEW fails on any existing name and never opens through a link.
    return Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, file);
}

uint32_t OpenStandardOutput(File*& file) {
    file = nullptr;
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return GetLastError();
    file = new File{own};
    return ErrorSuccess;
}

uint32_t Layer::OpenDiscardingOutput(File*& file) {
    // The device name, as is: no path conversion may turn it into a file.
    return Open("NUL", GENERIC_WRITE, ShareAll, OPEN_EXISTING, file);
}

uint32_t Layer::ReadFile(File* file, void* buffer, uint32_t count, uint32_t& got) {
    DWORD read = 0;
    uint32_t error = Checked(::ReadFile(file->Handle, buffer, count, &read, nullptr));
    got = read;
    return error;
}

uint32_t Layer::WriteFile(File* file, const void* data, uint32_t count, uint32_t& written) {
    DWORD wrote = 0;
    uint32_t error = Checked(::WriteFile(file->Handle, data, count, &wrote, nullptr));
    written = wrote;
    if (error == ErrorSuccess && written < count) return ErrorDiskFull;
    return error;
}

uint32_t SeekFile(File* file, int64_t position) {
    if (!file) return ErrorInvalidHandle;
    LARGE_INTEGER to;
    to.QuadPart = position;
    return Checked(SetFilePointerEx(file->Handle, to, nullptr, FILE_BEGIN));
}

uint32_t GetFileSize(File* file, int64_t& size) {
    size = 0;
    if (!file) return ErrorInvalidHandle;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file->Handle, &length)) return GetLastError();
    size = length.QuadPart;
    return ErrorSuccess;
}

uint32_t GetFileIdentity(File* file, FileIdentity& identity) {
    identity = {};
    if (!file) return ErrorInvalidHandle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file->Handle, &info)) return GetLastError();
    identity = {info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return ErrorSuccess;
}

uint32_t GetPathIdentity(const char* path, FileIdentity& identity) {
    identity = {};
    // No access asked: only the file's information is read. A link or
    // junction is opened itself; folders need backup semantics to open.
    HANDLE handle = CreateFileA(path, 0, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    File file{handle};
    uint32_t error = GetFileIdentity(&file, identity);
    CloseHandle(handle);
    return error;
}

uint32_t CloseFile(File* file) {
    if (!file) return ErrorInvalidHandle;
    uint32_t error = Checked(CloseHandle(file->Handle));
    delete file;
    return error;
}

void UseLocalTimeRule(LocalTimeRule rule) { TimeRule = rule; }

uint32_t Layer::SetFileWriteTime(File* file, const SystemTime& localTime) {
    SYSTEMTIME fields{};
    fields.wYear = localTime.Year;
    fields.wMonth = localTime.Month;
    fields.wDay = localTime.Day;
    fields.wHour = localTime.Hour;
    fields.wMinute = localTime.Minute;
    fields.wSecond = localTime.Second;
    fields.wMilliseconds = localTime.Milliseconds;
    FILETIME local, utc;
    // SystemTimeToFileTime refuses an invalid calendar time; the file keeps
    // the time it has.
    if (!SystemTimeToFileTime(&fields, &local)) return ErrorInvalidParameter;
    if (TimeRule == LocalTimeRule::OffsetAtDate) {
        SYSTEMTIME universal;
        if (!TzSpecificLocalTimeToSystemTime(nullptr, &fields, &universal)) return GetLastError();
        if (!SystemTimeToFileTime(&universal, &utc)) return GetLastError();
    } else if (!LocalFileTimeToFileTime(&local, &utc)) {
        return GetLastError();
    }
    return Checked(SetFileTime(file->Handle, nullptr, nullptr, &utc));
}

uint32_t Layer::SetFileWriteTimeUtc(File* file, uint64_t fileTime) {
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    return Checked(SetFileTime(file->Handle, nullptr, nullptr, &utc));
}

uint32_t Layer::RemoveFile(const char* path) { return Checked(DeleteFileA(path)); }

uint32_t Layer::MoveFileReplacing(const char* from, const char* to) {
    return Checked(MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING));
}

uint32_t GetAttributes(const char* path, uint32_t& error) {
    DWORD attributes = GetFileAttributesA(path);
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ErrorSuccess;
    return attributes;
}

uint32_t SetAttributes(const char* path, uint32_t attributes) {
    return Checked(SetFileAttributesA(path, attributes));
}

uint32_t FlushFileSystem(const char* path) {
    // The volume's own handle, "\\.\C:", flushes every file written on it.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return length == 0 ? GetLastError() : ErrorFilenameTooLong;
    if (full[1] != ':') return ErrorInvalidParameter;
    char volume[] = "\\\\.\\C:";
    volume[4] = full[0];
    HANDLE handle = CreateFileA(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    uint32_t error = Checked(FlushFileBuffers(handle));
    CloseHandle(handle);
    return error;
}

uint32_t CreateFolder(const char* path) { return Checked(CreateDirectoryA(path, nullptr)); }

uint32_t RemoveFolder(const char* path) { return Checked(RemoveDirectoryA(path)); }

uint32_t SetCurrentFolder(const char* path) { return Checked(SetCurrentDirectoryA(path)); }

uint32_t GetCurrentFolder(char* buffer, uint32_t capacity) {
    DWORD length = GetCurrentDirectoryA(capacity, buffer);
    if (length == 0) return GetLastError();
    if (length >= capacity) return ErrorInvalidParameter;
    return ErrorSuccess;
}

uint32_t FindFirst(const char* pattern, Search*& search, FindData& data) {
    search = nullptr;
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    search = new Search{handle};
    CopyFindData(found, data);
    return ErrorSuccess;
}

uint32_t FindNext(Search* search, FindData& data) {
    if (!search) return ErrorInvalidHandle;
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(search->Handle, &found)) return GetLastError();
    CopyFindData(found, data);
    return ErrorSuccess;
}

void FindEnd(Search* search) {
    if (!search) return;
    FindClose(search->Handle);
    delete search;
}

}  // namespace Platform
