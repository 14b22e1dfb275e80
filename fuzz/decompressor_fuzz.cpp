// decompressor_fuzz.cpp - each decompressor fed directly with an arbitrary
// stream, sizes and flags, through a one-entry archive. The first bytes of
// the input choose the form: byte 0 the flags and the size mode, bytes 1-2
// the uncompressed size (in units of 16 bytes, so outputs stay small), the
// rest is the compressed stream. Every run must end with a result code.
#include "fuzz/fuzz_support.h"
#include "tests/support/extract_one.h"

namespace {

size_t Drive(uint16_t method, uint16_t flags, const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t mode = data[0];
    uint32_t uncompressed = (static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8) * 16;
    const uint8_t* stream = data + 3;
    size_t streamSize = size - 3;
    uint32_t compressed = static_cast<uint32_t>(streamSize);
    if (mode & 0x80) {
        flags |= 8;  // sizes follow the data: the driver decodes until the input runs out
        compressed = 0;
    } else if (mode & 0x40) {
        // A recorded size a little off the real one exercises the refill rule.
        int delta = static_cast<int>(mode & 0x0F) - 4;
        int64_t adjusted = static_cast<int64_t>(streamSize) + delta;
        compressed = adjusted < 0 ? 0 : static_cast<uint32_t>(adjusted);
    }
    if (mode & 0x80) uncompressed = 0;
    FuzzSupport::ReportCounter reports;
    (void)TestSupport::ExtractOneEntry(
        FuzzSupport::ScratchHost(), FuzzSupport::OneEntryArchive(method, flags, compressed, uncompressed, stream, streamSize),
        0, nullptr, 1);
    // The 0 % report comes once the output is open, just before the decoder runs.
    return reports.Reports() > 0 ? 1 : 0;
}

}  // namespace

size_t FuzzInflate(const uint8_t* data, size_t size) { return Drive(8, 0, data, size); }

size_t FuzzExplode(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 1 and 2 of the flags pick the variant (8 KiB window, literal tree).
    return Drive(6, static_cast<uint16_t>(data[0] & 0x06), data, size);
}

size_t FuzzUnshrink(const uint8_t* data, size_t size) { return Drive(1, 0, data, size); }

size_t FuzzUnreduce(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    return Drive(static_cast<uint16_t>(2 + (data[0] & 3)), 0, data, size);
}
