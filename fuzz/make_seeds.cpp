// make_seeds.cpp - writes the seed corpus of every fuzz target, made with the
// test archive writer, zlib (deflate streams only) and the test encoders of
// the legacy methods that are in the tree. Seeds are small valid inputs in
// each harness's own layout (decompressor_fuzz.cpp: mode byte, uncompressed
// size / 16, stream; local_entry_fuzz.cpp: header choices, extra field,
// data, encrypted with the harness's password by the test encrypter), so the
// fuzzers start from deep inside each format.
// usage: qx_fuzz_seeds OUTDIR   (writes OUTDIR/<target>/<seed>)
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/zip_format.h"
#include "tests/support/zip_crypto.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

#include "tests/support/implode_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/reduce_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main before any seed function runs; Save builds every path from it.
std::filesystem::path OutDir;

// Target is the folder and name the file, so names must differ within one target. Both
// ArchiveSeeds and JournalSeeds write to "installer_inputs"; the "journal-" prefix keeps them
// apart.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(OutDir / target);
    TestSupport::WriteHostFile((OutDir / target / name).string(), bytes);
}

Bytes RawDeflate(const Bytes& data, int level, int strategy) {
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and trailer, which is how
    // ZIP stores method 8 and what inflateInit2 with -15 expects in the zlib harness.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound gives room for the whole stream, so the single Z_FINISH call below can end it;
    // the buffer is cut to the bytes written afterwards.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A decompressor harness input: mode byte, uncompressed size in units of 16
// bytes (rounded up), then the stream.
Bytes DriveInput(uint8_t mode, size_t uncompressed, const Bytes& stream) {
    // Rounding up keeps the claimed size from falling below the real one: 3000 bytes give 188
    // units, or 3008 bytes. The count is stored low byte first in 16 bits, so contents must stay
    // below 1 MiB; 20000 bytes give 1250 units, written E2 04.
    size_t units = (uncompressed + 15) / 16;
    Bytes out = {mode, static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8)};
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Contents: small enough for quick runs, varied enough to reach every code
// path (literals, short and long matches, long runs).
std::vector<std::pair<std::string, Bytes>> Contents() {
    // The first member becomes the start of each seed's file name, so it must be unique here.
    return {
        {"text", TestSupport::TextBytes(3000, 1)},
        {"mixed", TestSupport::MixedBytes(20000, 2)},
        {"random", TestSupport::RandomBytes(600, 3)},
        {"run", Bytes(5000, 'a')},
        {"tiny", TestSupport::Bytes("hello, hello")},
    };
}

void DeflateSeeds() {
    for (auto& [name, data] : Contents()) {
        // Z_FIXED rules out dynamic codes, level 0 stores without compressing, Z_HUFFMAN_ONLY
        // looks for no matches and Z_RLE allows only matches at distance one. With five contents
        // this gives 25 streams.
        const struct { const char* Tag; int Level; int Strategy; } forms[] = {
            {"dynamic", 6, Z_DEFAULT_STRATEGY}, {"fixed", 6, Z_FIXED}, {"stored", 0, Z_DEFAULT_STRATEGY},
            {"huffman", 6, Z_HUFFMAN_ONLY}, {"rle", 9, Z_RLE}};
        for (auto& form : forms) {
            Bytes stream = RawDeflate(data, form.Level, form.Strategy);
            std::string seed = name + "-" + form.Tag;
            Save("inflate", seed, DriveInput(0x00, data.size(), stream));
            // The zlib harness passes its whole input to inflate, so this seed has no mode or size
            // bytes in front.
            Save("inflate_zlib", seed, stream);
        }
        // The same stream as in the "dynamic" seed, so the two seeds below differ from it only in
        // the mode byte and, for the descriptor one, in a claimed size of 0.
        Bytes stream = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
        Save("inflate", name + "-descriptor", DriveInput(0x80, 0, stream));
        Save("inflate", name + "-sizeoff", DriveInput(0x47, data.size(), stream));
    }
}

void LegacySeeds() {
    for (auto& [name, data] : Contents())
        for (int variant = 0; variant < 4; variant++) {
            // Bit 0 of the variant picks the literal tree and bit 1 the large dictionary, so
            // variants 0 to 3 cover every combination; variant 3 has both.
            TestSupport::ImplodeOptions options;
            options.LiteralTree = variant & 1;
            options.LargeDictionary = variant & 2;
            Bytes stream = TestSupport::Implode(data, options);
            // An imploded stream does not say how many trees or which dictionary size it uses, so
            // the mode byte must carry the flags of the very options it was encoded with.
            Save("explode", name + "-" + std::to_string(variant),
                 DriveInput(static_cast<uint8_t>(TestSupport::ImplodeFlags(options)), data.size(), stream));
        }
    for (auto& [name, data] : Contents())
        Save("unshrink", name, DriveInput(0x00, data.size(), TestSupport::ShrinkBytes(data)));
    // The mode byte counts the factors from 0, so factor 4 is written as 3 while the seed name
    // keeps the 4.
    for (auto& [name, data] : Contents())
        for (int factor = 1; factor <= 4; factor++)
            Save("unreduce", name + "-" + std::to_string(factor),
                 DriveInput(static_cast<uint8_t>(factor - 1), data.size(), TestSupport::ReduceCompress(data, factor)));
}

void ArchiveSeeds() {
    Bytes text = TestSupport::TextBytes(2500, 4);
    auto deflated = [](const std::string& name, const Bytes& data) {
        return TestSupport::CompressedEntry(name, 8, RawDeflate(data, 6, Z_DEFAULT_STRATEGY), data);
    };
    std::vector<std::pair<std::string, TestSupport::BuiltZip>> archives;
    archives.push_back({"plain", TestSupport::BuildZip({TestSupport::StoredEntry("a.txt", TestSupport::Bytes("abc")),
                                                        deflated("docs/b.txt", text)})});
    // A folder entry is marked twice, by the slash ending its name and by the DOS directory
    // attribute 0x10.
    TestSupport::EntryPlan folder = TestSupport::StoredEntry("docs/", {});
    folder.ExternalAttributes = 0x10;
    TestSupport::EntryPlan described = deflated("d.bin", TestSupport::MixedBytes(4000, 5));
    described.DataDescriptor = true;
    TestSupport::EntryPlan commented = TestSupport::StoredEntry("c/e.txt", TestSupport::Bytes("e"));
    commented.Comment = "comment";
    // An extra field record is an identifier and a length, two bytes each and low byte first, then
    // the data: the 05 00 here must match the five bytes after it.
    commented.CentralExtra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    TestSupport::ZipOptions withComment;
    withComment.ArchiveComment = "archive comment";
    archives.push_back({"folders", TestSupport::BuildZip({folder, described, commented}, withComment)});
    TestSupport::ZipOptions stub;
    stub.Prefix = TestSupport::DosStub(512);
    archives.push_back({"sfx", TestSupport::BuildZip({deflated("setup.ini", text)}, stub)});
    // One name climbs to the parent, one names a drive and one is ordinary; FuzzExtractArchive
    // traps if anything lands outside the destination.
    archives.push_back({"tricks", TestSupport::BuildZip({TestSupport::StoredEntry("../up.txt", TestSupport::Bytes("u")),
                                                         TestSupport::StoredEntry("C:/abs.txt", TestSupport::Bytes("a")),
                                                         TestSupport::StoredEntry("ok.txt", TestSupport::Bytes("k"))})});
    // Zip64 end records, a prefix the offsets do not count, a Unicode
    // path field and a Zip64 extra field in the directory.
    TestSupport::ZipOptions zip64;
    zip64.Zip64EndRecord = true;
    zip64.Prefix.assign(100, 0x7F);
    zip64.OffsetsFromArchiveStart = true;
    TestSupport::EntryPlan unicode = TestSupport::StoredEntry("naive.txt", TestSupport::Bytes("n"));
    // The length 0F is 15: one version byte, four CRC bytes and the ten bytes of the UTF-8 name,
    // in which the accented letter takes two. A changed name needs a new length.
    unicode.CentralExtra = {0x75, 0x70, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'n', 'a', 0xC3, 0xAF, 'v', 'e', '.', 't', 'x', 't'};
    uint32_t nameCrc = TestSupport::Crc32(TestSupport::Bytes("naive.txt"));
    // Offset 5 skips the four-byte record head and the version byte. The CRC is that of the plain
    // name in the header, by which a reader tells that the field still belongs to it.
    ZipFormat::Put32(&unicode.CentralExtra[5], nameCrc);
    TestSupport::EntryPlan zip64Sizes = TestSupport::StoredEntry("big.bin", TestSupport::Bytes("b"));
    // The length 10 hex is 16, two 8-byte sizes, both 1 like the single byte stored.
    zip64Sizes.CentralExtra = {0x01, 0x00, 0x10, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    archives.push_back({"zip64", TestSupport::BuildZip({unicode, zip64Sizes}, zip64)});
    TestSupport::EntryPlan imploded = TestSupport::CompressedEntry("i.txt", 6, TestSupport::Implode(text, {}), text);
    // The flags must describe the same options as the Implode call above; both use the defaults,
    // so change them together.
    imploded.Flags = TestSupport::ImplodeFlags({});
    archives.push_back({"imploded", TestSupport::BuildZip({imploded})});
    for (auto& [name, zip] : archives) {
        Save("zip_directory", name, zip.Bytes);
        Save("extract_archive", name, zip.Bytes);
        // The extra first byte stays 0: FuzzInstallerInputs sends even values to the structure
        // check and hands it the archive from the second byte on.
        Bytes structure(zip.Bytes.size() + 1, 0);
        std::copy(zip.Bytes.begin(), zip.Bytes.end(), structure.begin() + 1);
        Save("installer_inputs", name, structure);
    }
}

// Installation journals, in the installer_inputs layout (a first byte of 1,
// then the journal): one of a staging, one of a commit.
void JournalSeeds() {
    auto journal = [](const std::string& name, const std::string& lines, size_t count) {
        std::string text = "QXSetup journal 1\n" + lines;
        char end[32];
        // The CRC covers the heading and all lines before this one, so it must be taken before the
        // end line is appended.
        std::snprintf(end, sizeof end, "end %zu %08X\n", count,
                      static_cast<unsigned>(TestSupport::Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        text += end;
        // Filled with 1 for the sake of the first byte, whose odd value selects the journal check;
        // the copy overwrites the others.
        Bytes out(text.size() + 1, 1);
        std::copy(text.begin(), text.end(), out.begin() + 1);
        Save("installer_inputs", name, out);
    };
    journal("journal-staging", "state staging\n", 0);
    // The count of 3 is the folder line plus the two file lines; the state line is not counted,
    // hence 0 for the staging journal.
    journal("journal-commit",
            "state commit\nfolder Donnees\\\nfile 00000001 Brelox.exe\nfile 00000002 Donnees\\clients.csv\n", 3);
}

// Huffman harness layout: symbol count - 1 (16 bits), lookup bits and simple
// count mode in one byte, then one length per symbol (255 = 17, too long).
void HuffmanSeeds() {
    auto seed = [](const std::string& name, const std::vector<uint8_t>& lengths, int lookupBits, int mode) {
        // The harness takes the third byte apart with % 17 and / 17, so lookupBits must stay below
        // 17 and mode within 0 to 2. Bits 9 with mode 1 give 26, which splits back into 9 and 1.
        // For 288 symbols the count bytes are 1F 01.
        Bytes out = {static_cast<uint8_t>(lengths.size() - 1), static_cast<uint8_t>((lengths.size() - 1) >> 8),
                     static_cast<uint8_t>(mode * 17 + lookupBits)};
        out.insert(out.end(), lengths.begin(), lengths.end());
        Save("huffman", name, out);
    };
    std::vector<uint8_t> fixedLiterals(288, 8);
    // These are deflate's fixed literal lengths: 9 bits for 144 to 255, 7 for 256 to 279 and 8 for
    // the rest, which together fill the code space exactly.
    for (int i = 144; i < 256; i++) fixedLiterals[i] = 9;
    for (int i = 256; i < 280; i++) fixedLiterals[i] = 7;
    seed("fixed-literals", fixedLiterals, 9, 1);
    seed("fixed-distances", std::vector<uint8_t>(30, 5), 6, 2);
    seed("code-lengths", {2, 3, 3, 3, 3, 3, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7, 0);
    seed("one-code", {0, 1, 0, 0}, 9, 1);
    seed("incomplete", {1, 2, 3, 3, 0, 5, 6, 7}, 4, 0);
    std::vector<uint8_t> deep;
    // Lengths 1 to 15 and a second 15 make a complete code. With 9 lookup bits the codes of 10
    // bits and more do not fit the root table, so sub-tables are needed.
    for (int i = 1; i <= 15; i++) deep.push_back(static_cast<uint8_t>(i));
    deep.push_back(15);
    seed("deep", deep, 9, 0);
    seed("implode-64", std::vector<uint8_t>(64, 6), 7, 2);
}

// Local entry harness layout: mode, extra length, CRC-32, compressed and
// uncompressed size (4 bytes each), extra field, data.
void LocalEntrySeeds() {
    auto seed = [&](const std::string& name, uint8_t mode, uint32_t crc, const Bytes& extra, const Bytes& stored,
                    uint32_t uncompressed) {
        // The mode, the length byte and three 4-byte fields make the 14 bytes the harness reads as
        // its header. The extra length has one byte, so a field may not exceed 255 bytes.
        Bytes out = {mode, static_cast<uint8_t>(extra.size())};
        ZipFormat::Append32(out, crc);
        // The compressed size is that of the data as stored, so for encrypted seeds it includes
        // the 12-byte encryption header.
        ZipFormat::Append32(out, static_cast<uint32_t>(stored.size()));
        ZipFormat::Append32(out, uncompressed);
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), stored.begin(), stored.end());
        Save("local_entry", name, out);
    };
    // Values must come in the order of the Zip64 field, uncompressed size before compressed, and
    // only for sizes marked in the header. Two values give a length of 16 and a field of 20 bytes.
    auto zip64 = [&](std::initializer_list<uint64_t> values) {
        Bytes field = {0x01, 0x00, static_cast<uint8_t>(8 * values.size()), 0x00};
        for (uint64_t v : values) ZipFormat::Append64(field, v);
        return field;
    };
    const uint8_t timeCheck = 0x8C;  // the harness's DOS time 0x5A6B8C21, bits 8..15
    Bytes text = TestSupport::TextBytes(3000, 5);
    uint32_t crc = TestSupport::Crc32(text);
    Bytes deflated = RawDeflate(text, 6, 0);
    // The check byte is the top byte of the CRC when the sizes come first, but a byte of the DOS
    // time when they follow the data; hence only the streamed seed, mode 0x43, uses timeCheck.
    uint8_t crcCheck = static_cast<uint8_t>(crc >> 24);
    // mode: 1 encrypted, 2 sizes after the data, 4/8 sizes marked, 0x30 method, 0x40 directory, 0x80 no password
    seed("zip64-deflated", 0x3C, crc, zip64({text.size(), deflated.size()}), deflated, 0);
    // Only the compressed size is marked, so the field holds one value; for stored data it equals
    // the text's size.
    seed("zip64-stored-compressed-only", 0x04, crc, zip64({text.size()}), text, static_cast<uint32_t>(text.size()));
    seed("encrypted-deflated", 0x31, crc, {}, TestSupport::ZipCryptoEncrypt(deflated, "fuzz", crcCheck),
         static_cast<uint32_t>(text.size()));
    Bytes encryptedStored = TestSupport::ZipCryptoEncrypt(text, "fuzz", timeCheck);
    seed("encrypted-stored-streamed-directory", 0x43, crc, {}, encryptedStored, static_cast<uint32_t>(text.size()));
    // The 12 added bytes are the encryption header, which counts as compressed data. The last
    // argument is 0 because mode bit 8 replaces that size with the marker.
    seed("encrypted-zip64-deflated", 0x3D, crc, zip64({text.size(), deflated.size() + 12}),
         TestSupport::ZipCryptoEncrypt(deflated, "fuzz", crcCheck), 0);
    // The data is the plain deflate stream although the mode sets the encrypted bit.
    seed("aes-field", 0x31, crc, {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0}, deflated,
         static_cast<uint32_t>(text.size()));
    Bytes shrunk = TestSupport::ShrinkBytes(text);
    seed("encrypted-shrunk", 0x11, crc, {}, TestSupport::ZipCryptoEncrypt(shrunk, "fuzz", crcCheck),
         static_cast<uint32_t>(text.size()));
    Bytes imploded = TestSupport::Implode(text);
    seed("encrypted-imploded", 0x21, crc, {}, TestSupport::ZipCryptoEncrypt(imploded, "fuzz", crcCheck),
         static_cast<uint32_t>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_fuzz_seeds OUTDIR\n");
        return 2;
    }
    // Must come before the seed functions, which reach it through Save; among themselves they
    // share nothing else and could run in any order.
    OutDir = argv[1];
    DeflateSeeds();
    LegacySeeds();
    ArchiveSeeds();
    HuffmanSeeds();
    LocalEntrySeeds();
    JournalSeeds();
    return 0;
}
