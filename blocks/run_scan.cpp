/*
 * Finds the first index in [from, to) of a double array whose value passes a test, and fills an
 * index range with one value. A scan returns `to` when no index passes and `from` when the range
 * is empty. The three tests differ only on NaN: it passes for firstNonZero and fails for
 * firstActive and firstOn, while 0.0 and -0.0 fail all three. The public entries are declared
 * through KESTREL9_VECTOR_FUNCTION with the same parameter lists as the matching ...Body helpers.
 */
#include "blocks/run_scan.h"

#include <cmath>

#include "model/vector_variants.h"

namespace {

// Samples tested together before the first passing one is looked for one by one.
constexpr int32_t chunk = 32;

// First index in [from, to) whose value passes `test`: whole chunks are counted on vectors.
template <typename Test>
inline int32_t firstPassing(const double* x, int32_t from, int32_t to, Test test) {
    int32_t i = from;
    while (i + chunk <= to) {
        int32_t passing = 0;
        for (int32_t j = 0; j < chunk; ++j) {
            passing += test(x[i + j]) ? 1 : 0;
        }
        // A chunk holding any passing value is rescanned one by one from its start, and a tail
        // shorter than a chunk is scanned only by the loop below. For example, with from 0, to 100
        // and the first passing value at 70, the chunks at 0 and 32 are skipped and i then runs
        // from 64 to 70.
        if (passing != 0) {
            break;
        }
        i += chunk;
    }
    while (i < to && !test(x[i])) {
        ++i;
    }
    return i;
}

__attribute__((always_inline)) inline int32_t firstNonZeroBody(const double* x, int32_t from,
                                                               int32_t to) {
    return firstPassing(x, from, to, [](double v) { return v != 0.0; });
}

__attribute__((always_inline)) inline int32_t firstActiveBody(const double* x, int32_t from,
                                                              int32_t to) {
    return firstPassing(x, from, to, [](double v) { return v < 0.0 || v > 0.0; });
}

__attribute__((always_inline)) inline int32_t firstOnBody(const double* x, int32_t from,
                                                          int32_t to) {
    return firstPassing(x, from, to, [](double v) { return v != 0.0 && !std::isnan(v); });
}

__attribute__((always_inline)) inline void fillRunBody(double* out, int32_t from, int32_t to,
                                                       double value) {
    for (int32_t i = from; i < to; ++i) {
        out[i] = value;
    }
}

}  // namespace

KESTREL9_VECTOR_FUNCTION(int32_t, firstNonZero, (const double* x, int32_t from, int32_t to),
                         (x, from, to))
KESTREL9_VECTOR_FUNCTION(int32_t, firstActive, (const double* x, int32_t from, int32_t to),
                         (x, from, to))
KESTREL9_VECTOR_FUNCTION(int32_t, firstOn, (const double* x, int32_t from, int32_t to),
                         (x, from, to))
KESTREL9_VECTOR_FUNCTION(void, fillRun, (double* out, int32_t from, int32_t to, double value),
                         (out, from, to, value))
