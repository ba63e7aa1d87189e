#include "blocks/real_ifft.h"

#include <cmath>

#include "blocks/complex_fft.h"
#include "blocks/fft_engine.h"
#include "blocks/transform_block.h"

namespace literal {

template <ElementReader Input>
void realIfftMerge(int32_t n, Input x, double* re, double* im) {
    const int32_t n2 = n / 2;
    const double theta = 8.0 * std::atan(1.0) / n;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (int32_t k = 0; k < n2; ++k) {
        const int32_t p = k + n2;
        const double ar = x[k] + x[p];
        const double ai = x[n + k] + x[n + p];
        const double dr = x[k] - x[p];
        const double di = x[n + k] - x[n + p];
        re[k] = ar - (dr * wi + di * wr);
        im[k] = ai + (dr * wr - di * wi);
        const double wrNext = wr * c - wi * s;
        const double wiNext = wr * s + wi * c;
        wr = wrNext;
        wi = wiNext;
    }
}

template void realIfftMerge<ElementRefs>(int32_t n, ElementRefs x, double* re, double* im);
template void realIfftMerge<ElementRun>(int32_t n, ElementRun x, double* re, double* im);

void realIfftScaleAndInterleave(int32_t n, double* y) {
    const double f = 1.0 / n;
    for (int32_t j = n / 2 - 1; j >= 0; --j) {
        y[2 * j + 1] = y[n + j] * f;
        y[2 * j] = y[j] * f;
    }
}

template <ElementReader Input>
void realIfft(int32_t m, Input x, double* y) {
    const int32_t n = m / 2;
    if (n == 1) {
        y[0] = x[0];
        y[1] = x[1];
        return;
    }
    double* re = y;
    double* im = y + n;
    realIfftMerge(n, x, re, im);
    // Exchanging the arrays turns the forward transform into the unscaled inverse.
    literal::complexFft(n / 2, im, re);
    realIfftScaleAndInterleave(n, y);
}

template void realIfft<ElementRefs>(int32_t m, ElementRefs x, double* y);
template void realIfft<ElementRun>(int32_t m, ElementRun x, double* y);

}  // namespace literal

namespace {

// Transforms the split spectrum of M/2 bins read through u [M] back into M/2 real samples in
// y [0 .. M/2 - 1], scaled by 2/M; y [M/2 .. M/2 + M/4 - 1] keep intermediate values and the rest
// of y [M] is not written. Does nothing outside a major step.
void realIfftOutputs(double* y, const double* /*x*/, const double* const* u, BlockRecord* block,
                     int32_t /*taskIndex*/) {
    if (block->info->simTimeStep != 1) {
        return;
    }
    const int32_t m = block->numOutputPorts;
    const int32_t n = m / 2;
    // Widths that would make the transform read past its input are refused.
    if (n < 1) {
        setBlockError(block, "Real IFFT output width must be at least 2");
        return;
    }
    if (block->numInputPorts / 2 < n) {
        setBlockError(block, "Real IFFT input must be as wide as its output");
        return;
    }
#if defined(KESTREL9_LITERAL)
    literal::realIfft(m, ElementRefs{u}, y);
#else
    if (n == 1) {
        literal::realIfft(m, ElementRefs{u}, y);
        return;
    }
    double* re = y;
    double* im = y + n;
    if (n == kRealTableLength) {
        // The model's length: consecutive halves are merged as the inverse transform's first
        // pass reads them, with the tabled twiddles; the scale and interleave runs on vectors.
        const FftVariant& variant = activeFftVariant();
        const double* xr = block->inputHalves[0];
        const double* xi = block->inputHalves[1];
        if (xr != nullptr && xi != nullptr && rangesDisjoint(xr, n, y, 2 * n) &&
            rangesDisjoint(xi, n, y, 2 * n)) {
            FftTables& t = fftTables();
            variant.realIfft(xr, xi, y, t, t.work);
            return;
        }
        literal::realIfftMerge(n, ElementRefs{u}, re, im);
        complexFft(n / 2, im, re);
        variant.scaleAndInterleave(1.0 / n, y);
        return;
    }
    // Other lengths: the literal steps around the optimised complex transform.
    literal::realIfftMerge(n, ElementRefs{u}, re, im);
    complexFft(n / 2, im, re);
    literal::realIfftScaleAndInterleave(n, y);
#endif
}

}  // namespace

void registerRealIfft(BlockRecord* block) {
    installTransformMethods(block);
    block->methods.vectorOutputs = realIfftOutputs;
}
