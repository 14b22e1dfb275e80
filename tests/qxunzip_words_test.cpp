// qxunzip_words_test.cpp - the pieces of qxunzip that are pure functions:
// the command line (options anywhere, "--", clusters, usage errors), the
// wildcard patterns that select entries (case, "/", sets, folders), names
// escaped for a terminal, and the names of compression methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/name_patterns.h"
#include "tools/qxunzip_options.h"
#include "tools/qxunzip_text.h"

using namespace QXUnzipTool;

// Checks the helper functions of qxunzip directly, without starting the program: ParseOptions,
// PatternSelects, Escaped and MethodName each get fixed inputs and an expected answer. Larger sets
// of cases are tables walked by a loop, so a new case is usually one more row. The tests share no
// state and can run in any order.
TEST(QxunzipOptions, ReadsOptionsAnywhereAndStopsAtDoubleDash) {
    // Rows are filled by position, so a field added or moved here changes the meaning of every row
    // below.
    struct Case {
        std::vector<std::string> Arguments;
        Command What;
        std::string Archive, Destination;
        std::vector<std::string> Patterns;
        bool Quiet, Keep, Names;
        std::string Error;
    };
    // Words that are not options are taken in order: command, archive, then for extract a
    // destination, and the rest are patterns. In "extract a.zip out -qk docs" the cluster sets
    // Quiet and KeepExisting and drops out, leaving docs as the pattern. After "--" even "-q" is a
    // plain word, so that row expects a pattern and Quiet false.
    const Case cases[] = {
        {{"list", "a.zip"}, Command::List, "a.zip", "", {}, false, false, false, ""},
        {{"-q", "list", "a.zip"}, Command::List, "a.zip", "", {}, true, false, false, ""},
        {{"list", "a.zip", "-q"}, Command::List, "a.zip", "", {}, true, false, false, ""},
        {{"list", "-1", "a.zip", "*.txt"}, Command::List, "a.zip", "", {"*.txt"}, false, false, true, ""},
        {{"extract", "a.zip", "out", "-qk", "docs"}, Command::Extract, "a.zip", "out", {"docs"}, true, true, false, ""},
        {{"extract", "--keep-existing", "a.zip", "out"}, Command::Extract, "a.zip", "out", {}, false, true, false, ""},
        {{"test", "--", "-odd.zip", "-q"}, Command::Test, "-odd.zip", "", {"-q"}, false, false, false, ""},
        {{"cat", "a.zip", "readme.txt"}, Command::Cat, "a.zip", "", {"readme.txt"}, false, false, false, ""},
        {{"cat", "a.zip"}, Command::Cat, "a.zip", "", {}, false, false, false, "cat needs a pattern"},
        {{"extract", "a.zip"}, Command::Extract, "a.zip", "", {}, false, false, false,
         "extract needs a destination folder"},
        {{}, Command::None, "", "", {}, false, false, false, "no command given"},
        {{"unpack", "a.zip"}, Command::None, "", "", {}, false, false, false, "unknown command unpack"},
        {{"list"}, Command::List, "", "", {}, false, false, false, "no archive given"},
        {{"-x", "list", "a.zip"}, Command::None, "", "", {}, false, false, false, "unknown option -x"},
        {{"--frob", "list", "a.zip"}, Command::None, "", "", {}, false, false, false, "unknown option --frob"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.Arguments) line += a + " ";
        SCOPED_TRACE(line);
        Options o = ParseOptions(c.Arguments);
        EXPECT_EQ(o.Error, c.Error);
        // A row that expects an error is compared by its message alone; its remaining columns are
        // not checked.
        if (!c.Error.empty()) continue;
        EXPECT_EQ(o.What, c.What);
        EXPECT_EQ(o.Archive, c.Archive);
        EXPECT_EQ(o.Destination, c.Destination);
        EXPECT_EQ(o.Patterns, c.Patterns);
        EXPECT_EQ(o.Quiet, c.Quiet);
        EXPECT_EQ(o.KeepExisting, c.Keep);
        EXPECT_EQ(o.NamesOnly, c.Names);
    }
    EXPECT_TRUE(ParseOptions({"--help"}).Help);
    // No archive is given here, yet the help flag must still be set.
    EXPECT_TRUE(ParseOptions({"list", "-h"}).Help);
    EXPECT_TRUE(ParseOptions({"--version"}).Version);

    // Long options with a value take it after "=" or as the next word.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--password=a b", "--password-file=f.txt", "--encoding=cp866", "--jobs=3", "test", "a.zip"},
          std::vector<std::string>{"--password", "a b", "--password-file", "f.txt", "--encoding", "cp866", "--jobs", "3",
                                   "test", "a.zip"}}) {
        // Both spellings must give the same options. The password holds a space to show that a
        // value is taken as one whole argument, and cp866 must come out as the number 866.
        Options o = ParseOptions(arguments);
        EXPECT_EQ(o.Error, "");
        EXPECT_EQ(o.Password, "a b");
        EXPECT_EQ(o.PasswordFile, "f.txt");
        EXPECT_EQ(o.NameCodePage, 866u);
        EXPECT_EQ(o.Jobs, 3u);
    }
    EXPECT_EQ(ParseOptions({"--encoding", "klingon", "test", "a.zip"}).Error, "unknown encoding klingon");
    // The option is the last word, so no next word can serve as its value.
    EXPECT_EQ(ParseOptions({"test", "a.zip", "--encoding"}).Error, "--encoding needs a code page");
}

TEST(QxunzipPatterns, SelectLikeShellWildcardsWithoutRegardToCase) {
    struct Case {
        const char* Pattern;
        const char* Name;
        bool Selects;
    };
    // A pattern that matches a folder also selects what is below it, which is why "*" selects
    // a/b/c: the star covers only a, and the rest follows. In "[]x]" the first closing bracket is
    // a member of the set. When adding names, note that a \x escape swallows every hex digit after
    // it, so a letter from a to f must not follow one directly.
    const Case cases[] = {
        {"readme.txt", "readme.txt", true},
        {"README.TXT", "readme.txt", true},
        {"*.txt", "readme.txt", true},
        {"*.txt", "docs/readme.txt", false},  // * stays within a folder
        {"*/*.txt", "docs/readme.txt", true},
        {"docs", "docs/readme.txt", true},  // a folder selects what is in it
        {"docs/", "docs/deep/x.bin", true},
        {"docs", "docs/", true},
        {"doc", "docs/readme.txt", false},
        {"d?cs/*", "docs/a", true},
        {"?", "/", false},
        {"[a-c]*.bin", "b1.bin", true},
        {"[!a-c]*.bin", "b1.bin", false},
        {"[^a-c]*.bin", "d1.bin", true},
        {"[]x]", "]", true},
        {"[abc", "[abc", true},  // an unclosed set stands for itself
        {"caf\xC3\xA9.txt", "CAF\xC3\x89.TXT", true},  // é and É
        {"\xCE\xA9mega", "\xCF\x89MEGA", true},          // Ω and ω
        {"??.txt", "\xC3\xA9t.txt", true},               // ? takes one letter, not one byte
        {"docs\\readme.txt", "docs/readme.txt", true},
        {"*", "a/b/c", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatternSelects(c.Pattern, c.Name), c.Selects) << c.Pattern << " on " << c.Name;
}

TEST(QxunzipText, EscapesControlCharactersAndBytesThatAreNoUtf8) {
    EXPECT_EQ(Escaped("plain caf\xC3\xA9"), "plain caf\xC3\xA9");
    // A single control byte becomes \x and two lowercase hex digits: carriage return, 0x0D, is
    // shown as \x0d.
    EXPECT_EQ(Escaped("a\x1b[31m\rb\x7f"), "a\\x1b[31m\\x0db\\x7f");
    EXPECT_EQ(Escaped("c1 \xC2\x9B"), "c1 \\u009b");
    // E9 would start a three-byte sequence, but a space follows. C0 AF is an overlong form of "/",
    // which UTF-8 forbids, so each of its bytes is escaped separately.
    EXPECT_EQ(Escaped("bad \xE9 \xC0\xAF"), "bad \\xe9 \\xc0\\xaf");
    EXPECT_EQ(Escaped("\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC");
    // Bidirectional controls would reorder the rest of the line.
    EXPECT_EQ(Escaped("bidi\xE2\x80\xAEtxt.exe"), "bidi\\u202etxt.exe");
    EXPECT_EQ(Escaped("\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C"),
              "\\u202a\\u2066\\u2069\\u200f\\u061c");
    // These lie just past the ends of the ranges U+202A to U+202E and U+2066 to U+2069, so they
    // catch a range check that reaches one too far.
    EXPECT_EQ(Escaped("\xE2\x80\xAF\xE2\x81\xAA"), "\xE2\x80\xAF\xE2\x81\xAA");  // U+202F, U+206A: not bidi controls
}

TEST(QxunzipText, NamesTheMethodsItDoesNotExtractToo) {
    // The reduced methods show their factor, which is the method number less one: 2 gives 1 and 5
    // gives 4. Method 7 checks the fallback for a number without a name.
    const std::pair<uint16_t, const char*> names[] = {
        {0, "stored"},   {1, "shrunk"}, {2, "reduced:1"}, {5, "reduced:4"}, {6, "imploded"}, {8, "deflated"},
        {9, "deflate64"}, {12, "bzip2"}, {14, "lzma"},    {93, "zstd"},     {95, "xz"},       {98, "ppmd"},
        {99, "AES"},     {7, "method 7"}};
    for (const auto& [method, name] : names) EXPECT_EQ(MethodName(method), name);
}
