// demo_folder: turns demo scenes (22,050 Hz mono 16-bit wave files from make_demo) into a folder
// of recordings as field recorders leave them, for the kestrel9-scan demo and its tests:
//
//   north/20240305_053000.wav           48 kHz 24-bit stereo, extensible header, time in the name
//   north/SMM01234_20240305_063000.flac 44.1 kHz 16-bit stereo FLAC, recorder prefix and time
//   south/pond.wav                      22,050 Hz mono 16-bit with a GUANO time stamp (read as is)
//   south/marsh.oga                     32 kHz mono Ogg Vorbis, no start time
//   south/broken.wav                    a wave file whose header was damaged
//
// Usage: demo_folder OUT_DIR SCENE1.wav SCENE2.wav
// The left channels hold scene 1, the right channels scene 2 at half level.
//
// demo_folder --bench OUT_DIR SCENE.wav writes the scanner benchmark's inputs instead: the scene
// as wav48.wav (48 kHz 24-bit stereo) and flac44.flac (44.1 kHz 16-bit stereo FLAC), both
// channels the scene.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

#include "synthesis/synthesis.h"

namespace fs = std::filesystem;

namespace {

using synthesis::putLe;

constexpr int32_t sceneRate = 22050;

// Reads a mono recording into samples (full scale 1); false on failure.
bool readScene(const std::string& path, std::vector<double>& samples) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 1 || info.samplerate != sceneRate) {
        if (file != nullptr) {
            sf_close(file);
        }
        return false;
    }
    samples.resize(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    return got == info.frames;
}

// The samples at `rate` Hz (very high quality, the whole signal at once).
std::vector<double> resampled(const std::vector<double>& in, int32_t rate) {
    if (rate == sceneRate) {
        return in;
    }
    const double ratio = static_cast<double>(rate) / sceneRate;
    std::vector<double> out(static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) +
                            16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_oneshot(sceneRate, rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
                 &io, &quality, nullptr);
    out.resize(done);
    return out;
}

// Writes channels [C][n] interleaved at `rate` in `format`; false on failure.
bool writeRecording(const fs::path& path, int format, int32_t rate,
                    const std::vector<std::vector<double>>& channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "demo_folder: cannot write %s: %s\n", path.c_str(),
                     sf_strerror(nullptr));
        return false;
    }
    size_t frames = channels[0].size();
    for (const std::vector<double>& c : channels) {
        frames = std::min(frames, c.size());
    }
    std::vector<double> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels.size(); ++c) {
            interleaved[i * channels.size() + c] = channels[c][i];
        }
    }
    // In blocks: libvorbis fails on very large single writes.
    bool ok = true;
    constexpr size_t block = 4096;
    for (size_t at = 0; ok && at < frames; at += block) {
        const size_t n = std::min(block, frames - at);
        ok = sf_writef_double(file, interleaved.data() + at * channels.size(),
                              static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
    }
    return sf_close(file) == 0 && ok;
}

void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& payload) {
    out.insert(out.end(), id, id + 4);
    putLe(out, static_cast<uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 == 1) {
        out.push_back(0);
    }
}

// A plain 16-bit mono wave file with a GUANO chunk after the samples, as bat and bird recorders
// write it.
bool writeGuanoWave(const fs::path& path, const std::vector<double>& samples,
                    const std::string& guano) {
    std::vector<uint8_t> format;
    putLe(format, 1, 2);
    putLe(format, 1, 2);
    putLe(format, sceneRate, 4);
    putLe(format, sceneRate * 2, 4);
    putLe(format, 2, 2);
    putLe(format, 16, 2);
    std::vector<uint8_t> data;
    for (double v : samples) {
        const double s = std::fmax(-32768.0, std::fmin(32767.0, std::round(v * 32768.0)));
        putLe(data, static_cast<uint32_t>(static_cast<int32_t>(s)) & 0xFFFFu, 2);
    }
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    putChunk(body, "fmt ", format);
    putChunk(body, "data", data);
    putChunk(body, "guan", std::vector<uint8_t>(guano.begin(), guano.end()));
    std::vector<uint8_t> file;
    putChunk(file, "RIFF", body);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && ok;
}

std::vector<double> scaled(const std::vector<double>& in, double gain) {
    std::vector<double> out(in);
    for (double& v : out) {
        v *= gain;
    }
    return out;
}

}  // namespace

// The benchmark's inputs from one scene; the process status.
int writeBenchInputs(const fs::path& out, const std::string& scenePath) {
    std::vector<double> scene;
    if (!readScene(scenePath, scene)) {
        std::fprintf(stderr, "demo_folder: the scene must be a 22,050 Hz mono recording\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    const std::vector<double> at48 = resampled(scene, 48000);
    const std::vector<double> at44 = resampled(scene, 44100);
    if (!writeRecording(out / "wav48.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, {at48, at48}) ||
        !writeRecording(out / "flac44.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100,
                        {at44, at44})) {
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--bench") {
        return writeBenchInputs(argv[2], argv[3]);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: demo_folder OUT_DIR SCENE1.wav SCENE2.wav\n");
        return 1;
    }
    const fs::path out = argv[1];
    std::vector<double> first;
    std::vector<double> second;
    if (!readScene(argv[2], first) || !readScene(argv[3], second)) {
        std::fprintf(stderr, "demo_folder: the scenes must be 22,050 Hz mono recordings\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out / "north", ec);
    fs::create_directories(out / "south", ec);
    const std::vector<double> secondQuiet = scaled(second, 0.5);

    const std::vector<double> first48 = resampled(first, 48000);
    const std::vector<double> second48 = resampled(secondQuiet, 48000);
    const std::vector<double> first44 = resampled(second, 44100);
    const std::vector<double> second44 = resampled(scaled(first, 0.5), 44100);
    const std::vector<double> marsh = resampled(second, 32000);
    bool ok = writeRecording(out / "north" / "20240305_053000.wav",
                             SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, {first48, second48}) &&
              writeRecording(out / "north" / "SMM01234_20240305_063000.flac",
                             SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {first44, second44}) &&
              writeGuanoWave(out / "south" / "pond.wav", first,
                             "GUANO|Version: 1.0\nMake: Example Acoustics\n"
                             "Timestamp: 2024-03-05T19:45:00+01:00\n") &&
              writeRecording(out / "south" / "marsh.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 32000,
                             {marsh});
    // A header damaged in the field: the format record cut to 6 bytes.
    std::vector<uint8_t> broken = {'R', 'I', 'F', 'F'};
    putLe(broken, 4 + 8 + 6 + 8 + 4000, 4);
    broken.insert(broken.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(broken, 6, 4);
    broken.insert(broken.end(), {1, 0, 1, 0, 0x22, 0x56});
    broken.insert(broken.end(), {'d', 'a', 't', 'a'});
    putLe(broken, 4000, 4);
    broken.resize(broken.size() + 4000, 0);
    std::FILE* file = std::fopen((out / "south" / "broken.wav").c_str(), "wb");
    ok = ok && file != nullptr &&
         std::fwrite(broken.data(), 1, broken.size(), file) == broken.size();
    ok = file != nullptr && std::fclose(file) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "demo_folder: cannot write the demo recordings in %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote the demo recordings in %s\n", out.c_str());
    return 0;
}
