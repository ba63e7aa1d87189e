// Test recordings for the scanner's tests, written with libsndfile or byte by byte.
#include "support/scan_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <system_error>

#include "synthesis/synthesis.h"

namespace k9scanTest {

namespace fs = std::filesystem;

// The test formats by name.
TestFormat formatNamed(const std::string& name) {
    // Built once on first call. Each name maps to its libsndfile container and encoding bits and a
    // file extension. "AIFC FLOAT" uses the AIFF container with an .aifc extension.
    static const std::map<std::string, std::pair<int, std::string>> formats = {
        {"WAV PCM_U8", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ".wav"}},
        {"WAV PCM_16", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav"}},
        {"WAV PCM_24", {SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav"}},
        {"WAV PCM_32", {SF_FORMAT_WAV | SF_FORMAT_PCM_32, ".wav"}},
        {"WAV FLOAT", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav"}},
        {"WAV DOUBLE", {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, ".wav"}},
        {"WAVEX PCM_16", {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, ".wav"}},
        {"WAVEX PCM_24", {SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, ".wav"}},
        {"RF64 PCM_16", {SF_FORMAT_RF64 | SF_FORMAT_PCM_16, ".rf64"}},
        {"W64 PCM_16", {SF_FORMAT_W64 | SF_FORMAT_PCM_16, ".w64"}},
        {"FLAC PCM_16", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac"}},
        {"FLAC PCM_24", {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac"}},
        {"OGG VORBIS", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, ".ogg"}},
        {"OGG OPUS", {SF_FORMAT_OGG | SF_FORMAT_OPUS, ".opus"}},
        {"MP3", {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, ".mp3"}},
        {"AIFF PCM_16", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff"}},
        {"AIFC FLOAT", {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ".aifc"}},
        {"CAF PCM_24", {SF_FORMAT_CAF | SF_FORMAT_PCM_24, ".caf"}},
    };
    const auto found = formats.find(name);
    if (found == formats.end()) {
        ADD_FAILURE() << "no test format named " << name;
        // ADD_FAILURE does not stop the test. The returned format field of 0 names no container,
        // so a later write with it reports its own error.
        return {name, 0, ".bin"};
    }
    return {name, found->second.first, found->second.second};
}

namespace {

// Bits of an integer encoding, or 0 for the others.
int integerBits(int format) {
    // The sub-mask keeps only the encoding, so the container does not matter; for example, WAVEX
    // with PCM_24 gives 24.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

}  // namespace

// Writes the samples with libsndfile: integers left-justified for integer encodings (exact),
// doubles for the others.
std::string writeRecording(const fs::path& path, const TestFormat& format, int32_t channels,
                           int32_t rate, const std::vector<std::vector<double>>& samples) {
    // This check also guarantees that samples[0] exists below, since channels is at least 1.
    if (channels < 1 || samples.size() != static_cast<std::size_t>(channels)) {
        return "samples are given for " + std::to_string(samples.size()) + " channels, not " +
               std::to_string(channels);
    }
    const std::size_t frames = samples[0].size();
    for (const std::vector<double>& channel : samples) {
        if (channel.size() != frames) {
            return "the channels differ in length";
        }
    }
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return format.name + ": " + sf_strerror(nullptr);
    }
    const int bits = integerBits(format.format);
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    sf_count_t written = 0;
    if (bits > 0) {
        // The value of full scale for this many bits; for example, 16 bits gives 32768.
        const double scale = std::ldexp(1.0, bits - 1);
        std::vector<int32_t> values(count);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < channels; ++c) {
                // At 16 bits, 0.5 gives 16384, 1.0 rounds to 32768 and is clamped to 32767, and
                // -1.0 stays -32768. std::round sends halves away from zero.
                double v = std::round(samples[static_cast<std::size_t>(c)][f] * scale);
                v = std::fmax(-scale, std::fmin(scale - 1.0, v));
                // Shifts the value into the top bits of a 32-bit integer, since the int interface
                // treats int32 as full scale; for example, 16384 × 65536 = 2^30. The 64-bit
                // product of a clamped value always fits in int32.
                const int64_t q = static_cast<int64_t>(v) * (int64_t{1} << (32 - bits));
                values[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    static_cast<int32_t>(q);
            }
        }
        // Frame counts, not sample counts; values is frame-major, so index f × channels + c holds
        // channel c of frame f.
        written = sf_writef_int(file, values.data(), static_cast<sf_count_t>(frames));
    } else {
        // Float, double and the compressed encodings take the doubles unscaled.
        std::vector<double> values(count);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < channels; ++c) {
                values[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    samples[static_cast<std::size_t>(c)][f];
            }
        }
        written = sf_writef_double(file, values.data(), static_cast<sf_count_t>(frames));
    }
    // Taken before sf_close, after which the handle can no longer be asked. A short write is
    // reported ahead of any close error.
    const std::string writeError = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames)) {
        return format.name + ": wrote " + std::to_string(written) + " frames: " + writeError;
    }
    if (closed != 0) {
        return format.name + ": " + sf_error_number(closed);
    }
    return "";
}

// A sine tone.
std::vector<double> tone(int64_t frames, int32_t rate, double hz, double amplitude) {
    std::vector<double> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        // The phase comes from the sample index each time rather than from a running sum.
        samples[static_cast<std::size_t>(i)] =
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    }
    return samples;
}

std::vector<double> sceneAt(int32_t rate, double seconds, const std::vector<Call>& calls,
                            uint64_t seed, double noise) {
    // Rounded to whole samples; for example, 1.5 s at 22050 Hz gives 33075.
    const size_t n = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> x(n);
    uint64_t state = seed;
    for (double& v : x) {
        // Each draw passes state on, so the same seed repeats the noise; only the first value of
        // each pair is used.
        v = synthesis::gaussianPair(state, noise).first;
    }
    constexpr double length = 0.12;
    for (const Call& c : calls) {
        // Calls starting at or past the end add nothing, and calls running past the end are cut by
        // first + i < n.
        const size_t first = static_cast<size_t>(std::llround(c.onset * rate));
        double phase = 0.0;
        // The number of call samples is truncated; 0.12 × 22050 gives 2646.
        for (size_t i = 0; i < static_cast<size_t>(length * rate) && first + i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            // A linear sweep from 8800 Hz at t = 0 to 7200 Hz at t = length; at t = 0.06 it is
            // 8000 Hz.
            const double hz = 8800.0 - (8800.0 - 7200.0) * t / length;
            // Summing per-sample increments keeps the phase continuous while hz changes.
            phase += 2.0 * synthesis::pi * hz / rate;
            // Added on top of the noise, so overlapping calls sum.
            x[first + i] +=
                c.amplitude * synthesis::raisedCosineGain(t, 0.005, length) * std::sin(phase);
        }
    }
    return x;
}

// 16-bit values as doubles.
std::vector<double> fromPcm16(const std::vector<int16_t>& values) {
    std::vector<double> samples;
    samples.reserve(values.size());
    for (int16_t v : values) {
        // -32768 becomes -1.0, and 32767 becomes just under 1.0.
        samples.push_back(v / 32768.0);
    }
    return samples;
}

// One channel of the interleaved samples.
std::vector<double> Decoded::channel(int32_t c) const {
    std::vector<double> out;
    // A stride of zero would never advance the loop below, so no channels gives no samples.
    if (channels <= 0) {
        return out;
    }
    for (std::size_t i = static_cast<std::size_t>(c); i < samples.size();
         i += static_cast<std::size_t>(channels)) {
        out.push_back(samples[i]);
    }
    return out;
}

// Reads the whole recording with libsndfile.
std::string readRecording(const fs::path& path, Decoded& decoded) {
    // Reset first, so a failed open leaves an empty Decoded.
    decoded = Decoded();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return path.string() + ": " + sf_strerror(nullptr);
    }
    decoded.rate = info.samplerate;
    decoded.channels = info.channels;
    decoded.format = info.format;
    // Room for 4096 interleaved frames.
    std::vector<double> block(static_cast<std::size_t>(4096 * info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_double(file, block.data(), 4096);
        // Zero frames at the end stops the loop; a read error also ends it, and the function still
        // returns "".
        if (got <= 0) {
            break;
        }
        // The last block is usually short, so only got × channels values are copied.
        decoded.samples.insert(decoded.samples.end(), block.begin(),
                               block.begin() + got * info.channels);
    }
    sf_close(file);
    return "";
}

namespace {

// Appends `value` little-endian in `size` bytes.
void appendLe(Bytes& out, uint32_t value, int size) {
    // Byte i holds bits 8i to 8i + 7; for example, 0x1234 in 2 bytes appends 0x34 then 0x12.
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Appends the characters of `text`.
void appendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// A chunk with its pad byte.
Bytes riffChunk(const std::string& id, const Bytes& payload) {
    Bytes out;
    appendText(out, id);
    // The size counts the payload only, never the pad byte.
    appendLe(out, static_cast<uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    // The pad keeps the next chunk at an even offset.
    if (payload.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// A "guan" chunk.
Bytes guanoChunk(const std::string& text) {
    return riffChunk("guan", Bytes(text.begin(), text.end()));
}

// 16-bit little-endian samples.
Bytes pcm16Bytes(const std::vector<int16_t>& samples) {
    Bytes out;
    for (int16_t s : samples) {
        // The cast keeps the two's-complement bits, so -1 is written as 0xFF 0xFF.
        appendLe(out, static_cast<uint16_t>(s), 2);
    }
    return out;
}

// A wave file from the layout's fields and the data bytes.
Bytes waveBytes(const WaveLayout& layout, const Bytes& data) {
    const uint16_t align =
        layout.blockAlign.value_or(static_cast<uint16_t>(layout.channels * layout.bits / 8));
    Bytes format;
    // An extensible record carries 0xFFFE here and the real tag inside the extension.
    appendLe(format, layout.extensible ? 0xFFFEu : layout.formatTag, 2);
    appendLe(format, layout.channels, 2);
    appendLe(format, layout.rate, 4);
    // The byte rate; for example, 22050 × 2 gives 44100.
    appendLe(format, layout.rate * align, 4);
    appendLe(format, align, 2);
    appendLe(format, layout.bits, 2);
    if (layout.extensible) {
        // 22 = 2 valid-bit bytes + 4 mask bytes + 2 tag bytes + 14 fixed bytes.
        appendLe(format, 22, 2);           // size of the extension
        appendLe(format, layout.bits, 2);  // valid bits
        appendLe(format, 0, 4);            // channel mask
        appendLe(format, layout.formatTag, 2);
        const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        format.insert(format.end(), std::begin(guidTail), std::end(guidTail));
    }
    Bytes body;
    appendText(body, "WAVE");
    const Bytes formatChunk = riffChunk("fmt ", format);
    body.insert(body.end(), formatChunk.begin(), formatChunk.end());
    // Inserted raw, so the caller supplies complete chunks with their own padding.
    body.insert(body.end(), layout.beforeData.begin(), layout.beforeData.end());
    appendText(body, "data");
    // The data chunk is assembled here instead of with riffChunk so that its size field may
    // disagree with the bytes that follow.
    appendLe(body, layout.dataSize.value_or(static_cast<uint32_t>(data.size())), 4);
    body.insert(body.end(), data.begin(), data.end());
    // Like riffChunk, a pad byte follows odd data; dataSize does not count it, but the default
    // riffSize does.
    if (data.size() % 2 != 0) {
        body.push_back(0);
    }
    body.insert(body.end(), layout.afterData.begin(), layout.afterData.end());
    Bytes out;
    appendText(out, "RIFF");
    // The default counts everything after this field, including "WAVE".
    appendLe(out, layout.riffSize.value_or(static_cast<uint32_t>(body.size())), 4);
    out.insert(out.end(), body.begin(), body.end());
    // Cutting happens only when keepBytes is below the full length and may fall mid-chunk; a
    // larger value leaves the file whole.
    if (layout.keepBytes && *layout.keepBytes < out.size()) {
        out.resize(*layout.keepBytes);
    }
    return out;
}

// Writes the bytes to a file.
std::string writeBytes(const fs::path& path, const Bytes& bytes) {
    std::error_code ignored;
    // A failure here surfaces when the file fails to open.
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed flush show in the stream state.
    file.close();
    return file ? "" : "cannot write " + path.string();
}

// The file's bytes.
Bytes readBytes(const fs::path& path) {
    // A missing or unreadable file yields no bytes.
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace k9scanTest
