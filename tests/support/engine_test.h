// engine_test.h - the test fixtures: ScratchTest owns a fresh scratch
// folder (Host, as a Windows path Win) removed after the test; EngineTest,
// the fixture of every test that drives the engine, also resets the
// engine's state, the fault seam, the progress receiver and the abort key
// and restores the current folder before and after each test. ExtractOneEntry writes an archive there and
// extracts one entry of it (extract_one.h). Header-only: it needs GoogleTest, which the
// support library (shared with the fuzz harnesses) does not link.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/extract_entry.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host_paths.h"
#include "tests/support/extract_one.h"
#include "tests/support/host_files.h"
#include "tests/support/peer_tools.h"
#include "tests/support/zip_builder.h"

namespace TestSupport {

// A test that owns a fresh scratch folder, removed after it.
class ScratchTest : public ::testing::Test {
public:
    std::string Host;  // the test's scratch folder
    std::string Win;   // its Windows path, without a trailing backslash

    void SetUp() override {
        Host = MakeScratchFolder(FolderTag());
        Win = Platform::FromHostPath(Host);
    }
    void TearDown() override { RemoveHostTree(Host); }

    // A path below the scratch folder, Windows form.
    std::string W(const std::string& rest) const { return Win + "\\" + rest; }

private:
    // The test suite's name, letters and digits only, names the folder.
    static std::string FolderTag() {
        std::string tag;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        for (const char* p = info ? info->test_suite_name() : "engine"; *p; p++)
            if (std::isalnum(static_cast<unsigned char>(*p))) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        return tag.empty() ? "engine" : tag;
    }
};

class EngineTest : public ScratchTest {
public:
    char SavedFolder[512] = {};

    // What every engine test starts and ends with: no state left by an
    // earlier extraction, no planned fault, no receiver, the key up.
    static void ResetEngine() {
        unzip::ResetUnzipState();
        Platform::ClearFaults();
        Platform::SetProgressReceiver(nullptr);
        Platform::SetAbortKeyDown(false);
    }

    void SetUp() override {
        ResetEngine();
        ASSERT_EQ(Platform::GetCurrentFolder(SavedFolder, sizeof SavedFolder), 0u);
        ScratchTest::SetUp();
    }
    void TearDown() override {
        (void)Platform::SetCurrentFolder(SavedFolder);
        ResetEngine();
        ScratchTest::TearDown();
    }

    // One entry extracted in the scratch folder (extract_one.h).
    unzip::ExtractResult ExtractOneEntry(const std::vector<uint8_t>& archive, uint64_t offset,
                                         std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                         int16_t abortKey = 0) {
        return TestSupport::ExtractOneEntry(Host, archive, offset, output, window, abortKey);
    }
    unzip::ExtractResult ExtractOneEntryOf(const std::string& archiveWin, uint64_t offset,
                                           std::vector<uint8_t>* output = nullptr, uint16_t window = 0,
                                           int16_t abortKey = 0) {
        return TestSupport::ExtractOneEntryOf(Host, archiveWin, offset, output, window, abortKey);
    }
    // A request for the entry whose local header is at offset of archiveWin,
    // written to outputWin (both kept alive by the caller), with the
    // directory's sizes and CRC-32 when directory is given.
    static EntryRequest RequestFor(const std::string& archiveWin, const std::string& outputWin,
                                          uint64_t offset, const ListedMember* directory) {
        EntryRequest request{};
        request.ArchivePath = archiveWin.c_str();
        request.OutputPath = outputWin.c_str();
        request.LocalHeaderOffset = static_cast<int64_t>(offset);
        if (directory != nullptr) {
            request.DirectoryKnown = true;
            request.DirectoryCompressedSize = directory->CompressedSize;
            request.DirectoryUncompressedSize = directory->UncompressedSize;
            request.DirectoryCrc = directory->Crc;
        }
        return request;
    }
    // An archive of the one entry, extracted as above.
    unzip::ExtractResult ExtractOneEntry(const EntryPlan& entry, std::vector<uint8_t>* output = nullptr,
                                         uint16_t window = 0, int16_t abortKey = 0) {
        BuiltZip zip = BuildZip({entry});
        return ExtractOneEntry(zip.Bytes, zip.LocalHeaderOffsets[0], output, window, abortKey);
    }
};

}  // namespace TestSupport
