// The detection record a driving program asks for with KESTREL9_DETECTIONS: one line per saved
// clip and per detection the overload guard held back whole, with the exact sample positions of
// the audio under it. Without the request the program writes exactly what it always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

struct RecordLine {
    std::string status;
    int64_t first = 0;
    int64_t end = 0;
    std::string clip;
};

std::vector<RecordLine> readRecord(const std::string& path) {
    std::vector<RecordLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        RecordLine line;
        std::string first, end;
        std::getline(fields, line.status, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, end, '\t');
        std::getline(fields, line.clip, '\t');
        line.first = std::stoll(first);
        line.end = std::stoll(end);
        lines.push_back(line);
    }
    return lines;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `program` over `input` in a fresh drive root, with the record requested when `record`
// is not empty; returns the run and fills the clips' names and bytes and the log's values.
struct Outcome {
    RunResult run;
    std::vector<std::string> clipNames;
    std::vector<std::string> clipBytes;
    std::vector<std::string> loggedValues;
};

Outcome runOver(const std::string& program, const std::vector<int16_t>& input,
                const std::string& seconds, const std::string& record) {
    TempRoot drive(driveFolders);
    Outcome out;
    if (!writeWave16(drive.recordingPath(), input)) {
        return out;
    }
    if (record.empty()) {
        unsetenv("KESTREL9_DETECTIONS");
    } else {
        setenv("KESTREL9_DETECTIONS", record.c_str(), 1);
    }
    out.run = runProgram(program, {seconds}, drive.path());
    unsetenv("KESTREL9_DETECTIONS");
    out.clipNames = drive.clipNames();
    for (const std::string& name : out.clipNames) {
        out.clipBytes.push_back(readBytes(drive.clipsPath() + "/" + name));
    }
    for (const std::string& line : drive.logLines()) {
        out.loggedValues.push_back(line.substr(24));
    }
    return out;
}

// A scene for the guard: 14 onsets every second from 2 s (passed: fewer than 15 onsets), a 15th
// 19.9 s after the first, whose detection passes once the first onset is 20 s back (saved in
// part), three more a second apart whose 15th latest onset is 19.6 s back (held back whole), and
// calls at 30 s and 33.5 s that pass whole.
std::vector<int16_t> guardScene(std::vector<int64_t>& onsets) {
    std::vector<double> audio = noiseRecording(36.0, 0.004, 21);
    for (int64_t i = 0; i < 14; ++i) {
        onsets.push_back((2 + i) * rate);
    }
    onsets.push_back(static_cast<int64_t>(21.9 * rate));
    for (int64_t i = 0; i < 3; ++i) {
        onsets.push_back(static_cast<int64_t>((22.6 + i) * rate));
    }
    onsets.push_back(30 * rate);
    onsets.push_back(static_cast<int64_t>(33.5 * rate));
    for (int64_t onset : onsets) {
        addSound(audio, SynthSound{onset, 2205, 9000.0, 7500.0, 0.1});
    }
    return toPcm16(audio);
}

TEST(DetectionRecord, StatesTheExactAudioOfEverySavedClipAndEveryHeldBackDetection) {
    std::vector<int64_t> onsets;
    const std::vector<int16_t> input = guardScene(onsets);
    TempRoot records;
    const std::string recordPath = records.path() + "/record.txt";
    const Outcome out = runOver(KESTREL9_BINARY, input, "36", recordPath);
    ASSERT_EQ(out.run.status, 0) << out.run.err;
    const std::vector<RecordLine> lines = readRecord(recordPath);

    std::vector<std::string> savedNames;
    std::vector<std::string> statuses;
    for (const RecordLine& line : lines) {
        statuses.push_back(line.status);
        ASSERT_LT(line.first, line.end);
        if (line.status != "saved") {
            EXPECT_EQ(line.clip, "");
            continue;
        }
        savedNames.push_back(line.clip);
        // The clip holds exactly the recording's samples [first, end).
        const auto found = std::find(out.clipNames.begin(), out.clipNames.end(), line.clip);
        ASSERT_NE(found, out.clipNames.end());
        const size_t index = static_cast<size_t>(found - out.clipNames.begin());
        WaveContent clip;
        TempRoot scratch;
        std::ofstream(scratch.path() + "/clip.wav", std::ios::binary) << out.clipBytes[index];
        ASSERT_TRUE(readWave16(scratch.path() + "/clip.wav", clip));
        ASSERT_EQ(static_cast<int64_t>(clip.samples.size()), line.end - line.first) << line.clip;
        for (size_t i = 0; i < clip.samples.size(); ++i) {
            ASSERT_EQ(clip.samples[i], clipValueOf(input[static_cast<size_t>(line.first) + i]))
                << line.clip << " sample " << i;
        }
    }
    // Every clip file has its line, in the order of saving (the order of their positions).
    std::vector<std::string> sortedNames = savedNames;
    std::sort(sortedNames.begin(), sortedNames.end());
    EXPECT_EQ(sortedNames, out.clipNames);

    // One line per call, in the order of the calls.
    std::vector<std::string> expected(15, "saved");
    expected.insert(expected.end(), {"suppressed", "suppressed", "suppressed", "saved", "saved"});
    ASSERT_EQ(statuses, expected);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // The audio under a detection starts 3000 samples before it, a little after its onset,
        // and holds the pulse (2205 samples at least) stretched by 3000.
        EXPECT_GE(lines[i].first, onsets[i] - 3000);
        EXPECT_LE(lines[i].first, onsets[i]);
        EXPECT_GE(lines[i].end - lines[i].first, i == 14 ? 1 : 2205 + 3000);
        EXPECT_LE(lines[i].end, onsets[i] + 2205 + 3000 + 3000);
    }
    // The call 19.9 s after the first onset is let through only from the moment that onset is
    // 20 s back: its clip holds the end of its detection, about 0.1 s in.
    const int64_t passedFrom = lines[0].first + static_cast<int64_t>(20.0 * rate);
    EXPECT_NEAR(static_cast<double>(lines[14].first), static_cast<double>(passedFrom), 2.0);
    EXPECT_LT(lines[14].end - lines[14].first, lines[13].end - lines[13].first - 1000);
}

TEST(DetectionRecord, TheRequestChangesNoByteAndTheStraightforwardBuildRecordsTheSame) {
    std::vector<int64_t> onsets;
    const std::vector<int16_t> input = guardScene(onsets);
    TempRoot records;
    const Outcome plain = runOver(KESTREL9_BINARY, input, "36", "");
    const Outcome recorded = runOver(KESTREL9_BINARY, input, "36", records.path() + "/fast.txt");
    const Outcome literal =
        runOver(KESTREL9_LITERAL_BINARY, input, "36", records.path() + "/literal.txt");
    for (const Outcome* out : {&plain, &recorded, &literal}) {
        ASSERT_EQ(out->run.status, 0) << out->run.err;
        EXPECT_EQ(out->run.out, "");
        EXPECT_EQ(out->run.err, "");
    }
    ASSERT_EQ(plain.clipNames.size(), 17u);
    EXPECT_EQ(recorded.clipNames, plain.clipNames);
    EXPECT_EQ(recorded.clipBytes, plain.clipBytes);
    EXPECT_EQ(recorded.loggedValues, plain.loggedValues);
    EXPECT_EQ(literal.clipBytes, plain.clipBytes);
    const std::string fast = readBytes(records.path() + "/fast.txt");
    EXPECT_FALSE(fast.empty());
    EXPECT_EQ(readBytes(records.path() + "/literal.txt"), fast);
}

TEST(DetectionRecord, ARecordThatCannotBeCreatedStopsTheRunAtOnce) {
    TempRoot records;
    std::vector<int64_t> onsets;
    const Outcome out =
        runOver(KESTREL9_BINARY, guardScene(onsets), "36", records.path() + "/no/such/folder.txt");
    EXPECT_EQ(out.run.status, 1);
    EXPECT_EQ(out.run.err, "Error opening detection record\n");
    EXPECT_TRUE(out.clipNames.empty());
}

}  // namespace
