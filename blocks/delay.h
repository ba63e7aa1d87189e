// Delay block type: each channel delayed by a whole number of samples across frames.
#pragma once

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerDelay(BlockRecord* block);

// For a pass that reads a Delay's output where it comes from instead of calling its outputs:
// the D samples kept from earlier frames by a one-channel instance with 0 < D <= F, oldest first
// in ring [D] (they are output samples 0 .. D - 1; output sample i >= D is input sample i - D).
// *length receives D. Null for other shapes.
const double* delayKeptSamples(const BlockRecord* block, int32_t* length);
