// folder_names.h - internal to the Linux layer: matching the components of a
// Windows path, one by one, against the names of host folders without
// regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Posix {

struct MatchedPath {
    // hostRoot, then the host's own name of each component that exists,
    // then the remaining components as spelt (UTF-8).
    std::string Host;
    // Index of the first component that does not exist (the number of
    // components when all do). The components after a file are missing.
    size_t MissingFrom = 0;
};

// Matches components (Windows-1252 names) one by one below hostRoot, a host
// folder taken as it is ("" for the host's root): each component is the
// entry of its folder whose name equals it without regard to letter case,
// taken under the host's spelling. Answers 0; ErrorCaseDifferingNames when a
// component equals two or more entries of its folder (a state Windows cannot
// hold: no one of them is the name), with out.Host ending at that folder;
// ErrorPathNotFound when hostRoot is not a folder.
uint32_t MatchComponents(const std::string& hostRoot, const std::vector<std::string>& components, MatchedPath& out);

}  // namespace Platform::Posix
