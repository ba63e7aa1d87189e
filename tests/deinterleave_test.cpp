/*
 * Tests the deinterleave block, which takes numChannels and frameSize, rounds each to nearest, and
 * regroups an interleaved frame of channels times frameSize samples into channel blocks. The tests
 * cover its slots and port widths, the reordering for several sizes, sizes that round to zero or
 * below, and deinterleaveCopiedInput. That function may return the input a step reads instead of
 * the output, but only for a single channel read straight from storage.
 */
#include "blocks/deinterleave.h"
#include "support/block_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using blockHarness::Harness;
using Frame = std::vector<double>;

// Distinct sample values named by channel letter and sample index, so any misplaced sample shows
// in a failure.
constexpr double l0 = 1, l1 = 2, l2 = 3, r0 = 11, r1 = 12, r2 = 13;
constexpr double a0 = 21, a1 = 22, b0 = 31, b1 = 32, c0 = 41, c1 = 42;

TEST(Deinterleave, SlotsAndSizes) {
    EXPECT_EQ(blockHarness::setSlotNames(registerDeinterleave),
              "initSizes initSampleTimes outputs terminate");
    struct Case {
        std::vector<double> params;  // numChannels, frameSize
        int32_t width;
    };
    // 1.5 rounds to 2 channels, giving a width of 6, and 1.49 rounds to 1, giving 3.
    const Case cases[] = {{{1, 8192}, 8192}, {{2, 3}, 6}, {{1.5, 3}, 6}, {{1.49, 3}, 3}};
    for (const Case& k : cases) {
        Harness h(registerDeinterleave, k.params, 1);
        const BlockRecord& r = h.block();
        EXPECT_EQ(r.numParams, 2);
        EXPECT_EQ(r.numInputPorts, 1);
        EXPECT_EQ(r.numOutputPorts, 1);
        EXPECT_EQ(r.inputPorts[0].width, k.width);
        EXPECT_EQ(r.inputPorts[0].directFeedthrough, 1);
        EXPECT_EQ(r.outputPorts[0].width, k.width);
        EXPECT_EQ(r.numDiscStates + r.numIWork + r.numRWork + r.numPWork + r.numContStates +
                      r.numModes + r.options,
                  0);
        EXPECT_EQ(r.numSampleTimes, 1);
        EXPECT_EQ(r.sampleTimes[0], -1.0);
        EXPECT_EQ(r.offsetTimes[0], 1.0);
    }
}

TEST(Deinterleave, ReordersChannels) {
    struct Case {
        std::vector<double> params;  // numChannels, frameSize
        Frame input, output;
    };
    // Sample i of channel c moves from i*C + c to c*F + i. With C 2 and F 3, input index 1 (r0)
    // goes to index 3.
    const Case cases[] = {
        {{2, 3}, {l0, r0, l1, r1, l2, r2}, {l0, l1, l2, r0, r1, r2}},
        {{3, 2}, {a0, b0, c0, a1, b1, c1}, {a0, a1, b0, b1, c0, c1}},
        {{1.5, 3}, {l0, r0, l1, r1, l2, r2}, {l0, l1, l2, r0, r1, r2}},  // 1.5 rounds to 2
        {{1.49, 3}, {l0, l1, l2}, {l0, l1, l2}},                         // 1.49 rounds to 1
        {{2, 2.5}, {l0, r0, l1, r1, l2, r2}, {l0, l1, l2, r0, r1, r2}},  // 2.5 rounds to 3
    };
    for (const Case& k : cases) {
        Harness h(registerDeinterleave, k.params, 1);
        EXPECT_EQ(h.step({k.input}), k.output) << k.params[0] << " x " << k.params[1];
    }
}

TEST(Deinterleave, OneChannelCopiesTheModelFrame) {
    Harness h(registerDeinterleave, {1, 8192}, 1);
    Frame input(8192);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<double>(i) * 0.5 - 7.0;
    }
    // With one channel the output equals the input, and terminate changes nothing in the block
    // record.
    EXPECT_EQ(h.step({input}), input);
    const std::vector<double> all = h.snapshot();
    h.terminate();
    EXPECT_EQ(h.snapshot(), all);
}

TEST(Deinterleave, NonPositiveSizesWriteNothing) {
    // The ports are given eight elements each here, since the declared widths are zero or
    // negative.
    const std::vector<std::vector<double>> cases = {{0, 4}, {2, 0}, {-1, 3}, {3, -2}};
    for (const std::vector<double>& params : cases) {
        blockHarness::Options options;
        options.inputWidths = {8};
        options.outputWidths = {8};
        options.outputFill = -1.0;
        // outputFill presets the eight output values to -1, so any value the block wrote would
        // show as something other than -1.
        Harness h(registerDeinterleave, params, 1, options);
        h.setInput(0, Frame(8, 5.0));
        for (double v : h.outputs()) {
            EXPECT_EQ(v, -1.0) << params[0] << " x " << params[1];
        }
    }
}

// The input a step may read in place of the output: only where the output is that input.
TEST(Deinterleave, CopiedInputIsTheOutputOfOneChannel) {
    struct Case {
        const char* name;
        std::vector<double> params;
        bool straight;  // the input read straight from its storage
        bool copied;
    };
    const Case cases[] = {
        {"one channel", {1, 6}, true, true},
        {"two channels", {2, 3}, true, false},
        {"one channel read through references", {1, 6}, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h(registerDeinterleave, k.params, 1);
        if (k.straight) {
            // Without this call the harness reads the input through references, and
            // deinterleaveCopiedInput must return null.
            h.wireInputsConsecutively();
        }
        h.setInput(0, {1, 2, 3, 4, 5, 6});
        const Frame out = h.outputs();
        const double* input = deinterleaveCopiedInput(&h.block());
        EXPECT_EQ(input != nullptr, k.copied);
        if (input != nullptr) {
            // The returned input holds the same values as the output of that step.
            EXPECT_EQ(Frame(input, input + out.size()), out);
        }
    }
}

}  // namespace
