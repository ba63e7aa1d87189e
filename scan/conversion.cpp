// Converting recordings into the engine's 22,050 Hz 16-bit mono wave files, and cutting
// excerpts of the originals.
#include "scan/conversion.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "scan/inputs.h"

namespace k9scan {

namespace fs = std::filesystem;

namespace {

constexpr int64_t blockFrames = 65536;
// The most 16-bit samples a wave file's 32-bit sizes can describe.
constexpr int64_t maxWaveSamples = (0xFFFFFFFFLL - 36) / 2;

// Seconds with millisecond precision, for notes.
std::string secondsText(int64_t frames, int64_t rate) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s",
                  rate > 0 ? static_cast<double>(frames) / static_cast<double>(rate) : 0.0);
    return text;
}

// Stores the 16-bit `value` little-endian at `bytes`.
void putLe16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Stores the 32-bit `value` little-endian at `bytes`.
void putLe32(uint8_t* bytes, uint32_t value) {
    putLe16(bytes, value & 0xFFFFu);
    putLe16(bytes + 2, value >> 16);
}

// A 16-bit mono PCM wave file at 22,050 Hz written by hand: a 44-byte header with format tag 1,
// whose sizes are filled in by finish().
class EngineWave {
public:
    EngineWave() = default;
    EngineWave(const EngineWave&) = delete;
    EngineWave& operator=(const EngineWave&) = delete;
    ~EngineWave() { abandon(); }

    // Creates the file with a placeholder header; "" or a sentence.
    std::string open(const fs::path& path) {
        path_ = path;
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            return failure("cannot be created");
        }
        created_ = true;
        const std::array<uint8_t, 44> header = headerFor(0);
        if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
            return failure("cannot be written");
        }
        return "";
    }

    // Rounds `count` samples (full scale 1) to 16 bits and appends them; "" or a sentence.
    // Rounding is to the nearest integer with ties away from zero; values beyond full scale are
    // clamped, and values that are not numbers are written as 0 and counted.
    std::string write(const double* samples, int64_t count) {
        if (samplesWritten_ + count > maxWaveSamples) {
            return inQuotes(path_) +
                   ": the converted recording would exceed the 4 GiB a wave file can hold "
                   "(27 hours at 22,050 Hz); split the recording into shorter files.";
        }
        bytes_.resize(static_cast<std::size_t>(count) * 2);
        for (int64_t i = 0; i < count; ++i) {
            const double scaled = samples[i] * 32768.0;
            long value = 0;
            if (std::isnan(scaled)) {
                ++notNumbers_;
            } else if (scaled >= 32767.0) {
                value = 32767;
            } else if (scaled <= -32768.0) {
                value = -32768;
            } else {
                value = std::lround(scaled);
            }
            putLe16(bytes_.data() + 2 * i, static_cast<uint32_t>(static_cast<uint16_t>(value)));
        }
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
            return failure("cannot be written");
        }
        samplesWritten_ += count;
        return "";
    }

    // Fills in the header's sizes and closes the file; "" or a sentence.
    std::string finish() {
        const std::array<uint8_t, 44> header = headerFor(samplesWritten_);
        if (std::fseek(file_, 0, SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), file_) != header.size() ||
            std::fflush(file_) != 0) {
            return failure("cannot be written");
        }
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            return failure("cannot be written");
        }
        created_ = false;  // complete: kept
        return "";
    }

    // Closes and removes a file that was not finished.
    void abandon() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (created_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
            created_ = false;
        }
    }

    // Samples written so far, and how many of them were NaN.
    int64_t samplesWritten() const { return samplesWritten_; }
    int64_t notNumbers() const { return notNumbers_; }

private:
    // The 44-byte header of a file of `samples` samples.
    static std::array<uint8_t, 44> headerFor(int64_t samples) {
        std::array<uint8_t, 44> h{};
        const uint32_t dataBytes = static_cast<uint32_t>(samples * 2);
        std::memcpy(h.data(), "RIFF", 4);
        putLe32(h.data() + 4, 36 + dataBytes);
        std::memcpy(h.data() + 8, "WAVEfmt ", 8);
        putLe32(h.data() + 16, 16);
        putLe16(h.data() + 20, 1);  // PCM
        putLe16(h.data() + 22, 1);  // mono
        putLe32(h.data() + 24, engineRate);
        putLe32(h.data() + 28, engineRate * 2);
        putLe16(h.data() + 32, 2);
        putLe16(h.data() + 34, 16);
        std::memcpy(h.data() + 36, "data", 4);
        putLe32(h.data() + 40, dataBytes);
        return h;
    }

    // A sentence for a failed operation on the file, with the system's reason.
    std::string failure(const char* what) {
        return inQuotes(path_) + ": " + what + " (" + std::strerror(errno) +
               "); check the free space and permissions of " + inQuotes(path_.parent_path()) + ".";
    }

    fs::path path_;
    std::FILE* file_ = nullptr;
    bool created_ = false;
    int64_t samplesWritten_ = 0;
    int64_t notNumbers_ = 0;
    std::vector<uint8_t> bytes_;
};

// soxr's handle, deleted with it.
struct SoxrDelete {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// Removes the first `created` outputs when it goes, unless the conversion completed (`keep`).
struct OutputCleanup {
    const std::vector<fs::path>& paths;
    std::size_t created = 0;
    bool keep = false;
    ~OutputCleanup() {
        for (std::size_t i = 0; i < created && !keep; ++i) {
            std::error_code ignored;
            fs::remove(paths[i], ignored);
        }
    }
};

// True when `output` is the file `source` (writing it would destroy the recording).
bool sameFile(const fs::path& source, const fs::path& output) {
    std::error_code error;
    return fs::equivalent(source, output, error) && !error;
}

// One output: the channel it takes, its resampler (none at 22,050 Hz) and its file.
struct Output {
    int32_t channel = mixChannel;
    Resampler resampler;
    EngineWave wave;
};

}  // namespace

// Decodes the source once and writes one engine wave file per channel asked for.
ConversionResult convertForEngine(const fs::path& source, const std::vector<int32_t>& channels,
                                  const std::vector<fs::path>& outputs) {
    ConversionResult result;
    if (channels.empty() || channels.size() != outputs.size()) {
        result.error = inQuotes(source) + ": conversion asked for " +
                       std::to_string(channels.size()) + " channels and " +
                       std::to_string(outputs.size()) +
                       " output files; give one output per channel.";
        return result;
    }
    RecordingFile recording;
    result.error = recording.open(source);
    if (!result.error.empty()) {
        return result;
    }
    const SF_INFO& info = recording.info();
    const int32_t sourceChannels = info.channels;
    for (const int32_t channel : channels) {
        if (channel != mixChannel && (channel < 1 || channel > sourceChannels)) {
            result.error = inQuotes(source) + " has " + std::to_string(sourceChannels) +
                           " channel(s), so channel " + std::to_string(channel) +
                           " cannot be scanned; choose channels from 1 to " +
                           std::to_string(sourceChannels) + ".";
            return result;
        }
    }

    const bool resample = info.samplerate != engineRate;
    const double ratio = static_cast<double>(engineRate) / info.samplerate;
    for (const fs::path& output : outputs) {
        if (sameFile(source, output)) {
            result.error = inQuotes(output) + " is the recording itself; give another output path.";
            return result;
        }
    }
    OutputCleanup cleanup{outputs};  // declared before `targets`, so files are closed first
    std::vector<Output> targets(channels.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        targets[i].channel = channels[i];
        if (resample) {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            targets[i].resampler.reset(
                soxr_create(info.samplerate, engineRate, 1, &error, &io, &quality, nullptr));
            if (error != nullptr) {
                result.error = inQuotes(source) + ": the resampler cannot be set up for " +
                               std::to_string(info.samplerate) + " Hz (" + error +
                               "); convert it to 22,050 Hz with sox or ffmpeg first.";
                return result;
            }
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        result.error = targets[i].wave.open(outputs[i]);
        if (!result.error.empty()) {
            return result;
        }
        cleanup.created = i + 1;
    }

    std::vector<double> decoded(static_cast<std::size_t>(blockFrames * sourceChannels));
    std::vector<double> mono(static_cast<std::size_t>(blockFrames));
    const std::size_t resampledSize =
        static_cast<std::size_t>(std::ceil(blockFrames * ratio)) + 256;
    std::vector<double> resampled(resample ? resampledSize : 0);

    // Sends `count` samples of one output through its resampler (if any) into its file.
    const auto emit = [&](Output& target, const double* samples, std::size_t count) {
        if (!target.resampler) {
            return target.wave.write(samples, static_cast<int64_t>(count));
        }
        std::size_t consumed = 0;
        std::size_t produced = 0;
        do {
            std::size_t used = 0;
            produced = 0;
            // A null input tells soxr that the input has ended, so it flushes what it holds.
            const soxr_error_t error = soxr_process(
                target.resampler.get(), samples == nullptr ? nullptr : samples + consumed,
                count - consumed, &used, resampled.data(), resampled.size(), &produced);
            if (error != nullptr) {
                return inQuotes(source) + ": resampling failed (" + error + ").";
            }
            consumed += used;
            std::string problem =
                target.wave.write(resampled.data(), static_cast<int64_t>(produced));
            if (!problem.empty()) {
                return problem;
            }
        } while (consumed < count || produced == resampled.size() ||
                 (samples == nullptr && produced > 0));
        return std::string();
    };

    for (;;) {
        const int64_t got = recording.readDouble(decoded.data(), blockFrames);
        if (got <= 0) {
            break;
        }
        result.framesRead += got;
        for (Output& target : targets) {
            if (target.channel == mixChannel) {
                for (int64_t f = 0; f < got; ++f) {
                    double sum = 0.0;
                    for (int32_t c = 0; c < sourceChannels; ++c) {
                        sum += decoded[static_cast<std::size_t>(f * sourceChannels + c)];
                    }
                    mono[static_cast<std::size_t>(f)] = sum / sourceChannels;
                }
            } else {
                const int32_t c = target.channel - 1;
                for (int64_t f = 0; f < got; ++f) {
                    mono[static_cast<std::size_t>(f)] =
                        decoded[static_cast<std::size_t>(f * sourceChannels + c)];
                }
            }
            result.error = emit(target, mono.data(), static_cast<std::size_t>(got));
            if (!result.error.empty()) {
                return result;
            }
        }
    }
    const std::string decodeError =
        sf_error(recording.handle()) != SF_ERR_NO_ERROR ? sf_strerror(recording.handle()) : "";
    for (Output& target : targets) {
        if (target.resampler) {
            result.error = emit(target, nullptr, 0);
            if (!result.error.empty()) {
                return result;
            }
        }
    }
    int64_t notNumbers = 0;
    for (Output& target : targets) {
        notNumbers += target.wave.notNumbers();
        result.samplesWritten = target.wave.samplesWritten();
        result.error = target.wave.finish();
        if (!result.error.empty()) {
            return result;
        }
    }

    if (result.framesRead == 0) {
        // Nothing to scan: the empty outputs are not kept.
        result.error = inQuotes(source) + ": no audio could be decoded" +
                       (decodeError.empty() ? "" : " (" + decodeError + ")") +
                       "; check the file, or convert it to WAV or FLAC with sox or ffmpeg.";
        return result;
    }
    std::vector<std::string> notes;
    if (!recording.note().empty()) {
        notes.push_back(recording.note());
    }
    if (result.framesRead < info.frames) {
        const std::string why = decodeError.empty() ? "" : ": " + decodeError;
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            // Ogg has no length in a header: the one libsndfile gives comes from the last page,
            // which in a file cut short is cut too and means nothing.
            notes.push_back("The file ends early (cut short, or still being written" + why +
                            "): converted as far as it goes, " +
                            secondsText(result.framesRead, info.samplerate) + ".");
        } else {
            notes.push_back(
                "The file ends before its header says (truncated, or still being written" + why +
                "): converted as far as it goes, " +
                secondsText(result.framesRead, info.samplerate) + " of " +
                secondsText(info.frames, info.samplerate) + ".");
        }
    }
    if (notNumbers > 0) {
        notes.push_back(std::to_string(notNumbers) +
                        " sample(s) were not numbers (NaN) and were converted as silence.");
    }
    for (const std::string& note : notes) {
        result.note += (result.note.empty() ? "" : " ") + note;
    }
    cleanup.keep = true;
    return result;
}

namespace {

// True for the integer encodings, which are copied as 32-bit integers so no value changes.
bool integerEncoding(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

// The extension libsndfile gives the container, with its dot.
std::string defaultExtension(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) != 0 ||
        major.extension == nullptr) {
        return ".wav";
    }
    return std::string(".") + major.extension;
}

}  // namespace

// Copies frames [beginFrame, endFrame) of the source into a file of the same kind.
std::string cutExcerpt(const fs::path& source, int64_t beginFrame, int64_t endFrame,
                       const fs::path& destination, fs::path& written) {
    written.clear();
    RecordingFile recording;
    std::string problem = recording.open(source);
    if (!problem.empty()) {
        return problem;
    }
    const SF_INFO& info = recording.info();
    const int64_t begin = std::clamp<int64_t>(beginFrame, 0, info.frames);
    const int64_t end = std::clamp<int64_t>(endFrame, begin, info.frames);
    if (end <= begin) {
        return inQuotes(source) + ": the excerpt from frame " + std::to_string(beginFrame) +
               " to " + std::to_string(endFrame) + " lies outside the recording, which has " +
               std::to_string(info.frames) + " frames; nothing was written.";
    }
    if (!recording.seek(begin)) {
        return inQuotes(source) + ": cannot move to frame " + std::to_string(begin) + " (" +
               sf_strerror(recording.handle()) + "); no excerpt was written.";
    }

    // The source's own container and encoding when libsndfile can write them, else a wave
    // file of the same encoding, else 32-bit float.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    SF_INFO out{};
    out.samplerate = info.samplerate;
    out.channels = info.channels;
    std::vector<std::pair<int, std::string>> choices;
    const std::string sourceExtension = source.extension().string();
    choices.emplace_back(info.format,
                         sourceExtension.empty() ? defaultExtension(info.format) : sourceExtension);
    choices.emplace_back(SF_FORMAT_WAV | (subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : subtype),
                         ".wav");
    choices.emplace_back(SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav");
    SNDFILE* sink = nullptr;
    std::string openProblem;
    for (const auto& [format, extension] : choices) {
        out.format = format;
        out.frames = 0;
        if (!sf_format_check(&out)) {
            continue;
        }
        written = fs::path(destination.string() + extension);
        if (sameFile(source, written)) {
            written.clear();
            return inQuotes(source) +
                   ": the excerpt would overwrite the recording itself; give "
                   "another destination.";
        }
        sink = sf_open(written.c_str(), SFM_WRITE, &out);
        if (sink != nullptr) {
            break;
        }
        openProblem = sf_strerror(nullptr);
        std::error_code ignored;
        fs::remove(written, ignored);
    }
    if (sink == nullptr) {
        written.clear();
        return inQuotes(destination) + ": the excerpt cannot be written (" +
               (openProblem.empty() ? std::string("no format fits") : openProblem) +
               "); check the folder's permissions and free space.";
    }

    // Integers copy PCM exactly (libsndfile scales doubles differently on reading and writing).
    const bool asIntegers =
        integerEncoding(subtype) && integerEncoding(out.format & SF_FORMAT_SUBMASK);
    const std::size_t size = static_cast<std::size_t>(blockFrames * info.channels);
    std::vector<int32_t> integers(asIntegers ? size : 0);
    std::vector<double> doubles(asIntegers ? 0 : size);
    int64_t position = begin;
    while (position < end && problem.empty()) {
        const int64_t want = std::min(blockFrames, end - position);
        const int64_t got = asIntegers ? recording.readInt(integers.data(), want)
                                       : recording.readDouble(doubles.data(), want);
        if (got <= 0) {
            problem = inQuotes(source) + ": reading stopped at frame " + std::to_string(position) +
                      " of " + std::to_string(end) + " (" + sf_strerror(recording.handle()) +
                      "); no excerpt was written.";
            break;
        }
        const int64_t put = asIntegers ? sf_writef_int(sink, integers.data(), got)
                                       : sf_writef_double(sink, doubles.data(), got);
        if (put != got) {
            problem = inQuotes(written) + ": cannot be written (" + sf_strerror(sink) +
                      "); check the free space and permissions of its folder.";
        }
        position += got;
    }
    const int closed = sf_close(sink);
    if (problem.empty() && closed != 0) {
        problem = inQuotes(written) + ": cannot be completed (" + sf_error_number(closed) +
                  "); check the free space and permissions of its folder.";
    }
    if (!problem.empty()) {
        std::error_code ignored;
        fs::remove(written, ignored);
        written.clear();
    }
    return problem;
}

}  // namespace k9scan
