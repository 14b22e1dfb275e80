// name_patterns.h - selecting entries by shell wildcards, as a user of tar
// or 7-Zip types them: * any run of characters and ? one character, neither
// across a "/"; [...] one of a set or range ([!...] or [^...]: none of
// them); letter case ignored; "\" taken as "/". A pattern selects a name it
// matches whole, and everything below a folder name it matches.
#pragma once

#include <string>

namespace QXUnzipTool {

// True when pattern (UTF-8) selects name (UTF-8, "/" separators, a
// trailing "/" for a folder).
bool PatternSelects(const std::string& pattern, const std::string& name);

}  // namespace QXUnzipTool
