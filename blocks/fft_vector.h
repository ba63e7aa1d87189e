// Vectors of W doubles (2, 4 or 8 lanes) for the transform kernels: loads, stores, splats and the
// shuffles the kernels need. Internal linkage: each instruction-set variant compiles its own.
// Include after the standard headers: a variant file sets its instruction-set target in between.
#pragma once

#include <cstdint>

namespace {

template <int W>
struct VecOf {
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};
template <int W>
using Vec = typename VecOf<W>::type;

template <int W>
inline Vec<W> loadVec(const double* p) {
    Vec<W> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <int W>
inline void storeVec(double* p, Vec<W> v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Every lane set to x (a plain copy: -0.0 stays -0.0).
template <int W>
inline Vec<W> splat(double x) {
    Vec<W> v;
    for (int k = 0; k < W; ++k) {
        v[k] = x;
    }
    return v;
}

// The lanes in reverse order.
template <int W>
inline Vec<W> reverseLanes(Vec<W> v) {
    if constexpr (W == 2) {
        return __builtin_shufflevector(v, v, 1, 0);
    } else if constexpr (W == 4) {
        return __builtin_shufflevector(v, v, 3, 2, 1, 0);
    } else {
        return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    }
}

// The even and the odd lanes of the 2W consecutive values a, b.
template <int W>
inline void splitEvenOdd(Vec<W> a, Vec<W> b, Vec<W>& even, Vec<W>& odd) {
    if constexpr (W == 2) {
        even = __builtin_shufflevector(a, b, 0, 2);
        odd = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (W == 4) {
        even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
        even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

// The lanes of a and b interleaved, a [0], b [0], a [1], b [1], ...: the first W in low, the
// next W in high.
template <int W>
inline void interleaveLanes(Vec<W> a, Vec<W> b, Vec<W>& low, Vec<W>& high) {
    if constexpr (W == 2) {
        low = __builtin_shufflevector(a, b, 0, 2);
        high = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (W == 4) {
        low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    } else {
        low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    }
}

// Transposes the W x W block in[0..W-1] (row vectors) into out[0..W-1] (column vectors).
template <int W>
inline void transposeSquare(const Vec<W>* in, Vec<W>* out) {
    if constexpr (W == 2) {
        out[0] = __builtin_shufflevector(in[0], in[1], 0, 2);
        out[1] = __builtin_shufflevector(in[0], in[1], 1, 3);
    } else if constexpr (W == 4) {
        const Vec<4> t0 = __builtin_shufflevector(in[0], in[1], 0, 4, 2, 6);
        const Vec<4> t1 = __builtin_shufflevector(in[0], in[1], 1, 5, 3, 7);
        const Vec<4> t2 = __builtin_shufflevector(in[2], in[3], 0, 4, 2, 6);
        const Vec<4> t3 = __builtin_shufflevector(in[2], in[3], 1, 5, 3, 7);
        out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        out[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        out[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        Vec<8> t[8];
#pragma GCC unroll 8
        for (int p = 0; p < 8; p += 2) {
            t[p] = __builtin_shufflevector(in[p], in[p + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[p + 1] = __builtin_shufflevector(in[p], in[p + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        Vec<8> u[8];
#pragma GCC unroll 8
        for (int g = 0; g < 8; g += 4) {
#pragma GCC unroll 8
            for (int k = 0; k < 2; ++k) {
                u[g + k] =
                    __builtin_shufflevector(t[g + k], t[g + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                u[g + k + 2] =
                    __builtin_shufflevector(t[g + k], t[g + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            out[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            out[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

}  // namespace
