// Converting a recording into what the engine reads: one 22,050 Hz, 16-bit mono PCM wave file
// per scanned channel (or the mix), and cutting excerpts of the original recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace k9scan {

inline constexpr int32_t engineRate = 22050;
inline constexpr int32_t mixChannel = 0;  // in a channel list: the mean of all channels

struct ConversionResult {
    std::string error;           // empty on success, else a sentence: what failed, why, what to do
    std::string note;            // empty, or a sentence for recordings.csv (the file ended early)
    int64_t framesRead = 0;      // sample frames decoded from the source
    int64_t samplesWritten = 0;  // samples written to each output
};

// Decodes `source` once and writes outputs[i] for channels[i] (a channel numbered from 1, or
// mixChannel): resampled to 22,050 Hz with libsoxr at very high quality where the rate differs,
// rounded to 16 bits (v x 32768 to nearest, ties away from zero, no dither, clamped to
// [-32768, 32767]; NaN becomes 0 and is noted), as a plain PCM wave file with a 44-byte header.
// A 16-bit source at 22,050 Hz comes out sample for sample. A source that ends before its header
// says is converted as far as it goes and noted. Outputs are complete when it returns without
// error; on an error none of them is left.
ConversionResult convertForEngine(const std::filesystem::path& source,
                                  const std::vector<int32_t>& channels,
                                  const std::vector<std::filesystem::path>& outputs);

// Writes sample frames [beginFrame, endFrame) of `source` (clamped to the recording) to
// `destination` + the extension of the format written: the source's own rate, channels,
// container and encoding where libsndfile can write them, else a wave file of the same
// encoding (or 32-bit float). Integer encodings are copied exactly. Returns "" on success, else
// a sentence (nothing is then left at `written`, which is cleared); `written` gets the file's
// full path.
std::string cutExcerpt(const std::filesystem::path& source, int64_t beginFrame, int64_t endFrame,
                       const std::filesystem::path& destination, std::filesystem::path& written);

}  // namespace k9scan
