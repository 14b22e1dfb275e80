// extract_one.cpp - one entry extracted into a scratch folder.
#include "tests/support/extract_one.h"

#include <filesystem>
#include <string>

#include "archive/extract_entry.h"
#include "archive/qx_unzip.h"
#include "platform/host_paths.h"
#include "tests/support/host_files.h"

namespace TestSupport {

// Extracts one entry into a scratch folder and returns the extractor's result code. Given archive
// bytes, it saves them as a.zip and passes that file's Windows path on to ExtractOneEntryOf, which
// extracts to out.bin and can read the result back. ExtractEntryAs instead turns a full request
// into an Extraction.
unzip::ExtractResult ExtractOneEntry(const std::string& hostFolder, const std::vector<uint8_t>& archive,
                                     uint64_t offset, std::vector<uint8_t>* output, uint16_t window, int16_t abortKey) {
    WriteHostFile(hostFolder + "/a.zip", archive);
    return ExtractOneEntryOf(hostFolder, Platform::FromHostPath(hostFolder) + "\\a.zip", offset, output, window,
                             abortKey);
}

unzip::ExtractResult ExtractOneEntryOf(const std::string& hostFolder, const std::string& archiveWin, uint64_t offset,
                                       std::vector<uint8_t>* output, uint16_t window, int16_t abortKey) {
    const std::string outHost = hostFolder + "/out.bin";
    const std::string outWin = Platform::FromHostPath(hostFolder) + "\\out.bin";
    std::error_code ec;
    // Removes the output of an earlier call, which could otherwise be read back as this one's. The
    // error code form reports a failure without throwing.
    std::filesystem::remove(outHost, ec);
    unzip::ExtractResult result =
        unzip::ExtractEntry(archiveWin.c_str(), outWin.c_str(), 0, static_cast<int32_t>(offset), window, abortKey);
    if (output != nullptr) {
        // Cleared first, so the caller sees an empty vector when no file was written.
        output->clear();
        if (HostFileExists(outHost)) *output = ReadHostFile(outHost);
    }
    return result;
}

unzip::ExtractResult ExtractEntryAs(const EntryRequest& request, unzip::EntryResult* why,
                                    QXUnzip::Extraction* given) {
    QXUnzip::Extraction own;
    // A caller's own Extraction keeps its state from one call to the next.
    QXUnzip::Extraction& extraction = given != nullptr ? *given : own;
    extraction.ArchivePath = request.ArchivePath;
    extraction.ProgressWindow = request.ProgressWindow;
    extraction.ProgressCommand = request.ProgressCommand;
    extraction.Discard = request.Discard;
    extraction.Output = request.Output;
    extraction.NoReplace = request.NoReplace;
    extraction.Password = request.Password;
    std::string target = request.OutputPath != nullptr ? request.OutputPath : "";
    // Attribute 0x10 marks a folder, whose target must end in a backslash: out becomes out\. The
    // empty test comes first because back() needs a character.
    if ((request.Attributes & 0x10) != 0 && (target.empty() || target.back() != '\\')) target += '\\';
    unzip::DirectoryFacts directory{request.DirectoryKnown, request.DirectoryCompressedSize,
                                    request.DirectoryUncompressedSize, request.DirectoryCrc};
    unzip::EntryResult result = QXUnzip::ExtractFileEntry(extraction, request.LocalHeaderOffset, directory, target,
                                                          {request.Attributes, request.UnixMode});
    if (extraction.Decoding.Archive != nullptr) Platform::CloseFile(extraction.Decoding.Archive);
    // Cleared so that a reused Extraction does not keep a closed handle.
    extraction.Decoding.Archive = nullptr;
    if (why != nullptr) *why = result;
    return result.Code;
}

}  // namespace TestSupport
