// The complex transform's stages as vector kernels, written once for any lane count W: single
// stages, two and three stages fused on blocks that stay in registers, the last three stages
// fused with the bit-reversal reordering on 8 x 8 tiles, and the cache-blocked order that runs
// them. Every lane gets exactly the IEEE operations, in the same order, that the direct routine
// applies to that element: vectors only run independent butterflies side by side. Internal
// linkage, so that each variant keeps its own instantiations.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "blocks/fft_engine.h"
#include "blocks/fft_vector.h"

namespace {

// The butterfly of the decimation-in-frequency stages on points i and l:
// xt = re(i) - re(l), re(i) += re(l), yt = im(i) - im(l), im(i) += im(l),
// re(l) = xt c + yt s, im(l) = yt c - xt s.
template <class V>
inline void butterfly(V& ri, V& ii, V& rl, V& il, V c, V s) {
    const V xt = ri - rl;
    ri = ri + rl;
    const V yt = ii - il;
    ii = ii + il;
    rl = xt * c + yt * s;
    il = yt * c - xt * s;
}

// One stage of span 2 * half on one block of 2 half points, read from fromRe/fromIm and written
// to toRe/toIm (the same arrays, or a copy's); twiddles cosine [half], sine [half]; half a
// multiple of W.
template <int W>
void stageBlock(const double* fromRe, const double* fromIm, double* toRe, double* toIm,
                int32_t half, const double* cosine, const double* sine) {
    using V = Vec<W>;
    for (int32_t j = 0; j < half; j += W) {
        V ri = loadVec<W>(fromRe + j);
        V rl = loadVec<W>(fromRe + j + half);
        V ii = loadVec<W>(fromIm + j);
        V il = loadVec<W>(fromIm + j + half);
        butterfly(ri, ii, rl, il, loadVec<W>(cosine + j), loadVec<W>(sine + j));
        storeVec<W>(toRe + j, ri);
        storeVec<W>(toRe + j + half, rl);
        storeVec<W>(toIm + j, ii);
        storeVec<W>(toIm + j + half, il);
    }
}

// Where a stage reads its points: real and imaginary arrays.
struct PlaneSource {
    const double* re;
    const double* im;
    template <int W>
    void load(int32_t p, Vec<W>& r, Vec<W>& i) const {
        r = loadVec<W>(re + p);
        i = loadVec<W>(im + p);
    }
};

// Two consecutive stages, spans 4q and 2q, on one block of 4q points (q a multiple of W), read
// from `from` and written to toRe/toIm: the four points j, j + q, j + 2q, j + 3q meet only each
// other in these two stages, so they stay in registers. Twiddles of span 4q: outerCos/outerSin
// [2q]; of span 2q: innerCos/innerSin [q].
template <int W, typename Source>
void stagePairBlockFrom(const Source& from, double* toRe, double* toIm, int32_t q,
                        const double* outerCos, const double* outerSin, const double* innerCos,
                        const double* innerSin) {
    using V = Vec<W>;
    for (int32_t j = 0; j < q; j += W) {
        V r0, r1, r2, r3, i0, i1, i2, i3;
        from.template load<W>(j, r0, i0);
        from.template load<W>(j + q, r1, i1);
        from.template load<W>(j + 2 * q, r2, i2);
        from.template load<W>(j + 3 * q, r3, i3);
        butterfly(r0, i0, r2, i2, loadVec<W>(outerCos + j), loadVec<W>(outerSin + j));
        butterfly(r1, i1, r3, i3, loadVec<W>(outerCos + j + q), loadVec<W>(outerSin + j + q));
        const V c = loadVec<W>(innerCos + j);
        const V s = loadVec<W>(innerSin + j);
        butterfly(r0, i0, r1, i1, c, s);
        butterfly(r2, i2, r3, i3, c, s);
        storeVec<W>(toRe + j, r0);
        storeVec<W>(toRe + j + q, r1);
        storeVec<W>(toRe + j + 2 * q, r2);
        storeVec<W>(toRe + j + 3 * q, r3);
        storeVec<W>(toIm + j, i0);
        storeVec<W>(toIm + j + q, i1);
        storeVec<W>(toIm + j + 2 * q, i2);
        storeVec<W>(toIm + j + 3 * q, i3);
    }
}

// The same reading fromRe/fromIm.
template <int W>
void stagePairBlock(const double* fromRe, const double* fromIm, double* toRe, double* toIm,
                    int32_t q, const double* outerCos, const double* outerSin,
                    const double* innerCos, const double* innerSin) {
    stagePairBlockFrom<W>(PlaneSource{fromRe, fromIm}, toRe, toIm, q, outerCos, outerSin, innerCos,
                          innerSin);
}

// Three consecutive stages, spans 8q, 4q and 2q, on one block of 8q points (q a multiple of W),
// from fromRe/fromIm to toRe/toIm: the eight points j + m q, m = 0..7, meet only each other in
// these stages, so they stay in registers; each stage's butterflies are those of the direct
// routine, with its twiddles (span 8q: c8/s8 [4q], span 4q: c4/s4 [2q], span 2q: c2/s2 [q]).
template <int W>
void stageTripleBlock(const double* fromRe, const double* fromIm, double* toRe, double* toIm,
                      int32_t q, const double* c8, const double* s8, const double* c4,
                      const double* s4, const double* c2, const double* s2) {
    using V = Vec<W>;
    for (int32_t j = 0; j < q; j += W) {
        V r[8];
        V i[8];
#pragma GCC unroll 8
        for (int32_t m = 0; m < 8; ++m) {
            r[m] = loadVec<W>(fromRe + j + m * q);
            i[m] = loadVec<W>(fromIm + j + m * q);
        }
#pragma GCC unroll 4
        for (int32_t m = 0; m < 4; ++m) {
            butterfly(r[m], i[m], r[m + 4], i[m + 4], loadVec<W>(c8 + j + m * q),
                      loadVec<W>(s8 + j + m * q));
        }
#pragma GCC unroll 2
        for (int32_t m = 0; m < 2; ++m) {
            const V c = loadVec<W>(c4 + j + m * q);
            const V s = loadVec<W>(s4 + j + m * q);
            butterfly(r[m], i[m], r[m + 2], i[m + 2], c, s);
            butterfly(r[m + 4], i[m + 4], r[m + 6], i[m + 6], c, s);
        }
        const V c = loadVec<W>(c2 + j);
        const V s = loadVec<W>(s2 + j);
#pragma GCC unroll 4
        for (int32_t m = 0; m < 8; m += 2) {
            butterfly(r[m], i[m], r[m + 1], i[m + 1], c, s);
        }
#pragma GCC unroll 8
        for (int32_t m = 0; m < 8; ++m) {
            storeVec<W>(toRe + j + m * q, r[m]);
            storeVec<W>(toIm + j + m * q, i[m]);
        }
    }
}

// An 8 x 8 tile of doubles held as 8 columns of 8 / W vectors: column l, lanes over the rows.
template <int W>
struct Tile {
    Vec<W> col[8][8 / W];
};

// Loads the rows x[rowStart(r) .. + 7], r = 0..7, into the columns of `tile`: the rows are taken
// in bit-reversed order (tile row t is x row rev3(t)).
template <int W>
__attribute__((always_inline)) inline void loadTile(const double* x, const int32_t* rowStart,
                                                    Tile<W>& tile) {
    constexpr int32_t blocks = 8 / W;
    constexpr int32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
#pragma GCC unroll 8
    for (int32_t a = 0; a < blocks; ++a) {
#pragma GCC unroll 8
        for (int32_t b = 0; b < blocks; ++b) {
            Vec<W> rows[W];
#pragma GCC unroll 8
            for (int32_t k = 0; k < W; ++k) {
                rows[k] = loadVec<W>(x + rowStart[rev3[a * W + k]] + b * W);
            }
            Vec<W> cols[W];
            transposeSquare<W>(rows, cols);
#pragma GCC unroll 8
            for (int32_t k = 0; k < W; ++k) {
                tile.col[b * W + k][a] = cols[k];
            }
        }
    }
}

// Stores column rev3(h) of `tile` as row h, x[rowStart(h) .. + 7], h = 0..7.
template <int W>
__attribute__((always_inline)) inline void storeTile(double* x, const int32_t* rowStart,
                                                     const Tile<W>& tile) {
    constexpr int32_t blocks = 8 / W;
    constexpr int32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
#pragma GCC unroll 8
    for (int32_t h = 0; h < 8; ++h) {
#pragma GCC unroll 8
        for (int32_t a = 0; a < blocks; ++a) {
            storeVec<W>(x + rowStart[h] + a * W, tile.col[rev3[h]][a]);
        }
    }
}

// The stages of spans 8, 4 and 2 on the 8-point blocks held as tile rows: point l of every row
// is column l, so each butterfly is a whole-column operation.
template <int W>
__attribute__((always_inline)) inline void lastThreeStages(Tile<W>& re, Tile<W>& im,
                                                           const FftTables& t) {
    using V = Vec<W>;
    constexpr int32_t blocks = 8 / W;
    const double* cos8 = t.cosine + (kTableSpan - 8);
    const double* sin8 = t.sine + (kTableSpan - 8);
    const double* cos4 = t.cosine + (kTableSpan - 4);
    const double* sin4 = t.sine + (kTableSpan - 4);
    const V c2 = splat<W>(t.cosine[kTableSpan - 2]);
    const V s2 = splat<W>(t.sine[kTableSpan - 2]);
#pragma GCC unroll 8
    for (int32_t a = 0; a < blocks; ++a) {
#pragma GCC unroll 8
        for (int32_t l = 0; l < 4; ++l) {
            butterfly(re.col[l][a], im.col[l][a], re.col[l + 4][a], im.col[l + 4][a],
                      splat<W>(cos8[l]), splat<W>(sin8[l]));
        }
#pragma GCC unroll 8
        for (int32_t g = 0; g < 8; g += 4) {
#pragma GCC unroll 8
            for (int32_t l = 0; l < 2; ++l) {
                butterfly(re.col[g + l][a], im.col[g + l][a], re.col[g + l + 2][a],
                          im.col[g + l + 2][a], splat<W>(cos4[l]), splat<W>(sin4[l]));
            }
        }
#pragma GCC unroll 8
        for (int32_t g = 0; g < 8; g += 2) {
            butterfly(re.col[g][a], im.col[g][a], re.col[g + 1][a], im.col[g + 1][a], c2, s2);
        }
    }
}

// The bits-bit reversal of v.
inline int32_t reverseBits(int32_t v, int32_t bits) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) {
        r = (r << 1) | ((v >> b) & 1);
    }
    return r;
}

// Where the last pass puts a finished tile: row h (column rev3(h)) of the real and imaginary
// tiles at toRe/toIm [toRow(h) .. + 7], the points at their reversed indices.
template <int W>
struct PlaneSink {
    double* re;
    double* im;
    __attribute__((always_inline)) void store(const int32_t* toRows, const Tile<W>& tileRe,
                                              const Tile<W>& tileIm) const {
        storeTile<W>(re, toRows, tileRe);
        storeTile<W>(im, toRows, tileIm);
    }
};

// The stages of spans 8, 4, 2 of fromRe/fromIm [2^bits] (bits >= 6) and the bit-reversal
// reordering into toRe/toIm [2^bits], in one pass. The index of a point, in bits, with h its top
// three, l its low three and m the bits between:
//
//   read from   h2 h1 h0 | m ...... m | l2 l1 l0     tile of middle m:     row h, column l
//   written to  l0 l1 l2 | m reversed | h0 h1 h2     tile of middle rev m: row rev l, column rev h
//
// A tile row (fixed h and m, l = 0..7) is one 8-point block of the last three stages, whose
// butterflies pair points l and l + 4, then l and l + 2 within each half, then l and l + 1 for
// even l: on the tile loaded transposed they are whole-column operations. Storing the tile
// transposed back, rows and columns each taken in 3-bit reversed order, then puts every point at
// its reversed index.
//
// Each finished tile goes to `sink` (PlaneSink: the points at their reversed indices).
template <int W, typename Sink>
void lastStagesAndReorder(int32_t bits, const double* fromRe, const double* fromIm,
                          const Sink& sink, const FftTables& t) {
    assert(bits >= 6);
    const int32_t middleBits = bits - 6;
    const int32_t middles = 1 << middleBits;
    for (int32_t m = 0; m < middles; ++m) {
        const int32_t mirror = reverseBits(m, middleBits);
        int32_t fromRows[8];
        int32_t toRows[8];
        for (int32_t h = 0; h < 8; ++h) {
            fromRows[h] = (h << (bits - 3)) | (m << 3);
            toRows[h] = (h << (bits - 3)) | (mirror << 3);
        }
        // The next tile's rows lie a whole stride apart; fetch them while this one is worked.
        if (m + 1 < middles) {
            for (int32_t h = 0; h < 8; ++h) {
                __builtin_prefetch(fromRe + fromRows[h] + 8, 0, 3);
                __builtin_prefetch(fromIm + fromRows[h] + 8, 0, 3);
            }
        }
        Tile<W> tileRe;
        Tile<W> tileIm;
        loadTile<W>(fromRe, fromRows, tileRe);
        loadTile<W>(fromIm, fromRows, tileIm);
        lastThreeStages<W>(tileRe, tileIm, t);
        sink.store(toRows, tileRe, tileIm);
    }
}

// Points per block of the cache-blocked stages: one block of the working copy (32 KiB) stays in
// the first level data cache while all its stages down to span 16 run.
constexpr int32_t kBlockSpan = 2048;

// Forward transform of 2^bits points, 6 <= bits and 2^bits <= kTableSpan, of the sequence
// `first` reads: the stages of the direct routine in a cache-friendly order, each value computed
// exactly as there, through the working copy work.re, work.im; the last pass hands each tile of
// results to `last`. A source other than the arrays the results go to needs bits >= 13, where
// the first pass is a whole-array pair of stages.
template <int W, typename Source, typename Sink>
void complexFftBlockedThrough(int32_t bits, const Source& first, const Sink& last,
                              const FftTables& t, FftWork& work) {
    assert(bits >= 6 && (1 << bits) <= kTableSpan);
    assert((std::is_same_v<Source, PlaneSource> || bits >= 13));
    double* const workRe = work.re;
    double* const workIm = work.im;
    const int32_t n = 1 << bits;
    const auto cosOf = [&t](int32_t span) { return t.cosine + (kTableSpan - span); };
    const auto sinOf = [&t](int32_t span) { return t.sine + (kTableSpan - span); };
    // The first stage reads the source; every later one works in the copy.
    const double* fromRe = nullptr;
    const double* fromIm = nullptr;
    if constexpr (std::is_same_v<Source, PlaneSource>) {
        fromRe = first.re;
        fromIm = first.im;
    }
    bool firstRead = false;
    int32_t span = n;
    // Spans longer than a cache block, over the whole arrays.
    while (span > kBlockSpan) {
        if (span / 2 > kBlockSpan) {
            for (int32_t base = 0; base < n; base += span) {
                if (!firstRead && base == 0 && span == n) {
                    stagePairBlockFrom<W>(first, workRe, workIm, span / 4, cosOf(span), sinOf(span),
                                          cosOf(span / 2), sinOf(span / 2));
                } else {
                    stagePairBlock<W>(fromRe + base, fromIm + base, workRe + base, workIm + base,
                                      span / 4, cosOf(span), sinOf(span), cosOf(span / 2),
                                      sinOf(span / 2));
                }
            }
            span /= 4;
        } else {
            for (int32_t base = 0; base < n; base += span) {
                stageBlock<W>(fromRe + base, fromIm + base, workRe + base, workIm + base, span / 2,
                              cosOf(span), sinOf(span));
            }
            span /= 2;
        }
        firstRead = true;
        fromRe = workRe;
        fromIm = workIm;
    }
    // Each block of `span` points through its stages down to span 16.
    const int32_t blockSpan = span;
    for (int32_t block = 0; block < n; block += blockSpan) {
        const double* blockFromRe = fromRe + block;
        const double* blockFromIm = fromIm + block;
        double* blockRe = workRe + block;
        double* blockIm = workIm + block;
        int32_t s = blockSpan;
        while (s >= 16) {
            if (W >= 4 && s / 4 >= 16) {
                for (int32_t base = 0; base < blockSpan; base += s) {
                    stageTripleBlock<W>(blockFromRe + base, blockFromIm + base, blockRe + base,
                                        blockIm + base, s / 8, cosOf(s), sinOf(s), cosOf(s / 2),
                                        sinOf(s / 2), cosOf(s / 4), sinOf(s / 4));
                }
                s /= 8;
            } else if (s / 2 >= 16) {
                for (int32_t base = 0; base < blockSpan; base += s) {
                    stagePairBlock<W>(blockFromRe + base, blockFromIm + base, blockRe + base,
                                      blockIm + base, s / 4, cosOf(s), sinOf(s), cosOf(s / 2),
                                      sinOf(s / 2));
                }
                s /= 4;
            } else {
                for (int32_t base = 0; base < blockSpan; base += s) {
                    stageBlock<W>(blockFromRe + base, blockFromIm + base, blockRe + base,
                                  blockIm + base, s / 2, cosOf(s), sinOf(s));
                }
                s /= 2;
            }
            blockFromRe = blockRe;
            blockFromIm = blockIm;
        }
    }
    lastStagesAndReorder<W>(bits, workRe, workIm, last, t);
}

// The same into re [2^bits], im [2^bits].
template <int W, typename Source>
void complexFftBlockedFrom(int32_t bits, const Source& first, double* re, double* im,
                           const FftTables& t, FftWork& work) {
    assert(rangesDisjoint(re, 1 << bits, work.re, kTableSpan));
    assert(rangesDisjoint(im, 1 << bits, work.im, kTableSpan));
    complexFftBlockedThrough<W>(bits, first, PlaneSink<W>{re, im}, t, work);
}

// Forward transform of re [2^bits], im [2^bits] in place.
template <int W>
void complexFftBlocked(int32_t bits, double* re, double* im, const FftTables& t, FftWork& work) {
    complexFftBlockedFrom<W>(bits, PlaneSource{re, im}, re, im, t, work);
}

}  // namespace
