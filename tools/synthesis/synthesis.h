// The pieces of sound synthesis shared by the demo recordings and the tests' recordings: a seeded
// generator, Gaussian noise, raised-cosine edges and the 16-bit wave header. Every value is
// computed in one place, so the demo's bytes and the tests' samples follow the same arithmetic.
#pragma once

#include <cstdint>
#include <vector>

namespace synthesis {

inline constexpr double pi = 3.14159265358979323846;

// The next value of a SplitMix64 sequence whose state is `state`.
uint64_t splitMix(uint64_t& state);

// A uniform value in (0, 1), never 0 or 1, from the next value of `state`.
double uniformOpen(uint64_t& state);

// Two independent Gaussian values of standard deviation `sigma` from the next two uniforms of
// `state` (Box-Muller: sigma sqrt(-2 ln u1) times the cosine and the sine of 2 pi u2).
struct GaussianPair {
    double first;
    double second;
};
GaussianPair gaussianPair(uint64_t& state, double sigma);

// The gain of a sound `length` long at `t` (same unit) with raised-cosine edges `ramp` long: it
// rises from 0 over the first ramp, falls to 0 over the last, and is 1 between.
double raisedCosineGain(double t, double ramp, double length);

// Appends `value` as `bytes` little-endian bytes.
void putLe(std::vector<unsigned char>& out, uint32_t value, int bytes);

// The 44-byte header of a 16-bit PCM wave file whose samples take `dataBytes` bytes.
std::vector<unsigned char> pcm16WaveHeader(int32_t rate, int32_t channels, uint32_t dataBytes);

}  // namespace synthesis
