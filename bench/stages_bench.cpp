// Microbenchmarks of the stages of one model step, each block wired as the model wires it (its
// inputs whole signals, resolved to straight reads) with the model's parameters: wave read and
// conversion, the FIFOs, the spectrum product and the step's other passes, Integrate, the Delays,
// the Counters, the flip-flop, the shift register, and the Clip & Save scan when no run ends.
// The transforms are in fft_bench. Run with --benchmark_min_time=... on a quiet machine; compare
// minimums, since other processes disturb single runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks/clip_save.h"
#include "blocks/counter.h"
#include "blocks/delay.h"
#include "blocks/fifo.h"
#include "blocks/from_wave_file.h"
#include "blocks/gated_shift_register.h"
#include "blocks/integrate.h"
#include "blocks/pulse_limited_flip_flop.h"
#include "model/block.h"
#include "model/step_kernels.h"
#include "support/block_harness.h"
#include "support/random_values.h"
#include "support/temp_root.h"

namespace {

using blockHarness::Harness;
using blockHarness::ParamList;
using blockHarness::RegisterFn;
using testData::randomValues;

constexpr int32_t frame = 8192;

// Sparse 0/1 flags: about one sample in `gap` is 1.
std::vector<double> sparseFlags(size_t count, uint64_t seed, int gap) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, gap - 1);
    std::vector<double> values(count);
    for (double& v : values) {
        v = pick(rng) == 0 ? 1.0 : 0.0;
    }
    return values;
}

// A block wired as the model wires it, its inputs whole signals resolved to straight reads, with
// its initial conditions set.
std::unique_ptr<Harness> wired(RegisterFn registerType, const ParamList& params,
                               int32_t inputPorts) {
    blockHarness::Options options;
    options.inputs = blockHarness::Layout::consecutive;
    auto block = std::make_unique<Harness>(registerType, params, inputPorts, options);
    block->initConditions();
    return block;
}

// Outputs then update, as the step calls them.
void runSteps(benchmark::State& state, Harness& b) {
    for (auto _ : state) {
        b.runStep();
        benchmark::DoNotOptimize(b.outputData());
        benchmark::ClobberMemory();
    }
}

// A drive root with "My Recordings/Soundfile.wav": `seconds` of 16-bit mono noise at 22050 Hz.
class WaveRoot {
public:
    explicit WaveRoot(double seconds) {
        const std::string folder = drive_.path("My Recordings");
        const uint32_t samples = static_cast<uint32_t>(seconds * 22050);
        const uint32_t bytes = samples * 2;
        std::FILE* f = std::fopen((folder + "/Soundfile.wav").c_str(), "wb");
        if (f == nullptr) {
            return;
        }
        const auto u32 = [f](uint32_t v) {
            const unsigned char b[4] = {
                static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            std::fwrite(b, 1, 4, f);
        };
        const auto u16 = [f](uint32_t v) {
            const unsigned char b[2] = {static_cast<unsigned char>(v),
                                        static_cast<unsigned char>(v >> 8)};
            std::fwrite(b, 1, 2, f);
        };
        std::fwrite("RIFF", 1, 4, f);
        u32(36 + bytes);
        std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16);
        u16(1);
        u16(1);
        u32(22050);
        u32(44100);
        u16(2);
        u16(16);
        std::fwrite("data", 1, 4, f);
        u32(bytes);
        std::mt19937_64 rng(5);
        std::uniform_int_distribution<int> sample(-3000, 3000);
        for (uint32_t i = 0; i < samples; ++i) {
            u16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(sample(rng)))));
        }
        std::fclose(f);
    }
    WaveRoot(const WaveRoot&) = delete;
    WaveRoot& operator=(const WaveRoot&) = delete;

private:
    k9test::TempRoot drive_{{.driveRoot = true, .recordings = true}};
};

// From Wave File: one frame read from the file and converted; the file is reopened (untimed)
// before its end, so every timed frame holds samples.
void waveReadAndConvert(benchmark::State& state) {
    WaveRoot root(30.0);
    const std::unique_ptr<Harness> wave =
        wired(registerFromWaveFile, {22050, frame, 1, 1, "c:\\My Recordings\\Soundfile.wav"}, 0);
    const int32_t framesInFile = static_cast<int32_t>(30.0 * 22050) / frame;
    wave->start();
    int32_t read = 0;
    for (auto _ : state) {
        if (read == framesInFile) {
            state.PauseTiming();
            wave->terminate();
            wave->start();
            read = 0;
            state.ResumeTiming();
        }
        wave->runStep();
        ++read;
        benchmark::DoNotOptimize(wave->outputData());
    }
    if (wave->errorStatus() != nullptr) {
        state.SkipWithError(wave->errorStatus());
    }
    wave->terminate();
}
BENCHMARK(waveReadAndConvert);

void fifoFilterWindow(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerFifo, {frame, 16384, 1, 0}, 1);
    b->setInput(0, randomValues(frame, 1));
    runSteps(state, *b);
}
BENCHMARK(fifoFilterWindow);

// The clip FIFOs: a ring of three frames, head cycling.
void fifoClipWindow(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerFifo, {frame, 32768, 1, 0}, 1);
    b->setInput(0, randomValues(frame, 2));
    runSteps(state, *b);
}
BENCHMARK(fifoClipWindow);

// The spectrum product with the constant spectrum rewritten into its signal.
void spectrumProduct(benchmark::State& state) {
    const int32_t bins = 16384;
    const std::vector<double> spectrum = randomValues(2 * bins, 3);
    const std::vector<double> x = randomValues(2 * bins, 4);
    std::vector<double> sig(2 * bins), a(bins), b(bins), c(bins), d(bins), e(bins), f(bins);
    for (auto _ : state) {
        stepKernels::filterProduct(bins, spectrum.data(), x.data(), sig.data(), a.data(), b.data(),
                                   c.data(), d.data(), e.data(), f.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::DoNotOptimize(f.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(spectrumProduct);

// The peak detector's passes around the hold-off counter: fall test, then rise test.
void peakDetectorPasses(benchmark::State& state) {
    const std::vector<double> envelope = randomValues(frame, 5, 0.0, 1e-3);
    const std::vector<double> delayed = randomValues(frame, 6, 0.0, 1e-3);
    const std::vector<double> holdOff(frame, -0.6);
    std::vector<double> fallRatio(frame), fall(frame), active(frame), reset(frame), rise(frame),
        riseDetected(frame);
    for (auto _ : state) {
        stepKernels::fallTest(frame, envelope.data(), delayed.data(), 2.0, fallRatio.data(),
                              fall.data());
        stepKernels::riseTest(frame, holdOff.data(), 0.0, fall.data(), envelope.data(),
                              delayed.data(), 2.0, active.data(), reset.data(), rise.data(),
                              riseDetected.data());
        benchmark::DoNotOptimize(reset.data());
        benchmark::DoNotOptimize(riseDetected.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(peakDetectorPasses);

// The overload guard's passes: detection, rising edge, gap test.
void overloadGuardPasses(benchmark::State& state) {
    const std::vector<double> extended = sparseFlags(frame, 7, 40);
    const std::vector<double> delayed = sparseFlags(frame, 8, 40);
    const std::vector<double> clock = randomValues(frame, 9, 20.0, 3600.0);
    const std::vector<double> edge = randomValues(frame, 10, 0.0, 20.0);
    std::vector<double> detection(frame), notDelayed(frame), edges(frame), since(frame),
        elapsed(frame), trigger(frame);
    for (auto _ : state) {
        stepKernels::greaterThan(frame, extended.data(), 0.0, detection.data());
        stepKernels::risingEdge(frame, detection.data(), delayed.data(), notDelayed.data(),
                                edges.data());
        stepKernels::overloadGuard(frame, clock.data(), edge.data(), 20.0, detection.data(),
                                   since.data(), elapsed.data(), trigger.data());
        benchmark::DoNotOptimize(trigger.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(overloadGuardPasses);

// The lean step's passes from the energy to the peak detector's flags, the Integrate's running
// sum included, with the envelope 441 samples back read from a kept ring.
void leanEnvelopeAndPeakTests(benchmark::State& state) {
    const std::vector<double> energy = randomValues(frame, 5, 0.0, 1e-4);
    const std::vector<double> keptEnergy = randomValues(2000, 6, 0.0, 1e-4);
    const std::vector<double> keptEnvelope = randomValues(441, 7, 0.0, 1e-4);
    const std::vector<double> holdOff(frame, -0.6);
    std::vector<double> envelope(frame), reset(frame), rise(frame);
    for (auto _ : state) {
        double running = 0.1;
        const double sum = stepKernels::envelopeAndPeakTests(
            frame, energy.data(), 1.0 / 2000.0, keptEnergy.data(), 2000, &running, envelope.data(),
            keptEnvelope.data(), 441, holdOff.data(), 2.0, 0.0, reset.data(), rise.data());
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(rise.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(leanEnvelopeAndPeakTests);

// The lean step's overload guard passes: detection, rising edge from a kept sample, trigger.
void leanOverloadGuardPasses(benchmark::State& state) {
    const std::vector<double> extended = sparseFlags(frame, 7, 40);
    const std::vector<double> clock = randomValues(frame, 9, 20.0, 3600.0);
    const std::vector<double> edge = randomValues(frame, 10, 0.0, 20.0);
    const double kept = 0.0;
    std::vector<double> detection(frame), edges(frame), trigger(frame);
    for (auto _ : state) {
        stepKernels::greaterThan(frame, extended.data(), 0.0, detection.data());
        stepKernels::risingEdgeOnly(frame, detection.data(), &kept, 1, edges.data());
        const bool any = stepKernels::clipTriggerOnly(frame, clock.data(), edge.data(), 20.0,
                                                      detection.data(), trigger.data());
        benchmark::DoNotOptimize(any);
        benchmark::DoNotOptimize(trigger.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(leanOverloadGuardPasses);

void integrateEnvelope(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerIntegrate, {frame, 0, 2000, 1, 1, 0}, 1);
    b->setInput(0, randomValues(frame, 11, 0.0, 1e-4));
    runSteps(state, *b);
}
BENCHMARK(integrateEnvelope);

void delay441(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerDelay, {frame, 441, 1, 0}, 1);
    b->setInput(0, randomValues(frame, 12));
    runSteps(state, *b);
}
BENCHMARK(delay441);

void delay3000(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerDelay, {frame, 3000, 1, 0}, 1);
    b->setInput(0, randomValues(frame, 13));
    runSteps(state, *b);
}
BENCHMARK(delay3000);

void counterDigitalClock(benchmark::State& state) {
    const std::unique_ptr<Harness> b =
        wired(registerCounter, {frame, 0, 0, 0, 0, 0, 0, 0, 463050, 1, 1, 0.3715192743764172}, 0);
    runSteps(state, *b);
}
BENCHMARK(counterDigitalClock);

// The hold-off counter after the start-up: held at its limit.
void counterHoldOffHeld(benchmark::State& state) {
    const std::unique_ptr<Harness> b =
        wired(registerCounter, {frame, 0, 0, 0, 1, 0, 1, 0, -0.6, 1, 1, -1}, 0);
    runSteps(state, *b);
}
BENCHMARK(counterHoldOffHeld);

void counterPulseExtend(benchmark::State& state) {
    const std::unique_ptr<Harness> b =
        wired(registerCounter, {frame, 0, 0, 1, 1, 3001, 1, 0, 0, 1, 0, -1}, 1);
    b->setInput(0, sparseFlags(frame, 14, 4000));
    runSteps(state, *b);
}
BENCHMARK(counterPulseExtend);

void pulseLimitedFlipFlop(benchmark::State& state) {
    const std::unique_ptr<Harness> b =
        wired(registerPulseLimitedFlipFlop, {frame, 0, 2205, 8820, 1, 0}, 2);
    b->setInput(0, sparseFlags(frame, 15, 500));
    b->setInput(1, sparseFlags(frame, 16, 3000));
    runSteps(state, *b);
}
BENCHMARK(pulseLimitedFlipFlop);

void gatedShiftRegister(benchmark::State& state) {
    const std::unique_ptr<Harness> b = wired(registerGatedShiftRegister, {frame, 15, 1, 1}, 2);
    b->setInput(0, randomValues(frame, 17, 0.0, 3600.0));
    b->setInput(1, sparseFlags(frame, 18, 4000));
    runSteps(state, *b);
}
BENCHMARK(gatedShiftRegister);

// Clip & Save's update when no run of flags ends: the scan of the newest frame only.
void clipSaveScanWithoutClip(benchmark::State& state) {
    const std::unique_ptr<Harness> b =
        wired(registerClipSave, {frame, 32768, 1, 0, "Swisk", "c:\\temp\\calls", 1, 3, 22050}, 2);
    for (auto _ : state) {
        b->update();
        benchmark::ClobberMemory();
    }
    if (b->errorStatus() != nullptr) {
        state.SkipWithError(b->errorStatus());
    }
}
BENCHMARK(clipSaveScanWithoutClip);

}  // namespace

BENCHMARK_MAIN();
