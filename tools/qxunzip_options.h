// qxunzip_options.h - qxunzip's command line: options before or after the
// command, "--" ending them, short options clustered ("-qk"), and the
// usage text that --help prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QXUnzipTool {

enum class Command { None, List, Test, Extract, Cat };

struct Options {
    Command What = Command::None;
    std::string Archive;                // host path, UTF-8
    std::string Destination;            // extract only
    std::vector<std::string> Patterns;  // select entries; none: every entry
    bool Quiet = false;                 // -q: no progress bar
    bool KeepExisting = false;          // -k: never replace an existing file
    bool NamesOnly = false;             // -1: list names only
    unsigned Jobs = 0;                  // -j: worker processes for test and extract (0: one per processor)
    std::string Password;               // -P: of encrypted entries (empty: asked when needed)
    std::string PasswordFile;           // --password-file: its first line is the password
    uint32_t NameCodePage = 437;        // --encoding: of names without the UTF-8 flag
    bool Help = false;
    bool Version = false;
    std::string Error;                  // a usage error, said in one line
};

// Reads the arguments after the program's name (UTF-8).
Options ParseOptions(const std::vector<std::string>& arguments);

// The usage and help text (options, commands, exit statuses).
extern const char* const HelpText;
extern const char* const VersionText;

}  // namespace QXUnzipTool
