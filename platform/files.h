// files.h - the file, folder, search, attribute and time services of Windows
// that the engine, the archive reader and the installer use, under our own
// names. platform/win32 implements them over kernel32; platform/posix emulates
// them on Linux (drives mapped to folders, case-insensitive names).
//
// Paths are 8-bit Windows-1252 text with Windows syntax: "C:\dir\file",
// "\dir" (root of the current drive), "dir\file" (relative to the current
// folder); a forward slash is accepted as a separator. Every operation
// reports a Win32 error code, 0 on success, and never raises.
#pragma once

#include <cstdint>

namespace Platform {

// Win32 error codes the rest of the system tests or reports.
constexpr uint32_t ErrorSuccess = 0;
constexpr uint32_t ErrorFileNotFound = 2;
constexpr uint32_t ErrorPathNotFound = 3;
constexpr uint32_t ErrorTooManyOpenFiles = 4;
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorInvalidHandle = 6;
constexpr uint32_t ErrorNotEnoughMemory = 8;
constexpr uint32_t ErrorNoMoreFiles = 18;
constexpr uint32_t ErrorWriteProtect = 19;  // the medium is write-protected (a read-only file system)
constexpr uint32_t ErrorWriteFault = 29;
constexpr uint32_t ErrorReadFault = 30;
constexpr uint32_t ErrorGenFailure = 31;
constexpr uint32_t ErrorSharingViolation = 32;
constexpr uint32_t ErrorFileExists = 80;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorDiskFull = 112;
constexpr uint32_t ErrorInvalidName = 123;
constexpr uint32_t ErrorDirNotEmpty = 145;
// ERROR_CASE_DIFFERING_NAMES_IN_DIR, "The directory contains entries whose
// names differ only in case": on Linux a path whose name matches two or more
// host files or folders under letter case, which Windows cannot hold, is
// resolved to none of them and every operation on it fails with this code.
constexpr uint32_t ErrorCaseDifferingNames = 424;
constexpr uint32_t ErrorBadPathname = 161;
constexpr uint32_t ErrorAlreadyExists = 183;
constexpr uint32_t ErrorDirectory = 267;  // the name is not a folder
constexpr uint32_t ErrorFilenameTooLong = 206;
constexpr uint32_t ErrorCantResolveFilename = 1921;
// ERROR_STOPPED_ON_SYMLINK: a folder on the way below a held folder is a
// link or junction (the services ending in In, below).
constexpr uint32_t ErrorStoppedOnSymlink = 681;
constexpr uint32_t ErrorNotSupported = 50;  // the host or its file system has no such service
constexpr uint32_t ErrorNotSameDevice = 17;
// A write to a pipe whose reading end is closed: ERROR_BROKEN_PIPE, or
// ERROR_NO_DATA ("the pipe is being closed") from WriteFile on Windows.
constexpr uint32_t ErrorBrokenPipe = 109;
constexpr uint32_t ErrorNoData = 232;

// File attribute bits, as Windows defines them.
constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr uint32_t AttrReparsePoint = 0x400;  // a symbolic link or junction
constexpr uint32_t InvalidAttributes = 0xFFFFFFFF;

// An open file: byte-granular reads and writes at a current position.
struct File;

// Which file an open file or a name is: the volume and the file's number on
// it (Windows: volume serial number and file index; Linux: device and
// inode), so that two names, or a name and an open file, can be told to be
// the same file, also through hard links and other letter cases.
struct FileIdentity {
    uint64_t Volume;
    uint64_t Index;
};
inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.Volume == b.Volume && a.Index == b.Index;
}

// Local calendar time, the fields of a Windows SYSTEMTIME.
struct SystemTime {
    uint16_t Year;
    uint16_t Month;      // 1..12
    uint16_t DayOfWeek;  // not used when setting a time
    uint16_t Day;        // 1..31
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint16_t Milliseconds;
};

// Opens an existing file for reading only.
[[nodiscard]] uint32_t OpenFileRead(const char* path, File*& file);
// Creates a file for writing, truncating an existing one.
[[nodiscard]] uint32_t CreateFileWrite(const char* path, File*& file);
// Creates a new file for writing; fails with ErrorFileExists when anything
// (a file, a folder, a link) already has that name. Never follows a link.
[[nodiscard]] uint32_t CreateFileNew(const char* path, File*& file);
// The same, for a file made with the permissions a Unix system gives its
// owner, its group and the others (the rwx bits of unixMode, less the
// process's umask; never set-user-ID, set-group-ID or sticky), from the
// start, so that its data is never readable by more than they say. Windows,
// which has no such permissions, takes its default.
[[nodiscard]] uint32_t CreateFileNew(const char* path, File*& file, uint32_t unixMode);
// The rw permissions of a file created by a Windows program on a host that
// has them, before the umask: what CreateFileNew without a mode gives.
constexpr uint32_t DefaultUnixMode = 0666;
// Opens the system's discarding output for writing: the NUL device of
// Windows (/dev/null on Linux). Every write succeeds whole and keeps nothing;
// nothing is created anywhere, so it works on a read-only or full file
// system. A run that must check data without keeping it (a test of an
// archive) writes there; the handle is closed with CloseFile.
[[nodiscard]] uint32_t OpenDiscardingOutput(File*& file);
// Opens the process's standard output for writing, as it stands (a
// terminal, a pipe, a file): a handle of its own, which CloseFile closes
// while the standard output stays open.
[[nodiscard]] uint32_t OpenStandardOutput(File*& file);
// Reads up to count bytes; got receives the number read (0 at end of file).
[[nodiscard]] uint32_t ReadFile(File* file, void* buffer, uint32_t count, uint32_t& got);
// Writes count bytes; written receives the number written. A short write
// reports ErrorDiskFull.
[[nodiscard]] uint32_t WriteFile(File* file, const void* data, uint32_t count, uint32_t& written);
// Moves the current position to position bytes from the start.
[[nodiscard]] uint32_t SeekFile(File* file, int64_t position);
[[nodiscard]] uint32_t GetFileSize(File* file, int64_t& size);
// Closes the file; the handle is gone whatever the result.
uint32_t CloseFile(File* file);
// GetFileInformationByHandle: the identity of an open file.
[[nodiscard]] uint32_t GetFileIdentity(File* file, FileIdentity& identity);
// The identity of what path names; a link is taken itself, never its target.
[[nodiscard]] uint32_t GetPathIdentity(const char* path, FileIdentity& identity);
// How SetFileWriteTime turns a local calendar time into a file time (UTC).
// Windows' LocalFileTimeToFileTime takes the offset from UTC in force now,
// whatever the date (the installer keeps that rule, the default); a tool
// that restores an archive's dates takes the offset in force at that date,
// as TzSpecificLocalTimeToSystemTime does, so that a July date does not come
// out an hour off in winter. Process-wide, chosen at the program's start.
enum class LocalTimeRule { OffsetNow, OffsetAtDate };
void UseLocalTimeRule(LocalTimeRule rule);

// Sets the last-write time from a local calendar time (creation and access
// times stay), by the process's LocalTimeRule. An invalid calendar time
// gives ErrorInvalidParameter and leaves the time unchanged.
[[nodiscard]] uint32_t SetFileWriteTime(File* file, const SystemTime& localTime);
// Sets the last-write time to fileTime, in 100-nanosecond intervals since
// 1601-01-01 UTC (a Windows FILETIME), which needs no time zone. 0 gives
// ErrorInvalidParameter and leaves the time unchanged.
[[nodiscard]] uint32_t SetFileWriteTimeUtc(File* file, uint64_t fileTime);
// A FILETIME counts 10,000,000 units a second, from 1601-01-01 UTC, which
// lies 11,644,473,600 seconds before the Unix epoch.
constexpr int64_t FileTimeUnitsPerSecond = 10000000;
constexpr int64_t FileTimeUnixEpochSeconds = 11644473600;
// The local calendar time of a FILETIME, by the time zone's rule at that
// date (SystemTimeToTzSpecificLocalTime; localtime_r on Linux), to the
// millisecond. ErrorInvalidParameter for a time the system cannot convert.
[[nodiscard]] uint32_t LocalTimeOfUtc(uint64_t fileTime, SystemTime& local);

// Writes size bytes of data to a file created new at path, replacing
// whatever is at that name without going through it: a file or a link there
// (a symbolic link or junction, to a file or to a folder) is removed itself,
// so neither a link's target nor another name of the same file is ever
// written; a folder there stays and fails the creation. Answers the error of
// the first step that failed: the removal (ErrorFileNotFound and
// ErrorPathNotFound do not count), the creation (ErrorFileExists when a
// name reappeared meanwhile), the write (written holds what was written) or
// the close, which is attempted also after a failed write. A file created
// here that failed the write or the close is removed again.
[[nodiscard]] uint32_t WriteFileAnew(const char* path, const void* data, uint32_t size, uint32_t& written);

// DeleteFileA: a read-only file cannot be deleted (ErrorAccessDenied); a link
// is deleted itself, never its target.
[[nodiscard]] uint32_t RemoveFile(const char* path);
// MoveFileExA with MOVEFILE_REPLACE_EXISTING: renames from over to, in the
// same folder or volume. A read-only file or a folder at to is not replaced
// (ErrorAccessDenied).
[[nodiscard]] uint32_t MoveFileReplacing(const char* from, const char* to);
// GetFileAttributesA: InvalidAttributes when the path cannot be examined,
// with the reason in error.
uint32_t GetAttributes(const char* path, uint32_t& error);
inline uint32_t GetAttributes(const char* path) {
    uint32_t error;
    return GetAttributes(path, error);
}
// SetFileAttributesA: only the read-only bit has an effect on every platform.
[[nodiscard]] uint32_t SetAttributes(const char* path, uint32_t attributes);

// Asks the system to put everything written so far on the volume that holds
// path (a file or a folder there) onto the disk itself, so that it outlives
// a power cut: a program that renames files into place after writing them
// calls it between the two. syncfs on Linux; FlushFileBuffers on the
// volume's handle on Windows, which needs administrator rights (without
// them it answers ErrorAccessDenied and nothing is flushed).
[[nodiscard]] uint32_t FlushFileSystem(const char* path);

// CreateDirectoryA: one level; ErrorAlreadyExists when the name is taken.
[[nodiscard]] uint32_t CreateFolder(const char* path);
// The folder path names (a trailing backslash or none) and every missing
// folder above it, each made as CreateFolder makes one, from the top down; a
// folder already there is fine and a drive ("C:") is never made. 0 when
// path is a folder afterwards, else the error of the first folder that
// could not be made (ErrorAlreadyExists: a file holds its name); the
// folders below it are not tried.
[[nodiscard]] uint32_t CreateFolderPath(const char* path);
// RemoveDirectoryA: the folder must be empty (ErrorDirNotEmpty); a link to a
// folder is removed as a link.
[[nodiscard]] uint32_t RemoveFolder(const char* path);
// SetCurrentDirectoryA: the process-wide current folder (ErrorFileNotFound or
// ErrorPathNotFound when missing, ErrorDirectory for a file).
[[nodiscard]] uint32_t SetCurrentFolder(const char* path);
// GetCurrentDirectoryA, without a trailing backslash except at a drive root.
[[nodiscard]] uint32_t GetCurrentFolder(char* buffer, uint32_t capacity);

// A folder held open, below which files and folders are made, moved and
// removed without ever going through a link or junction, whatever another
// process does to the names meanwhile: on Linux each step starts from the
// folder's descriptor and refuses a link on the way (openat2's
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or one component at a time with
// O_NOFOLLOW); on Windows each folder on the way is opened without
// following a reparse point, checked, and held without sharing deletion,
// so that it can be neither renamed nor replaced until the step is done.
struct Folder;
// Opens the folder at path; links in path itself are followed (they name
// the folder chosen). ErrorDirectory when path is a file.
[[nodiscard]] uint32_t OpenFolder(const char* path, Folder*& folder);
void CloseFolder(Folder* folder);

// The services of the same names without In, for a path that lies below
// root (root's path as OpenFolder was given it, a backslash, and more
// names): each folder between root and the last name is taken as it is at
// that moment and never through a link (ErrorStoppedOnSymlink); a last name
// that is a link is the link itself. A path not below root: ErrorAccessDenied.
// A null root: exactly the services without In.
[[nodiscard]] uint32_t CreateFileNewIn(const Folder* root, const char* path, File*& file, uint32_t unixMode);
[[nodiscard]] uint32_t MoveFileReplacingIn(const Folder* root, const char* from, const char* to);
[[nodiscard]] uint32_t RemoveFileIn(const Folder* root, const char* path);
[[nodiscard]] uint32_t SetAttributesIn(const Folder* root, const char* path, uint32_t attributes);
[[nodiscard]] uint32_t CreateFolderIn(const Folder* root, const char* path);
uint32_t GetAttributesIn(const Folder* root, const char* path, uint32_t& error);

// A file made without a name in folder (Linux's O_TMPFILE), open for
// writing, which takes its name only with NameFileIn: a program killed
// before leaves nothing behind, and no one sees a part of it under a name.
// ErrorNotSupported where the host or the folder's file system has no such
// files (Windows).
[[nodiscard]] uint32_t CreateUnnamedFileIn(const Folder* folder, File*& file, uint32_t unixMode);
// Gives the still open unnamed file its name path, a name in folder itself
// (as spelt: the caller looks for one under another letter case first):
// ErrorFileExists when the name is taken.
[[nodiscard]] uint32_t NameFileIn(const Folder* folder, File* file, const char* path);
// Opens the folder at path, below root or root itself, as a held folder of
// its own: each folder on the way taken as it is at that moment and never
// through a link (ErrorStoppedOnSymlink). With create, the missing folders
// are made on the way, each from the one above it (a path thousands of
// levels deep costs one step a level); a file that holds a folder's name
// gives ErrorAlreadyExists; else a missing one gives ErrorPathNotFound.
[[nodiscard]] uint32_t OpenFolderIn(const Folder* root, const char* path, bool create, Folder*& folder);
// CreateFolderPath below root: OpenFolderIn with create, the folder then let
// go (root null: CreateFolderPath itself).
[[nodiscard]] uint32_t CreateFolderPathIn(const Folder* root, const char* path);

// FindFirstFileA / FindNextFileA / FindClose: the entries of a folder whose
// names match a pattern with * and ?, "." and ".." included, as Windows gives
// them. Links are reported with AttrReparsePoint (plus AttrDirectory for a
// link to a folder) and are never entered.
struct FindData {
    uint32_t Attributes;
    char Name[260];
};
struct Search;
// ErrorFileNotFound (or ErrorPathNotFound) when nothing matches.
[[nodiscard]] uint32_t FindFirst(const char* pattern, Search*& search, FindData& data);
// ErrorNoMoreFiles after the last entry.
[[nodiscard]] uint32_t FindNext(Search* search, FindData& data);
void FindEnd(Search* search);

}  // namespace Platform
