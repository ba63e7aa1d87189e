/*
 * Element-wise model arithmetic over arrays of n doubles, plus an in-order sum and the hourly
 * level. The logical operations judge truth by isActiveValue and write 1.0 or 0.0.
 */
#include "model/literal_arithmetic.h"

#include <cmath>

#include "model/block.h"
#include "shell/nonfinite.h"

namespace literal {

void scale(int32_t n, double gain, const double* in, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = gain * in[k];
    }
}

// f and x hold real parts in [0, n) and imaginary parts in [n, 2n). Each element forms (a + ib)(c
// + id) = (ac - bd) + i(ad + bc), keeping every partial product in its own output.
void spectrumProduct(int32_t n, const double* f, const double* x, double* prodReRe,
                     double* prodImIm, double* filteredRe, double* prodImRe, double* prodReIm,
                     double* filteredIm) {
    for (int32_t k = 0; k < n; ++k) {
        prodReRe[k] = f[k] * x[k];
        prodImIm[k] = f[n + k] * x[n + k];
        filteredRe[k] = prodReRe[k] - prodImIm[k];
        prodImRe[k] = f[n + k] * x[k];
        prodReIm[k] = x[n + k] * f[k];
        filteredIm[k] = prodReIm[k] + prodImRe[k];
    }
}

void square(int32_t n, const double* y, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = y[k] * y[k];
    }
}

void reciprocalTimes(int32_t n, const double* a, const double* b, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        // This rounds twice, reciprocal then product, so out[k] can differ in the last place from
        // b[k] / a[k] as quotient computes it.
        const double reciprocal = 1.0 / a[k];
        out[k] = reciprocal * b[k];
    }
}

void quotient(int32_t n, const double* a, const double* b, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = a[k] / b[k];
    }
}

void difference(int32_t n, const double* a, const double* b, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = a[k] - b[k];
    }
}

void greaterThan(int32_t n, const double* in, double threshold, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = in[k] > threshold ? 1.0 : 0.0;
    }
}

void logicalOr(int32_t n, const double* a, const double* b, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        // NaN counts as inactive, so NaN OR 0.0 gives 0.0.
        out[k] = (isActiveValue(a[k]) || isActiveValue(b[k])) ? 1.0 : 0.0;
    }
}

void logicalAnd(int32_t n, const double* a, const double* b, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = (isActiveValue(a[k]) && isActiveValue(b[k])) ? 1.0 : 0.0;
    }
}

void isZero(int32_t n, const double* a, double* out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = isActiveValue(a[k]) ? 0.0 : 1.0;
    }
}

double sumInOrder(int32_t n, const double* x) {
    if (n < 1) {
        return 0.0;
    }
    // Starting from x[0] keeps a lone -0.0 as -0.0; adding strictly left to right fixes the
    // rounding order.
    double sum = x[0];
    for (int32_t k = 1; k < n; ++k) {
        sum = sum + x[k];
    }
    return sum;
}

HourLevel hourLevel(double hourSum, double powerGain, double dbGain) {
    HourLevel level{};
    level.meanPower = powerGain * hourSum;
    // Zero, negative or NaN power gives rtMinusInf. For example, meanPower 0.01 gives log10Power
    // -2 and, with dbGain 10, levelDb -20.
    level.log10Power = level.meanPower > 0.0 ? std::log10(level.meanPower) : rtMinusInf;
    level.levelDb = dbGain * level.log10Power;
    return level;
}

}  // namespace literal
