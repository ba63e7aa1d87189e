// Converting recordings into the engine's 22,050 Hz 16-bit mono wave files, and excerpts of the
// originals.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "scan/conversion.h"
#include "support/scan_fixtures.h"
#include "support/temp_root.h"

using k9test::TempRoot;

namespace {

namespace fs = std::filesystem;
using k9scan::ConversionResult;
using k9scan::convertForEngine;
using k9scan::mixChannel;
using namespace k9scanTest;

// True when `text` contains `piece`.
bool contains(const std::string& text, const std::string& piece) {
    // Lets the tests match part of an error or note sentence rather than its whole wording.
    return text.find(piece) != std::string::npos;
}

// The little-endian 32-bit value at bytes[at].
uint32_t le32At(const Bytes& bytes, std::size_t at) {
    // Each byte promotes to int before shifting; the top byte is widened to uint32_t first so
    // shifting a value of 0x80 or more by 24 stays in unsigned arithmetic.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The little-endian 16-bit value at bytes[at].
uint16_t le16At(const Bytes& bytes, std::size_t at) {
    // Both bytes fit in 16 bits after the shift; callers cast the result to int16_t to read it as
    // a signed sample.
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The samples of an engine wave file, after checking that it is a plain 44-byte-header 16-bit
// mono PCM file at 22,050 Hz whose sizes match its length.
std::vector<int16_t> engineSamples(const fs::path& path) {
    // Header checks use EXPECT, so a bad header is reported while the samples are still returned
    // for comparison; only a file shorter than 44 bytes yields none.
    const Bytes bytes = readBytes(path);
    std::vector<int16_t> samples;
    EXPECT_GE(bytes.size(), 44u) << path;
    if (bytes.size() < 44) {
        return samples;
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // Both size fields must match the real length: RIFF size is length - 8 and data size length -
    // 44, so a 144-byte file declares 136 and 100.
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32At(bytes, 16), 16u);
    EXPECT_EQ(le16At(bytes, 20), 1u);  // PCM, not extensible
    EXPECT_EQ(le16At(bytes, 22), 1u);  // mono
    EXPECT_EQ(le32At(bytes, 24), 22050u);
    // 44,100 bytes per second is 22,050 samples of 2 bytes; offset 32 holds the block size 2 and
    // offset 34 the 16 bits.
    EXPECT_EQ(le32At(bytes, 28), 44100u);
    EXPECT_EQ(le16At(bytes, 32), 2u);
    EXPECT_EQ(le16At(bytes, 34), 16u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(le32At(bytes, 40), bytes.size() - 44);
    // A trailing odd byte is skipped: a 47-byte file gives one sample, from bytes 44 and 45.
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(le16At(bytes, i)));
    }
    return samples;
}

// Deterministic 16-bit values covering the full range, both extremes first.
std::vector<int16_t> pcmPattern(std::size_t count, uint32_t seed) {
    // The fixed start pins both extremes, zero and small steps around it; resize trims it when
    // count is below 7.
    std::vector<int16_t> values = {-32768, 32767, 0, 1, -1, 3, -3};
    uint32_t state = seed;
    while (values.size() < count) {
        // A linear congruential step modulo 2^32 through unsigned wraparound, so each seed always
        // gives the same sequence.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are kept; converting them to int16_t maps 0x8000 to 0xFFFF onto
        // negative values.
        values.push_back(static_cast<int16_t>(state >> 16));
    }
    values.resize(count);
    return values;
}

TEST(ScanConversion, Pcm16At22050IsCopiedSampleForSampleAndTheMixIsTheRoundedMean) {
    TempRoot temp;
    const std::size_t frames = 70001;  // more than one decoding block
    const std::vector<int16_t> left = pcmPattern(frames, 1);
    const std::vector<int16_t> right = pcmPattern(frames, 2);
    const fs::path source = temp / "stereo.wav";
    ASSERT_EQ(writeRecording(source, formatNamed("WAV PCM_16"), 2, 22050,
                             {fromPcm16(left), fromPcm16(right)}),
              "");
    // Outputs pair with channels by position, so channel 2 goes to right.wav, the mix to mix.wav
    // and channel 1 to left.wav; ascending channel order is not assumed.
    const ConversionResult result = convertForEngine(
        source, {2, mixChannel, 1}, {temp / "right.wav", temp / "mix.wav", temp / "left.wav"});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.note, "");
    // At 22,050 Hz there is no resampling, so frames read equal samples written.
    EXPECT_EQ(result.framesRead, static_cast<int64_t>(frames));
    EXPECT_EQ(result.samplesWritten, static_cast<int64_t>(frames));
    EXPECT_EQ(engineSamples(temp / "left.wav"), left);
    EXPECT_EQ(engineSamples(temp / "right.wav"), right);
    // The mean of two 16-bit values is a whole or half step; halves round away from zero.
    std::vector<int16_t> mean(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const int32_t sum = left[i] + right[i];
        // Integer division truncates, so adding 1 before halving rounds halves away from zero on
        // each side: 3 gives 2, -3 gives -2, and -65536 gives -32768.
        mean[i] = static_cast<int16_t>(sum >= 0 ? (sum + 1) / 2 : -((-sum + 1) / 2));
    }
    EXPECT_EQ(engineSamples(temp / "mix.wav"), mean);

    // 8-bit at 22,050 Hz is also exact: (u - 128) x 256.
    const fs::path eight = temp / "eight.wav";
    // The expected values are (u - 128) x 256 for the stored bytes u = 0, 64, 128, 129 and 255.
    ASSERT_EQ(writeRecording(eight, formatNamed("WAV PCM_U8"), 1, 22050,
                             {{-1.0, -0.5, 0.0, 1.0 / 128, 127.0 / 128}}),
              "");
    ASSERT_EQ(convertForEngine(eight, {mixChannel}, {temp / "eight-out.wav"}).error, "");
    EXPECT_EQ(engineSamples(temp / "eight-out.wav"),
              (std::vector<int16_t>{-32768, -16384, 0, 256, 32512}));
}

TEST(ScanConversion, SamplesAreRoundedToNearestTiesAwayFromZeroAndClamped) {
    // One 16-bit step as a fraction of full scale; the cases are written in steps so ties fall
    // exactly on halves.
    const double step = 1.0 / 32768;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values beyond full scale and the infinities clamp to the ends, 0.49 of a step rounds to 0,
    // halves round away from zero up to the extremes (32766.5 steps to 32767, -32767.5 to -32768),
    // and NaN becomes 0.
    const std::vector<std::pair<double, int16_t>> cases = {
        {1.0, 32767},
        {-1.0, -32768},
        {1.5, 32767},
        {-2.0, -32768},
        {0.5 * step, 1},
        {-0.5 * step, -1},
        {2.5 * step, 3},
        {-2.5 * step, -3},
        {0.49 * step, 0},
        {32766.5 * step, 32767},
        {32766.49 * step, 32766},
        {-32767.5 * step, -32768},
        {-32767.49 * step, -32767},
        {inf, 32767},
        {-inf, -32768},
        {nan, 0},
    };
    std::vector<double> values;
    std::vector<int16_t> expected;
    for (const auto& [value, rounded] : cases) {
        values.push_back(value);
        expected.push_back(rounded);
    }
    TempRoot temp;
    ASSERT_EQ(writeRecording(temp / "in.wav", formatNamed("WAV DOUBLE"), 1, 22050, {values}), "");
    const ConversionResult result = convertForEngine(temp / "in.wav", {1}, {temp / "out.wav"});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(engineSamples(temp / "out.wav"), expected);
    // The single NaN is counted in the note, while the conversion still succeeds.
    EXPECT_TRUE(contains(result.note, "1 sample(s) were not numbers")) << result.note;

    // The mix of three float channels is their mean.
    ASSERT_EQ(writeRecording(temp / "three.wav", formatNamed("WAV FLOAT"), 3, 22050,
                             {{0.25, -0.5}, {0.5, -0.25}, {-0.125, 0.0}}),
              "");
    ASSERT_EQ(convertForEngine(temp / "three.wav", {mixChannel}, {temp / "mean.wav"}).error, "");
    // (0.25 + 0.5 - 0.125) / 3 = 0.2083 of full scale, 6826.7 steps, rounded to 6827; (-0.5 - 0.25
    // + 0) / 3 = -0.25, exactly -8192.
    EXPECT_EQ(engineSamples(temp / "mean.wav"), (std::vector<int16_t>{6827, -8192}));
}

// A sine fitted to samples: amplitude, phase (radians, of a sine starting at sample 0) and the
// RMS of what the fit leaves.
struct ToneFit {
    double amplitude = 0;
    double phase = 0;
    double residual = 0;
};

// The least-squares fit of a `hz` Hz sine (22,050 Hz sampling) to samples [from, to).
ToneFit fitTone(const std::vector<int16_t>& samples, std::size_t from, std::size_t to, double hz) {
    // Sums for the 2x2 normal equations of y = a sin w + b cos w, with samples scaled to about
    // -1..1 by 32768.
    double ss = 0;
    double sc = 0;
    double cc = 0;
    double ys = 0;
    double yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 22050.0;
        const double s = std::sin(w);
        const double c = std::cos(w);
        const double y = samples[i] / 32768.0;
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    // Cramer's rule solves them; det is zero for an empty range, so a fit needs a range of real
    // length.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;  // sine term
    const double b = (yc * ss - ys * sc) / det;  // cosine term
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 22050.0;
        const double e = samples[i] / 32768.0 - a * std::sin(w) - b * std::cos(w);
        residual += e * e;
    }
    // a sin w + b cos w equals A sin(w + p) with A = hypot(a, b) and p = atan2(b, a); the residual
    // is the RMS error in full-scale units over to - from samples.
    return {std::hypot(a, b), std::atan2(b, a),
            std::sqrt(residual / static_cast<double>(to - from))};
}

TEST(ScanConversion, ResamplingKeepsLengthTimingFrequencyAndLevel) {
    struct Case {
        std::string format;
        int32_t rate;
    };
    // Containers and sample formats at rates above and below 22,050 Hz, so each one is resampled.
    const std::vector<Case> cases = {
        {"FLAC PCM_24", 48000}, {"WAV PCM_16", 44100}, {"WAV FLOAT", 16000}, {"CAF PCM_24", 96000}};
    TempRoot temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " at " + std::to_string(c.rate));
        // One second plus 7 frames, so the output length is fractional: 48,007 frames at 48 kHz
        // scale to 22,053.2 samples.
        const int64_t frames = c.rate + 7;
        const TestFormat testFormat = formatNamed(c.format);
        const fs::path source = temp / ("tones" + std::to_string(c.rate) + testFormat.extension);
        ASSERT_EQ(
            writeRecording(source, testFormat, 2, c.rate,
                           {tone(frames, c.rate, 7000, 0.5), tone(frames, c.rate, 3000, 0.25)}),
            "");
        const fs::path high = temp / "high.wav";
        const fs::path low = temp / "low.wav";
        const ConversionResult result = convertForEngine(source, {1, 2}, {high, low});
        ASSERT_EQ(result.error, "");
        EXPECT_EQ(result.note, "");
        EXPECT_EQ(result.framesRead, frames);
        const double expectedLength = static_cast<double>(frames) * 22050 / c.rate;
        // samplesWritten may differ from the exactly scaled length by at most one sample.
        EXPECT_LE(std::fabs(static_cast<double>(result.samplesWritten) - expectedLength), 1.0);

        const std::vector<std::pair<fs::path, std::pair<double, double>>> outputs = {
            {high, {7000, 0.5}}, {low, {3000, 0.25}}};
        for (const auto& [path, toneOf] : outputs) {
            const std::vector<int16_t> samples = engineSamples(path);
            ASSERT_EQ(static_cast<int64_t>(samples.size()), result.samplesWritten);
            // Away from the edges the output is the same sine, in time with the input.
            const ToneFit fit = fitTone(samples, 2205, samples.size() - 2205, toneOf.first);
            EXPECT_NEAR(fit.amplitude, toneOf.second, toneOf.second * 0.001) << toneOf.first;
            // Within 0.01 rad at 7000 Hz, the time shift is at most about 0.23 microseconds, 0.005
            // of a sample at 22,050 Hz.
            EXPECT_NEAR(fit.phase, 0.0, 0.01) << toneOf.first;
            // A residual below 1e-4 of full scale means little besides the one sine remains in the
            // output.
            EXPECT_LT(fit.residual, 1e-4) << toneOf.first;
        }
    }
}

TEST(ScanConversion, RecordingsThatEndEarlyAreConvertedAsFarAsTheyGoAndNoted) {
    TempRoot temp;
    const std::vector<int16_t> values = pcmPattern(22050, 3);

    // A FLAC file cut short: its header promises more than can be decoded.
    const fs::path whole = temp / "whole.flac";
    ASSERT_EQ(writeRecording(whole, formatNamed("FLAC PCM_16"), 1, 22050, {fromPcm16(values)}), "");
    Bytes flac = readBytes(whole);
    // Keeping 60% of the bytes leaves part of the audio; the checks require some frames but fewer
    // than 22,050.
    flac.resize(flac.size() * 6 / 10);
    ASSERT_EQ(writeBytes(temp / "cut.flac", flac), "");
    const ConversionResult cut = convertForEngine(temp / "cut.flac", {1}, {temp / "cut.wav"});
    ASSERT_EQ(cut.error, "");
    EXPECT_TRUE(contains(cut.note, "ends before its header says")) << cut.note;
    EXPECT_GT(cut.framesRead, 0);
    EXPECT_LT(cut.framesRead, 22050);
    const std::vector<int16_t> fromCut = engineSamples(temp / "cut.wav");
    ASSERT_EQ(static_cast<int64_t>(fromCut.size()), cut.framesRead);
    // The decoded frames must be an exact prefix of the original values, as FLAC is lossless.
    EXPECT_TRUE(std::equal(fromCut.begin(), fromCut.end(), values.begin()));

    // Wave files whose header says more, or nothing: what the file holds, exactly.
    struct Case {
        std::string name;
        WaveLayout layout;
        std::size_t frames;
        std::string note;
    };
    // truncated keeps 44 header bytes, 600 two-byte frames and one stray byte that makes no whole
    // sample, so 600 frames are expected; unfinalized declares both sizes as zero, yet all 1000
    // frames are expected.
    const std::vector<Case> cases = {
        {"truncated", {.keepBytes = 44 + 2 * 600 + 1}, 600, "shorter than its header says"},
        {"unfinalized", {.riffSize = 0, .dataSize = 0}, 1000, "never finalized"},
    };
    const std::vector<int16_t> first(values.begin(), values.begin() + 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = temp / (c.name + ".wav");
        ASSERT_EQ(writeBytes(path, waveBytes(c.layout, pcm16Bytes(first))), "");
        const ConversionResult result = convertForEngine(path, {1}, {temp / "out.wav"});
        ASSERT_EQ(result.error, "");
        EXPECT_TRUE(contains(result.note, c.note)) << result.note;
        EXPECT_EQ(engineSamples(temp / "out.wav"),
                  std::vector<int16_t>(first.begin(), first.begin() + c.frames));
    }
}

TEST(ScanConversion, FailuresAreSentencesAndLeaveNoOutputsBehind) {
    TempRoot temp;
    const fs::path stereo = temp / "stereo.wav";
    ASSERT_EQ(writeRecording(stereo, formatNamed("WAV PCM_16"), 2, 44100,
                             {tone(44100, 44100, 440, 0.5), tone(44100, 44100, 880, 0.5)}),
              "");
    ASSERT_EQ(writeBytes(temp / "text.wav", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}),
              "");
    const fs::path a = temp / "a.wav";
    const fs::path missingFolder = temp / "no" / "such" / "b.wav";
    struct Case {
        std::string name;
        fs::path source;
        std::vector<int32_t> channels;
        std::vector<fs::path> outputs;
        std::vector<std::string> pieces;
    };
    // Each case must name the problem in its error and leave none of its outputs, not even a.wav
    // whose folder exists.
    const std::vector<Case> cases = {
        {"channel out of range", stereo, {1, 3}, {a, temp / "c.wav"}, {"channel 3", "from 1 to 2"}},
        {"output cannot be created",
         stereo,
         {1, 2},
         {a, missingFolder},
         {missingFolder.string(), "cannot be created", "No such file"}},
        {"not audio", temp / "text.wav", {1}, {a}, {"text.wav", "libsndfile cannot read it"}},
        {"outputs and channels differ", stereo, {1, 2}, {a}, {"one output per channel"}},
    };
    for (const Case& c : cases) {
        const ConversionResult result = convertForEngine(c.source, c.channels, c.outputs);
        for (const std::string& piece : c.pieces) {
            EXPECT_TRUE(contains(result.error, piece)) << c.name << ": " << result.error;
        }
        for (const fs::path& output : c.outputs) {
            EXPECT_FALSE(fs::exists(output)) << c.name << ": " << output;
        }
    }

    // An output that is the recording itself is refused before anything is written.
    const Bytes before = readBytes(stereo);
    // temp/./stereo.wav differs in text from the source path but names the same file, and must
    // still be refused.
    const ConversionResult self = convertForEngine(stereo, {1}, {temp / "." / "stereo.wav"});
    EXPECT_TRUE(contains(self.error, "is the recording itself")) << self.error;
    EXPECT_EQ(readBytes(stereo), before);

    // A write that fails midway (the file size limit here) is reported and the partial
    // outputs are removed.
    struct rlimit old {};
    // The 20,000-byte limit is below one output's size: 44,100 frames at 44,100 Hz become about
    // 22,050 samples, some 44,100 bytes plus header.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 20000;
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ConversionResult full = convertForEngine(stereo, {1, 2}, {a, temp / "c.wav"});
    // Limit and handler are restored before any assertion, so a failed check can't leave later
    // tests running under them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(contains(full.error, a.string()) && contains(full.error, "cannot be written"))
        << full.error;
    // Both outputs must be gone, not just the one whose write failed.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(temp / "c.wav"));
}

TEST(ScanConversion, ExcerptsKeepTheSourceFormatAndExactSamples) {
    struct Case {
        std::string format;
        bool lossless;
    };
    // Lossy formats have only format, rate, channel count and length checked, since their decoded
    // samples can't match exactly.
    const std::vector<Case> cases = {
        {"WAV PCM_16", true},   {"WAV PCM_24", true},  {"WAV PCM_32", true}, {"WAV FLOAT", true},
        {"WAVEX PCM_24", true}, {"RF64 PCM_16", true}, {"W64 PCM_16", true}, {"FLAC PCM_24", true},
        {"AIFF PCM_16", true},  {"AIFC FLOAT", true},  {"CAF PCM_24", true}, {"OGG VORBIS", false},
        {"MP3", false},
    };
    TempRoot temp;
    const int64_t frames = 5000;
    std::vector<double> left = tone(frames, 44100, 440, 0.5);
    std::vector<double> right = tone(frames, 44100, 1234, 0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const TestFormat testFormat = formatNamed(c.format);
        const fs::path source = temp / ("source" + testFormat.extension);
        ASSERT_EQ(writeRecording(source, testFormat, 2, 44100, {left, right}), "");
        Decoded original;
        ASSERT_EQ(readRecording(source, original), "");
        fs::path written;
        // cutExcerpt adds the source's extension to the base path temp/clip and reports the file
        // it wrote.
        ASSERT_EQ(k9scan::cutExcerpt(source, 1000, 3000, temp / "clip", written), "");
        EXPECT_EQ(written, temp / ("clip" + testFormat.extension));
        Decoded clip;
        ASSERT_EQ(readRecording(written, clip), "");
        EXPECT_EQ(clip.format, original.format);
        EXPECT_EQ(clip.rate, 44100);
        EXPECT_EQ(clip.channels, 2);
        // Frames 1000 to 3000 are 2000 frames of 2 interleaved channels, 4000 samples.
        EXPECT_EQ(clip.samples.size(), 2u * 2000);
        if (c.lossless) {
            // Frame f starts at index 2f, so the excerpt is samples 2000 to 6000 of the original.
            EXPECT_EQ(clip.samples, std::vector<double>(original.samples.begin() + 2 * 1000,
                                                        original.samples.begin() + 2 * 3000));
        }
        // Removing the clip keeps a later format's excerpt from meeting a leftover file.
        fs::remove(written);
    }
}

TEST(ScanConversion, ExcerptBoundsAreClampedToTheRecording) {
    TempRoot temp;
    const std::vector<int16_t> values = pcmPattern(5000, 4);
    const fs::path source = temp / "site.WAVE";
    ASSERT_EQ(writeRecording(source, formatNamed("WAV PCM_16"), 1, 22050, {fromPcm16(values)}), "");
    struct Case {
        int64_t begin;
        int64_t end;
        int64_t from;  // expected first frame; -1 when nothing can be cut
        int64_t to;
    };
    // Bounds outside the 5000 frames are clamped (-50 to 0, 9000 to 5000); a range that starts at
    // or past the end, or ends before it starts, cuts nothing.
    const std::vector<Case> cases = {
        {100, 300, 100, 300}, {-50, 100, 0, 100}, {4900, 9000, 4900, 5000}, {0, 5000, 0, 5000},
        {6000, 7000, -1, -1}, {300, 100, -1, -1}, {5000, 5001, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
        // Starts non-empty so the test sees that a refused cut clears it.
        fs::path written = "stale";
        const std::string problem = k9scan::cutExcerpt(source, c.begin, c.end, temp / "x", written);
        if (c.from < 0) {
            EXPECT_TRUE(contains(problem, "outside the recording")) << problem;
            EXPECT_TRUE(written.empty());
            EXPECT_FALSE(fs::exists(temp / "x.WAVE"));
            continue;
        }
        ASSERT_EQ(problem, "");
        EXPECT_EQ(written, temp / "x.WAVE");  // the source's own extension
        Decoded clip;
        ASSERT_EQ(readRecording(written, clip), "");
        EXPECT_EQ(clip.samples,
                  fromPcm16(std::vector<int16_t>(values.begin() + c.from, values.begin() + c.to)));
        fs::remove(written);
    }

    // An excerpt that would land on the recording itself is refused.
    const Bytes before = readBytes(source);
    fs::path written;
    // The base temp/site plus the source's .WAVE extension is the source path itself.
    const std::string problem = k9scan::cutExcerpt(source, 0, 10, temp / "site", written);
    EXPECT_TRUE(contains(problem, "overwrite the recording")) << problem;
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(readBytes(source), before);
}

}  // namespace
