// Reproducible test and benchmark data: uniformly distributed doubles from a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testData {

// `count` values drawn uniformly from [low, high) by a generator seeded with `seed`.
inline std::vector<double> randomValues(size_t count, uint64_t seed, double low = -1.0,
                                        double high = 1.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(low, high);
    std::vector<double> values(count);
    for (double& v : values) {
        v = dist(rng);
    }
    return values;
}

// The same from a generator the caller keeps drawing from.
inline std::vector<double> randomValues(size_t count, std::mt19937_64& rng, double low = -1.0,
                                        double high = 1.0) {
    std::uniform_real_distribution<double> dist(low, high);
    std::vector<double> values(count);
    for (double& v : values) {
        v = dist(rng);
    }
    return values;
}

}  // namespace testData
