// The bodies of the model step's fused passes, compiled once for each instruction-set variant
// (step_kernels.cpp for the baseline, step_kernels_avx2.cpp and step_kernels_avx512.cpp for the
// wider units, each setting its target before including this file). Every loop computes each
// element on its own, so vector lanes apply the same IEEE operations, in the same order, as the
// scalar code. Internal linkage, so that each variant keeps its own copies.
#pragma once

#include <cstdint>

#include "model/block.h"
#include "model/step_kernels.h"

// Loops are vectorised whatever their trip count.
#if defined(__GNUC__) && !defined(__clang__)
#define KESTREL9_KERNEL_BODY __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define KESTREL9_KERNEL_BODY
#endif

namespace {

// Multiplies the filter spectrum by the input spectrum, each held as n real parts followed by n
// imaginary parts, and keeps every partial product as its own output; the filter spectrum is also
// copied to filterSpectrumSig. For f = 1+2i and x = 3+4i: reRe 3, imIm 8, filteredRe -5, imRe 6,
// reIm 4, filteredIm 10.
KESTREL9_KERNEL_BODY
void filterProduct(int32_t n, const double* __restrict spectrum, const double* __restrict x,
                   double* __restrict filterSpectrumSig, double* __restrict prodReRe,
                   double* __restrict prodImIm, double* __restrict filteredRe,
                   double* __restrict prodImRe, double* __restrict prodReIm,
                   double* __restrict filteredIm) {
    for (int32_t k = 0; k < n; ++k) {
        const double fRe = spectrum[k];
        const double fIm = spectrum[n + k];
        const double xRe = x[k];
        const double xIm = x[n + k];
        filterSpectrumSig[k] = fRe;
        filterSpectrumSig[n + k] = fIm;
        const double reRe = fRe * xRe;
        const double imIm = fIm * xIm;
        prodReRe[k] = reRe;
        prodImIm[k] = imIm;
        filteredRe[k] = reRe - imIm;
        const double imRe = fIm * xRe;
        const double reIm = xIm * fRe;
        prodImRe[k] = imRe;
        prodReIm[k] = reIm;
        filteredIm[k] = reIm + imRe;
    }
}

// Squares each sample into energy; y and energy must not overlap, as __restrict promises.
KESTREL9_KERNEL_BODY
void square(int32_t n, const double* __restrict y, double* __restrict energy) {
    for (int32_t k = 0; k < n; ++k) {
        energy[k] = y[k] * y[k];
    }
}

// Multiplies each input by gain; in and out must not overlap.
KESTREL9_KERNEL_BODY
void scale(int32_t n, double gain, const double* __restrict in, double* __restrict out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = gain * in[k];
    }
}

// Computes each fall ratio as envelopeDelayed over envelope and flags ratios strictly above
// threshold, then returns the sum of envelope in index order; an empty input returns 0.0.
KESTREL9_KERNEL_BODY
double fallTest(int32_t n, const double* __restrict envelope,
                const double* __restrict envelopeDelayed, double threshold,
                double* __restrict fallRatio, double* __restrict fallDetected) {
    // Chunks: the vector pass over one chunk runs while the sum's chain of dependent additions
    // works through the previous one.
    constexpr int32_t chunk = 64;
    // The sum is seeded with the first element rather than with 0.0 plus it, so the additions run
    // envelope[0] + envelope[1] + ... left to right, and for n of 1 a -0.0 stays -0.0.
    double sum = n > 0 ? envelope[0] : 0.0;
    for (int32_t start = 0; start < n; start += chunk) {
        // The last chunk is clipped: for n of 150 the chunks are [0,64), [64,128) and [128,150).
        const int32_t end = start + chunk < n ? start + chunk : n;
        for (int32_t k = start; k < end; ++k) {
            // The ratio is a reciprocal followed by a product, two roundings, which can differ in
            // the last bit from envelopeDelayed[k] / envelope[k]. A zero envelope with a zero
            // delayed value gives NaN, which compares false and clears the flag.
            const double reciprocal = 1.0 / envelope[k];
            const double ratio = reciprocal * envelopeDelayed[k];
            fallRatio[k] = ratio;
            fallDetected[k] = ratio > threshold ? 1.0 : 0.0;
        }
        // The first chunk starts at 1 because envelope[0] already seeded the sum.
        for (int32_t k = start > 0 ? start : 1; k < end; ++k) {
            sum = sum + envelope[k];
        }
    }
    return sum;
}

// For each sample, a hold-off count strictly above countThreshold sets holdOffActive, and
// peakReset is set when either the fall flag or that hold-off flag counts as active. The rise
// ratio is a true division, envelope / envelopeDelayed, unlike the reciprocal form in fallTest,
// and is flagged when strictly above ratioThreshold.
KESTREL9_KERNEL_BODY
void riseTest(int32_t n, const double* __restrict holdOffCount, double countThreshold,
              const double* __restrict fallDetected, const double* __restrict envelope,
              const double* __restrict envelopeDelayed, double ratioThreshold,
              double* __restrict holdOffActive, double* __restrict peakReset,
              double* __restrict riseRatio, double* __restrict riseDetected) {
    for (int32_t k = 0; k < n; ++k) {
        const double active = holdOffCount[k] > countThreshold ? 1.0 : 0.0;
        holdOffActive[k] = active;
        peakReset[k] = (isActiveValue(fallDetected[k]) || isActiveValue(active)) ? 1.0 : 0.0;
        const double ratio = envelope[k] / envelopeDelayed[k];
        riseRatio[k] = ratio;
        riseDetected[k] = ratio > ratioThreshold ? 1.0 : 0.0;
    }
}

// Writes 1.0 where the input is strictly above threshold and 0.0 elsewhere; NaN inputs give 0.0.
KESTREL9_KERNEL_BODY
void greaterThan(int32_t n, const double* __restrict in, double threshold, double* __restrict out) {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = in[k] > threshold ? 1.0 : 0.0;
    }
}

// An edge is a sample whose detection is active while the delayed detection is not; notDelayed
// keeps the inverted delayed flag as an output of its own.
KESTREL9_KERNEL_BODY
void risingEdge(int32_t n, const double* __restrict detection,
                const double* __restrict detectionDelayed, double* __restrict notDelayed,
                double* __restrict detectionEdge) {
    for (int32_t k = 0; k < n; ++k) {
        const double notBefore = isActiveValue(detectionDelayed[k]) ? 0.0 : 1.0;
        notDelayed[k] = notBefore;
        detectionEdge[k] = (isActiveValue(detection[k]) && isActiveValue(notBefore)) ? 1.0 : 0.0;
    }
}

// The time since the last edge is clockSeconds minus edgeTime. That time must exceed gapLimit
// strictly, and the detection must be active, for clipTrigger to be set; sinceEdge and gapElapsed
// keep both intermediate values.
KESTREL9_KERNEL_BODY
void overloadGuard(int32_t n, const double* __restrict clockSeconds,
                   const double* __restrict edgeTime, double gapLimit,
                   const double* __restrict detection, double* __restrict sinceEdge,
                   double* __restrict gapElapsed, double* __restrict clipTrigger) {
    for (int32_t k = 0; k < n; ++k) {
        const double since = clockSeconds[k] - edgeTime[k];
        sinceEdge[k] = since;
        const double elapsed = since > gapLimit ? 1.0 : 0.0;
        gapElapsed[k] = elapsed;
        clipTrigger[k] = (isActiveValue(detection[k]) && isActiveValue(elapsed)) ? 1.0 : 0.0;
    }
}

// One element of peakTests: envelope e and the envelope d 441 samples before it.
inline void peakTestsAt(double e, double d, double holdOff, double ratioThreshold,
                        double countThreshold, double* __restrict peakReset,
                        double* __restrict riseDetected) {
    // The fall test uses the same reciprocal-then-product form as fallTest, but compares against
    // ratioThreshold, the same threshold the rise test uses.
    const double reciprocal = 1.0 / e;
    const double fall = (reciprocal * d) > ratioThreshold ? 1.0 : 0.0;
    const double active = holdOff > countThreshold ? 1.0 : 0.0;
    *peakReset = (isActiveValue(fall) || isActiveValue(active)) ? 1.0 : 0.0;
    const double ratio = e / d;
    *riseDetected = ratio > ratioThreshold ? 1.0 : 0.0;
}

// The peak tests of samples [start, end): sample k is compared with kept[k] while
// k < keptLength (the delayed samples from the previous frame), with envelope[k - keptLength]
// from there.
KESTREL9_KERNEL_BODY
inline void peakTestsOver(int32_t start, int32_t end, const double* __restrict envelope,
                          const double* __restrict kept, int32_t keptLength,
                          const double* __restrict holdOffCount, double ratioThreshold,
                          double countThreshold, double* __restrict peakReset,
                          double* __restrict riseDetected) {
    // split is keptLength clamped into [start, end]. With keptLength 100, chunk [0,64) gives split
    // 64 and reads only kept. Chunk [64,128) gives split 100, so samples 64..99 read kept and
    // 100..127 read envelope[k - 100]. Chunk [128,192) gives split 128 and reads only envelope.
    const int32_t split = keptLength < start ? start : (keptLength < end ? keptLength : end);
    for (int32_t k = start; k < split; ++k) {
        peakTestsAt(envelope[k], kept[k], holdOffCount[k], ratioThreshold, countThreshold,
                    peakReset + k, riseDetected + k);
    }
    // For k at or past split, envelope[k - keptLength] must already be written;
    // envelopeAndPeakTests ensures this by filling a chunk's envelope before testing it.
    for (int32_t k = split; k < end; ++k) {
        peakTestsAt(envelope[k], envelope[k - keptLength], holdOffCount[k], ratioThreshold,
                    countThreshold, peakReset + k, riseDetected + k);
    }
}

// Runs the peak tests over the whole frame in chunks of 64 and returns the envelope sum in index
// order, seeded with envelope[0] as in fallTest; no fall ratio or hold-off flag is kept.
KESTREL9_KERNEL_BODY
double peakTests(int32_t n, const double* __restrict envelope, const double* __restrict kept,
                 int32_t keptLength, const double* __restrict holdOffCount, double ratioThreshold,
                 double countThreshold, double* __restrict peakReset,
                 double* __restrict riseDetected) {
    // Chunks, so that the vector pass over one runs while the sum's chain of dependent additions
    // works through the previous one.
    constexpr int32_t chunk = 64;
    double sum = n > 0 ? envelope[0] : 0.0;
    for (int32_t start = 0; start < n; start += chunk) {
        const int32_t end = start + chunk < n ? start + chunk : n;
        peakTestsOver(start, end, envelope, kept, keptLength, holdOffCount, ratioThreshold,
                      countThreshold, peakReset, riseDetected);
        for (int32_t k = start > 0 ? start : 1; k < end; ++k) {
            sum = sum + envelope[k];
        }
    }
    return sum;
}

// Builds the envelope as gain times a running window sum of energy, runs the peak tests on it, and
// returns its sum in index order. running is read from *runningSum and written back at the end, so
// the window sum carries over from one call to the next.
KESTREL9_KERNEL_BODY
double envelopeAndPeakTests(int32_t n, const double* __restrict energy, double gain,
                            const double* __restrict keptEnergy, int32_t window,
                            double* __restrict runningSum, double* __restrict envelope,
                            const double* __restrict kept, int32_t keptLength,
                            const double* __restrict holdOffCount, double ratioThreshold,
                            double countThreshold, double* __restrict peakReset,
                            double* __restrict riseDetected) {
    // Chunks: the running sum's chain of dependent additions works through one while the vector
    // tests and the envelope sum's chain work through the one before.
    constexpr int32_t chunk = 64;
    double running = *runningSum;
    double sum = 0.0;
    for (int32_t start = 0; start < n; start += chunk) {
        const int32_t end = start + chunk < n ? start + chunk : n;
        // fromKept is window clamped into [start, end]. The sample leaving the window comes from
        // keptEnergy[k] while k < window and from energy[k - window] after that, the same split
        // peakTestsOver makes between kept and envelope.
        const int32_t fromKept = window < start ? start : (window < end ? window : end);
        for (int32_t k = start; k < fromKept; ++k) {
            // The order (energy + running) - leaving is fixed; doing the subtraction first could
            // round differently.
            running = (energy[k] + running) - keptEnergy[k];
            envelope[k] = gain * running;
        }
        for (int32_t k = fromKept; k < end; ++k) {
            running = (energy[k] + running) - energy[k - window];
            envelope[k] = gain * running;
        }
        // The tests run only after the chunk's envelope is complete, because they read envelope
        // values from this same chunk.
        peakTestsOver(start, end, envelope, kept, keptLength, holdOffCount, ratioThreshold,
                      countThreshold, peakReset, riseDetected);
        // The first chunk seeds the sum with envelope[0] and later chunks continue it, so the
        // additions match one left-to-right pass; with n of 0 the loop never runs and 0.0 is
        // returned.
        sum = start == 0 ? envelope[0] : sum + envelope[start];
        for (int32_t k = start + 1; k < end; ++k) {
            sum = sum + envelope[k];
        }
    }
    *runningSum = running;
    return sum;
}

// Computes only the edge flags of risingEdge. The delayed detection comes from kept[k] for k below
// min(keptLength, n) and from detection[k - keptLength] after that.
KESTREL9_KERNEL_BODY
void risingEdgeOnly(int32_t n, const double* __restrict detection, const double* __restrict kept,
                    int32_t keptLength, double* __restrict detectionEdge) {
    const auto edge = [](double now, double before) {
        const double notBefore = isActiveValue(before) ? 0.0 : 1.0;
        return (isActiveValue(now) && isActiveValue(notBefore)) ? 1.0 : 0.0;
    };
    const int32_t split = keptLength < n ? keptLength : n;
    for (int32_t k = 0; k < split; ++k) {
        detectionEdge[k] = edge(detection[k], kept[k]);
    }
    for (int32_t k = split; k < n; ++k) {
        detectionEdge[k] = edge(detection[k], detection[k - keptLength]);
    }
}

// Sets clipTrigger as overloadGuard does, without keeping the intermediate outputs, and returns
// whether any sample triggered. The count cannot overflow, since it is at most n.
KESTREL9_KERNEL_BODY
bool clipTriggerOnly(int32_t n, const double* __restrict clockSeconds,
                     const double* __restrict edgeTime, double gapLimit,
                     const double* __restrict detection, double* __restrict clipTrigger) {
    // Ons are counted as integers, a sum the loop's vectors can carry.
    int32_t ons = 0;
    for (int32_t k = 0; k < n; ++k) {
        const double elapsed = (clockSeconds[k] - edgeTime[k]) > gapLimit ? 1.0 : 0.0;
        const bool on = isActiveValue(detection[k]) && isActiveValue(elapsed);
        clipTrigger[k] = on ? 1.0 : 0.0;
        ons += on ? 1 : 0;
    }
    return ons != 0;
}

// Returns true when any element is strictly above threshold; a NaN never counts.
KESTREL9_KERNEL_BODY
bool anyAbove(int32_t n, const double* __restrict x, double threshold) {
    // Whole blocks are counted without early exits, so that the loop vectorises.
    constexpr int32_t block = 256;
    int32_t k = 0;
    // For n of 600, the blocks [0,256) and [256,512) are each counted whole and checked only at
    // their end, and elements 512..599 are tested one by one with an early return.
    for (; k + block <= n; k += block) {
        int32_t above = 0;
        for (int32_t i = k; i < k + block; ++i) {
            above += x[i] > threshold ? 1 : 0;
        }
        if (above != 0) {
            return true;
        }
    }
    for (; k < n; ++k) {
        if (x[k] > threshold) {
            return true;
        }
    }
    return false;
}

// The passes of this variant as a set.
constexpr stepKernels::StepKernelSet makeStepKernelSet(const char* name) {
    // The pointers bind positionally to StepKernelSet's members, so this list must follow the
    // struct's member order. That order is not the order of the definitions above:
    // envelopeAndPeakTests comes after risingEdgeOnly here.
    return stepKernels::StepKernelSet{name,
                                      &filterProduct,
                                      &square,
                                      &scale,
                                      &fallTest,
                                      &riseTest,
                                      &greaterThan,
                                      &risingEdge,
                                      &overloadGuard,
                                      &peakTests,
                                      &risingEdgeOnly,
                                      &envelopeAndPeakTests,
                                      &clipTriggerOnly,
                                      &anyAbove};
}

}  // namespace
