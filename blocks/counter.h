// Counter block type: per-sample up/down counts with optional increment, reset and load inputs.
#pragma once

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerCounter(BlockRecord* block);

// For a step that reads the counter's output only in some frames: when the counts of this frame
// have a closed form (one channel, no inputs, a count held at its limit or an exact integer
// count), sets the working counts exactly as the outputs method would, writes no output and
// returns true; the outputs method, called later in the same step, still writes that output.
// False, and nothing changed, for other counters.
bool counterCountsWithoutOutput(BlockRecord* block);
