/*
 * Tests the delay block, with parameters frameSize, delayLength, numChannels and channelMajor,
 * each rounded to nearest. The block keeps delayLength times numChannels past samples as disc
 * states in a ring whose head is its single integer work element. Outputs reads the ring and the
 * current frame without changing the ring, and update writes the frame in and moves the head. The
 * tests check sizes and feedthrough, outputs over several frames and layouts, the peak detector's
 * 441-sample delay, and that outputs and terminate leave the ring alone while initConditions
 * empties it.
 */
#include "blocks/delay.h"
#include "support/block_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using blockHarness::Harness;
using Frame = std::vector<double>;

// Distinct values for channel a and channel b, so a sample taken from the wrong channel shows in a
// failure.
constexpr double a0 = 10, a1 = 11, a2 = 12, a3 = 13, b0 = 20, b1 = 21, b2 = 22, b3 = 23;

// The width is F*C and the state count is D*C. In these cases direct feedthrough is 1 exactly when
// the rounded delay is below the frame size. For example, {4, 3.5, 1.5, 1} rounds to D 4 and C 2,
// giving width 8, 8 states and no feedthrough.
TEST(Delay, SlotsAndSizes) {
    EXPECT_EQ(blockHarness::setSlotNames(registerDelay),
              "initSizes initSampleTimes initConditions outputs update terminate");
    struct Case {
        std::vector<double> params;  // frameSize, delayLength, numChannels, channelMajor
        int32_t width, states, feedthrough;
    };
    const Case cases[] = {
        {{8192, 441, 1, 0}, 8192, 441, 1},
        {{8192, 1, 1, 1}, 8192, 1, 1},
        {{8192, 3000, 1, 0}, 8192, 3000, 1},
        {{4, 4, 1, 0}, 4, 4, 0},
        {{4, 6, 2, 0}, 8, 12, 0},
        {{4, 3.5, 1.5, 1}, 8, 8, 0},  // rounded: D 4, C 2
        {{4, 0, 1, 0}, 4, 0, 1},
        {{4, -2, 1, 0}, 4, 0, 1},  // a negative delay counts as none
    };
    for (const Case& k : cases) {
        Harness h(registerDelay, k.params, 1);
        const BlockRecord& r = h.block();
        EXPECT_EQ(r.numParams, 4);
        EXPECT_EQ(r.numInputPorts, 1);
        EXPECT_EQ(r.numOutputPorts, 1);
        EXPECT_EQ(r.inputPorts[0].width, k.width);
        EXPECT_EQ(r.inputPorts[0].directFeedthrough, k.feedthrough);
        EXPECT_EQ(r.outputPorts[0].width, k.width);
        EXPECT_EQ(r.numDiscStates, k.states);
        // The single integer work element is the ring head that DelaysAcrossFrames reads after
        // each step.
        EXPECT_EQ(r.numIWork, 1);
        EXPECT_EQ(r.numRWork + r.numPWork + r.numContStates + r.numModes + r.options, 0);
        EXPECT_EQ(r.numSampleTimes, 1);
        EXPECT_EQ(r.sampleTimes[0], -1.0);
        EXPECT_EQ(r.offsetTimes[0], 1.0);
    }
}

// When D exceeds F, the head moves by F modulo D after each update. With D 6 and F 4 it goes 4,
// then 8 mod 6 = 2, then 0, then 4. With D at or below F it stays at 0.
TEST(Delay, DelaysAcrossFrames) {
    struct Case {
        const char* name;
        std::vector<double> params;  // frameSize, delayLength, numChannels, channelMajor
        std::vector<Frame> inputs;
        std::vector<Frame> outputs;
        std::vector<int32_t> heads;  // after each update
    };
    const Case cases[] = {
        {"one sample",
         {4, 1, 1, 0},
         {{1, 2, 3, 4}, {5, 6, 7, 8}},
         {{0, 1, 2, 3}, {4, 5, 6, 7}},
         {0, 0}},
        {"one frame",
         {4, 4, 1, 0},
         {{1, 2, 3, 4}, {5, 6, 7, 8}},
         {{0, 0, 0, 0}, {1, 2, 3, 4}},
         {0, 0}},
        {"longer than a frame",
         {4, 6, 1, 0},
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}},
         {{0, 0, 0, 0}, {0, 0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 10}},
         {4, 2, 0, 4}},
        {"no delay", {3, 0, 1, 0}, {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}, {0, 0}},
        {"negative delay", {3, -1, 1, 0}, {{1, 2, 3}}, {{1, 2, 3}}, {0}},
        {"two channels in blocks",
         {2, 1, 2, 1},
         {{a0, a1, b0, b1}, {a2, a3, b2, b3}},
         {{0, a0, 0, b0}, {a1, a2, b1, b2}},
         {0, 0}},
        {"two channels interleaved",
         {2, 1, 2, 0},
         {{a0, b0, a1, b1}, {a2, b2, a3, b3}},
         {{0, 0, a0, b0}, {a1, b1, a2, b2}},
         {0, 0}},
        {"two channels interleaved, longer than a frame",
         {2, 3, 2, 0},
         {{a0, b0, a1, b1}, {a2, b2, a3, b3}, {1, 2, 3, 4}},
         {{0, 0, 0, 0}, {0, 0, a0, b0}, {a1, b1, a2, b2}},
         {2, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h(registerDelay, k.params, 1);
        h.initConditions();
        for (size_t s = 0; s < k.inputs.size(); ++s) {
            EXPECT_EQ(h.step({k.inputs[s]}), k.outputs[s]) << "step " << s;
            EXPECT_EQ(h.iWork()[0], k.heads[s]) << "step " << s;
        }
    }
}

// The first frame's first 441 outputs are the zeroed ring. The second frame starts with the first
// frame's last 441 samples, which begin at index 8192 - 441 = 7751.
TEST(Delay, PeakDetectorDelayOverTwoFrames) {
    Harness h(registerDelay, {8192, 441, 1, 0}, 1);
    h.initConditions();
    Frame first(8192), second(8192);
    for (size_t i = 0; i < 8192; ++i) {
        first[i] = 1.0 + static_cast<double>(i);
        second[i] = -1.0 - static_cast<double>(i);
    }
    const Frame out1 = h.step({first});
    for (size_t i = 0; i < 441; ++i) {
        ASSERT_EQ(out1[i], 0.0) << i;
    }
    for (size_t i = 441; i < 8192; ++i) {
        ASSERT_EQ(out1[i], first[i - 441]) << i;
    }
    const Frame out2 = h.step({second});
    for (size_t i = 0; i < 441; ++i) {
        ASSERT_EQ(out2[i], first[7751 + i]) << i;
    }
    for (size_t i = 441; i < 8192; ++i) {
        ASSERT_EQ(out2[i], second[i - 441]) << i;
    }
}

// After one step the ring holds 1 to 4 behind two zeros, so outputs gives {0, 0, 1, 2} from it,
// leaving the disc states alone. initConditions then sets the head to 0 and zeroes the ring, so
// the next output is all zeros.
TEST(Delay, OutputsLeavesTheRingAndInitConditionsEmptiesIt) {
    Harness h(registerDelay, {4, 6, 1, 0}, 1);
    h.initConditions();
    h.step({{1, 2, 3, 4}});
    h.setInput(0, {5, 6, 7, 8});
    const std::vector<double> before = h.discStates();
    EXPECT_EQ(h.outputs(), (Frame{0, 0, 1, 2}));
    EXPECT_EQ(h.outputs(), (Frame{0, 0, 1, 2}));
    EXPECT_EQ(h.discStates(), before);

    const std::vector<double> all = h.snapshot();
    h.terminate();
    EXPECT_EQ(h.snapshot(), all);

    h.initConditions();
    EXPECT_EQ(h.iWork()[0], 0);
    EXPECT_EQ(h.outputs(), (Frame{0, 0, 0, 0}));
}

}  // namespace
