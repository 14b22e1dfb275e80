// little_endian.h - fixed-width integers stored little-endian in byte
// buffers, the one home of these helpers: ZIP records, the PE image and its
// resources, and shell link files all store their integers this way. Get and
// Put work at a pointer (the caller checks bounds first); Append adds the
// bytes to the end of a byte container (std::vector<uint8_t> or std::string).
// It lives in the platform, the lowest folder, so every module can use it.
#pragma once

#include <cstdint>

namespace LittleEndian {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}
inline uint64_t Get64(const uint8_t* p) { return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

inline void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(uint8_t* p, uint32_t value) {
    Put16(p, static_cast<uint16_t>(value));
    Put16(p + 2, static_cast<uint16_t>(value >> 16));
}
inline void Put64(uint8_t* p, uint64_t value) {
    Put32(p, static_cast<uint32_t>(value));
    Put32(p + 4, static_cast<uint32_t>(value >> 32));
}

template <typename Bytes>
void Append16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<typename Bytes::value_type>(value & 0xFF));
    out.push_back(static_cast<typename Bytes::value_type>(value >> 8));
}
template <typename Bytes>
void Append32(Bytes& out, uint32_t value) {
    Append16(out, static_cast<uint16_t>(value));
    Append16(out, static_cast<uint16_t>(value >> 16));
}
template <typename Bytes>
void Append64(Bytes& out, uint64_t value) {
    Append32(out, static_cast<uint32_t>(value));
    Append32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace LittleEndian
