// Integrate block type: running sum (or average) over a sliding window of samples.
#pragma once

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerIntegrate(BlockRecord* block);

// For a pass that runs a one-channel instance's sum itself instead of calling its outputs (so
// that other work shares its loop): what outputs starts from and what it must leave behind.
struct IntegrateRun {
    double sum;          // the committed running sum
    double gain;         // 1/W or 1.0
    const double* kept;  // ring [W]: the W samples before the frame, oldest first
    int32_t window;      // W
};

// Fills *run for a one-channel instance with 0 < W <= F (its ring then lies in order); false,
// and nothing filled, for other shapes. The pass computes, for i = 0 .. F - 1,
// sum = (in[i] + sum) - (i < W ? kept[i] : in[i - W]) and output i = gain * sum, and then hands
// the frame's last sum to integrateFinishFrame, as outputs leaves it for update.
bool integrateOneChannelRun(const BlockRecord* block, IntegrateRun* run);
void integrateFinishFrame(BlockRecord* block, double sum);
