// The transform kernels of one instruction-set variant, built from the vector helpers
// (fft_vector.h), the complex stages (fft_stages.h) and the real split and merge (fft_real.h),
// written once for any lane count W and compiled by each variant (complex_fft.cpp for the
// baseline, complex_fft_avx2.cpp and complex_fft_avx512.cpp for the wider units). Include after
// the standard headers: a variant file sets its instruction-set target in between.
#pragma once

#include "blocks/fft_engine.h"
#include "blocks/fft_real.h"

namespace {

// The kernels of one lane count as a variant.
template <int W>
constexpr FftVariant makeFftVariant(const char* name) {
    return FftVariant{name,
                      &complexFftBlocked<W>,
                      &splitAndMirrorKernel<W>,
                      &scaleAndInterleaveKernel<W>,
                      &realFftKernel<W>,
                      &realIfftKernel<W>,
                      &filteredEnergyKernel<W>};
}

}  // namespace
