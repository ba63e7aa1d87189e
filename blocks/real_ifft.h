// Real IFFT block type (single-vector interface): N-bin split spectrum back to N real samples.
#pragma once

#include <cstdint>

#include "model/block.h"

// Installs the type's functions in the method slots of `block`.
void registerRealIfft(BlockRecord* block);

namespace literal {

// The merge step of the real IFFT of n points: folds the split spectrum (xr[k] = x[k], xi[k] =
// x[n + k], k < n) into z = a + i w d of n/2 points in re [n/2], im [n/2], w = e^(+2 pi i k / n)
// by its recurrence.
template <ElementReader Input>
void realIfftMerge(int32_t n, Input x, double* re, double* im);

// Scale and interleave, from the top down so that nothing is overwritten before it is read: with
// f = 1.0 / n, y [2j + 1] = y [n + j] * f, then y [2j] = y [j] * f, for j = n/2 - 1 down to 0;
// y [n + n/2].
void realIfftScaleAndInterleave(int32_t n, double* y);

// The Real IFFT's output of m values (m = 2n; element k read as x[k]) into y [m]: merge, the
// literal complex transform with the arrays exchanged, scale and interleave. Writes y [0 .. n +
// n/2 - 1] only.
template <ElementReader Input>
void realIfft(int32_t m, Input x, double* y);

// The same for consecutive inputs x [m].
inline void realIfft(int32_t m, const double* x, double* y) {
    realIfft(m, ElementRun{x}, y);
}

}  // namespace literal
