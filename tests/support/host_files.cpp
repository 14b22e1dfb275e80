// host_files.cpp - whole host files, scratch folders and local times for
// tests, fuzz harnesses and benchmarks.
#include "tests/support/host_files.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace TestSupport {

// A failed open leaves the stream in an error state that the write keeps, so the one check below
// covers both.
void WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + hostPath);
}

std::vector<uint8_t> ReadHostFile(const std::string& hostPath) {
    // Opened at the end, so tellg() gives the size to allocate; the seek back to 0 must come
    // before the read.
    std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + hostPath);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    // A file that became shorter since its size was taken gives a short read, which fails the
    // stream and throws.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + hostPath);
    return bytes;
}

std::string ReadHostText(const std::string& hostPath) {
    std::vector<uint8_t> bytes = ReadHostFile(hostPath);
    return std::string(bytes.begin(), bytes.end());
}

namespace {
// Seconds since 1970 of a UTC calendar time (days from the civil calendar,
// March-based years so that the leap day ends a year).
int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // January and February count as the last months of the year before.
    int64_t y = year - (month <= 2 ? 1 : 0);
    // Division in C++ rounds towards zero, so negative years are shifted by 399 to round down to
    // their 400-year era.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yearOfEra = y - era * 400;
    // March is month 0 here, and (153 * m + 2) / 5 is the number of days before month m: 31 for
    // April (m = 1), 61 for May (m = 2).
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
    // For that date the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
    int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}
}  // namespace

int64_t LocalToUtc(int year, int month, int day, int hour, int minute, int second) {
    time_t now = time(nullptr);
    struct tm local = *std::localtime(&now);
    // Reading the local clock's fields as if they were UTC and subtracting the true time leaves
    // the bias: 7200 when local time is two hours ahead. It is today's bias, applied to the given
    // date whatever its season.
    int64_t bias = UtcSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec) - static_cast<int64_t>(now);
    return UtcSeconds(year, month, day, hour, minute, second) - bias;
}

bool RunningUnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports this extra function and the one in Windows does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The link itself is looked at, not its target, so a dangling symbolic link counts as existing. A
// path that cannot be examined counts as absent.
bool HostFileExists(const std::string& hostPath) {
    std::error_code ec;
    return std::filesystem::symlink_status(hostPath, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::string MakeScratchFolder(const std::string& tag, ScratchPlace place) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (place == ScratchPlace::Memory && std::filesystem::is_directory("/dev/shm", ec)) base = "/dev/shm";
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // create_directory answers false for a name already taken, so a fresh
    // random name is tried until one is ours (mkdtemp is not on every host).
    static std::random_device random;
    // Other failures, such as a base folder that cannot be written, also use up the attempts and
    // end in the throw.
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, "%lu-%08x", pid, static_cast<unsigned>(random()));
        std::filesystem::path folder = base / ("qx-" + tag + "-" + suffix);
        if (std::filesystem::create_directory(folder, ec)) return folder.string();
    }
    throw std::runtime_error("cannot make a scratch folder");
}

// Errors are swallowed, so a missing tree is no failure and a caller is not told about leftovers.
void RemoveHostTree(const std::string& hostPath) {
    std::error_code ec;
    // Read-only folders made by tests must become writable before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(hostPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded to keep permissions outside the tree
        // unchanged. The change comes before the iterator steps into the folder, which it could
        // not list otherwise.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(hostPath, ec);
}

}  // namespace TestSupport
