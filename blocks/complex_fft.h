// In-place radix-2 complex FFT on separate real and imaginary arrays (forward, unscaled).
#pragma once

#include <cstdint>

// re [n], im [n]; n a power of two (any other length leaves both arrays unchanged).
void complexFft(int32_t n, double* re, double* im);

// The transforms' arithmetic as the algorithm states it, compiled into every build: the literal
// build runs it, and the tests compare every optimised path with it bit for bit.
namespace literal {

// The decimation-in-frequency stages with cos and sin computed for every butterfly group, then
// the bit-reversal reordering loop; re [n], im [n], n a power of two (any other length leaves
// both arrays unchanged).
void complexFft(int32_t n, double* re, double* im);

}  // namespace literal
