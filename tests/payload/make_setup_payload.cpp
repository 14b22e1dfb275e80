// make_setup_payload.cpp - build-time tool of the test suite: writes the
// payload archive that the test build of qxsetup carries. Stored entries of
// known bytes and times, so that the installer's tests do not depend on a
// decompressor; Brelox.exe is a script that records where it was started.
#include <cstdio>

#include "tests/payload/setup_payload.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_setup_payload output.zip\n");
        return 2;
    }
    std::vector<TestSupport::EntryPlan> entries;
    for (const SetupPayload::File& file : SetupPayload::Files) {
        TestSupport::EntryPlan entry = TestSupport::StoredEntry(file.Name, TestSupport::Bytes(file.Content));
        entry.DosDateTime = file.DosDateTime;
        entries.push_back(entry);
    }
    TestSupport::WriteHostFile(argv[1], TestSupport::BuildZip(entries).Bytes);
    return 0;
}
