// qxunzip_options.cpp - the command line, read the way users of the usual
// archivers expect: options anywhere, "--" ending them, short options
// clustered, long ones spelt out.
#include "tools/qxunzip_options.h"

#include "platform/code_pages.h"

namespace QXUnzipTool {

// Turns the argument list into one filled-in Options, and holds the usage and version texts. A
// single pass stores each option's value as it is met and gathers the other arguments as words;
// afterwards the words are read by position as command, archive, destination and patterns. Nothing
// is printed and no exit is taken here: a usage error comes back as a line in Error, and the first
// one found is kept. The usage text is separate from the parsing, so a new option or command has
// to be added to both.
const char* const HelpText =
    "usage: qxunzip [OPTION]... COMMAND ARCHIVE [DEST] [PATTERN]...\n"
    "\n"
    "Lists, tests and extracts ZIP archives of every age: stored, shrunk, reduced,\n"
    "imploded and deflated entries, archives behind a self-extractor or any prefix.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE [PATTERN]...          sizes, method, date, CRC-32 and name of each entry\n"
    "  test ARCHIVE [PATTERN]...          decode each entry and check its CRC-32; writes nothing\n"
    "  extract ARCHIVE DEST [PATTERN]...  write the entries into the folder DEST\n"
    "  cat ARCHIVE PATTERN...             write the matching entries' contents to standard output\n"
    "\n"
    "A PATTERN selects the entries whose names it matches: shell wildcards (* ? [...]),\n"
    "letter case ignored, \"/\" between folders; a pattern naming a folder selects what is\n"
    "in it. Existing files are replaced.\n"
    "\n"
    "Options:\n"
    "  -k, --keep-existing  never replace an existing file (it is reported as kept)\n"
    "  -1, --names          list: only the names, one per line\n"
    "  -q, --quiet          no progress bar\n"
    "  -j, --jobs N         test or extract with N threads at a time (default: one per\n"
    "                       processor; 1: one entry after another, with the progress bar)\n"
    "  -P, --password PASSWORD  of encrypted entries (traditional PKWARE encryption). Other\n"
    "                       users of this computer can see a command line: prefer the\n"
    "                       question, a file or the environment\n"
    "      --password-file FILE  the password is the first line of FILE\n"
    "                       Without either, QXUNZIP_PASSWORD gives it; else it is asked on\n"
    "                       the terminal when needed (never when input is no terminal)\n"
    "      --encoding NAME  the code page of names that do not say they are UTF-8\n"
    "                       (CP866, CP932 or Shift_JIS, CP936 or GBK, CP1251, CP850, ...;\n"
    "                       default CP437, that of DOS)\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "  --                   what follows is not an option\n"
    "\n"
    "Exit status: 0 every selected entry is fine (a file kept with -k and a link not\n"
    "made are fine); 1 one or more entries failed or were skipped, a pattern matched\n"
    "nothing, or the directory is damaged; 2 the archive or DEST cannot be used at\n"
    "all, or a usage error; 130 interrupted by Ctrl-C (143 by SIGTERM, 129 by\n"
    "SIGHUP), once the entry in progress is removed.\n";

const char* const VersionText = "qxunzip 1.0.0\n";

namespace {

// The match is exact, letter case included: "List" gives None, which ParseOptions reports as an
// unknown command.
Command CommandNamed(const std::string& word) {
    if (word == "list") return Command::List;
    if (word == "test") return Command::Test;
    if (word == "extract") return Command::Extract;
    if (word == "cat") return Command::Cat;
    return Command::None;
}

// The count of -j N: a whole number from 1 to 1024; 0 when it is not one.
unsigned JobCount(const std::string& text) {
    // At most four digits reach std::stoul, so it can neither throw nor overflow. "0008" gives 8,
    // while "00008" is refused for its length.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    unsigned count = static_cast<unsigned>(std::stoul(text));
    // "1024" passes; "1025" to "9999" give 0, as does "0" itself, so the caller has one failure
    // value to test.
    return count <= 1024 ? count : 0;
}

// Sets the flag a short option letter names; false for an unknown letter.
bool TakeShort(char letter, Options& options) {
    // Only options without a value belong here, since a letter in a cluster has no way to reach
    // the next argument.
    switch (letter) {
    case 'q': options.Quiet = true; return true;
    case 'k': options.KeepExisting = true; return true;
    case '1': options.NamesOnly = true; return true;
    case 'h': options.Help = true; return true;
    default: return false;
    }
}

}  // namespace

// The order of the branches matters: options that take a value are tested before the general "--"
// branch, which would report them as unknown. An option given twice keeps its last value.
Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t at = 0; at < arguments.size(); at++) {
        const std::string& argument = arguments[at];
        // A lone "-" and an empty argument count as words. The size test also guarantees that
        // argument[1] exists in the branches below.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            words.push_back(argument);
        } else if (argument == "--") {
            // Only the first "--" is dropped; a later one is an ordinary word, so a pattern may
            // start with a dash after it.
            optionsEnded = true;
        } else if (argument.rfind("--password=", 0) == 0) {
            // 11 is the length of "--password=". "--password-file=x" does not match this prefix,
            // because it has "-" where the "=" would be.
            options.Password = argument.substr(11);
        } else if (argument.rfind("--password-file=", 0) == 0) {
            options.PasswordFile = argument.substr(16);
        } else if (argument == "-P" || argument == "--password") {
            // The next argument is taken whatever it looks like: in "-P -q" the password is "-q"
            // and quiet stays off. Advancing at keeps the value from being read again as an option
            // or a word.
            if (at + 1 < arguments.size())
                options.Password = arguments[++at];
            else if (options.Error.empty())
                options.Error = argument + " needs a password";
        } else if (argument == "--password-file") {
            if (at + 1 < arguments.size())
                options.PasswordFile = arguments[++at];
            else if (options.Error.empty())
                options.Error = argument + " needs a file";
        } else if (argument == "--encoding" || argument.rfind("--encoding=", 0) == 0) {
            std::string name;
            // "--encoding" alone is 10 characters long, so anything longer has the "=" and its
            // value starts at 11. If neither form supplies a value, name stays empty and the error
            // says so.
            if (argument.size() > 10)
                name = argument.substr(11);
            else if (at + 1 < arguments.size())
                name = arguments[++at];
            // 0 stands for a name that is not known. It replaces the default 437, so NameCodePage
            // is meaningful only while Error is empty.
            options.NameCodePage = Platform::CodePageNamed(name);
            if (options.NameCodePage == 0 && options.Error.empty())
                options.Error = name.empty() ? "--encoding needs a code page" : "unknown encoding " + name;
        } else if (argument == "-j" || argument == "--jobs" || argument.rfind("--jobs=", 0) == 0 ||
                   (argument[1] == 'j' && argument.size() > 2)) {
            // Three spellings lead here: "--jobs=4", "-j4", and "-j 4" or "--jobs 4". With no
            // value at all count stays empty, which JobCount turns into 0 and so into the error
            // below.
            std::string count;
            if (argument.rfind("--jobs=", 0) == 0)
                count = argument.substr(7);
            else if (argument[1] == 'j' && argument.size() > 2)
                count = argument.substr(2);
            else if (at + 1 < arguments.size())
                count = arguments[++at];
            // In Options a Jobs of 0 means one per processor, but that is only the default: an
            // explicit "-j 0" is an error.
            options.Jobs = JobCount(count);
            if (options.Jobs == 0 && options.Error.empty()) options.Error = argument + " needs a number of threads from 1 to 1024";
        } else if (argument[1] == '-') {
            // Long options are compared whole, so abbreviations and "--quiet=yes" are unknown.
            if (argument == "--quiet") options.Quiet = true;
            else if (argument == "--keep-existing") options.KeepExisting = true;
            else if (argument == "--names") options.NamesOnly = true;
            else if (argument == "--help") options.Help = true;
            else if (argument == "--version") options.Version = true;
            else if (options.Error.empty()) options.Error = "unknown option " + argument;
        } else {
            // "-qk" sets both flags. In "-qxk" the x is recorded as the error, yet k is still
            // applied, as the loop goes on.
            for (size_t i = 1; i < argument.size(); i++) {
                if (!TakeShort(argument[i], options) && options.Error.empty())
                    options.Error = std::string("unknown option -") + argument[i];
            }
        }
    }
    // Help and version need no command, so they return before the words are checked; What is then
    // still None. An error in an option likewise comes before any complaint about missing words.
    if (options.Help || options.Version || !options.Error.empty()) return options;
    if (words.empty()) {
        options.Error = "no command given";
        return options;
    }
    options.What = CommandNamed(words[0]);
    if (options.What == Command::None) {
        options.Error = "unknown command " + words[0];
        return options;
    }
    if (words.size() < 2) {
        options.Error = "no archive given";
        return options;
    }
    options.Archive = words[1];
    size_t next = 2;
    // Only extract has a destination, which moves the patterns one place on. "extract a.zip out
    // *.txt" leaves "*.txt" as the pattern, whereas "list a.zip out" takes "out" as one.
    if (options.What == Command::Extract) {
        if (words.size() < 3) {
            options.Error = "extract needs a destination folder";
            return options;
        }
        options.Destination = words[2];
        next = 3;
    }
    // The size checks above ensure next is at most words.size(), so the range is valid and may be
    // empty.
    options.Patterns.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    // An empty pattern list selects every entry for the other commands; cat has to be told what to
    // write.
    if (options.What == Command::Cat && options.Patterns.empty()) options.Error = "cat needs a pattern";
    return options;
}

}  // namespace QXUnzipTool
