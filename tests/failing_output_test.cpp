// The built kestrel9 when a clip or log write fails part-way: a full device (/dev/full behind the
// file's name) or a file size limit (RLIMIT_FSIZE). The run must stop with the block's message
// and status 1, and what was written before must stay as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/synth_recording.h"
#include "support/temp_root.h"

using k9test::driveFolders;
using k9test::TempRoot;

using namespace k9e2e;

namespace {

constexpr int64_t rate = recordingRate;

// 16 s of low noise with four calls, each saved in a step of its own: two short ones, a long one
// (its clip is the largest) and a short one after it.
void writeFourCallRecording(const TempRoot& drive) {
    std::vector<double> audio = noiseRecording(16.0, 0.004, 21);
    addSound(audio, SynthSound{2 * rate, 2205, 8800.0, 7200.0, 0.1});
    addSound(audio, SynthSound{static_cast<int64_t>(5.4 * rate), 2205, 7000.0, 9000.0, 0.1});
    addSound(audio, SynthSound{9 * rate, 8000, 9000.0, 6500.0, 0.1});
    addSound(audio, SynthSound{13 * rate, 2205, 8500.0, 7000.0, 0.1});
    ASSERT_TRUE(writeWave16(drive.recordingPath(), toPcm16(audio)));
}

// Name -> bytes of every clip in the drive's calls folder; a link to /dev/full (which reads as
// endless zeros) is listed with no bytes.
std::map<std::string, std::string> clipBytes(const TempRoot& drive) {
    std::map<std::string, std::string> clips;
    for (const std::string& name : drive.clipNames()) {
        const std::string path = drive.clipsPath() + "/" + name;
        clips[name] = std::filesystem::is_symlink(path) ? "" : readTextFile(path);
    }
    return clips;
}

// The clips of an undisturbed run over the four-call recording, by name in time order.
const std::vector<std::pair<std::string, std::string>>& referenceClips() {
    static const std::vector<std::pair<std::string, std::string>> clips = [] {
        TempRoot drive(driveFolders);
        writeFourCallRecording(drive);
        const RunResult run = runKestrel9({"16"}, drive.path(), 60.0);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::map<std::string, std::string> bytes = clipBytes(drive);
        return std::vector<std::pair<std::string, std::string>>(bytes.begin(), bytes.end());
    }();
    return clips;
}

TEST(FailingOutput, AClipWriteThatFailsStopsTheRunAndKeepsTheEarlierClips) {
    const auto& reference = referenceClips();
    ASSERT_EQ(reference.size(), 4u);
    const std::size_t earlierLargest =
        std::max(reference[0].second.size(), reference[1].second.size());
    const std::size_t third = reference[2].second.size();
    ASSERT_GT(third, earlierLargest + 2000) << "the third clip must be the largest by a margin";
    // Room for the first two clips, not for the third.
    const int64_t limit = static_cast<int64_t>(earlierLargest + (third - earlierLargest) / 2);

    struct Case {
        const char* name;
        int64_t fileSizeLimit;   // or noFileSizeLimit
        bool thirdOnFullDevice;  // the third clip's name is a link to /dev/full
    };
    const Case cases[] = {
        {"file size limit", limit, false},
        {"full device", noFileSizeLimit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot drive(driveFolders);
        writeFourCallRecording(drive);
        const std::string thirdPath = drive.clipsPath() + "/" + reference[2].first;
        if (c.thirdOnFullDevice) {
            ASSERT_EQ(symlink("/dev/full", thirdPath.c_str()), 0);
        }
        const RunResult run = runKestrel9({"16"}, drive.path(), 60.0, c.fileSizeLimit);
        EXPECT_EQ(run.termSignal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Error writing clip file\n");
        EXPECT_EQ(run.out, "");

        const std::map<std::string, std::string> clips = clipBytes(drive);
        // The two earlier clips are whole and readable; the run stopped before the fourth.
        ASSERT_EQ(clips.size(), 3u);
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(reference[k].first);
            ASSERT_EQ(clips.count(reference[k].first), 1u);
            EXPECT_TRUE(clips.at(reference[k].first) == reference[k].second);
            WaveContent content;
            EXPECT_TRUE(readWave16(drive.clipsPath() + "/" + reference[k].first, content));
            EXPECT_EQ(content.samples.size(), (reference[k].second.size() - 44) / 2);
        }
        ASSERT_EQ(clips.count(reference[2].first), 1u);
        if (c.thirdOnFullDevice) {
            EXPECT_TRUE(std::filesystem::is_symlink(thirdPath));
        } else {
            // The failed clip stays as far as it got: the first `limit` bytes of the whole clip.
            const std::string& partial = clips.at(reference[2].first);
            EXPECT_EQ(partial.size(), static_cast<std::size_t>(limit));
            EXPECT_TRUE(partial == reference[2].second.substr(0, partial.size()));
        }
        EXPECT_EQ(drive.logLines().size(), 1u);
    }
}

TEST(FailingOutput, ALogWriteThatFailsStopsTheRunAndKeepsTheEarlierLines) {
    const std::string earlier =
        "Tue Mar 05 14:07:09 2024 -1.#INF00000000000e+000 \n"
        "Tue Mar 05 15:07:09 2024 -4.250000000000000e+001 \n";
    struct Case {
        const char* name;
        bool onFullDevice;         // the log's name is a link to /dev/full
        int64_t roomAfterEarlier;  // file size limit beyond the earlier lines, or -1 for none
    };
    const Case cases[] = {
        {"full device", true, -1},
        {"limit at the earlier lines", false, 0},
        {"limit in the middle of the new line", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot drive(driveFolders);
        writeFourCallRecording(drive);
        const std::string logPath = drive.clipsPath() + "/LogSwisk.txt";
        if (c.onFullDevice) {
            ASSERT_EQ(symlink("/dev/full", logPath.c_str()), 0);
        } else {
            std::ofstream(logPath, std::ios::binary) << earlier;
        }
        const int64_t limit = c.roomAfterEarlier < 0
                                  ? noFileSizeLimit
                                  : static_cast<int64_t>(earlier.size()) + c.roomAfterEarlier;
        const RunResult run = runKestrel9({"16"}, drive.path(), 60.0, limit);
        EXPECT_EQ(run.termSignal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Error writing log file\n");
        EXPECT_EQ(run.out, "");
        // The line of the first step failed: the run stopped before any clip.
        EXPECT_TRUE(drive.clipNames().empty());
        if (!c.onFullDevice) {
            const std::string log = readTextFile(logPath);
            EXPECT_EQ(log.size(), static_cast<std::size_t>(limit));
            EXPECT_EQ(log.substr(0, earlier.size()), earlier);
        }
    }
}

}  // namespace
