// dll_search.cpp - run before main in every Windows program of ours: limits
// DLL loading to the system folder. A downloaded program usually runs from
// a downloads folder where anyone can drop a DLL named like one that a
// system library loads on demand. SetDefaultDllDirectories does it where the
// system has it; else SetDllDirectoryA("") at least takes the current folder
// out of the search. The build links this object into each program itself
// (nothing calls it, so from a static library it would be left out).
#include <windows.h>

namespace {

// Both are looked up rather than imported, so that the program still starts
// on systems older than either.
bool RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    auto setDirectory =
        reinterpret_cast<SetDllDirectoryFunction>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    return setDirectory && setDirectory("") != FALSE;
}

[[maybe_unused]] const bool DllSearchRestricted = RestrictDllSearch();

}  // namespace
