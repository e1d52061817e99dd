// The phases of the 3-D ADMM solve (denoise3dParallel.cpp runs them): the
// arrays and layouts of one solve, the three line passes, the x and
// multiplier update and the averages, each called inside a parallel region
// by every thread of the team. In a header so that the benchmark's profile
// can time them one at a time.
#pragma once

#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/hugePages.h"
#include "common/pixelUpdates.h"
#include "common/prefetch.h"
#include "common/tiles.h"
#include "kernel/tvProx1dBatch.h"

namespace volumeproxpar {

namespace volume {

using tvprox::Range;
using tvprox::SolveStatus;
using tvprox::Within;
using tvprox::staticBlock;
using tvprox::walkColumns;
using tvprox::walkTiles;

// Tiles of the loops that mix layouts. A loop over one plane that reads one
// layout and writes another walks a 32 x 32 tile of it at a time (8 KiB per
// array), so each cache line and page it touches is reused 32 times instead
// of once per element. A loop over all three layouts walks columns of
// 16 j by 8 i through all k of its thread's j indices: per k, the reversed
// arrays (consecutive k) touch one cache line per (i, j) of the column, and
// 128 lines of each stay in the first-level cache until their last k is
// used; the swapped arrays (consecutive j) take 16 j of a line at once, the
// natural ones 8 i (the next column of i takes the rest from the second
// level). Measured on one core of an AMD EPYC (AVX2), the fused update at
// 128^3 and 256^3 took 0.58 and 0.66 of the time of columns of 32 x 32 in
// single, 0.81 and 0.93 in double; 8 x 8 and 16 x 16 were slower than
// 16 x 8 in all four.
constexpr int32_t planeTile = 32;
constexpr int32_t columnJ = 16;
constexpr int32_t columnI = 8;

// The gathers of the line passes across the fast axes walk a batch's 32
// lines (one per i) by tiles of their other index. The second pass takes
// 64 j at a time: at 64^3, 128^3, 100 x 90 x 77 and 200 x 160 x 96 its
// staging took 0.72 to 0.95 of the time with 32 in single, 0.82 to 0.98 in
// double. The third pass reads x across planes, one piece of 32 i per k:
// where a plane's bytes are a multiple of 4 KiB all those pieces fall into
// the same cache sets, which hold 12 or 16 lines, so it takes 16 k at a
// time there (64^3 and 128^3: 0.75 to 0.85 of the time with 32 in single,
// 0.80 to 0.92 in double) and 32 elsewhere (100 x 90 x 77 and
// 200 x 160 x 96 in single: 1.2 to 1.5 times slower with 16).
constexpr int32_t swappedTileJ = 64;

template <class T>
int32_t reversedTileK(int32_t d1, int32_t d2)
{
    const int64_t planeBytes = static_cast<int64_t>(d1) * d2 * static_cast<int64_t>(sizeof(T));
    return planeBytes % 4096 == 0 ? 16 : 32;
}

// Lines per batch of the batched kernel: enough lines for the kernel's lanes
// to stay busy while lines need different numbers of steps.
constexpr int32_t blockLines = 32;

// The arrays of one solve and the three layouts (see denoise3dParallel.h):
// x, xPrev, u1, y and out (= z1) natural, z2 and u2 swapped, z3 and u3
// reversed, so that every line pass reads and writes contiguous lines and
// nothing has to be scattered back. `work` holds the line inputs of the
// batches being solved (see stage()).
template <class T>
struct Arrays {
    int32_t d1;
    int32_t d2;
    int32_t d3;
    T* out;
    const T* y;
    T* z2;
    T* z3;
    T* u1;
    T* u2;
    T* u3;
    T* x;
    T* xPrev;
    T* work;
    // The solve's stop, which every kernel call of a pass is given.
    tvprox::kernel::LineStop* stop = nullptr;

    int32_t count() const { return d1 * d2 * d3; }
    int32_t nat(int32_t i, int32_t j, int32_t k) const { return i + j * d1 + k * (d1 * d2); }
    int32_t swapped(int32_t i, int32_t j, int32_t k) const { return j + i * d2 + k * (d1 * d2); }
    int32_t reversed(int32_t i, int32_t j, int32_t k) const { return k + j * d3 + i * (d2 * d3); }
    int32_t longest() const { return d1 > d2 ? (d1 > d3 ? d1 : d3) : (d2 > d3 ? d2 : d3); }
    T* multiplier(int axis) const { return axis == 0 ? u1 : axis == 1 ? u2 : u3; }
};

template <class T>
size_t arrayBytes(int32_t count)
{
    return static_cast<size_t>(static_cast<int64_t>(count)) * sizeof(T);
}

// Where a batch's line inputs are built before the kernel solves them. When
// the team's windows fit in `work` (blockLines lines of the longest extent
// per thread), each thread builds every batch in its own window: the window
// stays in the cache from batch to batch, and its lines never go out to
// memory. Otherwise (small volumes) a batch is built at the place its lines
// have in their own layout (`own`, an index of that layout), which no other
// thread's batch shares. Call it inside the parallel region.
template <class T>
struct Stage {
    T* first;
    bool inPlace;
};

template <class T>
Stage<T> stage(const Arrays<T>& a, int32_t own)
{
    // In 64 bits: a window of a long line need not fit in 32.
    const int64_t window = static_cast<int64_t>(blockLines) * a.longest();
    if (window * omp_get_num_threads() <= a.count()) {
        return {a.work + window * omp_get_thread_num(), false};
    }
    return {a.work + own, true};
}

// The phases below run inside a parallel region. Every `omp for` ends in a
// barrier, and so does every phase that walks its thread's own block: each
// phase reads what the one before it wrote, and the barriers are what lets
// one work array feed all three passes.

// Every element of this thread's j, by columns (columnJ x columnI of (j, i)
// through all k). No barrier: the caller's phase ends with one, or
// with the end of its region.
template <class T, class Body>
void forEachElementByColumns(const Arrays<T>& a, Body&& body)
{
    walkColumns<Within::aOuter>(staticBlock(a.d2), columnJ, Range{0, a.d1}, columnI, a.d3,
                                [&](int32_t j, int32_t i, int32_t k) { body(i, j, k); });
}

// The three line passes. Each builds the inputs of a batch of its lines,
// value(i, j, k, p) for element (i, j, k) at index p of the pass's layout,
// and solves the batch at once while it is in the cache, straight into the
// pass's split variable: the first pass batches of consecutive lines of
// d1, the second batches of a plane k (its lines of d2, one per i, lie one
// after another in the swapped plane k), the third batches of a plane j
// (its lines of d3, one per i, lie d2*d3 apart in the reversed layout). Which
// thread solves which line changes no result. Each pass ends at a barrier:
// the next one overwrites work.
template <class T, class Value>
void dim1Pass(const Arrays<T>& a, T weight, Value&& value)
{
    tvprox::forEachTile(staticBlock(a.d2 * a.d3), blockLines, [&](Range lines) {
        const int32_t first = lines.first * a.d1;
        const int32_t end = lines.end * a.d1;
        T* in = stage(a, first).first;
        for (int32_t m = first; m < end; ++m) {
            in[m - first] = value(m);
        }
        tvprox::kernel::tvProx1dLines(in, a.out + first, a.d1, lines.end - lines.first, weight, a.stop);
    });
#pragma omp barrier
}

template <class T, class Value>
void dim2Pass(const Arrays<T>& a, T weight, Value&& value)
{
#pragma omp for schedule(static)
    for (int32_t k = 0; k < a.d3; ++k) {
        tvprox::forEachTile(Range{0, a.d1}, blockLines, [&](Range lines) {
            // The batch's lines (one per i) lie one after another.
            const int32_t first = a.swapped(lines.first, 0, k);
            T* in = stage(a, first).first;
            walkTiles<Within::aOuter>(lines, planeTile, Range{0, a.d2}, swappedTileJ, [&](int32_t i, int32_t j) {
                const int32_t b = a.swapped(i, j, k);
                in[b - first] = value(i, j, k, b);
            });
            tvprox::kernel::tvProx1dLines(in, a.z2 + first, a.d2, lines.end - lines.first, weight, a.stop);
        });
    }
}

template <class T, class Value>
void dim3Pass(const Arrays<T>& a, T weight, Value&& value)
{
    // The batch's lines lie d2*d3 apart: handed to the kernel as lists.
    const T* in[blockLines];
    T* out[blockLines];
    int32_t n[blockLines];
    const int32_t tileK = reversedTileK<T>(a.d1, a.d2);
#pragma omp for schedule(static)
    for (int32_t j = 0; j < a.d2; ++j) {
        tvprox::forEachTile(Range{0, a.d1}, blockLines, [&](Range lines) {
            // Built contiguously (line i - lines.first at (i - lines.first) * d3)
            // in this thread's window, or in place.
            const int32_t firstOwn = a.reversed(lines.first, j, 0);
            const Stage<T> st = stage(a, firstOwn);
            T* window = st.first;
            const int64_t lineStride = st.inPlace ? static_cast<int64_t>(a.d2) * a.d3 : a.d3;
            walkTiles<Within::aOuter>(lines, planeTile, Range{0, a.d3}, tileK, [&](int32_t i, int32_t k) {
                const int32_t c = a.reversed(i, j, k);
                window[(i - lines.first) * lineStride + k] = value(i, j, k, c);
            });
            for (int32_t i = lines.first; i < lines.end; ++i) {
                in[i - lines.first] = window + (i - lines.first) * lineStride;
                out[i - lines.first] = a.z3 + a.reversed(i, j, 0);
                n[i - lines.first] = a.d3;
            }
            tvprox::kernel::tvProx1dLineList(in, out, n, lines.end - lines.first, weight, a.stop);
        });
    }
}

// The iterations' line passes: each pass's line input is x - u / rho in its
// layout.
template <class T>
void pass1(const Arrays<T>& a, const tvprox::VolumeScalars<T>& sc)
{
    dim1Pass(a, sc.weight[0], [&](int32_t m) { return tvprox::lineInput(a.x[m], sc.invRho, a.u1[m]); });
}

template <class T>
void pass2(const Arrays<T>& a, const tvprox::VolumeScalars<T>& sc)
{
    dim2Pass(a, sc.weight[1], [&](int32_t i, int32_t j, int32_t k, int32_t b) {
        return tvprox::lineInput(a.x[a.nat(i, j, k)], sc.invRho, a.u2[b]);
    });
}

template <class T>
void pass3(const Arrays<T>& a, const tvprox::VolumeScalars<T>& sc)
{
    dim3Pass(a, sc.weight[2], [&](int32_t i, int32_t j, int32_t k, int32_t c) {
        return tvprox::lineInput(a.x[a.nat(i, j, k)], sc.invRho, a.u3[c]);
    });
}

// The initial line passes: the lines of y itself, with three times the
// weights. The first needs no staging: y's lines of d1 are contiguous.
template <class T>
void initPasses(const Arrays<T>& a, const T* weight3)
{
    const Range lines = staticBlock(a.d2 * a.d3);
    tvprox::kernel::tvProx1dLines(a.y + lines.first * a.d1, a.out + lines.first * a.d1, a.d1, lines.end - lines.first,
                  weight3[0], a.stop);
#pragma omp barrier
    dim2Pass(a, weight3[1], [&](int32_t i, int32_t j, int32_t k, int32_t) { return a.y[a.nat(i, j, k)]; });
    dim3Pass(a, weight3[2], [&](int32_t i, int32_t j, int32_t k, int32_t) { return a.y[a.nat(i, j, k)]; });
}

// The mean of the three initial passes (into out) and x0 from it, in one
// sweep.
template <class T>
void initAverageAndX(const Arrays<T>& a, T rho3, T xScale)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        const T mean = ((a.z3[a.reversed(i, j, k)] + a.z2[a.swapped(i, j, k)]) + a.out[n]) / T(3.0);
        a.out[n] = mean;
        a.x[n] = tvprox::initialX(mean, a.y[n], rho3, xScale);
    });
}

// How many planes k ahead the update asks for the lines of the natural and
// the swapped arrays. A column's plane k is a piece of each natural array
// per j and a piece of each swapped one per i, each a plane apart from the
// one before: too far apart for the hardware to see streams, so without
// asking ahead nearly every piece waited for memory.
constexpr int32_t updateAhead = 2;

// The update's columns: 8 j by 8 i. Once it asked ahead and no longer
// copied x, columns of 16 j by 8 i (the other sweeps' shape) were slower:
// one thread, columns of 8 x 8 took 0.78 to 0.89 of their time at 128^3,
// 100 x 90 x 77 and 200 x 160 x 96 in single and double (16 x 16, 32 x 8,
// 8 x 16, 8 x 4, 4 x 8 and 4 x 4 no faster than 8 x 8).
constexpr int32_t updateJ = 8;
constexpr int32_t updateI = 8;

// xUpdate and multiplierUpdate fused: each element's new x goes to xPrev
// (the x update does not read the x before it) and is used at once by its
// three multipliers, all in one sweep, by columns of updateJ x updateI
// through all k, as forEachElementByColumns walks its own (the walk written
// out, so that each plane of a column can ask ahead); the caller then swaps
// x and xPrev (swapIterates), so that x is the new x and xPrev the one
// before, as the dual test reads them. Writing the new x beside the old one instead of copying the old one
// away saves reading x and writing it again: 11 arrays moved instead of 13.
// Each plane k of a column first asks for the pieces it will need
// updateAhead planes later, and for the next cache line of each of its
// reversed lines (the lines of k, one per (i, j) of the column) when it
// starts a line's cache line. The end of the iteration's region is its
// barrier.
template <class T>
void xAndMultiplierUpdate(const Arrays<T>& a, T rho, T xScale)
{
    constexpr int32_t lineValues = 64 / static_cast<int32_t>(sizeof(T));
    const Range js = staticBlock(a.d2);
    tvprox::forEachTile(js, updateJ, [&](Range tj) {
        tvprox::forEachTile(Range{0, a.d1}, updateI, [&](Range ti) {
            for (int32_t k = 0; k < a.d3; ++k) {
                if (k + updateAhead < a.d3) {
                    const int32_t ka = k + updateAhead;
                    for (int32_t j = tj.first; j < tj.end; ++j) {
                        const int32_t n = a.nat(ti.first, j, ka);
                        for (const T* arr : {a.y, static_cast<const T*>(a.out), static_cast<const T*>(a.u1),
                                             static_cast<const T*>(a.xPrev)}) {
                            tvprox::prefetchShortPiece(arr + n, ti.end - ti.first);
                        }
                    }
                    for (int32_t i = ti.first; i < ti.end; ++i) {
                        const int32_t b = a.swapped(i, tj.first, ka);
                        for (const T* arr : {static_cast<const T*>(a.u2), static_cast<const T*>(a.z2)}) {
                            tvprox::prefetchShortPiece(arr + b, tj.end - tj.first);
                        }
                    }
                }
                if (k % lineValues == 0 && k + lineValues < a.d3) {
                    for (int32_t j = tj.first; j < tj.end; ++j) {
                        for (int32_t i = ti.first; i < ti.end; ++i) {
                            const int32_t c = a.reversed(i, j, k + lineValues);
                            tvprox::prefetchLine(a.u3 + c);
                            tvprox::prefetchLine(a.z3 + c);
                        }
                    }
                }
                for (int32_t j = tj.first; j < tj.end; ++j) {
                    for (int32_t i = ti.first; i < ti.end; ++i) {
                        const int32_t n = a.nat(i, j, k);
                        const int32_t b = a.swapped(i, j, k);
                        const int32_t c = a.reversed(i, j, k);
                        const T xv = tvprox::updatedX3d(a.y[n], a.u1[n], a.u2[b], a.u3[c], a.out[n], a.z2[b],
                                                        a.z3[c], rho, xScale);
                        a.xPrev[n] = xv;
                        a.u1[n] = tvprox::updatedMultiplier(a.out[n], xv, rho, a.u1[n]);
                        a.u2[b] = tvprox::updatedMultiplier(a.z2[b], xv, rho, a.u2[b]);
                        a.u3[c] = tvprox::updatedMultiplier(a.z3[c], xv, rho, a.u3[c]);
                    }
                }
            }
        });
    });
}

// After xAndMultiplierUpdate, outside the parallel region: the new x
// becomes x, the one before it xPrev.
template <class T>
void swapIterates(Arrays<T>& a)
{
    T* const newX = a.xPrev;
    a.xPrev = a.x;
    a.x = newX;
}

// A warm start's x: y plus the three multipliers, the x update's value
// where the split variables equal x (common/solverState.h). Inside a
// parallel region.
template <class T>
void warmX(const Arrays<T>& a)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        a.x[n] = tvprox::warmX(a.y[n], a.u1[n], a.u2[a.swapped(i, j, k)], a.u3[a.reversed(i, j, k)]);
    });
}

// The result: the mean of the three split variables, not x.
template <class T>
void finalAverage(const Arrays<T>& a)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        a.out[n] = ((a.z2[a.swapped(i, j, k)] + a.z3[a.reversed(i, j, k)]) + a.out[n]) / T(3.0);
    });
}

// Without iterations the result is the final average of the initial state:
// the initial mean and the final average in one sweep, x never formed.
template <class T>
void initialMeanAveraged(const Arrays<T>& a)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        const T z2 = a.z2[a.swapped(i, j, k)];
        const T z3 = a.z3[a.reversed(i, j, k)];
        const T mean = ((z3 + z2) + a.out[n]) / T(3.0);
        a.out[n] = ((z2 + z3) + mean) / T(3.0);
    });
}

template <class T>
void release(Arrays<T>& a)
{
    std::free(a.work);
    std::free(a.z2);
    std::free(a.z3);
    std::free(a.x);
    std::free(a.u1);
    std::free(a.u2);
    std::free(a.u3);
    std::free(a.xPrev);
}

template <class T>
T* obtain(size_t bytes, bool zeroed)
{
    T* p = static_cast<T*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
    // The sweeps across layouts touch a few elements per 4 KiB page, page
    // after page: on huge pages they need far fewer page walks (at 256^3 the
    // fused update took about half the time), and first touch far fewer
    // faults.
    tvprox::adviseHugePages(p, bytes);
    return p;
}

} // namespace volume

} // namespace volumeproxpar
