// Microbenchmarks of the model's transforms: the 8192-point complex FFT and the Real FFT (16384
// inputs) and Real IFFT (32768 outputs) blocks as the model calls them.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
