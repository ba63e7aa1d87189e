/*
 * Draws one PNG per detection for the review page, and writes the page itself. renderReviewImages
 * opens either the engine's input audio or the original recording. For each detection it computes
 * a spectrogram tile, reusing the columns it shares with the previous tile, then draws and encodes
 * it and writes it atomically under the path reviewImagePath gives. Afterwards it removes that
 * channel's images that were not drawn this time. removeImagesOfOtherChannels clears the images of
 * channels no longer chosen, and writeReviewPage writes review.html from all results.
 */
#include "scan/review.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "scan/inputs.h"
#include "scan/outputs.h"
#include "scan/review_image.h"
#include "scan/review_page.h"

namespace fs = std::filesystem;

namespace k9scan {

namespace {

// File name prefix of a channel's images: "ch1_", "mix_".
std::string imagePrefix(const std::string& channel) {
    // "mix" gives "mix_" and any other name gives "ch" + name + "_", so "2" gives "ch2_".
    return channel == "mix" ? "mix_" : "ch" + channel + "_";
}

// Reads recording frames [begin, end) of channel `channelIndex` (or the mean of all channels
// when it is -1) into window.samples [end - begin]; frames outside the recording stay 0.
// Block buffer: [4096 x channels] doubles.
bool readWindow(RecordingFile& file, int32_t channelIndex, int64_t begin, int64_t end,
                AudioWindow& window, std::string& problem) {
    const SF_INFO& info = file.info();
    window.rate = info.samplerate;
    window.recordingFrames = info.frames;
    window.firstFrame = begin;
    // The window always holds end - begin samples, zero-filled first, so parts before frame 0 or
    // past the end stay silent. An empty or inverted range gives no samples.
    window.samples.assign(static_cast<size_t>(std::max<int64_t>(end - begin, 0)), 0.0);
    // Only the part inside the recording is read. For example, begin -300 and end 500 on a
    // 1000-frame file reads frames [0, 500) into samples [300, 800).
    const int64_t from = std::clamp<int64_t>(begin, 0, info.frames);
    const int64_t to = std::clamp<int64_t>(end, from, info.frames);
    if (to <= from) {
        return true;
    }
    if (!file.seek(from)) {
        problem = "cannot move to frame " + std::to_string(from) + " (" +
                  sf_strerror(file.handle()) + ")";
        return false;
    }
    constexpr int64_t blockFrames = 4096;
    const int32_t channels = info.channels;
    // A block holds blockFrames interleaved frames of every channel.
    std::vector<double> block(static_cast<size_t>(blockFrames * channels));
    for (int64_t at = from; at < to;) {
        const int64_t got = file.readDouble(block.data(), std::min(blockFrames, to - at));
        // A read that returns no frames before the range is done counts as a failure, rather than
        // leaving zeros.
        if (got <= 0) {
            problem = "reading stopped at frame " + std::to_string(at) + " (" +
                      sf_strerror(file.handle()) + ")";
            return false;
        }
        for (int64_t i = 0; i < got; ++i) {
            const double* frame = block.data() + i * channels;
            double value = 0.0;
            if (channelIndex >= 0) {
                value = frame[channelIndex];
            } else {
                for (int32_t c = 0; c < channels; ++c) {
                    value += frame[c];
                }
                // For the mix, each frame's sum is divided by the channel count.
                value /= channels;
            }
            window.samples[static_cast<size_t>(at + i - begin)] = value;
        }
        at += got;
    }
    return true;
}

// Removes the pictures (.png) in `folder` whose names `isStale` picks.
template <typename IsStale>
void removeStaleImages(const fs::path& folder, IsStale isStale) {
    std::error_code ec;
    std::vector<fs::path> stale;
    // Stale files are collected first and removed after the loop, so the folder does not change
    // while it is iterated. A missing folder and failed removals are absorbed by ec.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".png" && isStale(entry.path().filename().string())) {
            stale.push_back(entry.path());
        }
    }
    for (const fs::path& file : stale) {
        fs::remove(file, ec);
    }
}

}  // namespace

std::string reviewImagePath(const std::string& folder, const std::string& channel,
                            int32_t selection) {
    char number[16];
    // %04d pads to four digits: selection 7 gives "0007" and so ch1_0007.png. Larger numbers take
    // more digits.
    std::snprintf(number, sizeof number, "%04d", selection);
    return "review/" + folder + "/" + imagePrefix(channel) + number + ".png";
}

bool renderReviewImages(const fs::path& outDir, const RecordingResult& recording,
                        const ChannelResult& channel, const fs::path& audio, bool fromOriginal,
                        std::string& problem) {
    const std::string what =
        "The review images of " +
        (channel.channel == "mix" ? std::string("the mix") : "channel " + channel.channel) +
        " cannot be drawn: ";
    const fs::path folder = outDir / "review" / recording.folder;
    std::set<std::string> drawn;
    // With no detections nothing is opened or drawn, and the clean-up below removes every image of
    // this channel.
    if (!channel.detections.empty()) {
        const fs::path source = fromOriginal ? fs::path(recording.path) : audio;
        RecordingFile file;
        const std::string opened = file.open(source);
        if (!opened.empty()) {
            problem = what + opened;
            return false;
        }
        int32_t channelIndex = 0;
        if (fromOriginal) {
            // Channel names are 1-based numbers in the original file, and the mix is -1, the mean
            // of all channels. Without fromOriginal, index 0 of the one-channel input is read.
            channelIndex = channel.channel == "mix" ? -1 : std::stoi(channel.channel) - 1;
            if (channelIndex >= file.info().channels) {
                problem = what + source.string() + " has no channel " + channel.channel +
                          " any more; scan it again";
                return false;
            }
        }
        std::error_code ec;
        // The folder is made only when there are images to write.
        fs::create_directories(folder, ec);
        if (ec) {
            problem = what + "cannot create " + folder.string() + ": " + ec.message() +
                      "; check the permissions and free space of " + outDir.string();
            return false;
        }
        const int32_t rate = file.info().samplerate;
        AudioWindow window;
        std::string bytes;
        std::string reason;
        // Computes columns [from, to) of a tile from the audio under them.
        auto compute = [&](const TileGeometry& g, int32_t from, int32_t to, Spectrogram& s) {
            // An empty range reads nothing. This happens when copied columns reach the tile's
            // start or end.
            if (from >= to) {
                return true;
            }
            int64_t begin = 0;
            int64_t end = 0;
            columnFrames(g, rate, from, to, begin, end);
            if (!readWindow(file, channelIndex, begin, end, window, reason)) {
                return false;
            }
            computeColumns(window, g, from, to, s);
            return true;
        };
        // Detections come in order of time: a tile takes the columns it shares with the one
        // before (calls in a burst), which are the same on the channel's grid of columns.
        Spectrogram previous;
        TileGeometry previousGeometry;
        for (const Detection& d : channel.detections) {
            const TileGeometry geometry = tileGeometry(d.firstSample, d.endSample);
            Spectrogram s = emptySpectrogram(geometry, rate);
            int32_t shared = 0;
            int32_t sharedEnd = 0;
            // Columns [shared, sharedEnd) come from the previous tile. With 0 to 40 of 100 copied,
            // only 40 to 100 are computed. When nothing matches, both are 0: the first compute
            // does nothing and the second covers the whole tile.
            copyColumns(previous, previousGeometry, s, geometry, shared, sharedEnd);
            if (!compute(geometry, 0, shared, s) ||
                !compute(geometry, sharedEnd, geometry.columns, s)) {
                problem = what + source.string() + ": " + reason +
                          "; check that the file is readable and scan it again";
                return false;
            }
            const IndexedImage image = drawTile(s, geometry, d.status);
            // The tile becomes the source of shared columns for the next detection. It is moved
            // only after drawTile has used it.
            previous = std::move(s);
            previousGeometry = geometry;
            const fs::path target =
                outDir / reviewImagePath(recording.folder, channel.channel, d.selection);
            if (!encodePng(image, bytes, reason) ||
                !writeFileAtomically(target, bytes, reason, false)) {
                problem = what + reason;
                return false;
            }
            // Names drawn in this run are kept from the removal below.
            drawn.insert(target.filename().string());
        }
    }
    const std::string prefix = imagePrefix(channel.channel);
    removeStaleImages(folder, [&](const std::string& name) {
        // Removes this channel's images whose names were not drawn now: ch1_0003.png stays when
        // selection 3 was drawn, and ch1_0009.png from an earlier scan goes. Images of other
        // channels lack the prefix and stay.
        return name.rfind(prefix, 0) == 0 && drawn.count(name) == 0;
    });
    return true;
}

void removeImagesOfOtherChannels(const fs::path& outDir, const std::string& folder,
                                 const std::vector<std::string>& channels) {
    removeStaleImages(outDir / "review" / folder, [&](const std::string& name) {
        // An image stays only when its name starts with the prefix of a chosen channel. Every
        // other .png in the folder is removed, including ones not named after any channel.
        return std::none_of(channels.begin(), channels.end(), [&](const std::string& c) {
            return name.rfind(imagePrefix(c), 0) == 0;
        });
    });
}

bool writeReviewPage(const fs::path& outDir, const std::vector<RecordingResult>& results,
                     std::string& problem) {
    std::string reason;
    // The page is built from every result, not only those of this channel or recording.
    if (!writeFileAtomically(outDir / "review.html", reviewPageHtml(outDir, results), reason)) {
        problem = "the review page cannot be written: " + reason;
        return false;
    }
    return true;
}

}  // namespace k9scan
