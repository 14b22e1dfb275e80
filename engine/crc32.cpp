// crc32.cpp - CRC-32 (polynomial 0xEDB88320, reflected): the table, and the
// register update at memory speed, sliced sixteen bytes at a time, or
// folded with carry-less multiplication where the processor has it.
#include "engine/crc32.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace unzip {

namespace {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
}  // namespace

const std::array<uint32_t, 256> CrcTable = MakeCrcTable();

// CRC-32 speed. The byte-at-a-time rule (one CrcTable lookup per byte) is a
// chain of dependent lookups. Two faster ways compute the same value:
//
// Slicing by 16. Slices[k][b] is the CRC contribution of byte b followed by
// k zero bytes: Slices[0] = CrcTable, Slices[k][b] = one more zero byte
// pushed through Slices[k-1][b]. For 16 bytes at once, the running CRC is
// XORed into the first four (the reflected CRC's low byte meets the stream's
// first byte), and the 16 lookups, byte i taking Slices[15 - i], are
// independent and XORed together.
//
// Carry-less multiplication (x86 PCLMULQDQ, used only when the processor
// reports it). Reflected bit order: a 128-bit lane loaded little-endian
// holds the coefficient of x^(127-i) in bit i, so its low 64 bits are the
// high-degree half H and its high 64 bits the low half L of H*x^64 + L.
// Moving a lane d bits further down the stream multiplies it by x^d mod P:
// H*(x^(d+64) mod P) + L*(x^d mod P), each product a 64 x 32-bit carry-less
// multiply. With constant K = rev32(x^(n-33) mod P) in the multiplier, the
// 127-bit product lands with bit j meaning x^(127-j) again, degree <= 127.
// Four lanes fold over 64 bytes at a time (d = 512), then into one lane
// (d = 128); its 16 bytes and the tail go through the slicing loop, which
// starting from 0 reduces them to the CRC.
namespace {

using CrcSlices = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcSlices MakeCrcSlices() {
    CrcSlices slices{};
    slices[0] = MakeCrcTable();
    for (int k = 1; k < 16; k++)
        for (int b = 0; b < 256; b++) {
            uint32_t c = slices[k - 1][b];
            slices[k][b] = (c >> 8) ^ slices[0][c & 0xFF];
        }
    return slices;
}

constexpr CrcSlices Slices = MakeCrcSlices();

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t CrcSliced(uint32_t crc, const uint8_t* data, size_t count) {
    while (count >= 16) {
        uint32_t a = crc ^ Load32(data);
        uint32_t b = Load32(data + 4);
        uint32_t c = Load32(data + 8);
        uint32_t d = Load32(data + 12);
        crc = Slices[15][a & 0xFF] ^ Slices[14][(a >> 8) & 0xFF] ^ Slices[13][(a >> 16) & 0xFF] ^ Slices[12][a >> 24] ^
              Slices[11][b & 0xFF] ^ Slices[10][(b >> 8) & 0xFF] ^ Slices[9][(b >> 16) & 0xFF] ^ Slices[8][b >> 24] ^
              Slices[7][c & 0xFF] ^ Slices[6][(c >> 8) & 0xFF] ^ Slices[5][(c >> 16) & 0xFF] ^ Slices[4][c >> 24] ^
              Slices[3][d & 0xFF] ^ Slices[2][(d >> 8) & 0xFF] ^ Slices[1][(d >> 16) & 0xFF] ^ Slices[0][d >> 24];
        data += 16;
        count -= 16;
    }
    while (count-- > 0) crc = Slices[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QX_CRC_CLMUL 1

// rev32(x^n mod P), the reflected remainder: x^0 is bit 31, and each step
// multiplies by x (a shift right, reducing x^32 by the polynomial).
constexpr uint64_t ReflectedPowerMod(int n) {
    uint32_t r = 0x80000000u;
    for (int i = 0; i < n; i++) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return r;
}

// Fold multipliers for d = 512 (four lanes) and d = 128 (one lane): low
// lane half times x^(d+64), high half times x^d, each as x^(n-33).
constexpr uint64_t Fold512Low = ReflectedPowerMod(512 + 64 - 33);
constexpr uint64_t Fold512High = ReflectedPowerMod(512 - 33);
constexpr uint64_t Fold128Low = ReflectedPowerMod(128 + 64 - 33);
constexpr uint64_t Fold128High = ReflectedPowerMod(128 - 33);

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

__attribute__((target("sse2"))) inline __m128i LoadLane(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Needs count >= 64; returns the CRC over the largest multiple of 16 bytes
// and leaves the rest to the caller through done.
__attribute__((target("sse2,pclmul"))) uint32_t CrcClmul(uint32_t crc, const uint8_t* data, size_t count,
                                                         size_t& done) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(Fold512High), static_cast<long long>(Fold512Low));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128High), static_cast<long long>(Fold128Low));
    __m128i x0 = _mm_xor_si128(LoadLane(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = LoadLane(data + 16), x2 = LoadLane(data + 32), x3 = LoadLane(data + 48);
    size_t pos = 64;
    for (; count - pos >= 64; pos += 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), LoadLane(data + pos));
        x1 = _mm_xor_si128(Fold(x1, k512), LoadLane(data + pos + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), LoadLane(data + pos + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), LoadLane(data + pos + 48));
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    for (; count - pos >= 16; pos += 16) x = _mm_xor_si128(Fold(x, k128), LoadLane(data + pos));
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    done = pos;
    return CrcSliced(0, rest, 16);
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}
#endif

}  // namespace

uint32_t UpdateCrcRegister(uint32_t reg, const uint8_t* data, size_t size) {
#ifdef QX_CRC_CLMUL
    if (size >= 64 && HasClmul()) {
        size_t done = 0;
        reg = CrcClmul(reg, data, size, done);
        data += done;
        size -= done;
    }
#endif
    return CrcSliced(reg, data, size);
}

uint32_t Crc32Of(const uint8_t* data, size_t size, uint32_t previous) {
    return ~UpdateCrcRegister(~previous, data, size);
}

}  // namespace unzip
