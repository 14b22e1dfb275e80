// registry.h - the registry services of Windows that the installer reads the
// shell folders with, under our own names (RegCreateKeyExA, RegOpenKeyExA,
// RegQueryValueExA, RegCloseKey), always with full access. platform/win32
// passes them to advapi32; platform/posix keeps the current user's branch in
// the text file user.reg of the prefix, in the REGEDIT4 format.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// Registry value types, as Windows numbers them.
constexpr uint32_t RegNone = 0;
constexpr uint32_t RegSz = 1;
constexpr uint32_t RegExpandSz = 2;
constexpr uint32_t RegBinary = 3;
constexpr uint32_t RegDword = 4;

// An open key.
struct RegistryKey;

// Opens the key at path (backslash separated, letter case ignored) under
// the current user's root, creating it and its missing parents. Win32 error
// code, 0 on success.
[[nodiscard]] uint32_t CreateUserKey(const char* path, RegistryKey*& key);
// Opens the existing subkey of parent; ErrorFileNotFound when it is missing.
[[nodiscard]] uint32_t OpenSubKey(RegistryKey* parent, const char* subKey, RegistryKey*& key);
// Reads a value's type and its data as stored (a text keeps its terminating
// zero). ErrorFileNotFound when the value is missing.
[[nodiscard]] uint32_t QueryValue(RegistryKey* key, const char* name, uint32_t& type, std::string& data);
void CloseKey(RegistryKey* key);

}  // namespace Platform
