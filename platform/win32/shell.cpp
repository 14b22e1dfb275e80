// shell.cpp - the message box, ShellExecuteA, COM initialisation and the
// shell link object over user32, shell32 and ole32. The object is the
// shell's own (CLSID_ShellLink); our handle types are its interface
// pointers, so each Release is the interface's own. Save has the object
// write itself into memory through its IPersistStream interface (the bytes
// IPersistFile::Save puts in the file) and writes them with WriteFileAnew.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/files.h"
#include "platform/shell.h"

namespace Platform {

// These empty structs are never created. A pointer to one is a COM interface pointer under another
// type, so it must not be dereferenced or deleted as the struct, only cast back by the helpers
// below. Three separate types let the compiler choose the right Release overload.
struct ShellLinkObject {};
struct ShellLinkA {};
struct PersistFile {};

namespace {

IUnknown* UnknownOf(ShellLinkObject* object) { return reinterpret_cast<IUnknown*>(object); }
IShellLinkA* LinkOf(ShellLinkA* link) { return reinterpret_cast<IShellLinkA*>(link); }
IPersistFile* FileOf(PersistFile* file) { return reinterpret_cast<IPersistFile*>(file); }

}  // namespace

int ShowMessageBox(const char* text, const char* caption, uint32_t flags) {
    return MessageBoxA(nullptr, text, caption, flags);
}

// ShellExecuteA returns no real handle: a value above 32 means success, and 32 or less is an error
// code, such as 2 for a file not found. Both fit in the 32 bits kept here.
uint32_t ExecuteFile(const char* verb, const char* file, const char* parameters, const char* directory,
                     int showCommand) {
    HINSTANCE result = ShellExecuteA(nullptr, verb, file, parameters, directory, showCommand);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
}

// A second call on the same thread gives S_FALSE (1), which is still a success and needs its own
// CoUninitialize; a failed call needs none.
int32_t CoInitialize() { return ::CoInitialize(nullptr); }

void CoUninitialize() { ::CoUninitialize(); }

// COM must be initialised on the calling thread first. On success the caller owns the one
// reference and gives it up with Release; on failure object stays null, which Release accepts.
int32_t CreateShellLinkObject(ShellLinkObject*& object) {
    object = nullptr;
    IUnknown* unknown = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(result)) object = reinterpret_cast<ShellLinkObject*>(unknown);
    return result;
}

// QueryInterface adds a reference, so link needs its own Release besides the object's.
int32_t QueryShellLinkA(ShellLinkObject* object, ShellLinkA*& link) {
    link = nullptr;
    if (!object) return EFail;
    IShellLinkA* shellLink = nullptr;
    HRESULT result = UnknownOf(object)->QueryInterface(IID_IShellLinkA, reinterpret_cast<void**>(&shellLink));
    if (SUCCEEDED(result)) link = reinterpret_cast<ShellLinkA*>(shellLink);
    return result;
}

int32_t QueryPersistFile(ShellLinkObject* object, PersistFile*& file) {
    file = nullptr;
    if (!object) return EFail;
    IPersistFile* persistFile = nullptr;
    HRESULT result = UnknownOf(object)->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persistFile));
    if (SUCCEEDED(result)) file = reinterpret_cast<PersistFile*>(persistFile);
    return result;
}

void Release(ShellLinkObject* object) {
    if (object) UnknownOf(object)->Release();
}

void Release(ShellLinkA* link) {
    if (link) LinkOf(link)->Release();
}

void Release(PersistFile* file) {
    if (file) FileOf(file)->Release();
}

int32_t SetArguments(ShellLinkA* link, const char* arguments) {
    return link ? LinkOf(link)->SetArguments(arguments) : EFail;
}

int32_t SetPath(ShellLinkA* link, const char* path) { return link ? LinkOf(link)->SetPath(path) : EFail; }

int32_t SetWorkingDirectory(ShellLinkA* link, const char* folder) {
    return link ? LinkOf(link)->SetWorkingDirectory(folder) : EFail;
}

int32_t Save(PersistFile* file, const char16_t* path, bool) {
    if (!file || !path) return EFail;
    static_assert(sizeof(char16_t) == sizeof(WCHAR));
    const WCHAR* widePath = reinterpret_cast<const WCHAR*>(path);
    // The -1 makes the count include the terminator: an empty path gives 1 and a failed conversion
    // 0, so both are refused. "a.lnk" gives 6, and the string is cut to 5 below.
    int length = WideCharToMultiByte(CP_ACP, 0, widePath, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return EFail;
    std::string ansiPath(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, widePath, -1, ansiPath.data(), length, nullptr, nullptr);
    ansiPath.resize(static_cast<size_t>(length - 1));

    IPersistStream* persist = nullptr;
    HRESULT result = FileOf(file)->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    if (FAILED(result)) return result;
    IStream* memory = nullptr;
    // TRUE ties the memory block to the stream: the last Release frees it, so the block is never
    // freed here and must be used before that.
    result = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
    if (SUCCEEDED(result)) result = persist->Save(memory, TRUE);
    persist->Release();
    ULARGE_INTEGER size{};
    HGLOBAL block = nullptr;
    // Moving by zero reports the position after the last byte written, which is the data's length;
    // the block itself may be larger.
    if (SUCCEEDED(result)) result = memory->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(result)) result = GetHGlobalFromStream(memory, &block);
    // The size is cast to 32 bits below, where 0x100000005 would become 5 and cut the file short.
    if (SUCCEEDED(result) && size.QuadPart > 0xFFFFFFFFull) result = EFail;
    if (SUCCEEDED(result)) {
        const void* bytes = GlobalLock(block);
        uint32_t written = 0;
        uint32_t error = bytes ? WriteFileAnew(ansiPath.c_str(), bytes, static_cast<uint32_t>(size.QuadPart), written)
                               : ErrorNotEnoughMemory;
        if (bytes) GlobalUnlock(block);
        if (error != ErrorSuccess) result = EFail;
    }
    if (memory) memory->Release();
    return FAILED(result) ? result : SOk;
}

std::u16string AnsiToWide(const std::string& text) {
    if (text.empty()) return {};
    // With the size given, no terminator is counted and length is exactly the units needed. A
    // failed conversion gives 0, hence an empty string.
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<WCHAR*>(wide.data()),
                        length);
    return wide;
}

}  // namespace Platform
