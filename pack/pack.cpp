// pack.cpp - qxpack's operation from stub and source to installer: the kind
// of stub decides the form of the output (a rebuilt resource section for
// Windows, an attachment for Linux); a folder source is first written as a
// payload archive beside the output, an archive source is tested with our
// own engine and carried byte for byte. Temporary files sit beside the
// output, so that the final rename stays on one volume, and are removed on
// every path.
#include "pack/pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "archive/extract_entry.h"
#include "archive/payload_check.h"
#include "archive/product_layout.h"
#include "archive/qx_unzip.h"
#include "archive/zip_read.h"
#include "archive/zip_write.h"
#include "engine/crc32.h"
#include "engine/unzip.h"
#include "pack/elf_payload.h"
#include "pack/folder_payload.h"
#include "pack/pack_io.h"
#include "pack/pe_resources.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "platform/runtime_error.h"

namespace fs = std::filesystem;

namespace Pack {

namespace {

std::string ResultText(unzip::ExtractResult result) {
    switch (result) {
    case unzip::ResultCrcError: return "CRC error";
    case unzip::ResultWriteError: return "cannot be written out (disk full?)";
    case unzip::ResultReadError: return "data ends early";
    case unzip::ResultArchiveError: return "damaged entry";
    case unzip::ResultUnsupported: return "unsupported compression method";
    case unzip::ResultEncrypted: return "encrypted, which the installer cannot extract";
    default: return "does not extract (result " + std::to_string(result) + ")";
    }
}

// A name no other run picks: the output's own name with a random suffix.
fs::path TemporaryBeside(const fs::path& output, const char* role) {
    std::random_device random;
    char suffix[32];
    // The suffix is added to the whole file name, so the file stays in the same folder: out.exe
    // with role tmp and the value 0x2A becomes out.exe.tmp-0000002a.
    std::snprintf(suffix, sizeof suffix, ".%s-%08x", role, static_cast<unsigned>(random()));
    fs::path path = output;
    path += suffix;
    return path;
}

// The file name of the product's program, which shortcuts and launch name.
std::string ProductProgram() {
    std::string target = ProductLayout::ShortcutTarget;
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole target is
    // then the name.
    return target.substr(target.find_last_of('\\') + 1);
}

// Only a to z are folded; other bytes, accented Windows-1252 letters among them, must match
// exactly.
bool SameNameIgnoringAsciiCase(std::string a, std::string b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Removes the temporary files it was given when it goes out of scope.
struct Cleanup {
    std::vector<fs::path> Paths;
    ~Cleanup() {
        // The error code overload keeps a failed removal from throwing out of the destructor, and
        // a path where no file exists is no error.
        std::error_code ec;
        for (const fs::path& path : Paths) fs::remove(path, ec);
    }
};

// Walks the central directory to its end and closes it, then tests entry by entry up to the first
// failure. Both paths are in Windows form, and folder must end in a backslash.
bool Check(const std::string& archive, const std::string& folder, std::vector<std::string>& topNames,
           std::string& error) {
    if (!ZipRead::IsZipArchive(archive.c_str())) {
        error = "not a ZIP archive (or cannot be read)";
        return false;
    }
    ZipRead::ZipDirCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    std::vector<ZipRead::ZipDirCursor> entries;
    int32_t result = ZipRead::OpenZipDirectory(archive.c_str(), cursor);
    if (result != ZipRead::DirEntryReady) {
        error = result == ZipRead::DirFailed ? "no central directory found (damaged, or not a ZIP archive)"
                                             : "an empty archive";
        return false;
    }
    while (result == ZipRead::DirEntryReady) {
        entries.push_back(cursor);
        // The cursor is closed before the copies are used, so a copy keeps the entry's values but
        // not the pointer to the cursor's buffer.
        entries.back().DirBuffer = nullptr;
        result = ZipRead::NextZipEntry(cursor);
    }
    ZipRead::CloseZipDirectory(cursor);
    for (const ZipRead::ZipDirCursor& entry : entries) {
        std::string shown = Platform::Cp1252ToUtf8(entry.EntryName);
        // An entry gets two targets: this one, under the product folder, serves only to judge its
        // name and length as installed; the later one, under the test folder, receives the bytes.
        std::string installed = QXUnzip::TargetPathInside(ProductLayout::ProductFolder, entry.EntryName);
        if (installed.empty()) {
            error = shown + ": the installer would skip it (its path leaves C:\\BRELOX\\)";
            return false;
        }
        if (installed.size() > 259) {
            error = shown + ": its path under C:\\BRELOX\\ passes Windows' 259 characters";
            return false;
        }
        std::string name = entry.EntryName;
        size_t separator = name.find('\\');
        if (separator == std::string::npos || separator == name.size() - 1) topNames.push_back(name.substr(0, separator));
        std::string target = QXUnzip::TargetPathInside(folder, entry.EntryName);
        if (target.back() == '\\') continue;
        // A file that tested ok is removed at once, so the test needs room for about one extracted
        // entry at a time; what a failed entry leaves goes with the folder in CheckArchive.
        unzip::ExtractResult extracted = unzip::ExtractEntry(archive.c_str(), target.c_str(), 0, entry.HeaderOffset, 0, 0);
        if (extracted != unzip::ResultOk) {
            error = shown + ": " + ResultText(extracted);
            return false;
        }
        (void)Platform::RemoveFile(target.c_str());
    }
    return true;
}

// The check record of the whole payload, read back from its file in blocks.
bool MakeCheckRecord(InputFile& payload, std::array<uint8_t, PayloadCheck::RecordSize>& record) {
    std::vector<uint8_t> block(1 << 20);
    uint32_t crc = 0;
    for (uint64_t at = 0; at < payload.Size; at += block.size()) {
        // The last block is cut to what is left, since ReadAt fails on a range past the end: 2.5
        // MiB is read as 1 MiB, 1 MiB and 512 KiB. An empty payload skips the loop and keeps a CRC
        // of 0.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(block.size(), payload.Size - at));
        if (!ReadAt(payload, at, block.data(), chunk)) return false;
        crc = unzip::Crc32Of(block.data(), chunk, crc);
    }
    record = PayloadCheck::EncodeRecord({crc, payload.Size});
    return true;
}

}  // namespace

bool CheckArchive(const fs::path& path, std::vector<std::string>& topNames, std::string& error) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder to test the archive in (" + ec.message() + ")";
        return false;
    }
    folder = TemporaryBeside(folder / "qxpack-test", "run");
    // create_directory also returns false, with no error code, when the folder already exists.
    // Stopping then matters, because remove_all below deletes everything in this folder.
    if (!fs::create_directory(folder, ec)) {
        error = "cannot create " + Platform::Utf8Of(folder) + " to test the archive in";
        return false;
    }
    bool ok = false;
    // An exception raised by the platform layer becomes an ordinary error here, so that control
    // still reaches remove_all.
    try {
        std::string windowsFolder = Platform::FromHostPath(folder.string());
        if (windowsFolder.empty() || windowsFolder.back() != '\\') windowsFolder += '\\';
        ok = Check(Platform::FromHostPath(path.string()), windowsFolder, topNames, error);
    } catch (const Platform::RuntimeError& raised) {
        error = Platform::Cp1252ToUtf8(raised.Message);
    }
    fs::remove_all(folder, ec);
    if (!ok) error = Platform::Utf8Of(path) + ": " + error;
    return ok;
}

bool PackInstaller(const Request& request, Outcome& outcome) {
    std::string& error = outcome.Error;
    InputFile stub;
    if (!OpenInput(stub, request.Stub, error)) return false;
    bool windows = LooksLikePe(stub);
    if (!windows && !LooksLikeElf(stub)) {
        error = stub.Shown + ": not an executable of a known kind (neither a Windows nor a Linux program)";
        return false;
    }

    // Declared before the payload and output streams, so it is destroyed after them: their files
    // are closed by the time they are removed, which Windows needs.
    Cleanup cleanup;
    // Stays the vendor's own archive unless a folder is packed. Only an archive made here goes
    // into cleanup.Paths; adding this path there would delete the vendor's file.
    fs::path payloadPath = request.Source;
    std::vector<std::string> topNames;
    std::error_code ec;
    if (fs::is_directory(request.Source, ec)) {
        std::vector<ZipWrite::Entry> entries;
        if (!ListFolder(request.Source, entries, error, request.FollowLinks)) return false;
        for (const ZipWrite::Entry& entry : entries) {
            size_t slash = entry.Name.find('/');
            // Entry names use / here, and a folder has an entry only when it is empty: data/ gives
            // data, while data/a.txt is passed over.
            if (slash == std::string::npos || slash == entry.Name.size() - 1) topNames.push_back(entry.Name.substr(0, slash));
        }
        payloadPath = TemporaryBeside(request.Output, "payload");
        // Listed before WriteArchive runs, so that a half-written archive is removed too.
        cleanup.Paths.push_back(payloadPath);
        ZipWrite::Options options;
        options.Level = request.Level;
        options.Store = request.Store;
        if (!ZipWrite::WriteArchive(entries, payloadPath, options, error)) return false;
        outcome.Summary = std::to_string(entries.size()) + " entries";
    } else if (fs::is_regular_file(request.Source, ec)) {
        if (!CheckArchive(request.Source, topNames, error)) return false;
        outcome.Summary = std::to_string(topNames.size()) + " top-level names, tested ok";
    } else {
        error = Platform::Utf8Of(request.Source) + ": neither a folder nor a ZIP archive (or cannot be read)";
        return false;
    }
    bool hasProgram = false;
    for (const std::string& name : topNames) hasProgram = hasProgram || SameNameIgnoringAsciiCase(name, ProductProgram());
    if (!hasProgram)
        outcome.Warnings.push_back("the payload has no " + ProductProgram() +
                                   " at its top: the shortcuts and the launch point at it");

    InputFile payload;
    if (!OpenInput(payload, payloadPath, error)) return false;
    std::array<uint8_t, PayloadCheck::RecordSize> checkRecord;
    if (!MakeCheckRecord(payload, checkRecord)) {
        error = payload.Shown + ": cannot read the payload";
        return false;
    }
    fs::path temporary = TemporaryBeside(request.Output, "tmp");
    cleanup.Paths.push_back(temporary);
    OutputFile output;
    if (!CreateOutput(output, temporary)) {
        error = Platform::Utf8Of(request.Output) + ": cannot create the output beside it";
        return false;
    }
    // Set by WritePeInstaller; for a Linux output it stays 0, and FinishOutput, told not to patch,
    // ignores it.
    uint64_t checksumOffset = 0;
    bool written;
    if (windows) {
        PeReport report;
        written = WritePeInstaller(stub, payload, payload.Size, checkRecord.data(), output, checksumOffset, report,
                                   error);
        if (written && report.SignatureRemoved)
            outcome.Warnings.push_back("the stub was signed: its signature is removed, sign the output again");
        outcome.Summary += std::string(", ") + (report.Pe32Plus ? "64-bit" : "32-bit") + " Windows installer";
        if (report.PayloadReplaced) outcome.Summary += ", its earlier payload replaced";
    } else {
        bool replaced = false;
        written = WriteLinuxInstaller(stub, payload, payload.Size, checkRecord.data(), output, replaced, error);
        outcome.Summary += ", Linux installer";
        if (replaced) outcome.Summary += ", its earlier payload replaced";
    }
    if (!written) return false;
    // The sum is taken after the last Write, over a checksum field still zero, and only then put
    // in place. Write returns nothing, so an earlier failed write also comes to light here.
    if (!FinishOutput(output, checksumOffset, PeChecksum(output), windows)) {
        error = Platform::Utf8Of(request.Output) + ": cannot write the output (disk full?)";
        return false;
    }
    outcome.Summary = std::to_string(payload.Size) + "-byte payload, " + outcome.Summary;
    // The inputs are closed first: Windows renames over no open file.
    fs::perms perms = fs::status(request.Stub, ec).permissions();
    stub.Stream.close();
    payload.Stream.close();
    // ec still tells whether the stub's permissions could be read. Its execute bits let a Linux
    // installer be started, and owner_write keeps a read-only stub from making a read-only output.
    // A failure here does not stop the run, since rename sets ec anew.
    if (!ec) fs::permissions(temporary, perms | fs::perms::owner_write, ec);
    fs::rename(temporary, request.Output, ec);
    if (ec) {
        error = Platform::Utf8Of(request.Output) + ": cannot put the output in place (" + ec.message() + ")";
        return false;
    }
    // The temporary name is gone after the rename, so it leaves the list; an archive made from a
    // folder stays in it and is removed on return.
    cleanup.Paths.erase(std::remove(cleanup.Paths.begin(), cleanup.Paths.end(), temporary), cleanup.Paths.end());
    return true;
}

}  // namespace Pack
