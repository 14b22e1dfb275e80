// setup_payload.h - the files of the test payload of qxsetup, shared by the
// tool that zips them at build time and the tests that look for them after
// an installation.
#pragma once

#include <cstdint>

namespace SetupPayload {

struct File {
    const char* Name;  // as stored, "/" separators
    const char* Content;
    uint32_t DosDateTime;
};

// Brelox.exe writes its working folder to launched.txt when started: to
// another name first, moved to this one once whole, so that a test sees the
// whole text as soon as the name is there.
inline constexpr File Files[] = {
    {"Brelox.exe", "#!/bin/sh\npwd > launched.new && mv launched.new launched.txt\n", 0x2EC24BC0},  // 2003-06-02 09:30:00
    {"LISEZMOI.TXT", "BRE-LOX 2003\r\n", 0x2EC24BE1},                  // 2003-06-02 09:31:02
    {"Donnees/clients.csv", "1;Dupont;Lyon\r\n", 0x2F214000},          // 2003-09-01 08:00:00
};

}  // namespace SetupPayload
