/*
 * Supplies the shared helpers of the demo tools: a seeded pseudo-random stream advanced through a
 * caller-held state, Gaussian noise pairs built on it, a raised-cosine fade gain, and
 * little-endian byte packing used to build a 16-bit PCM wave header. Each random call advances the
 * state, so the same seed and call order give the same noise.
 */
#include "synthesis/synthesis.h"

#include <cmath>

namespace synthesis {

uint64_t splitMix(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits and adds half a step, so the result is strictly between 0 and 1 and the
// log in gaussianPair never sees zero.
double uniformOpen(uint64_t& state) {
    return (static_cast<double>(splitMix(state) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Box-Muller: one radius and one angle give two samples, which is why callers fill samples two at
// a time.
GaussianPair gaussianPair(uint64_t& state, double sigma) {
    const double radius = sigma * std::sqrt(-2.0 * std::log(uniformOpen(state)));
    const double angle = 2.0 * pi * uniformOpen(state);
    return {radius * std::cos(angle), radius * std::sin(angle)};
}

// Example: with ramp 0.005 and t 0.0025 the gain is 0.5; the attack branch wins where both fades
// would apply.
double raisedCosineGain(double t, double ramp, double length) {
    if (t < ramp) {
        return 0.5 - 0.5 * std::cos(pi * t / ramp);
    }
    if (t > length - ramp) {
        return 0.5 - 0.5 * std::cos(pi * (length - t) / ramp);
    }
    return 1.0;
}

// Least significant byte first, keeping only the low `bytes` bytes, so 0x1234 with 1 byte gives
// 0x34.
void putLe(std::vector<unsigned char>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

std::vector<unsigned char> pcm16WaveHeader(int32_t rate, int32_t channels, uint32_t dataBytes) {
    std::vector<unsigned char> header{'R', 'I', 'F', 'F'};
    // The 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data chunk header.
    putLe(header, 36 + dataBytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(header, 16, 4);
    putLe(header, 1, 2);  // PCM
    putLe(header, static_cast<uint32_t>(channels), 2);
    putLe(header, static_cast<uint32_t>(rate), 4);
    putLe(header, static_cast<uint32_t>(rate * channels * 2), 4);  // bytes per second
    putLe(header, static_cast<uint32_t>(channels * 2), 2);         // block align
    putLe(header, 16, 2);                                          // bits per sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    putLe(header, dataBytes, 4);
    return header;
}

}  // namespace synthesis
