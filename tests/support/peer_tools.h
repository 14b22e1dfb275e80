// peer_tools.h - test-only access to the black-box peers that make and read
// archives: python3's zipfile (a script run as a process, and a listing of
// any archive's central directory through it), 7-Zip's 7zz and bsdtar. Tests that
// need a peer skip visibly when it cannot be run (not installed, or the
// tests run under wine, where host programs cannot be started this way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Runs a shell command line, for the tests whose peer needs the shell (a
// change of folder, a pipe); its exit status, or -1 when it did not exit
// normally. 127 means the shell did not find the program.
int RunCommand(const std::string& commandLine);

// Why a peer cannot be used here, or empty when it can.
std::string PythonUnavailable();
std::string BsdtarUnavailable();
std::string SevenZipUnavailable();

// The skip message of a test that needs a program this machine lacks:
// "skipped for a missing tool: PROGRAM (PACKAGE)", PACKAGE being the Debian
// package that scripts/install-deps installs for it. scripts/test finds
// these lines in the tests' output and names the tools in its summary.
std::string MissingTool(const std::string& program, const std::string& package);

// A path quoted for the shell.
std::string ShellQuote(const std::string& text);

// Writes script (python source) to scriptHostPath and runs it with python3
// and the given arguments, as they are; its exit status, 127 when there is
// no python3.
int RunPython(const std::string& scriptHostPath, const std::string& script, const std::vector<std::string>& arguments);

// One member as the archive's central directory describes it (python3's
// zipfile reads it, Zip64 records included).
struct ListedMember {
    std::string Name;
    uint64_t LocalHeaderOffset = 0;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint32_t Crc = 0;
    std::vector<uint16_t> ExtraIds;  // ids of the central extra field's records
};

// The members of the archive at hostPath, in directory order, listed by
// python3's zipfile; false when python3 failed.
bool ListMembers(const std::string& hostPath, std::vector<ListedMember>& members);

}  // namespace TestSupport
