// The real transforms' split and merge as vector kernels, and the model's filter between its two
// transforms as one pass over the bin pairs, written once for any lane count W. Each value is
// computed by the operations of the literal steps, in their order. Internal linkage, so that each
// variant keeps its own instantiations.
#pragma once

#include <cassert>
#include <cstdint>

#include "blocks/fft_engine.h"
#include "blocks/fft_stages.h"
#include "blocks/fft_vector.h"

namespace {

// The Real FFT's packed sequence read straight from its input u [2n]: point p is u [2p] + i u [2p +
// 1].
struct InterleavedSource {
    const double* u;
    template <int W>
    void load(int32_t p, Vec<W>& r, Vec<W>& i) const {
        splitEvenOdd<W>(loadVec<W>(u + 2 * p), loadVec<W>(u + 2 * p + W), r, i);
    }
};

// The Real FFT's packed sequence of a window held in two halves, older [n] and newer [n] (n = 2h
// samples each): point p < h is older [2p] + i older [2p + 1], point p >= h is newer [2(p - h)]
// + i newer [2(p - h) + 1]. A load of W points never straddles the halves (h a multiple of W).
struct WindowSource {
    const double* older;
    const double* newer;
    int32_t half;
    template <int W>
    void load(int32_t p, Vec<W>& r, Vec<W>& i) const {
        const double* u = p < half ? older + 2 * p : newer + 2 * (p - half);
        splitEvenOdd<W>(loadVec<W>(u), loadVec<W>(u + W), r, i);
    }
};

// The Real IFFT's merged sequence computed from the split spectrum xr [2h], xi [2h] as it is
// read, with the merge's tabled twiddles: z = a + i w d of bins p and p + h, handed over with
// real and imaginary parts exchanged as the inverse transform takes them.
struct MergedSource {
    const double* xr;
    const double* xi;
    const double* wr;
    const double* wi;
    int32_t half;
    template <int W>
    void load(int32_t p, Vec<W>& r, Vec<W>& i) const {
        const Vec<W> xrk = loadVec<W>(xr + p);
        const Vec<W> xrp = loadVec<W>(xr + p + half);
        const Vec<W> xik = loadVec<W>(xi + p);
        const Vec<W> xip = loadVec<W>(xi + p + half);
        const Vec<W> ar = xrk + xrp;
        const Vec<W> ai = xik + xip;
        const Vec<W> dr = xrk - xrp;
        const Vec<W> di = xik - xip;
        const Vec<W> w0 = loadVec<W>(wr + p);
        const Vec<W> w1 = loadVec<W>(wi + p);
        i = ar - (dr * w1 + di * w0);
        r = ai + (dr * w0 - di * w1);
    }
};

// One bin pair of the split step: k, p = n2 - k with running twiddle (wr, wi), as written for a
// scalar and applied lane by lane.
template <class V>
inline void splitPair(V rk, V ik, V rp, V ip, V wr, V wi, V half, V minusHalf, V& newRk, V& newIk,
                      V& newRp, V& newIp) {
    const V h1r = half * (rk + rp);
    const V h1i = half * (ik - ip);
    const V h2r = half * (ik + ip);
    const V h2i = minusHalf * (rk - rp);
    newRk = h1r + wr * h2r - wi * h2i;
    newIk = h1i + wr * h2i + wi * h2r;
    newRp = h1r - wr * h2r + wi * h2i;
    newIp = -h1i + wr * h2i + wi * h2r;
}

// Real FFT split step and conjugate mirror for n = kRealTableLength on re [n], im [n]: bins k
// and n2 - k for k = 1 .. n4 - 1 with the tabled twiddles, each result also written (conjugated)
// to bin n - k and n2 + k, where the mirror loop would copy it.
template <int W>
void splitAndMirrorKernel(double* re, double* im, const FftTables& t) {
    using V = Vec<W>;
    constexpr int32_t n = kRealTableLength;
    constexpr int32_t n2 = n / 2;
    constexpr int32_t n4 = n2 / 2;
    re[n2] = re[0] - im[0];
    im[n2] = 0.0;
    re[0] = re[0] + im[0];
    im[0] = 0.0;
    const V half = splat<W>(0.5);
    const V minusHalf = splat<W>(-0.5);
    int32_t k = 1;
    for (; k + W <= n4; k += W) {
        // Lanes of the p side run downwards from n2 - k.
        const int32_t pLow = n2 - k - (W - 1);
        V newRk;
        V newIk;
        V newRp;
        V newIp;
        splitPair<V>(loadVec<W>(re + k), loadVec<W>(im + k), reverseLanes<W>(loadVec<W>(re + pLow)),
                     reverseLanes<W>(loadVec<W>(im + pLow)), loadVec<W>(t.splitWr + k),
                     loadVec<W>(t.splitWi + k), half, minusHalf, newRk, newIk, newRp, newIp);
        storeVec<W>(re + k, newRk);
        storeVec<W>(im + k, newIk);
        storeVec<W>(re + pLow, reverseLanes<W>(newRp));
        storeVec<W>(im + pLow, reverseLanes<W>(newIp));
        storeVec<W>(re + (n - k - (W - 1)), reverseLanes<W>(newRk));
        storeVec<W>(im + (n - k - (W - 1)), reverseLanes<W>(-newIk));
        storeVec<W>(re + (n2 + k), newRp);
        storeVec<W>(im + (n2 + k), -newIp);
    }
    for (; k < n4; ++k) {
        const int32_t p = n2 - k;
        double newRk;
        double newIk;
        double newRp;
        double newIp;
        splitPair<double>(re[k], im[k], re[p], im[p], t.splitWr[k], t.splitWi[k], 0.5, -0.5, newRk,
                          newIk, newRp, newIp);
        re[k] = newRk;
        im[k] = newIk;
        re[p] = newRp;
        im[p] = newIp;
        re[n - k] = newRk;
        im[n - k] = -newIk;
        re[n2 + k] = newRp;
        im[n2 + k] = -newIp;
    }
    im[n4] = -im[n4];
    re[n - n4] = re[n4];
    im[n - n4] = -im[n4];
}

// Real IFFT scale and interleave for n = kRealTableLength on y [2n]: from the top down, so every
// y [j] is read before anything lands on it.
template <int W>
void scaleAndInterleaveKernel(double f, double* y) {
    using V = Vec<W>;
    constexpr int32_t n = kRealTableLength;
    constexpr int32_t n2 = n / 2;
    const V scale = splat<W>(f);
    for (int32_t j = n2 - W; j >= 0; j -= W) {
        const V r = loadVec<W>(y + j) * scale;
        const V i = loadVec<W>(y + n + j) * scale;
        V low;
        V high;
        interleaveLanes<W>(r, i, low, high);
        storeVec<W>(y + 2 * j, low);
        storeVec<W>(y + 2 * j + W, high);
    }
}

// Real FFT of n = kRealTableLength consecutive samples u [n] into re [n], im [n]: the packed
// sequence is read straight by the transform's first pass, then split and mirrored.
template <int W>
void realFftKernel(const double* u, double* re, double* im, const FftTables& t, FftWork& work) {
    assert(rangesDisjoint(u, kRealTableLength, re, kRealTableLength));
    assert(rangesDisjoint(u, kRealTableLength, im, kRealTableLength));
    complexFftBlockedFrom<W>(13, InterleavedSource{u}, re, im, t, work);
    splitAndMirrorKernel<W>(re, im, t);
}

// Real IFFT of the split spectrum xr [n], xi [n] (n = kRealTableLength) into y [2n]: the merge
// is computed as the inverse transform's first pass reads it, then scaled and interleaved.
template <int W>
void realIfftKernel(const double* xr, const double* xi, double* y, const FftTables& t,
                    FftWork& work) {
    constexpr int32_t n = kRealTableLength;
    const MergedSource merged{xr, xi, t.mergeWr, t.mergeWi, n / 2};
    assert(rangesDisjoint(xr, n, y, 2 * n) && rangesDisjoint(xi, n, y, 2 * n));
    complexFftBlockedFrom<W>(13, merged, y + n, y, t, work);
    scaleAndInterleaveKernel<W>(1.0 / n, y);
}

// Bin b's product Y = F X with F = (fr, fi), X = (xr, xi), as the model writes it:
// yr = fr xr - fi xi, yi = xi fr + fi xr.
template <class V>
inline void binProduct(V fr, V fi, V xr, V xi, V& yr, V& yi) {
    yr = fr * xr - fi * xi;
    yi = xi * fr + fi * xr;
}

// The Real IFFT's merge of bins m and m + n2 (Y = (ar, ai), (br, bi)) with its twiddle (wr, wi):
// z = a + i w d, returned with real and imaginary parts exchanged as the inverse transform takes
// them (toRe = Im z, toIm = Re z).
template <class V>
inline void mergeBins(V ar, V ai, V br, V bi, V wr, V wi, V& toRe, V& toIm) {
    const V sr = ar + br;
    const V si = ai + bi;
    const V dr = ar - br;
    const V di = ai - bi;
    toIm = sr - (dr * wi + di * wr);
    toRe = si + (dr * wr - di * wi);
}

// Everything between the transforms for one bin pair k, p = n2 - k (0 < k < n4): the split gives
// X[k] and X[p], the mirror X[n - k] = conj X[k] and X[n2 + k] = conj X[p]; the four products
// with the filter spectrum; the merges of m = k (bins k, n2 + k) and m = p (bins p, n - k).
// fK.. are the spectrum's values at those bins, splitW the split's twiddle at k, mergeK and
// mergeP the merge's twiddles at k and p.
template <class V>
inline void filterPair(V zrk, V zik, V zrp, V zip, V splitWr, V splitWi, V half, V minusHalf, V frK,
                       V fiK, V frKn2, V fiKn2, V frP, V fiP, V frNk, V fiNk, V mergeKr, V mergeKi,
                       V mergePr, V mergePi, V& toReK, V& toImK, V& toReP, V& toImP) {
    V xrk, xik, xrp, xip;
    splitPair<V>(zrk, zik, zrp, zip, splitWr, splitWi, half, minusHalf, xrk, xik, xrp, xip);
    V yrK, yiK, yrKn2, yiKn2, yrP, yiP, yrNk, yiNk;
    binProduct<V>(frK, fiK, xrk, xik, yrK, yiK);
    binProduct<V>(frKn2, fiKn2, xrp, -xip, yrKn2, yiKn2);
    binProduct<V>(frP, fiP, xrp, xip, yrP, yiP);
    binProduct<V>(frNk, fiNk, xrk, -xik, yrNk, yiNk);
    mergeBins<V>(yrK, yiK, yrKn2, yiKn2, mergeKr, mergeKi, toReK, toImK);
    mergeBins<V>(yrP, yiP, yrNk, yiNk, mergePr, mergePi, toReP, toImP);
}

// Bins 0 and n2, both real, merged as m = 0; bin n4 = (zr, -zi) and its mirror n - n4 = (zr, zi),
// merged as m = n4; each as the sequence the inverse transform takes (toRe, toIm).
struct FilterEndBins {
    double toRe0, toIm0, toReQ, toImQ;
};

// The end bins from the forward transform's result zr [n2], zi [n2], read before the pairs
// overwrite anything; the spectrum fr [n], fi [n].
inline FilterEndBins filterEndBins(const double* zr, const double* zi, const double* fr,
                                   const double* fi, const FftTables& t) {
    constexpr int32_t n2 = kRealTableLength / 2;
    constexpr int32_t n4 = n2 / 2;
    FilterEndBins e{};
    const double x0 = zr[0] + zi[0];
    const double xn2 = zr[0] - zi[0];
    double y0r, y0i, yn2r, yn2i;
    binProduct<double>(fr[0], fi[0], x0, 0.0, y0r, y0i);
    binProduct<double>(fr[n2], fi[n2], xn2, 0.0, yn2r, yn2i);
    mergeBins<double>(y0r, y0i, yn2r, yn2i, t.mergeWr[0], t.mergeWi[0], e.toRe0, e.toIm0);
    const double xq = zr[n4];
    const double xqi = -zi[n4];
    double yqr, yqi, yq2r, yq2i;
    binProduct<double>(fr[n4], fi[n4], xq, xqi, yqr, yqi);
    binProduct<double>(fr[n2 + n4], fi[n2 + n4], xq, -xqi, yq2r, yq2i);
    mergeBins<double>(yqr, yqi, yq2r, yq2i, t.mergeWr[n4], t.mergeWi[n4], e.toReQ, e.toImQ);
    return e;
}

// Every bin pair k, p = n2 - k (0 < k < n4) of zr [n2], zi [n2], in place: from the forward
// transform's result to the sequence the inverse transform takes (filterPair).
template <int W>
void filterBinPairs(double* zr, double* zi, const double* fr, const double* fi,
                    const FftTables& t) {
    using V = Vec<W>;
    constexpr int32_t n = kRealTableLength;
    constexpr int32_t n2 = n / 2;
    constexpr int32_t n4 = n2 / 2;
    const V half = splat<W>(0.5);
    const V minusHalf = splat<W>(-0.5);
    int32_t k = 1;
    for (; k + W <= n4; k += W) {
        // Lanes of the p side (and of bin n - k) run downwards.
        const int32_t pLow = n2 - k - (W - 1);
        const int32_t nkLow = n - k - (W - 1);
        V toReK, toImK, toReP, toImP;
        filterPair<V>(
            loadVec<W>(zr + k), loadVec<W>(zi + k), reverseLanes<W>(loadVec<W>(zr + pLow)),
            reverseLanes<W>(loadVec<W>(zi + pLow)), loadVec<W>(t.splitWr + k),
            loadVec<W>(t.splitWi + k), half, minusHalf, loadVec<W>(fr + k), loadVec<W>(fi + k),
            loadVec<W>(fr + n2 + k), loadVec<W>(fi + n2 + k),
            reverseLanes<W>(loadVec<W>(fr + pLow)), reverseLanes<W>(loadVec<W>(fi + pLow)),
            reverseLanes<W>(loadVec<W>(fr + nkLow)), reverseLanes<W>(loadVec<W>(fi + nkLow)),
            loadVec<W>(t.mergeWr + k), loadVec<W>(t.mergeWi + k),
            reverseLanes<W>(loadVec<W>(t.mergeWr + pLow)),
            reverseLanes<W>(loadVec<W>(t.mergeWi + pLow)), toReK, toImK, toReP, toImP);
        storeVec<W>(zr + k, toReK);
        storeVec<W>(zi + k, toImK);
        storeVec<W>(zr + pLow, reverseLanes<W>(toReP));
        storeVec<W>(zi + pLow, reverseLanes<W>(toImP));
    }
    for (; k < n4; ++k) {
        const int32_t p = n2 - k;
        double toReK, toImK, toReP, toImP;
        filterPair<double>(zr[k], zi[k], zr[p], zi[p], t.splitWr[k], t.splitWi[k], 0.5, -0.5, fr[k],
                           fi[k], fr[n2 + k], fi[n2 + k], fr[p], fi[p], fr[n - k], fi[n - k],
                           t.mergeWr[k], t.mergeWi[k], t.mergeWr[p], t.mergeWi[p], toReK, toImK,
                           toReP, toImP);
        zr[k] = toReK;
        zi[k] = toImK;
        zr[p] = toReP;
        zi[p] = toImP;
    }
}

// Where the inverse transform's last pass puts its results: energy [n2], the newer half of the
// Real IFFT's output squared, and nothing else. The Real IFFT's output is y [2j] = Re g [j] f,
// y [2j + 1] = Im g [j] f, and the inverse transform takes real and imaginary parts exchanged
// (its imaginary result is Re g); energy [i] = y [n2 + i] squared, from points j >= n4.
template <int W>
struct NewerHalfSquareSink {
    double* energy;
    __attribute__((always_inline)) void store(const int32_t* toRows, const Tile<W>& tileRe,
                                              const Tile<W>& tileIm) const {
        using V = Vec<W>;
        constexpr int32_t n = kRealTableLength;
        constexpr int32_t n4 = n / 4;
        constexpr int32_t blocks = 8 / W;
        constexpr int32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const V scale = splat<W>(1.0 / n);
#pragma GCC unroll 8
        for (int32_t h = 0; h < 8; ++h) {
            if (toRows[h] < n4) {
                continue;
            }
#pragma GCC unroll 8
            for (int32_t a = 0; a < blocks; ++a) {
                const V even = tileIm.col[rev3[h]][a] * scale;
                const V odd = tileRe.col[rev3[h]][a] * scale;
                const V evenSquared = even * even;
                const V oddSquared = odd * odd;
                double* e = energy + 2 * (toRows[h] + a * W - n4);
                V low;
                V high;
                interleaveLanes<W>(evenSquared, oddSquared, low, high);
                storeVec<W>(e, low);
                storeVec<W>(e + W, high);
            }
        }
    }
};

// The model's overlap-save filter for n = kRealTableLength: the window of older [n / 2] and then
// newer [n / 2] samples through the Real FFT, the product with the spectrum fr [n], fi [n] and the
// Real IFFT, and the square of the newer half of the filtered window into energy [n / 2]. Every
// value is computed by the operations of the blocks and the model's product, in their order; only
// the spectra in between are not stored: the split, the mirror, the product and the merge are one
// pass over the bin pairs, in place in work.filterRe, work.filterIm, and the inverse transform's
// last pass scales and squares the newer half of its result, storing nothing else.
template <int W>
void filteredEnergyKernel(const double* older, const double* newer, const double* fr,
                          const double* fi, double* energy, const FftTables& t, FftWork& work) {
    constexpr int32_t n4 = kRealTableLength / 4;
    assert(rangesDisjoint(energy, 2 * n4, older, 2 * n4));
    assert(rangesDisjoint(energy, 2 * n4, newer, 2 * n4));
    double* zr = work.filterRe;
    double* zi = work.filterIm;
    complexFftBlockedFrom<W>(13, WindowSource{older, newer, n4}, zr, zi, t, work);
    const FilterEndBins ends = filterEndBins(zr, zi, fr, fi, t);
    filterBinPairs<W>(zr, zi, fr, fi, t);
    zr[0] = ends.toRe0;
    zi[0] = ends.toIm0;
    zr[n4] = ends.toReQ;
    zi[n4] = ends.toImQ;
    complexFftBlockedThrough<W>(13, PlaneSource{zr, zi}, NewerHalfSquareSink<W>{energy}, t, work);
}

}  // namespace
