/*
 * Tests the counter block through the block harness: its registered slots and sizes, named setups
 * (digital clock, peak detector, pulse extend), resets, loads and limits, and agreement with a
 * plainly written reference. Each test builds a Harness from the twelve parameters that params()
 * produces, and takes one input frame for each flag that is on, in the order increment, reset,
 * load. After initConditions, the outputs method counts from the committed count (one disc state
 * per channel) into one real work element per channel, and update commits that work value. Each
 * step therefore runs outputs and then update. The last test checks counterCountsWithoutOutput
 * against ordinary steps, which must give the same committed bits.
 */
#include "blocks/counter.h"
#include "support/block_harness.h"
#include "support/every_variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using blockHarness::Harness;
using Frame = std::vector<double>;

// True when a and b hold the same values bit for bit (signed zeros and NaNs included).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // memcmp is skipped on empty vectors because their data() may be null, and passing null to
    // memcmp is undefined even for zero bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The twelve parameters by name, in their order.
struct Options {
    // Every option is a double. A flag is on for any value other than 0.0, so 0.5 and -1 both
    // count as on. frameSize, numChannels and channelMajor are rounded with floor(x + 0.5) before
    // use, so 2.5 becomes 3, 0.4 becomes 0 and -0.5 becomes 0.
    double frameSize = 6;
    double hasIncrementInput = 0;
    double hasResetInput = 0;
    double hasLoadInput = 0;
    double countDown = 0;
    double loadValue = 0;
    double stopAtLimit = 0;
    double countLimit = 0;
    double initialCount = 0;
    double numChannels = 1;
    double channelMajor = 0;
    double sampleTime = -1;
};

// The order here is the block's parameter order, so numParams is 12 and each field lands in its
// own slot.
std::vector<double> params(const Options& o) {
    return {o.frameSize,    o.hasIncrementInput, o.hasResetInput, o.hasLoadInput,
            o.countDown,    o.loadValue,         o.stopAtLimit,   o.countLimit,
            o.initialCount, o.numChannels,       o.channelMajor,  o.sampleTime};
}

// Each flag that is not 0.0 adds one input port. This is the count the Harness is given and the
// number of frames a step needs.
int32_t inputCount(const Options& o) {
    return (o.hasIncrementInput != 0.0) + (o.hasResetInput != 0.0) + (o.hasLoadInput != 0.0);
}

// Counts up by 1 from 463050 in a single channel, so the first output is 463051.
const Options digitalClock{
    .frameSize = 8192, .initialCount = 463050, .channelMajor = 1, .sampleTime = 0.3715192743764172};
// Counts down from 9830.4 toward limit 0 and stops once the count is no longer above the lower
// threshold 1e-12.
const Options peakDetector{
    .frameSize = 8192, .countDown = 1, .stopAtLimit = 1, .initialCount = 9830.4, .channelMajor = 1};
// Starts at 0, which is not above 1e-12, so it holds at 0 until a load jumps it to 3001. It then
// counts down and holds again at 0.
const Options pulseExtend{
    .frameSize = 8192, .hasLoadInput = 1, .countDown = 1, .loadValue = 3001, .stopAtLimit = 1};

TEST(Counter, SlotsAndSizes) {
    EXPECT_EQ(blockHarness::setSlotNames(registerCounter),
              "initSizes initSampleTimes initConditions outputs update terminate");
    struct Case {
        const char* name;
        Options options;
        int32_t inputs, width, channels;
        double sampleTime;
    };
    const Case cases[] = {
        {"digital clock", digitalClock, 0, 8192, 1, 0.3715192743764172},
        {"peak detector", peakDetector, 0, 8192, 1, -1},
        {"pulse extend", pulseExtend, 1, 8192, 1, -1},
        {"all inputs",
         {.frameSize = 3,
          .hasIncrementInput = 1,
          .hasResetInput = 1,
          .hasLoadInput = 1,
          .numChannels = 2,
          .sampleTime = 0.25},
         3,
         6,
         2,
         0.25},
        {"fractional and negative flags",
         {.frameSize = 2.5, .hasIncrementInput = 0.5, .hasLoadInput = -1, .numChannels = 1.5},
         2,
         6,
         2,
         -1},
        {"no channels", {.frameSize = 4, .hasResetInput = 1, .numChannels = 0}, 1, 0, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // With no input flag on, inputPorts stays null: initSizes must not touch it.
        Harness h(registerCounter, params(k.options), inputCount(k.options));
        const BlockRecord& r = h.block();
        EXPECT_EQ(r.numParams, 12);
        EXPECT_EQ(r.numInputPorts, k.inputs);
        for (int32_t p = 0; p < k.inputs; ++p) {
            EXPECT_EQ(r.inputPorts[p].width, k.width);
            EXPECT_EQ(r.inputPorts[p].directFeedthrough, 1);
        }
        EXPECT_EQ(r.numOutputPorts, 1);
        EXPECT_EQ(r.outputPorts[0].width, k.width);
        EXPECT_EQ(r.numDiscStates, k.channels);
        EXPECT_EQ(r.numRWork, k.channels);
        EXPECT_EQ(r.numIWork + r.numPWork + r.numContStates + r.numModes + r.options, 0);
        EXPECT_EQ(r.numSampleTimes, 1);
        EXPECT_EQ(r.sampleTimes[0], k.sampleTime);
        EXPECT_EQ(r.offsetTimes[0], 0.0);
    }
}

// Two frames are 16384 steps of 1, so the committed count ends at 463050 + 16384.
TEST(Counter, DigitalClockOverTwoFrames) {
    Harness h(registerCounter, params(digitalClock), 0);
    h.initConditions();
    for (int frame = 0; frame < 2; ++frame) {
        const Frame out = h.step({});
        for (int i = 0; i < 8192; ++i) {
            ASSERT_EQ(out[static_cast<size_t>(i)], 463051.0 + frame * 8192 + i)
                << frame << " " << i;
        }
    }
    EXPECT_EQ(h.discStates()[0], 463050.0 + 2 * 8192);
}

// Output k is 9830.4 - (k + 1) up to k = 9830, where the count first stops being above 1e-12.
// Outputs 0 through 9829 are positive, which is 9830 = 8192 + 1638. Output 9829 lies just below
// 0.4 because 9830.4 has no exact binary form, and that rounding also gives the held value
// -0.6000000000003638.
TEST(Counter, PeakDetectorHoldOffOverTwoFrames) {
    Harness h(registerCounter, params(peakDetector), 0);
    h.initConditions();
    const double initial = 9830.4;
    std::vector<double> output = h.step({});
    const Frame second = h.step({});
    output.insert(output.end(), second.begin(), second.end());
    int positive = 0;
    for (size_t k = 0; k < output.size(); ++k) {
        const double expected = k <= 9830 ? initial - static_cast<double>(k + 1) : initial - 9831;
        ASSERT_EQ(output[k], expected) << k;
        positive += output[k] > 0.0;
    }
    EXPECT_EQ(positive, 8192 + 1638);
    EXPECT_GT(output[9829], 0.399999);
    EXPECT_LT(output[9829], 0.4);
    EXPECT_EQ(output[9830], -0.6000000000003638);
    EXPECT_EQ(output[16383], -0.6000000000003638);
    EXPECT_EQ(h.discStates()[0], -0.6000000000003638);
}

// Loads are placed by absolute sample number, so sample 7000 falls in frame 0 while the countdown
// runs into frame 1. A reload at 2000 restarts the countdown from 3001 before the count from
// sample 10 reaches 0.
TEST(Counter, PulseExtendAcrossFrames) {
    struct Case {
        const char* name;
        std::vector<size_t> loaded;  // samples (from the start of the run) with a non-zero input
    };
    const Case cases[] = {
        {"single sample near a frame end", {7000}},
        {"run of samples", {100, 101, 102, 103}},
        {"reload while counting down", {10, 2000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h(registerCounter, params(pulseExtend), 1);
        h.initConditions();
        std::vector<double> output;
        for (size_t frame = 0; frame < 2; ++frame) {
            Frame load(8192, 0.0);
            for (size_t s : k.loaded) {
                if (s / 8192 == frame) {
                    // A load index s lands in frame s / 8192 at position s % 8192.
                    load[s % 8192] = 1.0;
                }
            }
            const Frame out = h.step({load});
            output.insert(output.end(), out.begin(), out.end());
        }
        // 3001 at a loaded sample, then one less per sample down to 0.
        for (size_t s = 0; s < output.size(); ++s) {
            double expected = 0.0;
            for (size_t l : k.loaded) {
                if (l <= s) {
                    expected = std::max(3001.0 - static_cast<double>(s - l), 0.0);
                }
            }
            ASSERT_EQ(output[s], expected) << s;
        }
        // 3000 steps after the last load the count is 1. One step later it reaches 0 and holds
        // there, because 0 is not above the lower threshold.
        EXPECT_EQ(output[k.loaded.back() + 3000], 1.0);
        EXPECT_EQ(output[k.loaded.back() + 3001], 0.0);
    }
}

// Input frames are listed in port order: increment, reset, load. Threshold example: with
// countLimit 4, the upper threshold is 4 * 0.999999999999 - 1e-12, about 3.999999999995, so
// 3.99999999999 still steps and 3.9999999999999 stays. With limit -3 the scaled threshold is about
// -2.999999999998, which lies above -3, so counting up passes -3 and reaches -2 before holding.
TEST(Counter, CountsLimitsResetsAndLoads) {
    struct Case {
        const char* name;
        Options options;
        std::vector<double> start;  // committed counts to start from; empty: initialCount
        std::vector<Frame> inputs;  // one frame per enabled input port
        Frame output;
    };
    const Case cases[] = {
        {"load, interleaved",
         {.frameSize = 3, .hasLoadInput = 1, .loadValue = 9, .numChannels = 2},
         {0, 100},
         {{0, 0, 0, 1, 0, 0}},
         {1, 101, 2, 9, 3, 10}},
        {"load, channel blocks",
         {.frameSize = 3, .hasLoadInput = 1, .loadValue = 9, .numChannels = 2, .channelMajor = 1},
         {0, 100},
         {{0, 0, 0, 1, 0, 0}},
         {1, 2, 3, 9, 10, 11}},
        {"layout 0.5 is channel blocks",
         {.frameSize = 3, .hasLoadInput = 1, .loadValue = 9, .numChannels = 2, .channelMajor = 0.5},
         {0, 100},
         {{0, 0, 0, 1, 0, 0}},
         {1, 2, 3, 9, 10, 11}},
        {"layout -0.5 is interleaved",
         {.frameSize = 3,
          .hasLoadInput = 1,
          .loadValue = 9,
          .numChannels = 2,
          .channelMajor = -0.5},
         {0, 100},
         {{0, 0, 0, 1, 0, 0}},
         {1, 101, 2, 9, 3, 10}},
        {"flags 0.5 and -1 are on",
         {.frameSize = 4, .hasLoadInput = 0.5, .countDown = -1, .loadValue = 7},
         {},
         {{0, 1, 0, 0}},
         {-1, 7, 6, 5}},
        {"reset wins over load",
         {.frameSize = 4,
          .hasResetInput = 1,
          .hasLoadInput = 1,
          .loadValue = 50,
          .initialCount = 10},
         {},
         {{0, 1, 0, 0}, {1, 1, 0, 1}},
         {50, 0, 1, 50}},
        {"reset and load hold while on",
         {.frameSize = 6,
          .hasResetInput = 1,
          .hasLoadInput = 1,
          .loadValue = 5,
          .initialCount = 10},
         {},
         {{1, 1, 0, 0, 0, 0}, {0, 0, 0, 2, -1, 0}},
         {0, 0, 1, 5, 5, 6}},
        {"NaN is not 0.0",
         {.frameSize = 3, .hasResetInput = 1, .initialCount = 10},
         {},
         {{0, std::nan(""), 0}},
         {11, 0, 1}},
        {"up to a limit",
         {.frameSize = 6, .stopAtLimit = 1, .countLimit = 4},
         {},
         {},
         {1, 2, 3, 4, 4, 4}},
        {"down to a limit",
         {.frameSize = 4, .countDown = 1, .stopAtLimit = 1, .countLimit = 2, .initialCount = 5},
         {},
         {},
         {4, 3, 2, 2}},
        {"a step overshoots the limit once",
         {.frameSize = 4, .hasIncrementInput = 1, .stopAtLimit = 1, .countLimit = 4},
         {},
         {{3, 3, 3, 3}},
         {3, 6, 6, 6}},
        {"just below the upper threshold still steps",
         {.frameSize = 2, .stopAtLimit = 1, .countLimit = 4, .initialCount = 3.99999999999},
         {},
         {},
         {3.99999999999 + 1, 3.99999999999 + 1}},
        {"within the threshold margin stays",
         {.frameSize = 2, .stopAtLimit = 1, .countLimit = 4, .initialCount = 3.9999999999999},
         {},
         {},
         {3.9999999999999, 3.9999999999999}},
        {"exactly at the lower threshold stays",
         {.frameSize = 2, .countDown = 1, .stopAtLimit = 1, .initialCount = 1e-12},
         {},
         {},
         {1e-12, 1e-12}},
        {"exactly at the upper threshold stays",
         {.frameSize = 2, .stopAtLimit = 1, .initialCount = -1e-12},
         {},
         {},
         {-1e-12, -1e-12}},
        {"negative limit counting up",
         {.frameSize = 4, .stopAtLimit = 1, .countLimit = -3, .initialCount = -5},
         {},
         {},
         {-4, -3, -2, -2}},
        {"negative limit counting down",
         {.frameSize = 5, .countDown = 1, .stopAtLimit = 1, .countLimit = -3},
         {},
         {},
         {-1, -2, -3, -4, -4}},
        {"loaded beyond the limit stays",
         {.frameSize = 4, .hasLoadInput = 1, .loadValue = 10, .stopAtLimit = 1, .countLimit = 4},
         {},
         {{0, 1, 0, 0}},
         {1, 10, 10, 10}},
        {"zero and negative increments",
         {.frameSize = 4,
          .hasIncrementInput = 1,
          .stopAtLimit = 1,
          .countLimit = 4,
          .initialCount = 2},
         {},
         {{0, -5, 0.5, 2}},
         {2, -3, -2.5, -0.5}},
        {"increment counting down",
         {.frameSize = 3, .hasIncrementInput = 1, .countDown = 1},
         {},
         {{2, -1, 0.25}},
         {-2, -1, -1.25}},
        {"unbounded past the limit", {.frameSize = 3, .countLimit = 1}, {}, {}, {1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h(registerCounter, params(k.options), inputCount(k.options));
        h.initConditions();
        // Start counts overwrite the committed counts after initConditions, so the step counts
        // from them rather than from initialCount.
        for (size_t j = 0; j < k.start.size(); ++j) {
            h.discStateData()[j] = k.start[j];
        }
        EXPECT_EQ(h.step(k.inputs), k.output);
    }
}

TEST(Counter, EmptyFramesAndNoChannels) {
    // frameSize 0.4 rounds to 0: nothing is written and the count stays.
    Harness noSamples(registerCounter, params({.frameSize = 0.4, .initialCount = 7}), 0);
    noSamples.initConditions();
    EXPECT_TRUE(noSamples.step({}).empty());
    EXPECT_EQ(noSamples.discStates(), (std::vector<double>{7}));

    // With numChannels 0 the width and state counts are 0. The step gets one empty frame for the
    // reset port, and nothing in the block record may change, not even through initConditions.
    Harness noChannels(registerCounter,
                       params({.frameSize = 4, .hasResetInput = 1, .numChannels = 0}), 1);
    const std::vector<double> before = noChannels.snapshot();
    noChannels.initConditions();
    EXPECT_TRUE(noChannels.step({{}}).empty());
    EXPECT_EQ(noChannels.snapshot(), before);
    EXPECT_TRUE(noChannels.guardsIntact());
}

// The outputs method counts from the committed count and leaves the running count in real work
// without committing it, so calling it twice gives the same frame. Only update copies real work
// into the disc state, which here moves the count from 1 to 4.
TEST(Counter, OutputsRestartsFromTheCommittedCount) {
    Harness h(registerCounter, params({.frameSize = 3, .initialCount = 1}), 0);
    h.initConditions();
    EXPECT_EQ(h.outputs(), (Frame{2, 3, 4}));
    EXPECT_EQ(h.outputs(), (Frame{2, 3, 4}));
    EXPECT_EQ(h.rWork(), (std::vector<double>{4}));
    EXPECT_EQ(h.discStates(), (std::vector<double>{1}));
    h.update();
    EXPECT_EQ(h.discStates(), (std::vector<double>{4}));
    EXPECT_EQ(h.outputs(), (Frame{5, 6, 7}));

    const std::vector<double> all = h.snapshot();
    h.terminate();
    EXPECT_EQ(h.snapshot(), all);

    // initConditions puts initialCount back into the committed count.
    h.initConditions();
    EXPECT_EQ(h.discStates(), (std::vector<double>{1}));
}

// The rules written plainly, with every option tested inside the loop.
void referenceCount(const Options& o, std::vector<double>& counts, const std::vector<Frame>& inputs,
                    Frame& out) {
    // Rounding to nearest with halves going up: 0.5 rounds to 1, which selects channel blocks,
    // while -0.5 rounds to 0, which selects interleaving.
    const int m = static_cast<int>(std::floor(o.frameSize + 0.5));
    const int n = static_cast<int>(std::floor(o.numChannels + 0.5));
    const bool major = std::floor(o.channelMajor + 0.5) != 0.0;
    size_t port = 0;
    // Ports are taken in flag order, so the reset frame is inputs[0] when the increment input is
    // off.
    const Frame* increment = o.hasIncrementInput != 0.0 ? &inputs[port++] : nullptr;
    const Frame* reset = o.hasResetInput != 0.0 ? &inputs[port++] : nullptr;
    const Frame* load = o.hasLoadInput != 0.0 ? &inputs[port++] : nullptr;
    // The limit is scaled by a relative margin and then offset by an absolute 1e-12. With limit 0,
    // this gives thresholds of -1e-12 for counting up and 1e-12 for counting down.
    const double upper = o.countLimit * 0.999999999999 - 1e-12;
    const double lower = o.countLimit * 1.000000000001 + 1e-12;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            // Sample i of channel j is at j*m + i in channel blocks and at i*n + j when
            // interleaved. For example, with m 3 and n 2, index 3 is channel 1, sample 0 in
            // blocks, and channel 1, sample 1 when interleaved.
            const size_t k = static_cast<size_t>(major ? j * m + i : i * n + j);
            double& c = counts[static_cast<size_t>(j)];
            // Reset takes precedence over load, and both take precedence over counting. Any value
            // other than 0.0, NaN included, counts as on.
            if (reset != nullptr && (*reset)[k] != 0.0) {
                c = 0.0;
            } else if (load != nullptr && (*load)[k] != 0.0) {
                c = o.loadValue;
            } else {
                const double s = increment != nullptr ? (*increment)[k] : 1.0;
                if (o.countDown != 0.0) {
                    if (o.stopAtLimit == 0.0 || c > lower) {
                        c = c - s;
                    }
                } else if (o.stopAtLimit == 0.0 || c < upper) {
                    c = c + s;
                }
            }
            // The output is the count after this sample's change, which is why counting up from 0
            // first writes 1.
            out[k] = c;
        }
    }
}

// Combination bits 1, 2, 4, 8, 16 and 32 turn on channel blocks, increment, counting down (which
// also uses limit -3 instead of 4), stop at limit, reset and load. The 64 values cover every mix,
// each run in every vector variant.
TEST(Counter, EverySpecialisationMatchesThePlainRules) {
    forEachVectorVariant([&] {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> step(-1.5, 2.5);
        std::bernoulli_distribution rare(0.08);
        for (uint32_t combination = 0; combination < 64; ++combination) {
            const Options o{.frameSize = 7,
                            .hasIncrementInput = (combination & 2u) ? 1.0 : 0.0,
                            .hasResetInput = (combination & 16u) ? 1.0 : 0.0,
                            .hasLoadInput = (combination & 32u) ? 1.0 : 0.0,
                            .countDown = (combination & 4u) ? 1.0 : 0.0,
                            .loadValue = 2.5,
                            .stopAtLimit = (combination & 8u) ? 1.0 : 0.0,
                            .countLimit = (combination & 4u) ? -3.0 : 4.0,
                            .initialCount = 0.75,
                            .numChannels = 3,
                            .channelMajor = (combination & 1u) ? 1.0 : 0.0};
            SCOPED_TRACE("combination " + std::to_string(combination));
            Harness h(registerCounter, params(o), inputCount(o));
            h.initConditions();
            // The reference counts carry across frames just as the committed counts do, and they
            // are compared after each frame.
            std::vector<double> counts(3, o.initialCount);
            for (int frame = 0; frame < 4; ++frame) {
                std::vector<Frame> inputs;
                for (int p = 0; p < inputCount(o); ++p) {
                    // 21 values are 7 samples for each of 3 channels. Each sample is on with
                    // probability 0.08.
                    Frame in(21);
                    for (double& v : in) {
                        v = rare(random) ? 1.0 : 0.0;
                    }
                    inputs.push_back(in);
                }
                // When the increment input is on it is port 0. Its frame is redrawn as steps in
                // [-1.5, 2.5), with a 0.08 chance of a zero step.
                if (o.hasIncrementInput != 0.0) {
                    for (double& v : inputs[0]) {
                        v = rare(random) ? 0.0 : step(random);
                    }
                }
                Frame expected(21);
                referenceCount(o, counts, inputs, expected);
                ASSERT_EQ(h.step(inputs), expected) << "frame " << frame;
                ASSERT_EQ(h.discStates(), counts) << "frame " << frame;
            }
        }
    });
}

// One channel without inputs takes closed forms where each count is exact: a count held at its
// limit repeats, an integer count stepping by 1.0 is the start plus or minus the step number. Near
// 2^53, off the integers, or not finite, the loop runs instead. Either way the bits must be those
// of the plain rules (signed zeros and NaN included).
TEST(Counter, ClosedFormsGiveThePlainRulesBits) {
    forEachVectorVariant([&] {
        // This is 2^53 - 10. Sixteen steps of 1 cross 2^53, where adding 1.0 is no longer exact.
        const double nearLimit = 9007199254740992.0 - 10.0;
        struct Case {
            const char* name;
            Options options;
            int frames;
        };
        const Case cases[] = {
            {"digital clock", digitalClock, 3},
            {"up through zero", {.frameSize = 6, .initialCount = -3}, 2},
            {"down through zero", {.frameSize = 6, .countDown = 1, .initialCount = 2}, 2},
            {"down from negative zero", {.frameSize = 4, .countDown = 1, .initialCount = -0.0}, 2},
            {"up past 2^53", {.frameSize = 16, .initialCount = nearLimit}, 2},
            {"up from a half", {.frameSize = 5, .initialCount = 0.5}, 2},
            {"up from infinity", {.frameSize = 3, .initialCount = HUGE_VAL}, 1},
            {"hold-off", peakDetector, 3},
            {"held above an upper limit",
             {.frameSize = 5, .stopAtLimit = 1, .countLimit = 4, .initialCount = 10},
             2},
            {"held at NaN", {.frameSize = 5, .stopAtLimit = 1, .initialCount = std::nan("")}, 1},
        };
        for (const Case& c : cases) {
            Harness h(registerCounter, params(c.options), 0);
            h.initConditions();
            std::vector<double> counts(1, c.options.initialCount);
            for (int frame = 0; frame < c.frames; ++frame) {
                // frameSize is a whole number in every case here, so the cast matches the rounded
                // width.
                Frame expected(static_cast<size_t>(c.options.frameSize));
                referenceCount(c.options, counts, {}, expected);
                const Frame out = h.step({});
                ASSERT_TRUE(sameBits(out, expected)) << c.name << ", frame " << frame;
                // Only the first double is compared, since there is one channel. memcmp tells -0.0
                // from 0.0 and matches NaN with NaN, where ASSERT_EQ would not.
                ASSERT_EQ(std::memcmp(h.discStates().data(), counts.data(), sizeof(double)), 0)
                    << c.name << ", frame " << frame;
            }
        }
    });
}

// Counting without the output, as the lean step does with the Digital Clock: where it counts, the
// committed count after update has the bits the outputs method gives, the output buffer is left
// alone, and the outputs method called after it in the same step still writes that step's frame;
// where it declines, nothing changes.
TEST(Counter, CountsWithoutOutputAsTheOutputsMethodCounts) {
    const double nearLimit = 9007199254740992.0 - 10.0;
    struct Case {
        const char* name;
        Options options;
        bool counts;  // takes the closed form in every frame
    };
    const Case cases[] = {
        {"digital clock", digitalClock, true},
        {"down from negative zero", {.frameSize = 4, .countDown = 1, .initialCount = -0.0}, true},
        {"hold-off, moving", peakDetector, false},
        {"held above an upper limit",
         {.frameSize = 5, .stopAtLimit = 1, .countLimit = 4, .initialCount = 10},
         true},
        {"no samples", {.frameSize = 0, .initialCount = 0.5}, true},
        {"up past 2^53", {.frameSize = 16, .initialCount = nearLimit}, false},
        {"up from a half", {.frameSize = 5, .initialCount = 0.5}, false},
        {"an input", {.frameSize = 5, .hasResetInput = 1}, false},
        {"two channels", {.frameSize = 5, .numChannels = 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t inputs = inputCount(c.options);
        Harness plain(registerCounter, params(c.options), inputs);
        Harness lean(registerCounter, params(c.options), inputs);
        plain.initConditions();
        lean.initConditions();
        // One all-zero frame per input port, each as wide as the output port. There are none when
        // no flag is on.
        const std::vector<std::vector<double>> zeros(
            static_cast<size_t>(inputs),
            std::vector<double>(static_cast<size_t>(plain.block().outputPorts[0].width), 0.0));
        int32_t counted = 0;
        for (int frame = 0; frame < 3; ++frame) {
            // An ordinary step on a second block gives the frame and committed count the lean path
            // must match.
            const Frame expected = plain.step(zeros);
            const std::vector<double> before = lean.snapshot();
            const Frame outputBefore = lean.output();
            if (counterCountsWithoutOutput(&lean.block())) {
                ++counted;
                // The lean count must not write the output buffer, so the frame from the previous
                // step is still there.
                EXPECT_EQ(lean.output(), outputBefore);
                // The outputs method later in the step writes the frame and the same counts.
                const std::vector<double> countedWork = lean.rWork();
                ASSERT_TRUE(sameBits(lean.outputs(), expected));
                ASSERT_TRUE(sameBits(lean.rWork(), countedWork));
                lean.update();
            } else {
                // When the lean path declines, every value in the block record must be unchanged,
                // and an ordinary step then gives the expected frame.
                ASSERT_EQ(lean.snapshot(), before);
                ASSERT_EQ(lean.step(zeros), expected);
            }
            const std::vector<double> committed = plain.discStates();
            ASSERT_TRUE(sameBits(lean.discStates(), committed)) << "frame " << frame;
        }
        // The case's counts flag must be true exactly when the lean path took all three frames.
        EXPECT_EQ(counted == 3, c.counts);
    }
}

}  // namespace
