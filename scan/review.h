// The review page: a page of every scan that shows each detection as a spectrogram with its
// clip to play, for checking detections by eye and ear and marking them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/outputs.h"

namespace k9scan {

// The image of a detection, relative to OUT: review/<folder>/ch<N>_<selection>.png, or
// mix_<selection>.png for the mix ('/'-separated).
std::string reviewImagePath(const std::string& folder, const std::string& channel,
                            int32_t selection);

// Removes from OUT/review/<folder>/ the images of channels other than `channels` ("1", "2", ...
// or "mix"): those of an earlier scan under another channel choice.
void removeImagesOfOtherChannels(const std::filesystem::path& outDir, const std::string& folder,
                                 const std::vector<std::string>& channels);

// Draws the images of one channel's detections into OUT/review/<folder>/ (each written under a
// temporary name and renamed; images of that channel from an earlier scan that are no longer
// detections are removed). The audio is `audio` (the 22,050 Hz mono input the engine read, while
// it is still there) or, with `fromOriginal`, the channel (or the mean of all channels, for the
// mix) of the original recording at its own rate. False with `problem` set on failure.
bool renderReviewImages(const std::filesystem::path& outDir, const RecordingResult& recording,
                        const ChannelResult& channel, const std::filesystem::path& audio,
                        bool fromOriginal, std::string& problem);

// Writes OUT/review.html from the results of a scan (under a temporary name, then renamed).
// False with `problem` set on failure.
bool writeReviewPage(const std::filesystem::path& outDir,
                     const std::vector<RecordingResult>& results, std::string& problem);

}  // namespace k9scan
