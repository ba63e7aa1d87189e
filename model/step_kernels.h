// The model step's element-wise arithmetic as fused passes over whole frames: each pass computes
// several of the model's signals per element, every value with the same operations in the same
// order as written one signal at a time. Each pass is compiled for the baseline, avx2 and
// avx512f instruction sets; the one in use is the vector variant in use (the widest one the
// processor has unless a test picks another). The signals must not overlap (they are separate
// signals of the model).
#pragma once

#include <cstdint>

namespace stepKernels {

// filterSpectrumSig [2n] = spectrum [2n] (the constant, rewritten on the way) and the product
// Y = F X of the split spectra F = spectrum, X = x [2n] for n bins: prodReRe, prodImIm,
// filteredRe = prodReRe - prodImIm, prodImRe, prodReIm, filteredIm = prodReIm + prodImRe [n].
void filterProduct(int32_t n, const double* spectrum, const double* x, double* filterSpectrumSig,
                   double* prodReRe, double* prodImIm, double* filteredRe, double* prodImRe,
                   double* prodReIm, double* filteredIm);

// energy [n] = y [k] * y [k].
void square(int32_t n, const double* y, double* energy);

// out [n] = gain * in [k].
void scale(int32_t n, double gain, const double* in, double* out);

// fallRatio [n] = (1.0 / envelope [k]) * envelopeDelayed [k]; fallDetected [n] = fallRatio > t.
// Returns envelope [0] + envelope [1] + ... + envelope [n - 1], added in index order.
double fallTest(int32_t n, const double* envelope, const double* envelopeDelayed, double threshold,
                double* fallRatio, double* fallDetected);

// holdOffActive = holdOffCount > countThreshold; peakReset = fallDetected OR holdOffActive;
// riseRatio = envelope / envelopeDelayed; riseDetected = riseRatio > ratioThreshold; all [n].
void riseTest(int32_t n, const double* holdOffCount, double countThreshold,
              const double* fallDetected, const double* envelope, const double* envelopeDelayed,
              double ratioThreshold, double* holdOffActive, double* peakReset, double* riseRatio,
              double* riseDetected);

// out [n] = in [k] > threshold (1.0 or 0.0).
void greaterThan(int32_t n, const double* in, double threshold, double* out);

// notDelayed = 1.0 where detectionDelayed is 0 or NaN; detectionEdge = detection AND notDelayed;
// all [n].
void risingEdge(int32_t n, const double* detection, const double* detectionDelayed,
                double* notDelayed, double* detectionEdge);

// sinceEdge = clockSeconds - edgeTime; gapElapsed = sinceEdge > gapLimit;
// clipTrigger = detection AND gapElapsed; all [n].
void overloadGuard(int32_t n, const double* clockSeconds, const double* edgeTime, double gapLimit,
                   const double* detection, double* sinceEdge, double* gapElapsed,
                   double* clipTrigger);

// The passes of the lean step, which store only the signals a block or the detection record
// reads; each stored value is computed as by the passes above.

// The delayed signals are read where the Delay blocks take them from: element k of
// envelopeDelayed (detectionDelayed) is kept [k] for k < keptLength, else envelope [k -
// keptLength] (detection [k - keptLength]); keptLength = n reads the delayed signal itself.

// peakReset = (1.0 / envelope * envelopeDelayed > ratioThreshold) OR
// (holdOffCount > countThreshold); riseDetected = envelope / envelopeDelayed > ratioThreshold;
// all [n]. Returns envelope [0] + ... + envelope [n - 1], added in index order.
double peakTests(int32_t n, const double* envelope, const double* kept, int32_t keptLength,
                 const double* holdOffCount, double ratioThreshold, double countThreshold,
                 double* peakReset, double* riseDetected);

// The Integrate's running sum taken through the frame in the same loop as peakTests: for k = 0
// .. n - 1, running = (energy [k] + running) - (k < window ? keptEnergy [k] : energy [k -
// window]) and envelope [k] = gain * running, starting from *runningSum, which receives the last
// one; then peakReset, riseDetected and the returned sum as peakTests gives them.
double envelopeAndPeakTests(int32_t n, const double* energy, double gain, const double* keptEnergy,
                            int32_t window, double* runningSum, double* envelope,
                            const double* kept, int32_t keptLength, const double* holdOffCount,
                            double ratioThreshold, double countThreshold, double* peakReset,
                            double* riseDetected);

// detectionEdge = detection AND NOT detectionDelayed (1.0 or 0.0); all [n].
void risingEdgeOnly(int32_t n, const double* detection, const double* kept, int32_t keptLength,
                    double* detectionEdge);

// clipTrigger = detection AND (clockSeconds - edgeTime > gapLimit); all [n]. Returns whether any
// clipTrigger is 1.0.
bool clipTriggerOnly(int32_t n, const double* clockSeconds, const double* edgeTime, double gapLimit,
                     const double* detection, double* clipTrigger);

// True when any x [k] > threshold (NaN is not); x [n].
bool anyAbove(int32_t n, const double* x, double threshold);

// One instruction-set variant of the passes: its name ("baseline", "avx2", "avx512") and its
// functions, each as declared above.
struct StepKernelSet {
    const char* name;
    void (*filterProduct)(int32_t n, const double* spectrum, const double* x,
                          double* filterSpectrumSig, double* prodReRe, double* prodImIm,
                          double* filteredRe, double* prodImRe, double* prodReIm,
                          double* filteredIm);
    void (*square)(int32_t n, const double* y, double* energy);
    void (*scale)(int32_t n, double gain, const double* in, double* out);
    double (*fallTest)(int32_t n, const double* envelope, const double* envelopeDelayed,
                       double threshold, double* fallRatio, double* fallDetected);
    void (*riseTest)(int32_t n, const double* holdOffCount, double countThreshold,
                     const double* fallDetected, const double* envelope,
                     const double* envelopeDelayed, double ratioThreshold, double* holdOffActive,
                     double* peakReset, double* riseRatio, double* riseDetected);
    void (*greaterThan)(int32_t n, const double* in, double threshold, double* out);
    void (*risingEdge)(int32_t n, const double* detection, const double* detectionDelayed,
                       double* notDelayed, double* detectionEdge);
    void (*overloadGuard)(int32_t n, const double* clockSeconds, const double* edgeTime,
                          double gapLimit, const double* detection, double* sinceEdge,
                          double* gapElapsed, double* clipTrigger);
    double (*peakTests)(int32_t n, const double* envelope, const double* kept, int32_t keptLength,
                        const double* holdOffCount, double ratioThreshold, double countThreshold,
                        double* peakReset, double* riseDetected);
    void (*risingEdgeOnly)(int32_t n, const double* detection, const double* kept,
                           int32_t keptLength, double* detectionEdge);
    double (*envelopeAndPeakTests)(int32_t n, const double* energy, double gain,
                                   const double* keptEnergy, int32_t window, double* runningSum,
                                   double* envelope, const double* kept, int32_t keptLength,
                                   const double* holdOffCount, double ratioThreshold,
                                   double countThreshold, double* peakReset, double* riseDetected);
    bool (*clipTriggerOnly)(int32_t n, const double* clockSeconds, const double* edgeTime,
                            double gapLimit, const double* detection, double* clipTrigger);
    bool (*anyAbove)(int32_t n, const double* x, double threshold);
};

// The variant in use: that of activeVectorVariant() (model/vector_variants.h).
const StepKernelSet& activeStepKernelSet();

}  // namespace stepKernels
