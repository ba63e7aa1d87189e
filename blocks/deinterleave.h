// Deinterleave block type: interleaved frame to channel-major order.
#pragma once

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerDeinterleave(BlockRecord* block);

// For a step that reads a Deinterleave's output where it comes from: the input [F], read
// straight, of an instance of one channel, whose output is that input unchanged; null otherwise.
const double* deinterleaveCopiedInput(const BlockRecord* block);
