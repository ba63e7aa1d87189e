// The model step's arithmetic between the blocks as it is stated, one signal at a time, compiled
// into every build: the literal build's step runs it, and the tests compare the fused vector
// passes and the lean step with it bit for bit. Every product, quotient, sum and difference is
// rounded to double before it is used; a comparison or logical operation gives 1.0 or 0.0, and a
// value counts as true when it is neither 0 nor NaN. Arrays of different arguments are separate
// signals, [n] each unless stated.
#pragma once

#include <cstdint>

namespace literal {

// out = gain * in (clockSeconds).
void scale(int32_t n, double gain, const double* in, double* out);

// The product Y = F X of the split spectra f [2n] and x [2n] of n bins, in this order per bin:
// prodReRe = Re F Re X; prodImIm = Im F Im X; filteredRe = prodReRe - prodImIm; prodImRe =
// Im F Re X; prodReIm = Im X Re F; filteredIm = prodReIm + prodImRe.
void spectrumProduct(int32_t n, const double* f, const double* x, double* prodReRe,
                     double* prodImIm, double* filteredRe, double* prodImRe, double* prodReIm,
                     double* filteredIm);

// out = y * y (energy).
void square(int32_t n, const double* y, double* out);

// out = (1.0 / a) * b: the reciprocal first, rounded, then the product (fallRatio).
void reciprocalTimes(int32_t n, const double* a, const double* b, double* out);

// out = a / b (riseRatio).
void quotient(int32_t n, const double* a, const double* b, double* out);

// out = a - b (sinceEdge).
void difference(int32_t n, const double* a, const double* b, double* out);

// out = in > threshold (fallDetected, holdOffActive, riseDetected, detection, gapElapsed).
void greaterThan(int32_t n, const double* in, double threshold, double* out);

// out = a OR b (peakReset).
void logicalOr(int32_t n, const double* a, const double* b, double* out);

// out = a AND b (detectionEdge, clipTrigger).
void logicalAnd(int32_t n, const double* a, const double* b, double* out);

// out = 1.0 where a is 0 or NaN, else 0.0 (notDelayed).
void isZero(int32_t n, const double* a, double* out);

// x [0] + x [1] + ... + x [n - 1], added in index order (envelopeSum, hourSum); 0.0 for n < 1.
double sumInOrder(int32_t n, const double* x);

// The hourly level from the hour's sum of envelope sums.
struct HourLevel {
    double meanPower;   // powerGain * hourSum
    double log10Power;  // log10(meanPower) when meanPower > 0, else rtMinusInf (also for NaN)
    double levelDb;     // dbGain * log10Power
};
HourLevel hourLevel(double hourSum, double powerGain, double dbGain);

}  // namespace literal
