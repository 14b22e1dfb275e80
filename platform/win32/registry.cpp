// registry.cpp - the current user's registry keys and values over advapi32,
// always opened with full access (KEY_ALL_ACCESS), as the installer's
// registry class opens them.
#include <windows.h>

#include <string>

#include "platform/registry.h"

namespace Platform {

struct RegistryKey {
    HKEY Handle;
};

uint32_t CreateUserKey(const char* path, RegistryKey*& key) {
    key = nullptr;
    HKEY handle = nullptr;
    LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &handle, nullptr);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    key = new RegistryKey{handle};
    return ERROR_SUCCESS;
}

uint32_t OpenSubKey(RegistryKey* parent, const char* subKey, RegistryKey*& key) {
    key = nullptr;
    if (!parent) return ERROR_INVALID_HANDLE;
    HKEY handle = nullptr;
    LONG error = RegOpenKeyExA(parent->Handle, subKey, 0, KEY_ALL_ACCESS, &handle);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    key = new RegistryKey{handle};
    return ERROR_SUCCESS;
}

uint32_t QueryValue(RegistryKey* key, const char* name, uint32_t& type, std::string& data) {
    type = RegNone;
    data.clear();
    if (!key) return ERROR_INVALID_HANDLE;
    // The value may grow between the size query and the read: ask again.
    for (;;) {
        DWORD valueType = REG_NONE;
        DWORD size = 0;
        LONG error = RegQueryValueExA(key->Handle, name, nullptr, &valueType, nullptr, &size);
        if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
        std::string bytes(size, '\0');
        error = RegQueryValueExA(key->Handle, name, nullptr, &valueType, reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (error == ERROR_MORE_DATA) continue;
        if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
        bytes.resize(size);
        type = valueType;
        data = std::move(bytes);
        return ERROR_SUCCESS;
    }
}

void CloseKey(RegistryKey* key) {
    if (!key) return;
    RegCloseKey(key->Handle);
    delete key;
}

}  // namespace Platform
