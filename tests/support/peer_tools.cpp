// peer_tools.cpp - python3 and 7zz as peers of the tests, run as processes
// with their arguments as they are (the process runner); a command line of
// the shell only where a test asks for one (RunCommand).
#include "tests/support/peer_tools.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>

#include "tests/support/process_runner.h"
#endif

#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

namespace TestSupport {

int RunCommand(const std::string& commandLine) {
    int status = std::system(commandLine.c_str());
#ifdef _WIN32
    return status;
#else
    // std::system gives back a wait status, not the exit code, so it is unpacked here: on Linux an
    // exit code of 2 arrives as 512 and leaves as 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

namespace {

// program (found on PATH) run with arguments and no input: its exit status,
// 127 when it cannot be started. Peers are not started from the Windows
// build (the callers skip there first).
int RunPeer(const std::string& program, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    (void)program;
    (void)arguments;
    return -1;
#else
    // The default options apply: empty standard input and a limit of 300 seconds. What the peer
    // printed is dropped with the result; only its status goes back.
    return RunProcess(program, arguments).Status;
#endif
}

}  // namespace

std::string MissingTool(const std::string& program, const std::string& package) {
    return "skipped for a missing tool: " + program + " (" + package + ")";
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string PythonUnavailable() {
    if (RunningUnderWine()) return "python3 cannot be started from the Windows build";
    // Being static, the probe runs once per test process and later calls reuse its status.
    // Importing zipfile also catches a python3 that starts but lacks the module.
    static const int status = RunPeer("python3", {"-c", "import zipfile"});
    return status == 0 ? "" : MissingTool("python3", "python3");
}

std::string BsdtarUnavailable() {
    if (RunningUnderWine()) return "bsdtar cannot be started from the Windows build";
    static const int status = RunPeer("bsdtar", {"--version"});
    return status == 0 ? "" : MissingTool("bsdtar", "libarchive-tools");
}

std::string SevenZipUnavailable() {
    if (RunningUnderWine()) return "7zz cannot be started from the Windows build";
    static const int status = RunPeer("7zz", {"i"});
    return status == 0 ? "" : MissingTool("7zz", "7zip");
}

int RunPython(const std::string& scriptHostPath, const std::string& script, const std::vector<std::string>& arguments) {
    // The script's path goes first on python3's command line, so the first of arguments reaches
    // the script as sys.argv[1].
    WriteHostFile(scriptHostPath, Bytes(script));
    std::vector<std::string> all{scriptHostPath};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunPeer("python3", all);
}

bool ListMembers(const std::string& hostPath, std::vector<ListedMember>& members) {
    members.clear();
    std::string listing = hostPath + ".members";
    // Each extra field record is a little-endian 16-bit id and size followed by size bytes, so a
    // record of size 5 moves the walk on by 9. A member without records gets "-": an empty column
    // would make the reader below take the name for the ids.
    const char* script =
        "import struct, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], 'w') as out:\n"
        "    for i in z.infolist():\n"
        "        ids, x = [], i.extra\n"
        "        while len(x) >= 4:\n"
        "            kind, size = struct.unpack('<HH', x[:4])\n"
        "            ids.append(str(kind))\n"
        "            x = x[4 + size:]\n"
        "        out.write('%d %d %d %d %d %d %s %s\\n' % (i.header_offset, i.compress_type, i.flag_bits,\n"
        "                  i.compress_size, i.file_size, i.CRC, ','.join(ids) or '-', i.filename))\n";
    if (RunPython(hostPath + ".list.py", script, {hostPath, listing}) != 0) return false;
    std::ifstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ListedMember m;
        std::string ids;
        fields >> m.LocalHeaderOffset >> m.Method >> m.Flags >> m.CompressedSize >> m.UncompressedSize >> m.Crc >> ids;
        // Drops the single space before the name. The name is the last column and is read to the
        // end of the line, so spaces inside or in front of it survive.
        fields.get();
        std::getline(fields, m.Name);
        if (ids != "-") {
            std::istringstream idList(ids);
            std::string id;
            while (std::getline(idList, id, ',')) m.ExtraIds.push_back(static_cast<uint16_t>(std::stoul(id)));
        }
        members.push_back(m);
    }
    return true;
}

}  // namespace TestSupport
