// folder_names.h - internal to the Linux layer: matching the components of a
// Windows path, one by one, against the names of host folders without
// regard to letter case.
#pragma once

#include <cstddef>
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

// The most that is kept between lookups: Folders, each one an inotify
// watch (a resource the user's programs share), and Bytes of memory for
// their names, indexes and records. The folders used by the last Lookups
// lookups (at least the one in progress) stay whatever their size, so that
// a folder holding more names than Bytes allows is not read again for each
// of the lookups that go back and forth between it and its parent.
// SetKeptBounds makes bounds the bounds from the next lookup on and answers
// the ones before (tests lower them to have folders forgotten and read
// again).
struct KeptBounds {
    size_t Folders = 0;
    size_t Bytes = 0;
    size_t Lookups = 0;
};
KeptBounds SetKeptBounds(const KeptBounds& bounds);

}  // namespace Platform::Posix
