// Test recordings for the scanner's tests: recordings in every format
// libsndfile writes (from samples given as doubles, full scale 1), wave files with hand-made
// header bytes, and reading recordings back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace k9scanTest {

using Bytes = std::vector<uint8_t>;

// A format libsndfile writes: a name for test output, its SF_FORMAT_* container | encoding and
// the file extension (with the dot).
struct TestFormat {
    std::string name;
    int format = 0;
    std::string extension;
};

// The formats the tests use, by name: "WAV PCM_U8", "WAV PCM_16", "WAV PCM_24", "WAV PCM_32",
// "WAV FLOAT", "WAV DOUBLE", "WAVEX PCM_16", "WAVEX PCM_24", "RF64 PCM_16", "W64 PCM_16",
// "FLAC PCM_16", "FLAC PCM_24", "OGG VORBIS", "OGG OPUS", "MP3", "AIFF PCM_16", "AIFC FLOAT",
// "CAF PCM_24". An unknown name fails the calling test.
TestFormat formatNamed(const std::string& name);

// Writes a recording of `channels` channels at `rate` Hz; samples[c] holds channel c's samples
// (all of one length). Integer encodings get each value rounded to their own precision (full
// scale 2^(bits-1), ties away from zero, clamped), so s / 32768 is written as s to a 16-bit
// file. Returns "" or what went wrong.
std::string writeRecording(const std::filesystem::path& path, const TestFormat& format,
                           int32_t channels, int32_t rate,
                           const std::vector<std::vector<double>>& samples);

// `frames` samples of a sine of `hz` Hz and peak `amplitude` at `rate` Hz.
std::vector<double> tone(int64_t frames, int32_t rate, double hz, double amplitude);

// A call of the kind the detector finds: a 0.12 s down-sweep from 8.8 to 7.2 kHz with 5 ms
// raised-cosine edges.
struct Call {
    double onset;  // seconds
    double amplitude = 0.1;
};

// `seconds` of Gaussian noise (standard deviation `noise`) at `rate` with the calls added; the
// same seed gives the same noise.
std::vector<double> sceneAt(int32_t rate, double seconds, const std::vector<Call>& calls,
                            uint64_t seed = 5, double noise = 0.004);

// The 16-bit values as doubles (s / 32768).
std::vector<double> fromPcm16(const std::vector<int16_t>& values);

// A recording read back through libsndfile: interleaved samples normalised so that a 16-bit s
// reads as s / 32768.
struct Decoded {
    int32_t rate = 0;
    int32_t channels = 0;
    int format = 0;  // SF_FORMAT_* container | encoding
    std::vector<double> samples;
    // Samples of channel `c` (from 0).
    std::vector<double> channel(int32_t c) const;
};

// Reads all of the recording at `path`; "" or what went wrong.
std::string readRecording(const std::filesystem::path& path, Decoded& decoded);

// --- Wave files from hand-made bytes -------------------------------------------------------

// A RIFF chunk: id, little-endian size of `payload`, the payload and a pad byte after an odd
// size.
Bytes riffChunk(const std::string& id, const Bytes& payload);

// A "guan" chunk holding `text`.
Bytes guanoChunk(const std::string& text);

// 16-bit little-endian samples.
Bytes pcm16Bytes(const std::vector<int16_t>& samples);

// The header fields of a hand-made wave file; those left empty take the values that match
// what is written.
struct WaveLayout {
    uint16_t formatTag = 1;
    bool extensible = false;  // a 40-byte WAVE_FORMAT_EXTENSIBLE record with `formatTag` inside
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    std::optional<uint16_t> blockAlign = std::nullopt;  // default channels x bits / 8
    std::optional<uint32_t> riffSize = std::nullopt;  // default: the size of what follows the field
    std::optional<uint32_t> dataSize = std::nullopt;  // default: the size of the data
    Bytes beforeData = {};                            // whole chunks between "fmt " and "data"
    Bytes afterData = {};                             // whole chunks after the data
    std::optional<std::size_t> keepBytes = std::nullopt;  // cut the file after this many bytes
};

// The bytes of a wave file holding `data` as its data chunk's contents.
Bytes waveBytes(const WaveLayout& layout, const Bytes& data);

// Writes `bytes` to `path`, creating its folder; "" or what went wrong.
std::string writeBytes(const std::filesystem::path& path, const Bytes& bytes);

// All bytes of the file (empty when it cannot be read).
Bytes readBytes(const std::filesystem::path& path);

}  // namespace k9scanTest
