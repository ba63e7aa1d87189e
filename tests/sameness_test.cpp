// The program and its straightforward build (every optimised path compiled out) run over the same
// four-minute demo recording, each in its own drive root: they must save the same clips, byte for
// byte, log the same values and keep the same detection record, in which the overload guard has
// held back part of the scene's burst of calls. The program's main also runs in this process once
// with each instruction-set variant this processor can run, against the same straightforward run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/fft_engine.h"
#include "logging/detection_log.h"
#include "model/kestrel9_model.h"
#include "model/vector_variants.h"
#include "shell/main_program.h"
#include "support/e2e_run.h"
#include "support/temp_root.h"

using k9test::driveFolders;

namespace {

using k9e2e::RunResult;
using k9test::TempRoot;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The logged value of each log line: the last field, after the calendar time of the write.
std::vector<std::string> loggedValues(const TempRoot& drive) {
    std::vector<std::string> values;
    for (const std::string& line : drive.logLines()) {
        std::istringstream fields(line);
        std::string field;
        std::string last;
        while (fields >> field) {
            last = field;
        }
        values.push_back(last);
    }
    return values;
}

// What a run left in its drive root: the clips (name and bytes), the logged values and the
// detection record.
struct Outcome {
    std::vector<std::string> clipNames;
    std::vector<std::string> clipBytes;
    std::vector<std::string> values;
    std::string record;
};

Outcome outcomeOf(const TempRoot& drive) {
    Outcome out;
    out.clipNames = drive.clipNames();
    for (const std::string& name : out.clipNames) {
        out.clipBytes.push_back(readBytes(drive.clipsPath() + "/" + name));
    }
    out.values = loggedValues(drive);
    out.record = readBytes(drive.path() + "/detections.txt");
    return out;
}

void expectSame(const Outcome& a, const Outcome& b) {
    ASSERT_EQ(a.clipNames, b.clipNames);
    for (size_t i = 0; i < a.clipNames.size(); ++i) {
        ASSERT_FALSE(a.clipBytes[i].empty()) << a.clipNames[i];
        ASSERT_TRUE(a.clipBytes[i] == b.clipBytes[i]) << a.clipNames[i];
    }
    ASSERT_FALSE(a.values.empty());
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.record, b.record);
}

// The demo recording and the straightforward build's run over it, made once for the suite.
class Sameness : public testing::Test {
protected:
    static void SetUpTestSuite() {
        literal = std::make_unique<TempRoot>(driveFolders);
        const RunResult made = k9e2e::runProgram(
            std::string(KESTREL9_TOOLS_DIR) + "/make_demo",
            {"--dir", literal->path() + "/My Recordings", "--seconds", "240"}, literal->path());
        ASSERT_EQ(made.status, 0) << made.err;
        recording = readBytes(literal->recordingPath());
        setenv("KESTREL9_DETECTIONS", (literal->path() + "/detections.txt").c_str(), 1);
        literalRun = k9e2e::runProgram(KESTREL9_LITERAL_BINARY, {"242"}, literal->path(), 600.0);
        unsetenv("KESTREL9_DETECTIONS");
        ASSERT_EQ(literalRun.status, 0) << literalRun.err;
        literalOutcome = outcomeOf(*literal);
    }
    static void TearDownTestSuite() { literal.reset(); }

    // A drive root holding a copy of the recording.
    static std::unique_ptr<TempRoot> rootWithRecording() {
        auto drive = std::make_unique<TempRoot>(driveFolders);
        std::ofstream copy(drive->recordingPath(), std::ios::binary);
        copy << recording;
        return drive;
    }

    static inline std::unique_ptr<TempRoot> literal;
    static inline std::string recording;
    static inline RunResult literalRun;
    static inline Outcome literalOutcome;
};

TEST_F(Sameness, TheProgramSavesLogsAndRecordsWhatTheStraightforwardBuildDoes) {
    ASSERT_FALSE(recording.empty());
    const std::unique_ptr<TempRoot> fast = rootWithRecording();
    // Both keep the detection record: the scene's burst of calls is held back in part by the
    // overload guard, and the record states those detections with their exact positions.
    setenv("KESTREL9_DETECTIONS", (fast->path() + "/detections.txt").c_str(), 1);
    const RunResult fastRun = k9e2e::runProgram(KESTREL9_BINARY, {"242"}, fast->path());
    unsetenv("KESTREL9_DETECTIONS");
    std::printf("242 s of signal: %.2f s, straightforward build %.2f s\n", fastRun.seconds,
                literalRun.seconds);
    ASSERT_EQ(fastRun.status, 0) << fastRun.err;
    EXPECT_EQ(fastRun.out, literalRun.out);
    EXPECT_EQ(fastRun.err, literalRun.err);

    const Outcome outcome = outcomeOf(*fast);
    // The scene and the first minute of its repeat hold dozens of calls.
    ASSERT_GE(outcome.clipNames.size(), 30u);
    expectSame(outcome, literalOutcome);
    int32_t heldBack = 0;
    std::istringstream lines(outcome.record);
    for (std::string line; std::getline(lines, line);) {
        heldBack += line.rfind("suppressed\t", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(heldBack, 4) << outcome.record;
}

TEST_F(Sameness, EveryInstructionSetVariantSavesWhatTheStraightforwardBuildDoes) {
    ASSERT_FALSE(recording.empty());
    const int32_t count = availableVectorVariantCount();
    for (int32_t v = 0; v < count; ++v) {
        const char* name = vectorVariantName(static_cast<VectorVariant>(v));
        SCOPED_TRACE(name);
        ASSERT_TRUE(selectVectorVariant(name));
        ASSERT_TRUE(selectFftVariant(name));
        const std::unique_ptr<TempRoot> drive = rootWithRecording();
        setenv("KESTREL9_ROOT", drive->path().c_str(), 1);
        ASSERT_TRUE(detectionLogOpen((drive->path() + "/detections.txt").c_str(), clipAudioDelay));
        char program[] = "kestrel9";
        char finalTime[] = "242";
        char* argv[] = {program, finalTime, nullptr};
        const int status = runMain(2, argv, kestrel9Model);
        EXPECT_TRUE(detectionLogClose());
        unsetenv("KESTREL9_ROOT");
        ASSERT_EQ(status, 0);
        expectSame(outcomeOf(*drive), literalOutcome);
    }
    const char* widest = vectorVariantName(static_cast<VectorVariant>(count - 1));
    selectVectorVariant(widest);
    selectFftVariant(widest);
}

}  // namespace
