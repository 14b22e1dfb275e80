// payload_record.cpp - qx_payload_record, a build step of every qxsetup that
// carries a payload linked in: writes the payload's check record
// (archive/payload_check.h), which the program carries beside the payload
// as resource "QXCHECK" 1, so that it finds a damaged payload before it
// changes anything. qxpack makes the same record for the installers it packs.
// usage: qx_payload_record PAYLOAD RECORD
#include <cstdio>
#include <fstream>
#include <vector>

#include "archive/payload_check.h"
#include "engine/crc32.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qx_payload_record PAYLOAD RECORD\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> block(1 << 20);
    PayloadCheck::Record total{0, 0};
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        size_t got = static_cast<size_t>(in.gcount());
        total.Crc = unzip::Crc32Of(reinterpret_cast<const uint8_t*>(block.data()), got, total.Crc);
        total.Size += got;
    }
    if (!in.eof()) {
        std::fprintf(stderr, "qx_payload_record: cannot read %s\n", argv[1]);
        return 1;
    }
    auto record = PayloadCheck::EncodeRecord(total);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "qx_payload_record: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
