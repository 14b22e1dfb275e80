// host_files.h - the host's files as tests, fuzz harnesses and benchmarks
// see them: whole files read and written, scratch folders made and removed,
// local times as a Windows file gets them, and whether the tests run under
// wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

void WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadHostFile(const std::string& hostPath);
// The file's bytes as a string (a program's output, a report).
std::string ReadHostText(const std::string& hostPath);
bool HostFileExists(const std::string& hostPath);

// Where a scratch folder goes: the system's temporary folder, or /dev/shm
// when present (file I/O stays in memory: the fuzzers and benchmarks).
enum class ScratchPlace { Temp, Memory };
// A fresh empty host folder named qx-TAG-PID-RANDOM, removed by
// RemoveHostTree. The process id in the name lets a script remove what a
// crashed process left.
std::string MakeScratchFolder(const std::string& tag, ScratchPlace place = ScratchPlace::Temp);
void RemoveHostTree(const std::string& hostPath);

// Seconds since 1970 of a local calendar time given to a file, converted with
// the time-zone bias in force now, as Windows converts a local file time.
int64_t LocalToUtc(int year, int month, int day, int hour, int minute, int second);
// True when the tests run as a Windows program under wine. Wine started by
// root opens and replaces read-only files for writing (the host lets root),
// which Windows refuses; tests skip just those checks there.
bool RunningUnderWine();

}  // namespace TestSupport
