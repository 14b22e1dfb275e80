// pack.h - module Pack: qxpack's whole operation. A stub (a qxsetup program
// for Windows or Linux, with or without a payload) and a source (the
// vendor's folder, or a ZIP archive that our engine tests first) become an
// installer that carries the source as its payload. The output appears
// whole or not at all: it is written under a temporary name beside it and
// renamed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Pack {

struct Request {
    std::filesystem::path Stub;
    std::filesystem::path Source;  // a folder, or an existing ZIP archive
    std::filesystem::path Output;
    int Level = 9;                 // deflate level 1..12, for a folder
    bool Store = false;            // store a folder's files without compression
    bool FollowLinks = false;      // pack a link to a file inside the folder as that file
};

struct Outcome {
    std::vector<std::string> Warnings;  // what the vendor must know; the output is still made
    std::string Error;                  // why nothing was made
    std::string Summary;                // one line on what was made
};

// Makes the installer; false (Error set, no output left behind) on bad
// input: a stub that is not an executable of a known kind or is damaged,
// a source name that the installer could not create, a file or archive
// entry that cannot be read or does not test ok, no space for the output.
[[nodiscard]] bool PackInstaller(const Request& request, Outcome& outcome);

// Tests every entry of the ZIP archive at path with our own engine, by
// extracting it into a private temporary folder that is removed after;
// topNames receives the names of the entries at the archive's top. False
// with the first failure in error.
[[nodiscard]] bool CheckArchive(const std::filesystem::path& path, std::vector<std::string>& topNames,
                                std::string& error);

}  // namespace Pack
