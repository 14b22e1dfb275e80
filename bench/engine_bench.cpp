// engine_bench.cpp - in-process throughput of the engine beside its peers on
// the same bytes: ExtractEntry on one big deflated entry against zlib's
// inflate + crc32 and libdeflate (both memory to memory, so the engine also
// pays for reading the archive and writing the output file, on /dev/shm;
// the same entry tested through the discarding output shows that share);
// the stored copy; CRC-32 alone against zlib's and libdeflate's; and each
// legacy method through ExtractEntry, its input made by the test encoders.
//
// The deflated entry is the first entry of $QX_BENCH_ZIP when set (the
// corpus of bench/make-corpus: deflated.zip), else $QX_BENCH_MB (default 64)
// MB of mixed test data deflated here by zlib at level 6. SetBytesProcessed counts
// uncompressed bytes, so every figure is output MB/s.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/extract_entry.h"
#include "archive/payload_check.h"
#include "engine/unzip.h"
#include "engine/unzip_state.h"
#include "engine/zip_format.h"
#include "platform/host_paths.h"
#include "tests/support/extract_one.h"
#include "tests/support/host_files.h"
#include "tests/support/test_data.h"
#include "tests/support/zip_builder.h"

#include "tests/support/implode_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/reduce_encoder.h"

namespace {

std::string ScratchHost() {
    static const std::string folder = TestSupport::MakeScratchFolder("bench", TestSupport::ScratchPlace::Memory);
    // Removes the folder (and its up to 200 MB of output) at exit. Made
    // after the folder's name, so destroyed before it: a cleanup object at
    // namespace scope outlived the name and removed nothing.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup;
    return folder;
}

// One entry in an archive file: where its stream lies and what it holds.
struct Entry {
    std::string ArchiveWin;          // archive path for ExtractEntry
    std::vector<uint8_t> Stream;     // the compressed data
    std::vector<uint8_t> Original;   // the uncompressed data (deflate peers only)
    uint32_t Crc = 0;
    uint64_t Size = 0;
};

Entry WriteEntryArchive(const std::string& name, uint16_t method, uint16_t flags, const std::vector<uint8_t>& stream,
                        const std::vector<uint8_t>& original) {
    TestSupport::EntryPlan zipEntry = TestSupport::CompressedEntry(name, method, stream, original);
    zipEntry.Flags = flags;
    std::string host = ScratchHost() + "/" + name + ".zip";
    TestSupport::WriteHostFile(host, TestSupport::BuildZip({zipEntry}).Bytes);
    Entry entry;
    entry.ArchiveWin = Platform::FromHostPath(host);
    entry.Stream = stream;
    entry.Crc = zipEntry.Crc;
    entry.Size = original.size();
    return entry;
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

size_t BenchBytes() {
    const char* mb = std::getenv("QX_BENCH_MB");
    return static_cast<size_t>(mb ? std::atol(mb) : 64) << 20;
}

const Entry& DeflatedEntry() {
    static const Entry entry = [] {
        if (const char* zip = std::getenv("QX_BENCH_ZIP")) {
            // The corpus archive's first local header is at offset 0.
            Entry e;
            std::vector<uint8_t> bytes = TestSupport::ReadHostFile(zip);
            using namespace ZipFormat;
            if (bytes.size() < LocalHeader::Size || Get32(&bytes[0]) != LocalHeaderSignature ||
                Get16(&bytes[LocalHeader::Method]) != MethodDeflated)
                throw std::runtime_error("not a deflated entry");
            uint32_t compressed = Get32(&bytes[LocalHeader::CompressedSize]);
            size_t start = LocalHeader::Size + Get16(&bytes[LocalHeader::NameLength]) + Get16(&bytes[LocalHeader::ExtraLength]);
            if (start > bytes.size() || bytes.size() - start < compressed) throw std::runtime_error("entry cut short");
            e.ArchiveWin = Platform::FromHostPath(std::filesystem::absolute(zip).string());
            e.Stream.assign(bytes.begin() + start, bytes.begin() + start + compressed);
            e.Crc = Get32(&bytes[LocalHeader::Crc]);
            e.Size = Get32(&bytes[LocalHeader::UncompressedSize]);
            return e;
        }
        std::vector<uint8_t> original = TestSupport::MixedBytes(BenchBytes(), 2026);
        return WriteEntryArchive("deflated", 8, 0, RawDeflate(original, 6), original);
    }();
    return entry;
}

void RunExtract(benchmark::State& state, const Entry& entry) {
    std::string output = Platform::FromHostPath(ScratchHost()) + "\\out.bin";
    for (auto _ : state) {
        unzip::ExtractResult result = unzip::ExtractEntry(entry.ArchiveWin.c_str(), output.c_str(), 0, 0, 0, 0);
        if (result != unzip::ResultOk) {
            state.SkipWithError(("ExtractEntry result " + std::to_string(result)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.Size));
}

void BM_ExtractEntryDeflated(benchmark::State& state) { RunExtract(state, DeflatedEntry()); }

// The same entry tested (the discarding output): everything ExtractEntry
// does but write the file, which is what libdeflate's figure leaves out.
void BM_ExtractEntryDeflatedDiscard(benchmark::State& state) {
    const Entry& entry = DeflatedEntry();
    TestSupport::EntryRequest request{};
    request.ArchivePath = entry.ArchiveWin.c_str();
    request.Discard = true;
    for (auto _ : state) {
        unzip::ExtractResult result = TestSupport::ExtractEntryAs(request);
        if (result != unzip::ResultOk) {
            state.SkipWithError(("ExtractEntryAs result " + std::to_string(result)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.Size));
}

// zlib: inflate into a 32 KiB window, crc32 over each window's worth, as an
// extractor that writes in window-sized runs would.
void BM_ZlibInflateCrc(benchmark::State& state) {
    const Entry& entry = DeflatedEntry();
    std::vector<uint8_t> window(32768);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(entry.Stream.data());
        z.avail_in = static_cast<uInt>(entry.Stream.size());
        uLong crc = crc32(0, nullptr, 0);
        int status = Z_OK;
        while (status == Z_OK) {
            z.next_out = window.data();
            z.avail_out = static_cast<uInt>(window.size());
            status = inflate(&z, Z_NO_FLUSH);
            crc = crc32(crc, window.data(), static_cast<uInt>(window.size() - z.avail_out));
        }
        inflateEnd(&z);
        if (status != Z_STREAM_END || crc != entry.Crc) {
            state.SkipWithError("zlib failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.Size));
}

// libdeflate: whole stream to a whole output buffer, then its crc32.
void BM_LibdeflateCrc(benchmark::State& state) {
    const Entry& entry = DeflatedEntry();
    std::vector<uint8_t> out(entry.Size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t got = 0;
        libdeflate_result r =
            libdeflate_deflate_decompress(d, entry.Stream.data(), entry.Stream.size(), out.data(), out.size(), &got);
        if (r != LIBDEFLATE_SUCCESS || libdeflate_crc32(0, out.data(), got) != entry.Crc) {
            state.SkipWithError("libdeflate failed");
            break;
        }
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.Size));
}

void BM_ExtractEntryStored(benchmark::State& state) {
    static const Entry entry = [] {
        std::vector<uint8_t> original = TestSupport::MixedBytes(BenchBytes(), 2027);
        return WriteEntryArchive("stored", 0, 0, original, original);
    }();
    RunExtract(state, entry);
}

// CRC-32 over one window's worth (the size FlushWindow passes).
const std::vector<uint8_t>& CrcInput() {
    static const std::vector<uint8_t> data = TestSupport::RandomBytes(32768, 7);
    return data;
}

void BM_Crc32Ours(benchmark::State& state) {
    const std::vector<uint8_t>& data = CrcInput();
    uint32_t crc = 0xFFFFFFFF;
    for (auto _ : state) {
        crc = unzip::UpdateCrcRegister(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<uint8_t>& data = CrcInput();
    uLong crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Crc32Libdeflate(benchmark::State& state) {
    const std::vector<uint8_t>& data = CrcInput();
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = libdeflate_crc32(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The installer's check of its whole payload before it touches anything:
// the demo product's size (about 10 KiB) and a payload of 1 GiB, with the
// check record qxpack writes.
void BM_PayloadCheck(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> payload = TestSupport::RandomBytes(size, 11);
    auto record = PayloadCheck::EncodeRecord(PayloadCheck::RecordOf(payload.data(), payload.size()));
    for (auto _ : state) {
        PayloadCheck::Verdict verdict = PayloadCheck::CheckPayload(payload.data(), payload.size(), record.data(), record.size());
        if (verdict != PayloadCheck::Verdict::Whole) state.SkipWithError("payload not whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PayloadCheck)->Arg(10 << 10)->Arg(1 << 30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Legacy methods: a quarter of the deflate size of mixed data each, through
// ExtractEntry.
std::vector<uint8_t> LegacyInput() { return TestSupport::MixedBytes(BenchBytes() / 4, 2028); }

void BM_ExtractEntryShrunk(benchmark::State& state) {
    static const Entry entry = [] {
        std::vector<uint8_t> original = LegacyInput();
        return WriteEntryArchive("shrunk", 1, 0, TestSupport::ShrinkBytes(original), original);
    }();
    RunExtract(state, entry);
}
BENCHMARK(BM_ExtractEntryShrunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractEntryImploded(benchmark::State& state) {
    static const Entry entry = [] {
        std::vector<uint8_t> original = LegacyInput();
        TestSupport::ImplodeOptions options;
        return WriteEntryArchive("imploded", 6, TestSupport::ImplodeFlags(options),
                                 TestSupport::Implode(original, options), original);
    }();
    RunExtract(state, entry);
}
BENCHMARK(BM_ExtractEntryImploded)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: the compression factor (method - 1).
void BM_ExtractEntryReduced(benchmark::State& state) {
    static const std::vector<uint8_t> original = LegacyInput();
    const int factor = static_cast<int>(state.range(0));
    const Entry entry = WriteEntryArchive("reduced" + std::to_string(factor), static_cast<uint16_t>(factor + 1), 0,
                                          TestSupport::ReduceCompress(original, factor), original);
    RunExtract(state, entry);
}
BENCHMARK(BM_ExtractEntryReduced)->DenseRange(1, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK(BM_ExtractEntryDeflated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractEntryDeflatedDiscard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflateCrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibdeflateCrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractEntryStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Ours);
BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32Libdeflate);

BENCHMARK_MAIN();
