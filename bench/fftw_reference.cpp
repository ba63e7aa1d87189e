// The yardstick for kestrel9's step loop: the same detector written plainly in one file, with
// FFTW's real transforms (planned with FFTW_MEASURE before the loop) for the overlap-save filter
// and one loop over the samples for everything after it. It reads the recording 8192 samples at
// a time, saves a 16-bit wave clip for every trigger run and logs the hourly level, as kestrel9
// does; its arithmetic is not kestrel9's (another transform, another rounding), so its clips may
// differ in a few samples. It prints the wall and processor time of its step loop alone.
//
// Usage: fftw_reference RECORDING.wav STEPS OUTDIR
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "model/band_filter.h"

namespace {

// Each step reads one frame and filters a window of two frames (the previous frame, then the new
// one), so a real transform of 16384 points has 16384 / 2 + 1 = 8193 complex bins.
constexpr int frame = 8192;
constexpr int window = 2 * frame;
constexpr int bins = window / 2 + 1;
// Length of the energy ring: the envelope is the mean of the newest 2000 squared filter outputs.
constexpr int average = 2000;
// The envelope is compared with its own value this many samples earlier, kept in envelopeRing.
constexpr int riseDelay = 441;
constexpr int holdOff = 9831;
constexpr int minPulse = 2205;
constexpr int maxPulse = 8820;
constexpr int extend = 3001;
constexpr int onsetsKept = 15;
constexpr double gapSeconds = 20.0;
constexpr double secondsPerSample = 4.53514739229025e-05;
constexpr int64_t clockStart = 463051;
constexpr int audioDelay = 3000;
// The clip ring holds four frames (32768 samples), so a saved clip holds at most the 32767 samples
// before the run's end.
constexpr int clipBuffer = 4 * frame;
constexpr int hourSteps = 9690;

// The data chunk of a 16-bit mono wave file: its offset and size, or false.
bool findData(FILE* file, long* offset, uint32_t* size) {
    unsigned char header[12];
    if (std::fread(header, 1, 12, file) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return false;
    }
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
        // The chunk length is little-endian; the top byte is widened to uint32_t first so that
        // shifting it by 24 cannot overflow int.
        const uint32_t length =
            chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
        if (std::memcmp(chunk, "data", 4) == 0) {
            *offset = std::ftell(file);
            *size = length;
            return true;
        }
        // Chunks are padded to an even length, so a chunk of length 17 is skipped with a seek of
        // 18 bytes.
        std::fseek(file, static_cast<long>(length + (length & 1)), SEEK_CUR);
    }
    return false;
}

// Writes samples [count] of the clip ring as a 16-bit mono wave file.
bool writeClip(const char* path, const std::vector<int16_t>& samples) {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size counts everything after its own 8-byte header: the remaining 36 header bytes
    // plus the sample data.
    const uint32_t riffSize = 36 + bytes;
    const uint32_t rate = 22050;
    const uint32_t byteRate = rate * 2;
    const uint32_t fmtSize = 16;
    const uint16_t pcm = 1, channels = 1, blockAlign = 2, bits = 16;
    std::fwrite("RIFF", 1, 4, out);
    std::fwrite(&riffSize, 4, 1, out);
    std::fwrite("WAVEfmt ", 1, 8, out);
    std::fwrite(&fmtSize, 4, 1, out);
    std::fwrite(&pcm, 2, 1, out);
    std::fwrite(&channels, 2, 1, out);
    std::fwrite(&rate, 4, 1, out);
    std::fwrite(&byteRate, 4, 1, out);
    std::fwrite(&blockAlign, 2, 1, out);
    std::fwrite(&bits, 2, 1, out);
    std::fwrite("data", 1, 4, out);
    std::fwrite(&bytes, 4, 1, out);
    std::fwrite(samples.data(), 2, samples.size(), out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fftw_reference RECORDING.wav STEPS OUTDIR\n");
        return 2;
    }
    const long steps = std::atol(argv[2]);
    const char* outDir = argv[3];
    FILE* recording = std::fopen(argv[1], "rb");
    long dataOffset = 0;
    uint32_t dataSize = 0;
    if (recording == nullptr || !findData(recording, &dataOffset, &dataSize)) {
        std::fprintf(stderr, "fftw_reference: cannot read %s\n", argv[1]);
        return 1;
    }
    // Each mono 16-bit sample takes 2 bytes.
    int64_t samplesLeft = dataSize / 2;

    // Plans and the filter's spectrum, before the loop.
    double* windowIn = fftw_alloc_real(window);
    double* filtered = fftw_alloc_real(window);
    fftw_complex* spectrum = fftw_alloc_complex(bins);
    fftw_complex* filterSpectrum = fftw_alloc_complex(bins);
    const fftw_plan forward = fftw_plan_dft_r2c_1d(window, windowIn, spectrum, FFTW_MEASURE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d(window, spectrum, filtered, FFTW_MEASURE);
    // The filter spectrum is the forward transform of the taps zero-padded to the window length.
    // It reuses the plan's own arrays because an FFTW plan is bound to the arrays it was made
    // with.
    std::memset(windowIn, 0, sizeof(double) * window);
    for (int n = 0; n < filterTapCount; ++n) {
        windowIn[n] = filterTaps[n];
    }
    fftw_execute(forward);
    std::memcpy(filterSpectrum, spectrum, sizeof(fftw_complex) * bins);
    // The cleared buffer makes the first step's older half silent.
    std::memset(windowIn, 0, sizeof(double) * window);

    std::vector<int16_t> pcm(frame);
    std::vector<double> energyRing(average, 0.0);
    std::vector<double> envelopeRing(riseDelay, 0.0);
    std::vector<double> audioRing(audioDelay, 0.0);
    std::vector<double> clipAudio(clipBuffer, 0.0);
    std::vector<double> hourSums(hourSteps, 0.0);
    std::vector<int16_t> clip;
    // A ring of the clock times of the last 15 detection onsets. Its entries start at 0.0.
    double onsets[onsetsKept] = {};
    int onsetNext = 0;
    double runningSum = 0.0;
    bool latch = false;
    int pulseCount = 0;
    double extendCount = 0.0;
    bool detectionBefore = false;
    bool triggerBefore = false;
    int64_t runStart = 0;
    int64_t sample = 0;
    // Ring positions, moved on by one per sample.
    int energyAt = 0;
    int envelopeAt = 0;
    int audioAt = 0;
    int clipAt = 0;
    int clips = 0;
    int logLines = 0;

    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    for (long step = 0; step < steps; ++step) {
        // The next frame of the recording, silence past its end.
        const int64_t wanted = samplesLeft < frame ? samplesLeft : frame;
        const size_t got =
            wanted > 0 ? std::fread(pcm.data(), 2, static_cast<size_t>(wanted), recording) : 0;
        samplesLeft -= static_cast<int64_t>(got);
        // The newer half slides into the older half, giving the overlap that overlap-save needs.
        std::memmove(windowIn, windowIn + frame, sizeof(double) * frame);
        for (int k = 0; k < frame; ++k) {
            windowIn[frame + k] = k < static_cast<int>(got) ? pcm[k] / 32768.0 : 0.0;
        }
        // Overlap-save filter.
        fftw_execute(forward);
        // This is a complex product, bin by bin, with the filter spectrum: (a+bi)(c+di) = (ac-bd)
        // + (ad+bc)i.
        for (int b = 0; b < bins; ++b) {
            const double re =
                spectrum[b][0] * filterSpectrum[b][0] - spectrum[b][1] * filterSpectrum[b][1];
            const double im =
                spectrum[b][0] * filterSpectrum[b][1] + spectrum[b][1] * filterSpectrum[b][0];
            spectrum[b][0] = re;
            spectrum[b][1] = im;
        }
        fftw_execute(inverse);
        // Envelope, peak detector, flip-flop, extender, overload guard and clip runs.
        double envelopeSum = 0.0;
        for (int k = 0; k < frame; ++k, ++sample) {
            // FFTW's inverse is unnormalized, so its output is divided by the window length. Only
            // the newer half is read, because the older half holds the circular wrap of the
            // filter's tail.
            const double y = filtered[frame + k] / window;
            const double energy = y * y;
            // The running sum adds the new energy and drops the one leaving the ring. The ring
            // starts at zeros, so the first 2000 envelopes average in silence.
            runningSum = runningSum + energy - energyRing[energyAt];
            energyRing[energyAt] = energy;
            energyAt = energyAt + 1 == average ? 0 : energyAt + 1;
            const double envelope = runningSum / average;
            envelopeSum += envelope;
            const double envelopeBefore = envelopeRing[envelopeAt];
            envelopeRing[envelopeAt] = envelope;
            envelopeAt = envelopeAt + 1 == riseDelay ? 0 : envelopeAt + 1;
            // With a zero envelope these ratios become infinite or NaN. NaN compares false, while
            // at start-up 0 before gives an infinite rise, which the hold-off below suppresses for
            // the first 9831 samples.
            const bool fall = envelopeBefore / envelope > 2.0;
            const bool rise = envelope / envelopeBefore > 2.0;
            // A fall, the start-up hold-off or a pulse reaching maxPulse clears the latch, and
            // each of them takes precedence over a rise.
            if (fall || sample < holdOff || pulseCount >= maxPulse) {
                latch = false;
            } else if (rise) {
                latch = true;
            }
            bool pulse = false;
            // A pulse runs on to at least minPulse samples even after the latch drops. At maxPulse
            // the latch clears, the count of 8820 is no longer below 2205, so the pulse ends and
            // the count resets.
            if (latch || (pulseCount > 0 && pulseCount < minPulse)) {
                pulse = true;
                ++pulseCount;
            } else {
                pulseCount = 0;
            }
            // Each pulse sample reloads the extender. After the last pulse it counts 3000, 2999,
            // ... 0, so detection stays on for 3000 more samples. Steps of 1.0 land exactly on 0.
            if (pulse) {
                extendCount = extend;
            } else if (extendCount > 1e-12) {
                extendCount -= 1.0;
            }
            const bool detection = extendCount > 0.0;
            const double clock = static_cast<double>(clockStart + sample) * secondsPerSample;
            // After the write, onsetNext points at the oldest kept onset, the 15th most recent.
            if (detection && !detectionBefore) {
                onsets[onsetNext] = clock;
                onsetNext = (onsetNext + 1) % onsetsKept;
            }
            detectionBefore = detection;
            // A detection triggers only if the 15th most recent onset is more than 20 s old, so 15
            // onsets within 20 s hold the trigger off.
            const bool trigger = detection && clock - onsets[onsetNext] > gapSeconds;
            // The audio 3000 samples back, kept for the clips.
            const double audio = audioRing[audioAt];
            audioRing[audioAt] = windowIn[frame + k];
            audioAt = audioAt + 1 == audioDelay ? 0 : audioAt + 1;
            clipAudio[clipAt] = audio;
            clipAt = clipAt + 1 == clipBuffer ? 0 : clipAt + 1;
            if (trigger && !triggerBefore) {
                runStart = sample;
            }
            // The trigger run ended at this sample. Its start is clamped to the oldest sample
            // still in the ring: a run from 1000 to 50000 gives first = 50000 - 32767 = 17233.
            if (!trigger && triggerBefore) {
                const int64_t first =
                    runStart > sample - clipBuffer + 1 ? runStart : sample - clipBuffer + 1;
                clip.clear();
                for (int64_t s = first; s < sample; ++s) {
                    const double x = clipAudio[static_cast<size_t>(s % clipBuffer)] * 32768.0;
                    // Clamping before the cast keeps the conversion within int16_t's range; the
                    // cast then truncates toward zero.
                    const double clamped = x > 32767.0 ? 32767.0 : (x < -32768.0 ? -32768.0 : x);
                    clip.push_back(static_cast<int16_t>(clamped));
                }
                char path[4096];
                // The name carries the first saved sample, zero-padded to nine digits.
                std::snprintf(path, sizeof path, "%s/clip_%09lld.wav", outDir,
                              static_cast<long long>(first));
                if (!writeClip(path, clip)) {
                    std::fprintf(stderr, "fftw_reference: cannot write %s\n", path);
                    return 1;
                }
                ++clips;
            }
            triggerBefore = trigger;
        }
        // The hourly level.
        hourSums[step % hourSteps] = envelopeSum;
        if (step % hourSteps == 0) {
            double hour = 0.0;
            for (double s : hourSums) {
                hour += s;
            }
            const double level = 10.0 * std::log10(hour / (static_cast<double>(hourSteps) * frame));
            char path[4096];
            std::snprintf(path, sizeof path, "%s/log.txt", outDir);
            // The log is reopened in append mode for each line, so nothing stays open between
            // entries.
            FILE* log = std::fopen(path, "a");
            if (log == nullptr || std::fprintf(log, "%.15e\n", level) < 0 ||
                std::fclose(log) != 0) {
                std::fprintf(stderr, "fftw_reference: cannot write %s\n", path);
                return 1;
            }
            ++logLines;
        }
    }
    // The times cover the step loop only, clip and log writes included, but not planning or the
    // filter spectrum.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("loop %.3f s wall %.3f s cpu, steps %ld, clips %d, log lines %d\n", seconds,
                cpuSeconds, steps, clips, logLines);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(windowIn);
    fftw_free(filtered);
    fftw_free(spectrum);
    fftw_free(filterSpectrum);
    std::fclose(recording);
    return 0;
}
