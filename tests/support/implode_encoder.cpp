// implode_encoder.cpp - the test-only Implode encoder: greedy LZ parse with
// exact two-byte hash chains, Huffman code lengths per tree (frequencies
// halved until no code exceeds 16 bits), then the descriptions and the bit
// stream. Stream layout: [literal tree description] length tree description,
// distance tree description, then per item a flag bit (1 literal, 0 match);
// a literal is its inverted code or 8 raw bits; a match is the raw low 6 or 7
// bits of distance - 1, the inverted distance code of its high part, the
// inverted length code of min(length - shortest, 63) and for symbol 63 one
// raw byte of the rest. All values LSB-first; the last byte padded with zeros.
#include "tests/support/implode_encoder.h"

#include <algorithm>
#include <cassert>
#include <queue>
#include <stdexcept>

namespace TestSupport {

namespace {

constexpr int MaxCodeLength = 16;
constexpr size_t ChainLimit = 8;

struct Item {
    bool IsMatch;
    uint8_t Literal;
    uint32_t Distance;  // 1 .. dictionary size
    uint32_t Length;
};

// Huffman code lengths for freqs (every symbol gets a code: zero counts are
// raised to one), at most MaxCodeLength bits.
std::vector<uint16_t> CodeLengths(std::vector<uint64_t> freqs) {
    size_t n = freqs.size();
    for (auto& f : freqs) f = std::max<uint64_t>(f, 1);
    for (;;) {
        // Nodes 0..n-1 are leaves; parents follow.
        std::vector<size_t> parent(2 * n, 0);
        using Node = std::pair<uint64_t, size_t>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
        for (size_t i = 0; i < n; i++) queue.push({freqs[i], i});
        size_t next = n;
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        size_t root = next - 1;
        std::vector<uint16_t> lengths(n);
        int longest = 0;
        for (size_t i = 0; i < n; i++) {
            int depth = 0;
            for (size_t node = i; node != root; node = parent[node]) depth++;
            lengths[i] = static_cast<uint16_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= MaxCodeLength) return lengths;
        for (auto& f : freqs) f = f / 2 + 1;
    }
}

std::vector<Item> Parse(const std::vector<uint8_t>& data, uint32_t shortest, uint32_t longest, uint32_t dictionary,
                        bool useMatches) {
    // Raw pointers: the multi-MB inputs of the tests also run in unoptimised
    // sanitizer builds.
    std::vector<Item> items;
    const size_t size = data.size();
    const uint8_t* bytes = data.data();
    std::vector<int64_t> headStore(65536, -1);
    std::vector<int64_t> previousStore(size, -1);
    int64_t* head = headStore.data();
    int64_t* previous = previousStore.data();
    auto insert = [&](size_t at) {
        if (at + 1 >= size) return;
        uint32_t key = bytes[at] | bytes[at + 1] << 8;
        previous[at] = head[key];
        head[key] = static_cast<int64_t>(at);
    };
    size_t pos = 0;
    while (pos < size) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        if (useMatches && pos + 1 < size) {
            uint32_t key = bytes[pos] | bytes[pos + 1] << 8;
            size_t limit = std::min<size_t>(longest, size - pos);
            size_t steps = 0;
            for (int64_t cand = head[key]; cand >= 0 && steps < ChainLimit; cand = previous[cand], steps++) {
                size_t distance = pos - static_cast<size_t>(cand);
                if (distance > dictionary) break;
                const uint8_t* from = bytes + cand;
                const uint8_t* to = bytes + pos;
                size_t length = 0;
                while (length < limit && from[length] == to[length]) length++;
                if (length > bestLength) {
                    bestLength = static_cast<uint32_t>(length);
                    bestDistance = static_cast<uint32_t>(distance);
                    if (length == limit) break;
                }
            }
        }
        if (bestLength >= shortest) {
            items.push_back({true, 0, bestDistance, bestLength});
            for (uint32_t i = 0; i < bestLength; i++) insert(pos + i);
            pos += bestLength;
        } else {
            items.push_back({false, bytes[pos], 0, 0});
            insert(pos);
            pos++;
        }
    }
    return items;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> DescribeTree(const std::vector<uint16_t>& lengths) {
    std::vector<uint8_t> body;
    for (size_t i = 0; i < lengths.size();) {
        uint16_t length = lengths[i];
        if (length < 1 || length > MaxCodeLength) throw std::invalid_argument("code length outside 1..16");
        size_t repeat = 1;
        while (repeat < 16 && i + repeat < lengths.size() && lengths[i + repeat] == length) repeat++;
        body.push_back(static_cast<uint8_t>((repeat - 1) << 4 | (length - 1)));
        i += repeat;
    }
    if (body.empty() || body.size() > 256) throw std::invalid_argument("description of 1 to 256 bytes");
    std::vector<uint8_t> out;
    out.reserve(body.size() + 1);
    out.push_back(static_cast<uint8_t>(body.size() - 1));
    Append(out, body);
    return out;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths) {
    uint32_t counts[MaxCodeLength + 1] = {};
    for (uint16_t length : lengths) counts[length]++;
    counts[0] = 0;
    uint32_t next[MaxCodeLength + 2] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= MaxCodeLength; bits++) {
        code = (code + counts[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

std::vector<uint8_t> Implode(const std::vector<uint8_t>& data, const ImplodeOptions& options) {
    const uint32_t shortest = options.LiteralTree ? 3 : 2;
    const uint32_t longest = shortest + 63 + 255;
    const int lowBits = options.LargeDictionary ? 7 : 6;
    const uint32_t dictionary = options.LargeDictionary ? 8192 : 4096;
    std::vector<Item> items = Parse(data, shortest, longest, dictionary, options.UseMatches);

    std::vector<uint64_t> literalFreqs(256), lengthFreqs(64), distanceFreqs(64);
    for (const Item& item : items) {
        if (!item.IsMatch) {
            literalFreqs[item.Literal]++;
            continue;
        }
        distanceFreqs[(item.Distance - 1) >> lowBits]++;
        lengthFreqs[std::min<uint32_t>(item.Length - shortest, 63)]++;
    }
    std::vector<uint16_t> literalLengths = CodeLengths(literalFreqs);
    std::vector<uint16_t> lengthLengths = CodeLengths(lengthFreqs);
    std::vector<uint16_t> distanceLengths = CodeLengths(distanceFreqs);
    std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths);
    std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);
    std::vector<uint32_t> distanceCodes = CanonicalCodes(distanceLengths);

    std::vector<uint8_t> out;
    if (options.LiteralTree) Append(out, DescribeTree(literalLengths));
    Append(out, DescribeTree(lengthLengths));
    Append(out, DescribeTree(distanceLengths));

    BitWriter bits;
    for (const Item& item : items) {
        if (!item.IsMatch) {
            bits.PutBits(1, 1);  // literal flag
            if (options.LiteralTree) {
                PutInvertedCode(bits, literalCodes[item.Literal], literalLengths[item.Literal]);
            } else {
                bits.PutBits(item.Literal, 8);
            }
            continue;
        }
        bits.PutBits(0, 1);  // match flag
        uint32_t distance = item.Distance - 1;
        bits.PutBits(distance, lowBits);  // raw low distance bits
        uint32_t high = distance >> lowBits;
        PutInvertedCode(bits, distanceCodes[high], distanceLengths[high]);
        uint32_t lengthSymbol = std::min<uint32_t>(item.Length - shortest, 63);
        PutInvertedCode(bits, lengthCodes[lengthSymbol], lengthLengths[lengthSymbol]);
        if (lengthSymbol == 63) bits.PutBits(item.Length - shortest - 63, 8);  // extra length byte
    }
    Append(out, bits.Finish());
    return out;
}

}  // namespace TestSupport
