// Microbenchmarks of the model's transforms: the 8192-point complex FFT and the Real FFT (16384
// inputs) and Real IFFT (32768 outputs) blocks as the model calls them, the fused filter kernel
// in each instruction-set variant, and the same filter with FFTW's real transforms beside it.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "blocks/complex_fft.h"
#include "blocks/fft_engine.h"
#include "blocks/real_fft.h"
#include "blocks/real_ifft.h"
#include "model/band_filter.h"
#include "model/block.h"
#include "support/block_harness.h"
#include "support/random_values.h"

namespace {

using blockHarness::Harness;
using testData::randomValues;

// A single-vector block wired to consecutive input storage and resolved, as the model wires it,
// its input random values.
std::unique_ptr<Harness> transform(blockHarness::RegisterFn registerType, int32_t inputWidth,
                                   int32_t outputWidth) {
    blockHarness::Options options;
    options.inputs = blockHarness::Layout::consecutive;
    options.inputWidths = {inputWidth};
    options.outputWidths = {outputWidth};
    auto block = std::make_unique<Harness>(registerType, blockHarness::ParamList{-1.0}, 0, options);
    block->setInput(0, randomValues(static_cast<size_t>(inputWidth), 1));
    return block;
}

// The transform works in place, so each iteration restarts from the same data (the copy of
// 2 x 8192 doubles is part of the time).
void complexFft8192(benchmark::State& state) {
    const int32_t n = 8192;
    const std::vector<double> re0 = randomValues(n, 2);
    const std::vector<double> im0 = randomValues(n, 3);
    std::vector<double> re(n);
    std::vector<double> im(n);
    for (auto _ : state) {
        std::memcpy(re.data(), re0.data(), n * sizeof(double));
        std::memcpy(im.data(), im0.data(), n * sizeof(double));
        complexFft(n, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(complexFft8192);

void realFft16384(benchmark::State& state) {
    const std::unique_ptr<Harness> fft = transform(registerRealFft, 16384, 32768);
    for (auto _ : state) {
        fft->runStep();
        benchmark::DoNotOptimize(fft->outputData());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(realFft16384);

void realIfft32768(benchmark::State& state) {
    const std::unique_ptr<Harness> ifft = transform(registerRealIfft, 32768, 32768);
    for (auto _ : state) {
        ifft->runStep();
        benchmark::DoNotOptimize(ifft->outputData());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(realIfft32768);

// The lean step's filter: both transforms, the product between them and the square, in the
// instruction-set variant given by the argument (0 baseline, 1 avx2, 2 avx512 where available).
void filteredEnergy(benchmark::State& state) {
    int32_t count = 0;
    const FftVariant* const* variants = availableFftVariants(&count);
    if (state.range(0) >= count) {
        state.SkipWithError("variant not available on this processor");
        return;
    }
    const FftVariant& variant = *variants[state.range(0)];
    state.SetLabel(variant.name);
    const std::vector<double> window = randomValues(16384, 4);
    std::vector<double> spectrum(32768);
    computeFilterSpectrum(spectrum.data());
    std::vector<double> energy(8192);
    FftTables& tables = fftTables();
    for (auto _ : state) {
        variant.filteredEnergy(window.data(), window.data() + 8192, spectrum.data(),
                               spectrum.data() + 16384, energy.data(), tables, tables.work);
        benchmark::DoNotOptimize(energy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(filteredEnergy)->DenseRange(0, 2);

// The same filter on FFTW (r2c and c2r of 16384 points, planned with FFTW_MEASURE outside the
// timing, the product between them and the square of the newer half), as a yardstick for the
// filter kernel above: FFTW picks its own algorithm and order of operations, which the engine's
// results do not allow.
void fftwFilteredEnergy(benchmark::State& state) {
    constexpr int32_t n = 16384;
    constexpr int32_t bins = n / 2 + 1;
    double* in = fftw_alloc_real(n);
    double* out = fftw_alloc_real(n);
    fftw_complex* bin = fftw_alloc_complex(bins);
    fftw_complex* filter = fftw_alloc_complex(bins);
    const fftw_plan forward = fftw_plan_dft_r2c_1d(n, in, bin, FFTW_MEASURE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d(n, bin, out, FFTW_MEASURE);
    std::vector<double> spectrum(2 * n);
    computeFilterSpectrum(spectrum.data());
    for (int32_t k = 0; k < bins; ++k) {
        filter[k][0] = spectrum[k];
        filter[k][1] = spectrum[n + k];
    }
    const std::vector<double> window = randomValues(n, 4);
    std::vector<double> energy(n / 2);
    for (auto _ : state) {
        std::memcpy(in, window.data(), n * sizeof(double));
        fftw_execute(forward);
        for (int32_t k = 0; k < bins; ++k) {
            const double re = bin[k][0] * filter[k][0] - bin[k][1] * filter[k][1];
            const double im = bin[k][0] * filter[k][1] + bin[k][1] * filter[k][0];
            bin[k][0] = re;
            bin[k][1] = im;
        }
        fftw_execute(inverse);
        for (int32_t k = 0; k < n / 2; ++k) {
            const double y = out[n / 2 + k] / n;
            energy[k] = y * y;
        }
        benchmark::DoNotOptimize(energy.data());
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(in);
    fftw_free(out);
    fftw_free(bin);
    fftw_free(filter);
}
BENCHMARK(fftwFilteredEnergy);

}  // namespace

BENCHMARK_MAIN();
