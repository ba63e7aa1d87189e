/*
 * Forwards each free step-kernel function to the same-named member of one instruction-set variant,
 * so callers have a single entry point while the work runs in the baseline, avx2 or avx512 set of
 * passes. The baseline set is built here; the two wider sets are defined in other translation
 * units. activeStepKernelSet picks a set from activeVectorVariant(), and every wrapper calls it
 * again on each call. A change of variant therefore takes effect at the next call, with no pointer
 * cached anywhere.
 */
#include "model/step_kernels.h"

#include "model/step_kernels_body.h"
#include "model/vector_variants.h"

namespace stepKernels {

// Declared only; the linker supplies these definitions, and they must exist for the table in
// activeStepKernelSet to link.
extern const StepKernelSet stepKernelsAvx2;
extern const StepKernelSet stepKernelsAvx512;

namespace {

// Internal linkage keeps this set private to this file, so callers can reach it only through
// activeStepKernelSet.
const StepKernelSet stepKernelsBaseline = makeStepKernelSet("baseline");

}  // namespace

const StepKernelSet& activeStepKernelSet() {
    // Built once, on the first call. The variant's integer value is the index, so the order here
    // must match those values: a variant whose value is 1 selects the avx2 set. The value must lie
    // in 0..2.
    static const StepKernelSet* const sets[] = {&stepKernelsBaseline, &stepKernelsAvx2,
                                                &stepKernelsAvx512};
    return *sets[static_cast<int32_t>(activeVectorVariant())];
}

// Each wrapper passes its arguments through unchanged and returns whatever the chosen set returns.
// The set lookup costs one call per pass, not one per element.
void filterProduct(int32_t n, const double* spectrum, const double* x, double* filterSpectrumSig,
                   double* prodReRe, double* prodImIm, double* filteredRe, double* prodImRe,
                   double* prodReIm, double* filteredIm) {
    activeStepKernelSet().filterProduct(n, spectrum, x, filterSpectrumSig, prodReRe, prodImIm,
                                        filteredRe, prodImRe, prodReIm, filteredIm);
}

void square(int32_t n, const double* y, double* energy) {
    activeStepKernelSet().square(n, y, energy);
}

void scale(int32_t n, double gain, const double* in, double* out) {
    activeStepKernelSet().scale(n, gain, in, out);
}

// The envelope sum is returned straight from the chosen set; no adding happens here, so the
// index-order summation belongs to each set.
double fallTest(int32_t n, const double* envelope, const double* envelopeDelayed, double threshold,
                double* fallRatio, double* fallDetected) {
    return activeStepKernelSet().fallTest(n, envelope, envelopeDelayed, threshold, fallRatio,
                                          fallDetected);
}

void riseTest(int32_t n, const double* holdOffCount, double countThreshold,
              const double* fallDetected, const double* envelope, const double* envelopeDelayed,
              double ratioThreshold, double* holdOffActive, double* peakReset, double* riseRatio,
              double* riseDetected) {
    activeStepKernelSet().riseTest(n, holdOffCount, countThreshold, fallDetected, envelope,
                                   envelopeDelayed, ratioThreshold, holdOffActive, peakReset,
                                   riseRatio, riseDetected);
}

void greaterThan(int32_t n, const double* in, double threshold, double* out) {
    activeStepKernelSet().greaterThan(n, in, threshold, out);
}

void risingEdge(int32_t n, const double* detection, const double* detectionDelayed,
                double* notDelayed, double* detectionEdge) {
    activeStepKernelSet().risingEdge(n, detection, detectionDelayed, notDelayed, detectionEdge);
}

void overloadGuard(int32_t n, const double* clockSeconds, const double* edgeTime, double gapLimit,
                   const double* detection, double* sinceEdge, double* gapElapsed,
                   double* clipTrigger) {
    activeStepKernelSet().overloadGuard(n, clockSeconds, edgeTime, gapLimit, detection, sinceEdge,
                                        gapElapsed, clipTrigger);
}

// kept and keptLength are passed through as given; the set decides where each delayed element is
// read from.
double peakTests(int32_t n, const double* envelope, const double* kept, int32_t keptLength,
                 const double* holdOffCount, double ratioThreshold, double countThreshold,
                 double* peakReset, double* riseDetected) {
    return activeStepKernelSet().peakTests(n, envelope, kept, keptLength, holdOffCount,
                                           ratioThreshold, countThreshold, peakReset, riseDetected);
}

// runningSum is both read and written by the set, so the Integrate's state carries from one
// frame's call to the next.
double envelopeAndPeakTests(int32_t n, const double* energy, double gain, const double* keptEnergy,
                            int32_t window, double* runningSum, double* envelope,
                            const double* kept, int32_t keptLength, const double* holdOffCount,
                            double ratioThreshold, double countThreshold, double* peakReset,
                            double* riseDetected) {
    return activeStepKernelSet().envelopeAndPeakTests(
        n, energy, gain, keptEnergy, window, runningSum, envelope, kept, keptLength, holdOffCount,
        ratioThreshold, countThreshold, peakReset, riseDetected);
}

void risingEdgeOnly(int32_t n, const double* detection, const double* kept, int32_t keptLength,
                    double* detectionEdge) {
    activeStepKernelSet().risingEdgeOnly(n, detection, kept, keptLength, detectionEdge);
}

// The bool comes from the set's own check of clipTrigger, not from a second scan here.
bool clipTriggerOnly(int32_t n, const double* clockSeconds, const double* edgeTime, double gapLimit,
                     const double* detection, double* clipTrigger) {
    return activeStepKernelSet().clipTriggerOnly(n, clockSeconds, edgeTime, gapLimit, detection,
                                                 clipTrigger);
}

// Only reads x; nothing is written.
bool anyAbove(int32_t n, const double* x, double threshold) {
    return activeStepKernelSet().anyAbove(n, x, threshold);
}

}  // namespace stepKernels
