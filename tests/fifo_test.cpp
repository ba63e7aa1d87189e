/*
 * Checks the FIFO block through the test harness: the sizes and slots it declares from its four
 * parameters, and the windows it outputs as frames arrive. When outputSize exceeds frameSize, the
 * block keeps (outputSize − frameSize) rows of history per channel in its discrete states. It
 * keeps them as a ring whose head index is IWork[0]. Each output is the ring read from the head
 * on, oldest first, then the current frame. Each update writes the frame's newest rows at the head
 * and moves the head on. The later tests drive two harnesses side by side, one through step and
 * one through fifoRowsStoredNext with fifoUpdateWithoutCopy, or through fifoUpdateFrom, and
 * require the same states and head after every frame.
 */
#include "blocks/fifo.h"
#include "support/block_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using blockHarness::Harness;
using Frame = std::vector<double>;

// Letters of the worked examples as distinct sample values.
constexpr double a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, x0 = 10, y0 = 20, x1 = 11, y1 = 21;

TEST(Fifo, SlotsAndSizes) {
    // The string lists, in order, the method slots the block fills at registration.
    EXPECT_EQ(blockHarness::setSlotNames(registerFifo),
              "initSizes initSampleTimes initConditions outputs update terminate");
    struct Case {
        std::vector<double> params;  // frameSize, outputSize, numChannels, channelMajor
        int32_t inWidth, outWidth, states;
    };
    // Each row gives inWidth = frameSize × channels, outWidth = outputSize × channels and states =
    // (outputSize − frameSize) × channels, never below zero. For example, {2, 5, 3, 1} gives
    // widths 6 and 15 and (5 − 2) × 3 = 9 states. Fractional parameters are rounded first: 2.5 →
    // 3, 4.49 → 4, 1.5 → 2.
    const Case cases[] = {
        {{8192, 16384, 1, 0}, 8192, 16384, 8192},
        {{8192, 32768, 1, 0}, 8192, 32768, 24576},
        {{2, 5, 3, 1}, 6, 15, 9},
        {{2.5, 4.49, 1.5, 0}, 6, 8, 2},  // rounded: F 3, O 4, C 2
        {{4, 4, 2, 0}, 8, 8, 0},
        {{5, 3, 2, 0}, 10, 6, 0},  // output shorter than the frame: no history
    };
    for (const Case& k : cases) {
        Harness h(registerFifo, k.params, 1);
        const BlockRecord& r = h.block();
        EXPECT_EQ(r.numParams, 4);
        EXPECT_EQ(r.numInputPorts, 1);
        EXPECT_EQ(r.numOutputPorts, 1);
        EXPECT_EQ(r.inputPorts[0].width, k.inWidth);
        EXPECT_EQ(r.inputPorts[0].directFeedthrough, 1);
        EXPECT_EQ(r.outputPorts[0].width, k.outWidth);
        EXPECT_EQ(r.numDiscStates, k.states);
        EXPECT_EQ(r.numIWork, 1);
        // Summing the counts checks all five of them at once; any one that is nonzero fails the
        // check.
        EXPECT_EQ(r.numRWork + r.numPWork + r.numContStates + r.numModes + r.options, 0);
        EXPECT_EQ(r.numSampleTimes, 1);
        EXPECT_EQ(r.sampleTimes[0], -1.0);
        EXPECT_EQ(r.offsetTimes[0], 1.0);
    }
}

TEST(Fifo, KeepsTheNewestRowsAcrossSteps) {
    struct Case {
        const char* name;
        std::vector<double> params;  // frameSize, outputSize, numChannels, channelMajor
        std::vector<Frame> inputs;
        std::vector<Frame> outputs;
        std::vector<int32_t> heads;  // after each update
    };
    // The heads trace the ring. With frameSize 2 and outputSize 5, the ring has 3 rows, and the
    // head goes 0 → 2 → 4 mod 3 = 1 → 3 mod 3 = 0 → 2. With a ring no longer than the frame, each
    // update refills the whole ring from the frame's last rows, so the head stays 0. With
    // channelMajor 1, each channel's samples form one block, ring then frame, instead of
    // alternating sample by sample.
    const Case cases[] = {
        {"ring shorter than a frame",
         {3, 5, 1, 0},
         {{a, b, c}, {d, e, f}},
         {{0, 0, a, b, c}, {b, c, d, e, f}},
         {0, 0}},
        {"ring longer than a frame",
         {2, 5, 1, 0},
         {{a, b}, {c, d}, {e, f}, {x0, x1}},
         {{0, 0, 0, a, b}, {0, a, b, c, d}, {b, c, d, e, f}, {d, e, f, x0, x1}},
         {2, 1, 0, 2}},
        {"no ring", {3, 3, 1, 0}, {{a, b, c}, {d, e, f}}, {{a, b, c}, {d, e, f}}, {0, 0}},
        {"output shorter than the frame",
         {3, 2, 1, 0},
         {{a, b, c}, {d, e, f}},
         {{b, c}, {e, f}},
         {0, 0}},
        {"two channels interleaved",
         {1, 2, 2, 0},
         {{x0, y0}, {x1, y1}},
         {{0, 0, x0, y0}, {x0, y0, x1, y1}},
         {0, 0}},
        {"two channels in blocks",
         {1, 2, 2, 1},
         {{x0, y0}, {x1, y1}},
         {{0, x0, 0, y0}, {x0, x1, y0, y1}},
         {0, 0}},
        {"two channels in blocks, ring longer than a frame",
         {2, 5, 2, 1},
         {{a, b, x0, x1}, {c, d, y0, y1}},
         {{0, 0, 0, a, b, 0, 0, 0, x0, x1}, {0, a, b, c, d, 0, x0, x1, y0, y1}},
         {2, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h(registerFifo, k.params, 1);
        // Zeros the ring and the head, so the first outputs begin with zeros.
        h.initConditions();
        for (size_t s = 0; s < k.inputs.size(); ++s) {
            EXPECT_EQ(h.step({k.inputs[s]}), k.outputs[s]) << "step " << s;
            // IWork[0] is the ring head after the step's update.
            EXPECT_EQ(h.iWork()[0], k.heads[s]) << "step " << s;
        }
    }
}

// Frame `n` (from 1) of the model-sized cases: every sample distinct.
Frame modelFrame(int n) {
    Frame frame(8192);
    for (int i = 0; i < 8192; ++i) {
        // Since i < 8192 < 100000, no value repeats within or across frames, so a sample taken
        // from the wrong frame or position shows up in the comparison.
        frame[static_cast<size_t>(i)] = n * 100000.0 + i;
    }
    return frame;
}

// Expected output: `zeros` zeros, then the given frames in order.
Frame concat(int zeros, const std::vector<int>& frames) {
    Frame out(static_cast<size_t>(zeros), 0.0);
    for (int n : frames) {
        const Frame frame = modelFrame(n);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(Fifo, ModelWindows) {
    // The ring here is 16384 − 8192 = 8192 rows, exactly one frame, so each update replaces it
    // whole and the head stays 0.
    Harness filter(registerFifo, {8192, 16384, 1, 0}, 1);
    filter.initConditions();
    EXPECT_EQ(filter.step({modelFrame(1)}), concat(8192, {1}));
    EXPECT_EQ(filter.step({modelFrame(2)}), concat(0, {1, 2}));
    EXPECT_EQ(filter.iWork()[0], 0);

    // The ring is 32768 − 8192 = 24576 rows, three frames. The head moves by 8192 modulo 24576
    // (8192, 16384, 0, 8192, 16384), and the fifth output has dropped frame 1.
    Harness clip(registerFifo, {8192, 32768, 1, 0}, 1);
    clip.initConditions();
    const std::vector<Frame> expected = {
        concat(24576, {1}),      concat(16384, {1, 2}),   concat(8192, {1, 2, 3}),
        concat(0, {1, 2, 3, 4}), concat(0, {2, 3, 4, 5}),
    };
    const int32_t heads[] = {8192, 16384, 0, 8192, 16384};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(clip.step({modelFrame(n)}), expected[static_cast<size_t>(n - 1)]) << n;
        EXPECT_EQ(clip.iWork()[0], heads[n - 1]) << n;
    }
}

TEST(Fifo, OutputsLeavesTheRingAndInitConditionsEmptiesIt) {
    Harness h(registerFifo, {2, 5, 1, 0}, 1);
    h.initConditions();
    h.step({{a, b}});
    // After two updates of two rows each into a 3-row ring, the head is 1 and the ring holds b, c,
    // d starting from the head.
    h.step({{c, d}});
    h.setInput(0, {e, f});
    const std::vector<double> before = h.discStates();
    EXPECT_EQ(h.outputs(), (Frame{b, c, d, e, f}));
    // Calling outputs a second time gives the same window, and the states are unchanged
    // afterwards, so outputs only reads the ring and never moves it.
    EXPECT_EQ(h.outputs(), (Frame{b, c, d, e, f}));
    EXPECT_EQ(h.discStates(), before);
    EXPECT_EQ(h.iWork()[0], 1);

    const std::vector<double> all = h.snapshot();
    // terminate leaves the states, the work vectors and everything else the snapshot covers as
    // they were.
    h.terminate();
    EXPECT_EQ(h.snapshot(), all);

    h.initConditions();
    EXPECT_EQ(h.iWork()[0], 0);
    // The input port still holds e, f, so the output is the freshly zeroed ring followed by that
    // frame.
    EXPECT_EQ(h.outputs(), (Frame{0, 0, 0, e, f}));
}

// The rows the next update stores the frame in, where they are consecutive (one channel, a ring
// longer than the frame, and not round its end): an update without the copy, for a frame equal
// to them, leaves the ring and head as the update does.
TEST(Fifo, UpdateWithoutCopyForAFrameTheRingHoldsAlready) {
    struct Case {
        const char* name;
        std::vector<double> params;
        // When this is false, fifoRowsStoredNext is expected to return null for every frame.
        bool rows;  // the next rows are given wherever they are consecutive
    };
    const Case cases[] = {
        {"the clip buffer", {8192, 32768, 1, 0}, true},
        {"a small ring", {2, 8, 1, 0}, true},
        {"frames that wrap round the ring at times", {3, 10, 1, 0}, true},
        {"a ring no longer than the frame", {8192, 16384, 1, 0}, false},
        {"two channels", {2, 8, 2, 0}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness plain(registerFifo, k.params, 1);
        Harness lean(registerFifo, k.params, 1);
        plain.initConditions();
        lean.initConditions();
        const int32_t width = plain.block().inputPorts[0].width;
        int32_t skipped = 0;
        for (int frame = 0; frame < 8; ++frame) {
            // Frames of zeros, some with a value, so that rows of zeros come round again.
            Frame input(static_cast<size_t>(width), 0.0);
            // Only frames 1, 4 and 7 carry a value. The zero frames make rows of zeros come round
            // again, so some inputs equal the rows already stored and the update can be skipped.
            if (frame % 3 == 1) {
                input[0] = 1.0 + frame;
            }
            plain.step({input});
            lean.setInput(0, input);
            // outputs does not change the ring or the head, as the test above shows, so calling it
            // here leaves lean in step with plain.
            lean.outputs();
            // For {3, 10, 1, 0}, the ring has 7 rows and the heads go 0, 3, 6, 2, 5, 1, 4, 0. Rows
            // are offered at heads up to 7 − 3 = 4, and not at 6 or 5, where the three rows would
            // run past the ring's end.
            const double* rows = fifoRowsStoredNext(&lean.block());
            const int32_t head = lean.iWork()[0];
            const int32_t ringRows = static_cast<int32_t>(k.params[1] - k.params[0]);
            EXPECT_EQ(rows != nullptr, k.rows && head <= ringRows - k.params[0]) << frame;
            if (rows != nullptr && std::equal(input.begin(), input.end(), rows)) {
                fifoUpdateWithoutCopy(&lean.block());
                ++skipped;
            } else {
                // The pointer was taken before this update, so the check that follows requires it
                // to name exactly the rows the update writes.
                lean.update();
                if (rows != nullptr) {
                    EXPECT_TRUE(std::equal(input.begin(), input.end(), rows)) << frame;
                }
            }
            EXPECT_EQ(lean.discStates(), plain.discStates()) << frame;
            EXPECT_EQ(lean.iWork(), plain.iWork()) << frame;
        }
        // A case that offers rows must have skipped at least once across the eight frames, which
        // the repeated zero frames allow.
        EXPECT_EQ(skipped > 0, k.rows);
    }
}

// The update from a frame held elsewhere leaves what the update from the input leaves, in every
// layout and for rings shorter and longer than the frame.
TEST(Fifo, UpdateFromAFrameHeldElsewhere) {
    // The shapes cover a ring equal to the frame, a ring shorter than the frame (2 rows against
    // 3), a ring longer than the frame (7 rows against 2), and two channels in each layout.
    const std::vector<std::vector<double>> shapes = {
        {8192, 16384, 1, 0}, {3, 5, 1, 0}, {2, 9, 1, 0}, {3, 7, 2, 0}, {3, 7, 2, 1}};
    for (const std::vector<double>& params : shapes) {
        SCOPED_TRACE(testing::PrintToString(params));
        Harness plain(registerFifo, params, 1);
        Harness lean(registerFifo, params, 1);
        plain.initConditions();
        lean.initConditions();
        const int32_t width = plain.block().inputPorts[0].width;
        for (int frame = 0; frame < 4; ++frame) {
            Frame input(static_cast<size_t>(width));
            for (int32_t i = 0; i < width; ++i) {
                input[static_cast<size_t>(i)] = 100.0 * frame + i;
            }
            plain.step({input});
            // The frame comes from the pointer, not the input port, which is never set on lean.
            // The states and head must still match those left by plain's step.
            fifoUpdateFrom(&lean.block(), input.data());
            EXPECT_EQ(lean.discStates(), plain.discStates()) << frame;
            EXPECT_EQ(lean.iWork(), plain.iWork()) << frame;
        }
    }
}

}  // namespace
