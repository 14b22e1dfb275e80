// resources.h - the running program: its path, its command line and the
// resources linked into it, under our own names: GetModuleFileNameA, the
// command-line arguments, GetModuleHandleA, FindResourceA, LoadResource and
// SizeofResource. platform/win32 passes them to kernel32; platform/posix
// finds the resources in the running executable, where the build placed
// them as a table (posix/resource_table.h).
// GetModuleHandle and FindResource are macros of windows.h, hence the names
// ModuleHandle and FindResourceEntry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

struct Module;        // HMODULE; nullptr stands for the running program
struct ResourceInfo;  // HRSRC

// The running program's full path (GetModuleFileNameA(nullptr)), a Windows
// path in Windows-1252.
std::string ProgramPath();

// Whether the running program's file is whole by the checksum its format
// keeps, where it keeps one: a Windows executable's CheckSum field (when
// set: 0 means none), which covers every byte of the file, so that a
// program cut short or changed anywhere knows it. True where the format
// keeps none (a Linux program: an installer's attachment ends the file, so
// cutting it short loses the attachment).
bool ProgramFileIsWhole();

// The command line as the installer sees it: argument 0 is ProgramPath(),
// the others are argv's texts in Windows-1252.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// GetModuleHandleA: the loaded module whose file name is name (letter case
// ignored, ".exe" optional); nullptr when none is.
Module* ModuleHandle(const char* name);

// FindResourceA(module, MAKEINTRESOURCE(id), type) for a type given by
// name, any language; nullptr when absent.
ResourceInfo* FindResourceEntry(Module* module, uint16_t id, const char* type);
// LoadResource + LockResource: the resource's bytes, nullptr for nullptr.
const void* LoadResource(Module* module, ResourceInfo* resource);
// SizeofResource: its size in bytes, 0 for nullptr.
uint32_t SizeofResource(Module* module, ResourceInfo* resource);

// Resource identifiers the installer uses: its payload is the resource of
// type "ZIP" and identifier 1, stored with language 1036 (French); the
// payload's check record (archive/payload_check.h), when the installer's
// maker recorded one, is the resource "QXCHECK" 1 beside it.
constexpr char PayloadType[] = "ZIP";
constexpr uint16_t PayloadId = 1;
constexpr uint16_t LanguageFrench = 1036;
constexpr char PayloadCheckType[] = "QXCHECK";

}  // namespace Platform
