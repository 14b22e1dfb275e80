// test_data.cpp - deterministic test data (xorshift32 streams seeded per
// call, so every run and every platform gets the same bytes).
#include "tests/support/test_data.h"

namespace TestSupport {

// Produces repeatable byte vectors for tests. The generators seed a local xorshift state from
// their seed argument, so no state survives a call and the same size and seed give the same bytes.
// MixedBytes draws lengths, kinds and sub-seeds from its own state and gets some of its pieces
// from TextBytes and RandomBytes.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

namespace {
// Zero maps to zero here, so the state must start nonzero; the added constants turn seed 0 into 1,
// 7 or 3.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
}  // namespace

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>(NextRandom(state) >> 11);
    return out;
}

std::vector<uint8_t> TextBytes(size_t size, uint32_t seed) {
    static const char* const words[] = {"the ",   "archive ", "entry ", "of ",      "a ",        "folder ",
                                        "BRE-LOX ", "data ",  "and ",   "window ", "installer ", "\n",
                                        "zip ",   "Lancer ", "code ",  "table ",   "bits ",      ", "};
    uint32_t state = seed * 2654435761u + 7;
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[NextRandom(state) % (sizeof words / sizeof words[0])];
        // The size test inside the word loop cuts the last word short.
        for (const char* p = w; *p && out.size() < size; p++) out.push_back(static_cast<uint8_t>(*p));
    }
    return out;
}

std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t state = seed * 2654435761u + 3;
    while (out.size() < size) {
        // A piece has 1 to 20000 bytes, so the outer loop makes progress in every round.
        size_t piece = 1 + NextRandom(state) % 20000;
        std::vector<uint8_t> part;
        switch (NextRandom(state) % 4) {
        case 0: part = TextBytes(piece, NextRandom(state)); break;
        case 1: part = RandomBytes(piece, NextRandom(state)); break;
        case 2: part.assign(piece, static_cast<uint8_t>(NextRandom(state))); break;
        default: {  // structured binary: small integers with repeats
            // Noise touches just the low two bits: at i = 1 the byte is 7 ^ 0..3, which is 4 to 7.
            for (size_t i = 0; i < piece; i++) part.push_back(static_cast<uint8_t>((i * 7) ^ (NextRandom(state) & 3)));
        }
        }
        for (uint8_t b : part) {
            if (out.size() >= size) break;
            out.push_back(b);
        }
    }
    return out;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching on from at + 1 finds overlaps: "aa" stands twice in "aaa". An empty part counts
    // text.size() + 1 times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

}  // namespace TestSupport
