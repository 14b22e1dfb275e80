// reduce_encoder.h - test-only Reduce encoder (ZIP methods 2 to 5, factor =
// method - 1) of our own, so that tests can make reduced entries of any
// data. Split in its two layers, so a test can also hand-write the bytes the
// lower layer carries (escapes, lengths, distances) and let the encoder
// code them, or write a whole stream bit by bit with the BitWriter.
#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

constexpr uint8_t ReduceEscape = 144;

// The longest match and the farthest distance of factor 1..4:
// 385/512, 321/1024, 289/2048, 273/4096.
uint32_t ReduceLongestMatch(int factor);
uint32_t ReduceFarthestDistance(int factor);

// Upper layer: data as the bytes the lower layer carries. A plain byte
// stands for itself, 144 is written 144 0, and a match of length n (3 up to
// the longest) at distance d (1 up to the farthest, never before the first
// byte) is 144 V [second length byte] (d - 1) & 255, where V holds the high
// bits of d - 1 above the factor's length bits. Matches are found greedily;
// a match whose V would be 0 (length 3, distance up to 256) cannot be
// written and is never chosen.
std::vector<uint8_t> ReduceTokens(const std::vector<uint8_t>& data, int factor);

enum class FollowerChoice {
    Cheapest,      // per byte, the number of most frequent followers that makes the fewest bits
    MostFrequent,  // per byte, every follower seen, the most frequent first, up to 63
};

// Lower layer: the follower sets chosen from tokens (the first byte follows
// byte value 0), written from byte value 255 down to 0 as a 6-bit count and
// 8-bit followers, then each token coded against its predecessor's set: 8
// raw bits when the set is empty, else flag 1 and 8 raw bits, or flag 0 and
// the follower's index. The stream is padded to a whole byte with zeros.
std::vector<uint8_t> ReduceLowerLayer(const std::vector<uint8_t>& tokens,
                                      FollowerChoice choice = FollowerChoice::Cheapest);

// The compressed data of a reduced entry of data with the given factor.
std::vector<uint8_t> ReduceCompress(const std::vector<uint8_t>& data, int factor,
                                    FollowerChoice choice = FollowerChoice::Cheapest);

// Width of a follower index for a set of count (1..63) followers.
int ReduceIndexBits(int count);

}  // namespace TestSupport
