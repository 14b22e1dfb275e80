// name_patterns.cpp - shell wildcards over names, character by character
// (code points, so that ? takes one letter of any alphabet), letter case
// ignored. A * tries the shortest run first and backs up only to the last
// star, which keeps the match linear in practice.
#include "tools/name_patterns.h"

#include "platform/letter_case.h"

namespace QXUnzipTool {

namespace {

using Text = std::u32string;

// The set [...] at pattern[at] (at just after the "["): whether c is in it,
// and where the set ends (just after its "]"). False in found when the set
// is not closed: then the "[" stands for itself.
bool InSet(const Text& pattern, size_t at, char32_t c, size_t& end, bool& closed) {
    bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negated) at++;
    bool in = false;
    size_t i = at;
    // A "]" right after the opening is a member, not the end.
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char32_t low = pattern[i];
        char32_t high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 3;
        } else {
            i++;
        }
        if (c >= low && c <= high) in = true;
    }
    closed = i < pattern.size();
    end = i + 1;
    return in != negated;
}

// Whether pattern matches name whole (both already made capitals).
bool Matches(const Text& pattern, const Text& name) {
    size_t p = 0, n = 0;
    size_t starP = Text::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size() && name[n] != '/') {
            char32_t pc = pattern[p];
            size_t end = 0;
            bool closed = false;
            if (pc == '?') {
                p++;
                n++;
                continue;
            }
            if (pc == '[') {
                bool in = InSet(pattern, p + 1, name[n], end, closed);
                if (closed) {
                    if (in) {
                        p = end;
                        n++;
                        continue;
                    }
                } else if (name[n] == '[') {
                    p++;
                    n++;
                    continue;
                }
            } else if (pc == name[n]) {
                p++;
                n++;
                continue;
            }
        } else if (p < pattern.size() && pattern[p] == '/' && name[n] == '/') {
            p++;
            n++;
            continue;
        }
        // Back up to the last star, which takes one more character; a star
        // never takes a "/".
        if (starP == Text::npos || name[starN] == '/') return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

Text Prepared(const std::string& text) {
    Text out;
    for (char32_t c : Platform::CodePointsOf(text)) out += static_cast<char32_t>(Platform::UpperCodePoint(c == '\\' ? '/' : c));
    return out;
}

}  // namespace

bool PatternSelects(const std::string& patternText, const std::string& nameText) {
    Text pattern = Prepared(patternText);
    while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
    Text name = Prepared(nameText);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (Matches(pattern, name)) return true;
    // The folders the name lies in: a pattern that names one selects it all.
    for (size_t i = 0; i < name.size(); i++)
        if (name[i] == '/' && Matches(pattern, name.substr(0, i))) return true;
    return false;
}

}  // namespace QXUnzipTool
