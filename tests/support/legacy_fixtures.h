// legacy_fixtures.h - the table of the real PKZIP-era archives kept beside
// the repository (../shared/fixtures/legacy, or $QX_FIXTURES_DIR/legacy):
// expected.tsv, one row per entry with its archive, name, method, flags,
// size and SHA-256, read once for every test that uses them. The folder is
// never copied into the repository; without it those tests skip, and the
// suite says so once (LegacyFixturesNote).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

struct LegacyEntry {
    std::string Archive;  // file name in the folder
    std::string Name;     // entry name as recorded ("/" separators)
    uint16_t Method = 0;
    uint16_t Flags = 0;   // general purpose flags, written as hex in the table
    uint64_t Size = 0;    // uncompressed
    std::string Sha256;   // of the uncompressed bytes, lower-case hex
};

inline std::string LegacyFixturesFolder() {
    const char* fromEnvironment = std::getenv("QX_FIXTURES_DIR");
    return std::string(fromEnvironment != nullptr ? fromEnvironment : QX_FIXTURES_DIR) + "/legacy";
}

// The table's rows in order; empty when the folder or its table is absent.
inline std::vector<LegacyEntry> ReadLegacyTable() {
    std::vector<LegacyEntry> rows;
    std::ifstream table(LegacyFixturesFolder() + "/expected.tsv");
    std::string line;
    std::getline(table, line);  // archive, entry_name, method, flags, uncompressed_size, sha256
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        LegacyEntry row;
        std::string method, flags, size;
        std::getline(fields, row.Archive, '\t');
        std::getline(fields, row.Name, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, row.Sha256, '\t');
        if (row.Archive.empty()) continue;
        row.Method = static_cast<uint16_t>(std::stoul(method));
        row.Flags = static_cast<uint16_t>(std::stoul(flags, nullptr, 16));
        row.Size = std::stoull(size);
        rows.push_back(row);
    }
    return rows;
}

// The line a run shows once when the fixtures are absent; empty when present.
inline std::string LegacyFixturesNote() {
    std::ifstream table(LegacyFixturesFolder() + "/expected.tsv");
    if (table) return {};
    return "legacy fixtures absent (" + LegacyFixturesFolder() +
           "): the tests on real PKZIP-era archives are skipped";
}

}  // namespace TestSupport
