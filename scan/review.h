// The review page: a page of every scan that shows each detection as a spectrogram with its
// clip to play, for checking detections by eye and ear.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scan/outputs.h"

namespace k9scan {

// Renders the images of one channel's detections from `audio` (the 22,050 Hz input the engine
// read) into OUT/review/, while that audio is still there. False with `problem` set on failure.
bool renderReviewImages(const std::filesystem::path& outDir, const RecordingResult& recording,
                        const ChannelResult& channel, const std::filesystem::path& audio,
                        std::string& problem);

// Writes OUT/review.html from the results of a scan. False with `problem` set on failure.
bool writeReviewPage(const std::filesystem::path& outDir,
                     const std::vector<RecordingResult>& results, std::string& problem);

}  // namespace k9scan
