// reduce_encoder.cpp - the test-only Reduce encoder: a greedy hash-chain
// match finder for the upper layer, follower sets counted over its output
// for the lower layer. Built for clarity over speed, but quick enough for
// multi-megabyte round trips.
#include "tests/support/reduce_encoder.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "tests/support/bit_writer.h"

namespace TestSupport {

namespace {

constexpr int MaxFollowers = 63;
constexpr int HashBits = 15;
constexpr int ChainDepth = 24;

// Factor f keeps 8 - f bits of V for the start of the length.
uint32_t LengthMask(int factor) { return 0xFFu >> factor; }
int DistanceShift(int factor) { return 8 - factor; }

uint32_t Hash3(const uint8_t* p) {
    return ((static_cast<uint32_t>(p[0]) << 10) ^ (static_cast<uint32_t>(p[1]) << 5) ^ p[2]) &
           ((1u << HashBits) - 1);
}

void PutMatch(std::vector<uint8_t>& tokens, int factor, uint32_t length, uint32_t distance) {
    uint32_t mask = LengthMask(factor);
    uint32_t rest = length - 3;
    uint32_t first = std::min(rest, mask);
    uint32_t back = distance - 1;
    auto v = static_cast<uint8_t>((back >> 8) << DistanceShift(factor) | first);
    assert(v != 0 && (back >> 8) <= (0xFFu >> DistanceShift(factor)));
    tokens.push_back(ReduceEscape);
    tokens.push_back(v);
    if (first == mask) tokens.push_back(static_cast<uint8_t>(rest - mask));
    tokens.push_back(static_cast<uint8_t>(back));
}

}  // namespace

uint32_t ReduceLongestMatch(int factor) { return LengthMask(factor) + 255 + 3; }
uint32_t ReduceFarthestDistance(int factor) { return 256u << factor; }

int ReduceIndexBits(int count) {
    int width = 1;
    while ((1 << width) < count) width++;
    return width;
}

std::vector<uint8_t> ReduceTokens(const std::vector<uint8_t>& data, int factor) {
    assert(factor >= 1 && factor <= 4);
    const uint32_t longest = ReduceLongestMatch(factor);
    const uint32_t farthest = ReduceFarthestDistance(factor);
    const size_t size = data.size();
    std::vector<int32_t> head(size_t{1} << HashBits, -1);
    std::vector<int32_t> previous(size, -1);
    auto insert = [&](size_t pos) {
        if (pos + 3 > size) return;
        uint32_t h = Hash3(&data[pos]);
        previous[pos] = head[h];
        head[h] = static_cast<int32_t>(pos);
    };

    std::vector<uint8_t> tokens;
    tokens.reserve(size + size / 8);
    size_t pos = 0;
    while (pos < size) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        if (pos + 3 <= size) {
            const uint32_t most = static_cast<uint32_t>(std::min<size_t>(longest, size - pos));
            int32_t candidate = head[Hash3(&data[pos])];
            for (int depth = 0; candidate >= 0 && depth < ChainDepth; depth++) {
                uint32_t distance = static_cast<uint32_t>(pos - static_cast<size_t>(candidate));
                if (distance > farthest) break;
                uint32_t length = 0;
                while (length < most && data[candidate + length] == data[pos + length]) length++;
                // Length 3 within 256 bytes would need V = 0, which means a literal 144.
                bool writable = length >= 4 || (length == 3 && distance > 256);
                if (writable && length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == most) break;
                }
                candidate = previous[candidate];
            }
        }
        if (bestLength > 0) {
            PutMatch(tokens, factor, bestLength, bestDistance);
            for (uint32_t i = 0; i < bestLength; i++) insert(pos + i);
            pos += bestLength;
            continue;
        }
        tokens.push_back(data[pos]);
        if (data[pos] == ReduceEscape) tokens.push_back(0);
        insert(pos);
        pos++;
    }
    return tokens;
}

std::vector<uint8_t> ReduceLowerLayer(const std::vector<uint8_t>& tokens, FollowerChoice choice) {
    // counts[p][b]: how often b follows p in the token stream.
    std::vector<std::array<uint32_t, 256>> counts(256);
    for (auto& row : counts) row.fill(0);
    uint8_t last = 0;
    for (uint8_t token : tokens) {
        counts[last][token]++;
        last = token;
    }

    std::array<std::vector<uint8_t>, 256> sets;
    // indexOf[p][b]: b's slot in the set of p, or -1.
    std::vector<std::array<int, 256>> indexOf(256);
    for (int p = 0; p < 256; p++) {
        std::vector<uint8_t> seen;
        uint64_t total = 0;
        for (int b = 0; b < 256; b++) {
            if (counts[p][b] != 0) seen.push_back(static_cast<uint8_t>(b));
            total += counts[p][b];
        }
        std::stable_sort(seen.begin(), seen.end(), [&](uint8_t a, uint8_t b) { return counts[p][a] > counts[p][b]; });
        size_t keep = std::min<size_t>(seen.size(), MaxFollowers);
        if (choice == FollowerChoice::Cheapest) {
            // Cost in bits of a set of n: the set itself, then each byte
            // coded as flag + index when in it, flag + 8 bits when not.
            uint64_t bestCost = total * 8;
            size_t bestCount = 0;
            uint64_t inSet = 0;
            for (size_t n = 1; n <= keep; n++) {
                inSet += counts[p][seen[n - 1]];
                uint64_t cost = 8 * n + inSet * (1 + ReduceIndexBits(static_cast<int>(n))) + (total - inSet) * 9;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestCount = n;
                }
            }
            keep = bestCount;
        }
        sets[p].assign(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(keep));
        indexOf[p].fill(-1);
        for (size_t i = 0; i < keep; i++) indexOf[p][sets[p][i]] = static_cast<int>(i);
    }

    BitWriter out;
    for (int p = 255; p >= 0; p--) {
        out.PutBits(static_cast<uint32_t>(sets[p].size()), 6);  // follower count
        for (uint8_t follower : sets[p]) out.PutBits(follower, 8);  // follower
    }
    last = 0;
    for (uint8_t token : tokens) {
        const std::vector<uint8_t>& set = sets[last];
        int index = indexOf[last][token];
        if (set.empty()) {
            out.PutBits(token, 8);  // raw byte, no flag
        } else if (index < 0) {
            out.PutBits(1, 1);      // flag: raw byte follows
            out.PutBits(token, 8);  // raw byte
        } else {
            out.PutBits(0, 1);  // flag: follower index follows
            out.PutBits(static_cast<uint32_t>(index), ReduceIndexBits(static_cast<int>(set.size())));
        }
        last = token;
    }
    return out.Finish();
}

std::vector<uint8_t> ReduceCompress(const std::vector<uint8_t>& data, int factor, FollowerChoice choice) {
    return ReduceLowerLayer(ReduceTokens(data, factor), choice);
}

}  // namespace TestSupport
