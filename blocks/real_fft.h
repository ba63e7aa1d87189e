// Real FFT block type (single-vector interface): N real samples to the N-bin split spectrum.
#pragma once

#include <cstdint>

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerRealFft(BlockRecord* block);

namespace literal {

// The split step of the real FFT of n points: turns the n/2-point complex transform of the packed
// samples in re [n/2 + 1], im [n/2 + 1] into bins 0 to n/2 of the real spectrum, the twiddle
// built by its recurrence.
void realFftSplit(int32_t n, double* re, double* im);

// The mirror: bins n/2 + 1 .. n - 1 of re [n], im [n] as the conjugates of bins n/2 - 1 .. 1.
void realFftMirror(int32_t n, double* re, double* im);

// The Real FFT's output for n inputs (element t read as u[t]) into the split spectrum y [2n]:
// pack, the literal complex transform, split, mirror.
template <ElementReader Input>
void realFft(int32_t n, Input u, double* y);

// The same for consecutive inputs u [n].
inline void realFft(int32_t n, const double* u, double* y) {
    realFft(n, ElementRun{u}, y);
}

}  // namespace literal
