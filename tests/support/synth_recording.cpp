/*
 * Builds synthetic recordings for the end-to-end tests at recordingRate. noiseRecording makes a
 * noise bed, addSound mixes ramped frequency sweeps into it, and toPcm16 clamps the result to
 * 16-bit samples for writeWave16. readWave16 parses a wave file back into its format fields and
 * samples. clipValueOf maps one 16-bit sample through a fixed rescale and rounding.
 */
#include "support/synth_recording.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "synthesis/synthesis.h"

namespace k9e2e {

namespace {

using synthesis::pi;

// Assembles a little-endian value from the highest byte down; for example, bytes 0x34 0x12 with a
// count of 2 give 0x1234.
uint32_t getLe(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

std::vector<double> noiseRecording(double seconds, double sigma, uint64_t seed) {
    std::vector<double> samples(static_cast<size_t>(std::llround(seconds * recordingRate)), 0.0);
    // Zero sigma returns silence without calling the noise generator.
    if (sigma == 0.0) {
        return samples;
    }
    uint64_t state = seed;
    for (double& sample : samples) {
        // Only the first value of each Gaussian pair is used.
        sample = synthesis::gaussianPair(state, sigma).first;
    }
    return samples;
}

void addSound(std::vector<double>& samples, const SynthSound& sound) {
    // Each ramp lasts at most 0.005 s of samples and at most half the sound, so the rising and
    // falling ramps never overlap.
    const double ramp = std::fmin(0.005 * recordingRate, 0.5 * static_cast<double>(sound.length));
    double phase = 0.0;
    for (int64_t i = 0; i < sound.length; ++i) {
        const int64_t at = sound.onset + i;
        // Skipped samples do not advance the phase, so a sound with a negative onset begins at
        // phase zero on sample 0.
        if (at < 0 || at >= static_cast<int64_t>(samples.size())) {
            continue;
        }
        const double t = static_cast<double>(i);
        const double gain = synthesis::raisedCosineGain(t, ramp, static_cast<double>(sound.length));
        samples[static_cast<size_t>(at)] += sound.amplitude * gain * std::sin(phase);
        // The frequency moves linearly from fromHz at i = 0 toward toHz.
        const double f =
            sound.fromHz + (sound.toHz - sound.fromHz) * t / static_cast<double>(sound.length);
        // The phase is wrapped into [0, 2π) so it does not grow without bound over a long sound.
        phase = std::fmod(phase + 2.0 * pi * f / recordingRate, 2.0 * pi);
    }
}

std::vector<int16_t> toPcm16(const std::vector<double>& samples) {
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const double v = std::nearbyint(samples[i] * 32768.0);
        // A sample of 1.0 rounds to 32768 and is clamped to 32767.
        pcm[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return pcm;
}

bool writeWave16(const std::string& path, const std::vector<int16_t>& samples, int32_t rate,
                 int32_t channels) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    const std::vector<unsigned char> header = synthesis::pcm16WaveHeader(rate, channels, dataBytes);
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // Samples are little-endian on this host as in the file.
    ok = ok && std::fwrite(samples.data(), 2, samples.size(), file) == samples.size();
    // The close result is checked too, so a failed final flush counts as failure.
    return std::fclose(file) == 0 && ok;
}

bool readWave16(const std::string& path, WaveContent& content) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = getLe(bytes.data() + at + 4, 4);
        const unsigned char* body = bytes.data() + at + 8;
        // A chunk that claims more bytes than remain rejects the whole file.
        if (size > bytes.size() - at - 8) {
            return false;
        }
        // The fmt body gives channels at offset 2, rate at 4 and bits at 14; only format tag 1
        // counts as a usable format.
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            content.channels = static_cast<int32_t>(getLe(body + 2, 2));
            content.rate = static_cast<int32_t>(getLe(body + 4, 4));
            content.bitsPerSample = static_cast<int32_t>(getLe(body + 14, 2));
            haveFormat = getLe(body, 2) == 1;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // A data chunk that comes before fmt, or that is not 16-bit, fails the read.
            if (!haveFormat || content.bitsPerSample != 16) {
                return false;
            }
            // An odd trailing byte in the data chunk is dropped.
            content.samples.resize(size / 2);
            std::memcpy(content.samples.data(), body, content.samples.size() * 2);
            return true;
        }
        // Odd-sized chunks are followed by one pad byte, which is skipped.
        at += 8 + size + (size & 1u);
    }
    return false;
}

int16_t clipValueOf(int16_t x) {
    const double v = static_cast<double>(x) * 3.0517578125e-05;
    // The sample is multiplied by the constant and then by 32767, and floor of that plus 0.5
    // rounds halves upward.
    return static_cast<int16_t>(static_cast<int32_t>(std::floor(v * 32767.0 + 0.5)));
}

}  // namespace k9e2e
