// files.cpp - the file, folder, search, attribute and time services over
// kernel32. A thin layer: each operation is one Win32 call whose failure is
// reported as GetLastError(). Files are opened with every sharing mode the
// operation allows, so that an archive being extracted can be read by others,
// as the Linux layer (which knows no sharing modes) lets it be.
#include <windows.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_layer.h"

namespace Platform {

struct File {
    HANDLE Handle;
};

struct Search {
    HANDLE Handle;
};

struct Folder {
    HANDLE Handle;
    std::string Path;         // as it was given, without a trailing backslash
    std::vector<HANDLE> Way;  // the folders between the held folder it was opened below and it, held with it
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

// Opens the folder at path without following a reparse point, so that it
// can be neither renamed nor removed while the handle is held: it asks to
// read the folder (an open for attributes only takes no part in sharing)
// and shares everything but deletion.
uint32_t HoldFolder(const char* path, HANDLE& handle) {
    handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        uint32_t error = GetLastError();
        return error == ErrorFileNotFound ? ErrorPathNotFound : error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    uint32_t error = ErrorSuccess;
    if (!GetFileInformationByHandle(handle, &info))
        error = GetLastError();
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        error = ErrorStoppedOnSymlink;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        error = ErrorDirectory;
    if (error != ErrorSuccess) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    return error;
}

// The folders between a held folder and a path's last name, each held
// (HoldFolder) from the top down for as long as this lives: a name reached
// through them cannot be redirected meanwhile.
class HeldWay {
public:
    HeldWay() = default;
    HeldWay(const HeldWay&) = delete;
    HeldWay& operator=(const HeldWay&) = delete;
    ~HeldWay() {
        for (HANDLE handle : Handles) CloseHandle(handle);
    }
    uint32_t Hold(const Folder* root, const char* path) {
        if (root == nullptr) return ErrorSuccess;
        size_t top = root->Path.size();
        size_t length = std::strlen(path);
        if (length <= top + 1 || root->Path.compare(0, top, path, top) != 0 || (path[top] != '\\' && path[top] != '/'))
            return ErrorAccessDenied;
        std::string folder(path, length);
        for (size_t at = top + 1; at < length; at++) {
            if (folder[at] != '\\' && folder[at] != '/') continue;
            folder[at] = '\0';
            HANDLE handle;
            uint32_t error = HoldFolder(folder.c_str(), handle);
            folder[at] = '\\';
            if (error != ErrorSuccess) return error == ErrorDirectory ? ErrorPathNotFound : error;
            Handles.push_back(handle);
        }
        return ErrorSuccess;
    }

private:
    std::vector<HANDLE> Handles;
};

}  // namespace

uint32_t OpenFileRead(const char* path, File*& file) {
    return Open(path, GENERIC_READ, ShareAll, OPEN_EXISTING, file);
}

uint32_t Layer::CreateFileWrite(const char* path, File*& file) {
    return Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, file);
}

// Windows has no Unix permissions: the file takes the folder's defaults.
uint32_t Layer::CreateFileNew(const Folder* root, const char* path, File*& file, uint32_t) {
    file = nullptr;
    HeldWay way;
    if (uint32_t error = way.Hold(root, path)) return error;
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

uint32_t LocalTimeOfUtc(uint64_t fileTime, SystemTime& local) {
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    SYSTEMTIME universal, there;
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &there))
        return ErrorInvalidParameter;
    local = {there.wYear, there.wMonth, there.wDayOfWeek, there.wDay, there.wHour, there.wMinute, there.wSecond,
             there.wMilliseconds};
    return ErrorSuccess;
}

uint32_t Layer::SetFileWriteTimeUtc(File* file, uint64_t fileTime) {
    FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    return Checked(SetFileTime(file->Handle, nullptr, nullptr, &utc));
}

uint32_t Layer::RemoveFile(const Folder* root, const char* path) {
    HeldWay way;
    if (uint32_t error = way.Hold(root, path)) return error;
    return Checked(DeleteFileA(path));
}

uint32_t Layer::MoveFileReplacing(const Folder* root, const char* from, const char* to) {
    HeldWay fromWay, toWay;
    if (uint32_t error = fromWay.Hold(root, from)) return error;
    if (uint32_t error = toWay.Hold(root, to)) return error;
    return Checked(MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING));
}

uint32_t GetAttributes(const char* path, uint32_t& error) {
    DWORD attributes = GetFileAttributesA(path);
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ErrorSuccess;
    return attributes;
}

uint32_t GetAttributesIn(const Folder* root, const char* path, uint32_t& error) {
    HeldWay way;
    error = way.Hold(root, path);
    return error != ErrorSuccess ? InvalidAttributes : GetAttributes(path, error);
}

// Windows makes no file without a name: the caller writes under a
// temporary name instead.
uint32_t Layer::CreateUnnamedFile(const Folder*, File*&, uint32_t) { return ErrorNotSupported; }

uint32_t Layer::NameFile(const Folder*, File*, const char*) { return ErrorNotSupported; }

uint32_t SetAttributes(const char* path, uint32_t attributes) { return SetAttributesIn(nullptr, path, attributes); }

uint32_t SetAttributesIn(const Folder* root, const char* path, uint32_t attributes) {
    HeldWay way;
    if (uint32_t error = way.Hold(root, path)) return error;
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

uint32_t CreateFolder(const char* path) { return CreateFolderIn(nullptr, path); }

uint32_t CreateFolderIn(const Folder* root, const char* path) {
    HeldWay way;
    if (uint32_t error = way.Hold(root, path)) return error;
    return Checked(CreateDirectoryA(path, nullptr));
}

uint32_t OpenFolder(const char* path, Folder*& folder) {
    folder = nullptr;
    // The folder itself may be reached through a link: it is the one chosen.
    HANDLE handle = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return ErrorDirectory;
    }
    std::string held = path;
    while (!held.empty() && (held.back() == '\\' || held.back() == '/')) held.pop_back();
    folder = new Folder{handle, held, {}};
    return ErrorSuccess;
}

uint32_t OpenFolderIn(const Folder* root, const char* path, bool create, Folder*& folder) {
    folder = nullptr;
    if (root == nullptr) return ErrorInvalidParameter;
    size_t top = root->Path.size();
    size_t length = std::strlen(path);
    while (length > top && (path[length - 1] == '\\' || path[length - 1] == '/')) length--;
    if (length < top || root->Path.compare(0, top, path, top) != 0 ||
        (length > top && path[top] != '\\' && path[top] != '/'))
        return ErrorAccessDenied;
    Folder made{INVALID_HANDLE_VALUE, std::string(path, length), {}};
    auto fail = [&](uint32_t error) {
        for (HANDLE handle : made.Way) CloseHandle(handle);
        return error;
    };
    // Each level held before the next is opened or made in it.
    for (size_t at = top + 1; at <= length; at++) {
        if (at < length && made.Path[at] != '\\' && made.Path[at] != '/') continue;
        std::string level = made.Path.substr(0, at);
        HANDLE handle;
        uint32_t error = HoldFolder(level.c_str(), handle);
        if (error == ErrorPathNotFound && create) {
            if (!CreateDirectoryA(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return fail(GetLastError());
            error = HoldFolder(level.c_str(), handle);
        }
        if (error == ErrorDirectory) error = create ? ErrorAlreadyExists : ErrorPathNotFound;
        if (error != ErrorSuccess) return fail(error);
        made.Way.push_back(handle);
    }
    if (made.Way.empty()) {
        if (!DuplicateHandle(GetCurrentProcess(), root->Handle, GetCurrentProcess(), &made.Handle, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return fail(GetLastError());
    } else {
        made.Handle = made.Way.back();
        made.Way.pop_back();
    }
    folder = new Folder(std::move(made));
    return ErrorSuccess;
}

void CloseFolder(Folder* folder) {
    if (folder == nullptr) return;
    CloseHandle(folder->Handle);
    for (HANDLE handle : folder->Way) CloseHandle(handle);
    delete folder;
}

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
