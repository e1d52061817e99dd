// The 2-D ADMM solve, written once for both 2-D solvers over an execution
// policy (common/execution.h): tvprox::OneThread makes it planarprox's
// serial solver, tvprox::Team planarproxpar's parallel one. Split x = z1
// (columns) and x = z2 (rows), each split subproblem solved line by line by
// the exact 1-D kernel. The solve reads as its list of phases; each phase is
// one function below. Under a team every phase runs inside a parallel region
// on every thread, each thread on its own block of columns or rows; every
// element is computed by one thread from values at its own pixel, so the
// iterates do not depend on the policy or the team size. Only the stopping
// sums do (common/stoppingSums.h).
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/execution.h"
#include "common/hugePages.h"
#include "common/iterate.h"
#include "common/lanes.h"
#include "common/pixelUpdates.h"
#include "common/prefetch.h"
#include "common/solveResult.h"
#include "common/solverState.h"
#include "common/stoppingSums.h"
#include "common/tiles.h"
#include "kernel/tvProx1dBatch.h"

namespace planarprox {

namespace planar {

using tvprox::Range;
using tvprox::Within;
using tvprox::forEachTile;
using tvprox::walkTiles;

// Rows per block of the row passes. A row's values lie M apart in the natural
// arrays, so gathering one row at a time reads a whole cache line (and often
// a whole page) per value. A block of rows is gathered column by column
// instead, each column's piece being 128 bytes (two cache lines): 16 rows
// of doubles measured best, or close to it, over image sizes from 512 to
// 8192, and 32 rows of floats (against 16, one thread: the row pass 0.91 to
// 0.95 of its time at 512^2 and 2048^2, its gather 0.5 at 2048^2; 32 rows of
// doubles were slower at 2048^2).
template <class T>
constexpr int32_t blockRowsOf = static_cast<int32_t>(128 / sizeof(T));

// The most rows of any block.
constexpr int32_t blockRows = blockRowsOf<float>;

// Columns per batch of the column pass: enough lines for the kernel's lanes
// to stay busy while lines need different numbers of steps, few enough that
// the block (32 x M values) is still cached when the kernel reads it.
constexpr int32_t blockColumns = 32;

// Rows per band of the pixel-wise phases that read z2. They walk the natural
// arrays column by column, reading z2 across its rows; within a band of 512
// rows the z2 cache lines of one column (512 x 64 bytes) are still cached
// when the next seven columns need them. Timed alone, xUpdate ran up to a
// third faster than with a single band from 2000 rows on, and within the noise
// below; images of at most 512 rows are one band, in the plain order.
constexpr int32_t bandRows = 512;

// A tile size that makes one tile of any range.
constexpr int32_t wholeRange = INT32_MAX;

// The arrays of one solve, of element type T. x, xPrev, u1, u2 and out (= z1)
// are natural (pixel (r, c) at r + c*M); z2 is transposed (r*zStride + c) so
// that the row pass writes each row's solution contiguously; u2 stays
// natural. xPrev only stages the line passes' inputs.
template <class T>
struct Arrays {
    int32_t M;
    int32_t N;
    int32_t zStride;
    T* out;
    const T* y;
    T* z2;
    T* x;
    T* xPrev;
    T* u1;
    T* u2;
    // The solve's stop, which every kernel call of a pass is given.
    tvprox::kernel::LineStop* stop = nullptr;

    int32_t nat(int32_t r, int32_t c) const { return r + c * M; }
    int32_t tr(int32_t r, int32_t c) const { return r * zStride + c; }
    size_t bytes() const { return static_cast<size_t>(static_cast<int64_t>(M * N)) * sizeof(T); }
    size_t z2Bytes() const { return static_cast<size_t>(static_cast<int64_t>(M) * zStride) * sizeof(T); }
};

// The row stride of z2. The x update walks the natural arrays in storage
// order, column by column, and reads z2 across its rows: one cache line per
// row, which the next columns of the line reuse while the M lines of a column
// stay cached. Rows of 2^k cache lines (times an odd number) fall into
// 1 / 2^k of the cache sets (at a power-of-two N into one), which cannot hold
// them, and every read fetches its line again. Rows of a multiple of 32
// elements therefore get 16 more (M * 16 elements in all, for either element
// type, so that a float solve keeps half the bytes of a double one): a float
// row becomes an odd number of cache lines, a double row twice an odd
// number, which spreads the rows over all sets or half of them. At 2048 x
// 2048 the update then took 0.55 to 0.75 of its time with the unpadded rows.
// Images of one row, and those whose padded z2 would not fit 32-bit
// indexing, keep the stride N.
template <class T>
int32_t zRowStride(int32_t M, int32_t N)
{
    const int64_t padded = static_cast<int64_t>(N) + 16;
    if (M > 1 && N > 0 && N % 32 == 0 && padded * M <= INT32_MAX) {
        return static_cast<int32_t>(padded);
    }
    return N;
}

// Walks this thread's columns by bands of bandRows rows, column by column in
// a band.
template <class Exec, class T, class Body>
void forEachPixelByBands(const Arrays<T>& a, Body&& body)
{
    walkTiles<Within::bOuter>(Range{0, a.M}, bandRows, Exec::block(a.N), wholeRange, body);
}

// The line passes solve their lines several at a time with the batched
// kernel, whose vector lanes each carry one line. Their inputs are staged in
// xPrev first, which holds nothing else (the update forms the dual test's
// sums from x as it goes, and keeps no previous x). No other line buffer is
// needed, and each thread stages only its own lines.

// The row passes gather each block of blockRowsOf<T> of a thread's rows
// column by column and solve it into z2 while it is in cache. The gather
// writes the block's lines at once, one value to each per column; at a row
// stride of N values a power-of-two N puts all of them in one cache set,
// which holds fewer, so every line is evicted and fetched again for each value it takes
// (at 2048 x 2048 the gather took 7 times the streaming time of its bytes).
// So each thread gathers into its own window of xPrev, whose lines lie one
// cache line more than N apart, when the team's windows fit in xPrev;
// otherwise (images of few rows) a block is gathered at its own rows of xPrev
// (transposed, as z2). Row r of block `rows` is staged at
// first + (r - rows.first) * lineStride.
template <class T>
struct RowStage {
    T* first;
    int64_t lineStride;
};

template <class Exec, class T>
RowStage<T> rowStage(const Arrays<T>& a, Range rows)
{
    const int64_t stride = static_cast<int64_t>(a.N) + 64 / static_cast<int64_t>(sizeof(T));
    const int64_t window = stride * blockRowsOf<T>;
    if (window * Exec::threads() <= static_cast<int64_t>(a.M) * a.N) {
        return {a.xPrev + window * Exec::thread(), stride};
    }
    return {a.xPrev + static_cast<int64_t>(rows.first) * a.N, a.N};
}

// The kernel on a staged block of rows, into their rows of z2.
template <class T>
void solveStagedRows(const Arrays<T>& a, RowStage<T> st, Range rows, T weight)
{
    const T* in[blockRows];
    T* out[blockRows];
    int32_t n[blockRows];
    for (int32_t r = rows.first; r < rows.end; ++r) {
        in[r - rows.first] = st.first + (r - rows.first) * st.lineStride;
        out[r - rows.first] = a.z2 + a.tr(r, 0);
        n[r - rows.first] = a.N;
    }
    tvprox::kernel::tvProx1dLineList(in, out, n, rows.end - rows.first, weight, a.stop);
}

// How many columns ahead the gather asks for the lines of its sources (8,
// 16 and 32 measured; 16 best at 2048 x 2048). A
// block's piece of a column is one or two cache lines, a whole column (M
// values) after the previous piece: too far for the hardware to see a stream,
// so without asking ahead every piece waited for memory (at 2048 x 2048 the
// gather took 5 times the streaming time of its bytes). A double block's
// piece spans three lines where it does not start on one (malloc's arrays
// start 16 bytes into a line), and asking for all three instead of the
// first and last halved the gather of a 2048 x 2048 double image (1.5 to
// 1.8 ns per element against 0.9 to 1.1).
constexpr int32_t gatherAhead = 16;

// The natural arrays a row pass's inputs are formed from (b may be null).
template <class T>
struct RowSources {
    const T* a;
    const T* b;
};

// Stages the inputs rowInput(r, c) of block `rows`, column by column.
template <class Exec, class T, class RowInput>
RowStage<T> gatherRows(const Arrays<T>& a, Range rows, RowSources<T> from, RowInput&& rowInput)
{
    const RowStage<T> st = rowStage<Exec>(a, rows);
    for (int32_t c = 0; c < a.N; ++c) {
        if (c < a.N - gatherAhead) {
            for (const T* source : {from.a, from.b}) {
                if (source != nullptr) {
                    tvprox::prefetchShortPiece(source + a.nat(rows.first, c + gatherAhead), rows.end - rows.first);
                }
            }
        }
        for (int32_t r = rows.first; r < rows.end; ++r) {
            st.first[(r - rows.first) * st.lineStride + c] = rowInput(r, c);
        }
    }
    return st;
}

// The rows before the first whose values start a cache line in every
// column of `source`, counted from `first`: a block's piece of a column is
// then whole lines, none shared with the next block's (which would be read
// once for each). Only where a column is a whole number of lines (M a
// multiple of 64 bytes) do all columns agree; otherwise 0.
template <class T>
int32_t rowsToLine(const T* source, int32_t M, int32_t first)
{
    constexpr uintptr_t line = 64;
    // Address arithmetic on the integer: source may be null for an empty frame.
    const uintptr_t at = reinterpret_cast<uintptr_t>(source) + static_cast<uintptr_t>(first) * sizeof(T);
    if ((static_cast<uintptr_t>(M) * sizeof(T)) % line != 0 || at % sizeof(T) != 0) {
        return 0;
    }
    return static_cast<int32_t>(((line - at % line) % line) / sizeof(T));
}

// This thread's blocks of rows, in increasing order: the first ends where
// the source's lines start (rowsToLine), the others are blockRowsOf<T> rows
// from there.
template <class Exec, class T, class BlockBody>
void forEachRowBlock(const Arrays<T>& a, const T* source, BlockBody&& body)
{
    const Range mine = Exec::block(a.M);
    const int32_t lead = rowsToLine(source, a.M, mine.first);
    const int32_t split = mine.end - mine.first > lead ? mine.first + lead : mine.end;
    forEachTile(Range{mine.first, split}, blockRowsOf<T>, body);
    forEachTile(Range{split, mine.end}, blockRowsOf<T>, body);
}

// The row passes: each block's inputs rowInput(r, c), gathered and solved.
template <class Exec, class T, class RowInput>
void solveRows(const Arrays<T>& a, T weight, RowSources<T> from, RowInput&& rowInput)
{
    forEachRowBlock<Exec>(a, from.a, [&](Range rows) {
        solveStagedRows(a, gatherRows<Exec>(a, rows, from, rowInput), rows, weight);
    });
    Exec::barrier();
}

// The row pass's input at pixel (r, c): x - u2/rho.
template <class T>
T rowPassInput(const Arrays<T>& a, T invRho, int32_t r, int32_t c)
{
    const int32_t p = a.nat(r, c);
    return tvprox::lineInput(a.x[p], invRho, a.u2[p]);
}

// x becomes y denoised column by column (out still holds y): this thread's
// columns in one batch.
template <class Exec, class T>
void initColumnPass(const Arrays<T>& a, T lambda)
{
    const Range columns = Exec::block(a.N);
    tvprox::kernel::tvProx1dLines(a.out + a.nat(0, columns.first), a.x + a.nat(0, columns.first), a.M,
                  columns.end - columns.first, lambda, a.stop);
    Exec::barrier();
}

// z2 becomes x denoised row by row.
template <class Exec, class T>
void initRowPass(const Arrays<T>& a, T lambda)
{
    solveRows<Exec>(a, lambda, RowSources<T>{a.x, nullptr}, [&](int32_t r, int32_t c) { return a.x[a.nat(r, c)]; });
}

template <class Exec, class T>
void initX(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    forEachPixelByBands<Exec>(a, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        a.x[p] = tvprox::initialX(a.z2[a.tr(r, c)], a.y[p], k.twoRho, k.xScale);
    });
}

// out becomes the new z1: each column of x - u1/rho denoised, a block of
// columns at a time.
template <class Exec, class T>
void columnPass(const Arrays<T>& a, T invRho, T weight)
{
    forEachTile(Exec::block(a.N), blockColumns, [&](Range columns) {
        const int32_t first = a.nat(0, columns.first);
        const int32_t end = a.nat(0, columns.end);
        for (int32_t p = first; p < end; ++p) {
            a.xPrev[p] = tvprox::lineInput(a.x[p], invRho, a.u1[p]);
        }
        tvprox::kernel::tvProx1dLines(a.xPrev + first, a.out + first, a.M, columns.end - columns.first, weight, a.stop);
    });
    Exec::barrier();
}

// z2 becomes each row of x - u2/rho denoised.
template <class Exec, class T>
void rowPass(const Arrays<T>& a, T invRho, T weight)
{
    solveRows<Exec>(a, weight, RowSources<T>{a.x, a.u2},
                    [&](int32_t r, int32_t c) { return rowPassInput(a, invRho, r, c); });
}


// xUpdate and multiplierUpdate, with the dual test's sums: each thread
// updates its block of the storage order (whole columns, and parts of the
// first and the last), pixel by pixel in storage order, and adds each
// pixel's terms to the sums as it goes, the order the sums keep
// (common/stoppingSums.h). Its own parallel region under a team; the end of
// it is the barrier.
template <class Exec, class T>
tvprox::DualSums xAndMultiplierUpdate(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    return tvprox::planarDualSums<Exec>(a.M * a.N, [&](tvprox::DualSums& s, Range block) {
        // The sums run in locals (s starts at zero, and this is its only
        // range), which the stores to the arrays cannot be taken to touch.
        tvprox::DualSums sums;
        constexpr int32_t lineValues = 64 / static_cast<int32_t>(sizeof(T));
#if defined(TVPROX_HAVE_LANES)
        typedef typename tvprox::LanesOf<T>::type Lanes;
        typedef typename tvprox::LanesOf<T>::wide Wide;
        constexpr int lanes = tvprox::LanesOf<T>::count;
        const Lanes rhoL = Lanes{} + k.rho;
        const Lanes xScaleL = Lanes{} + k.xScale;
#endif
        // The block column by column: rows r0 .. rEnd - 1 of column c.
        for (int32_t p = block.first; p < block.end;) {
            const int32_t c = p / a.M;
            const int32_t r0 = p - c * a.M;
            const int32_t rEnd = block.end - p < a.M - r0 ? r0 + (block.end - p) : a.M;
            const T* z2c = a.z2 + c;
            T* const x = a.x + c * a.M;
            T* const u1 = a.u1 + c * a.M;
            T* const u2 = a.u2 + c * a.M;
            const T* const y = a.y + c * a.M;
            const T* const z1 = a.out + c * a.M;
            // z2 is read across its rows, one cache line per row that the
            // next lineValues - 1 columns reuse; the first column of each
            // group would wait for memory at every row (no hardware stream
            // goes down a column). So each column asks for the lines
            // lineValues columns ahead of one row in lineValues, a different
            // row each column, and a group's columns together ask for all of
            // the next group's lines (512^2 and 2048^2 in single, 512^2 in
            // double: 0.72 to 0.85 of the update's time; 2048^2 double
            // unchanged; asking two or three groups ahead was no faster).
            if (c + lineValues < a.N) {
                for (int32_t r = r0 + (c % lineValues); r < rEnd; r += lineValues) {
                    tvprox::prefetchLine(z2c + static_cast<int64_t>(r) * a.zStride + lineValues);
                }
            }
            int32_t r = r0;
#if defined(TVPROX_HAVE_LANES)
            // 16 bytes of pixels at a time in vector lanes where the
            // compiler has vector types: the same element formulas on each
            // lane, so the same values, their dual terms then added one
            // pixel after the other, in storage order. One pixel at a time
            // the float update spent most of its time widening values for
            // the sums.
            for (; rEnd - r >= lanes; r += lanes) {
                Lanes z1v, u1v, u2v, yv, before, z2v;
                std::memcpy(&z1v, z1 + r, sizeof z1v);
                std::memcpy(&u1v, u1 + r, sizeof u1v);
                std::memcpy(&u2v, u2 + r, sizeof u2v);
                std::memcpy(&yv, y + r, sizeof yv);
                std::memcpy(&before, x + r, sizeof before);
                const T* const z2r = z2c + static_cast<int64_t>(r) * a.zStride;
                for (int l = 0; l < lanes; ++l) {
                    z2v[l] = z2r[l * static_cast<int64_t>(a.zStride)];
                }
                const Lanes xv = tvprox::updatedX2d(u1v, yv, u2v, z1v, z2v, rhoL, xScaleL);
                const Lanes u1n = tvprox::updatedMultiplier(z1v, xv, rhoL, u1v);
                const Lanes u2n = tvprox::updatedMultiplier(z2v, xv, rhoL, u2v);
                std::memcpy(x + r, &xv, sizeof xv);
                std::memcpy(u1 + r, &u1n, sizeof u1n);
                std::memcpy(u2 + r, &u2n, sizeof u2n);
                const Wide d = __builtin_convertvector(xv, Wide) - __builtin_convertvector(before, Wide);
                const Wide v1 = __builtin_convertvector(u1n, Wide);
                const Wide v2 = __builtin_convertvector(u2n, Wide);
                const Wide change = d * d;
                const Wide mult = v2 * v2 + v1 * v1;
                for (int l = 0; l < lanes; ++l) {
                    sums.diff += change[l];
                    sums.mult += mult[l];
                }
            }
#endif
            for (; r < rEnd; ++r) {
                const T z1v = z1[r];
                const T z2v = z2c[static_cast<int64_t>(r) * a.zStride];
                const T before = x[r];
                const T xv = tvprox::updatedX2d(u1[r], y[r], u2[r], z1v, z2v, k.rho, k.xScale);
                const T u1v = tvprox::updatedMultiplier(z1v, xv, k.rho, u1[r]);
                const T u2v = tvprox::updatedMultiplier(z2v, xv, k.rho, u2[r]);
                x[r] = xv;
                u1[r] = u1v;
                u2[r] = u2v;
                tvprox::addDualTerms(sums, xv, before, u1v, u2v);
            }
            p += rEnd - r0;
        }
        s += sums;
    });
}

// The result: the mean of the two split variables, not x.
template <class Exec, class T>
void finalAverage(const Arrays<T>& a)
{
    forEachPixelByBands<Exec>(a, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        a.out[p] = tvprox::splitMean2d(a.out[p], a.z2[a.tr(r, c)]);
    });
}

// A warm start's x: y plus the multipliers, the x update's value where
// the split variables equal x (common/solverState.h).
template <class Exec, class T>
void warmX(const Arrays<T>& a)
{
    const Range all = Exec::block(a.M * a.N);
    for (int32_t p = all.first; p < all.end; ++p) {
        a.x[p] = tvprox::warmX(a.y[p], a.u1[p], a.u2[p]);
    }
}

template <class T>
void release(Arrays<T>& a)
{
    std::free(a.z2);
    std::free(a.u1);
    std::free(a.x);
    std::free(a.u2);
    std::free(a.xPrev);
}

} // namespace planar

// Denoises the M x N image y into out (see planarprox::denoise2d, whose
// contract both 2-D solvers keep) with Exec's threads: five work arrays of
// M*N elements (z2 with one cache line more per row where zRowStride says
// so), obtained at entry and released before the return.
template <class Exec, class T>
tvprox::SolveResult solvePlanar(T* out, const T* y, int32_t M, int32_t N, const tvprox::Settings& s,
                                const tvprox::Console& console, tvprox::SolverState<T>* state)
{
    using namespace planar;
    const bool warm = state != nullptr && state->filled;
    const int32_t count = M * N;
    Arrays<T> a{M, N, zRowStride<T>(M, N), out, y, nullptr, nullptr, nullptr, nullptr, nullptr};
    const size_t bytes = a.bytes();
    a.z2 = static_cast<T*>(std::malloc(a.z2Bytes()));
    a.x = static_cast<T*>(std::malloc(bytes));
    a.xPrev = static_cast<T*>(std::malloc(bytes));
    a.u1 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    a.u2 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    // An empty image asks for zero bytes, for which a null pointer is a valid
    // answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!a.z2 || !a.x || !a.xPrev || !a.u1 || !a.u2)) {
        release(a);
        return {tvprox::SolveStatus::outOfMemory, 0};
    }
    tvprox::adviseHugePages(a.z2, a.z2Bytes());
    for (T* w : {a.x, a.xPrev, a.u1, a.u2}) {
        tvprox::adviseHugePages(w, bytes);
    }

    // The console's poll, also asked inside long lines when it says so.
    tvprox::kernel::LineStop stop(console.pollsInsideLines ? tvprox::interruptRequestedOf : nullptr,
                                  const_cast<void*>(static_cast<const void*>(&console)));
    a.stop = &stop;
    const tvprox::PlanarScalars<T> k = tvprox::planarScalars<T>(s);
    if (warm) {
        tvprox::copyState(a.u1, state->u[0], count);
        tvprox::copyState(a.u2, state->u[1], count);
        Exec::region([&] { warmX<Exec>(a); });
    } else {
        Exec::region([&] {
            initColumnPass<Exec>(a, k.initColumnWeight);
            initRowPass<Exec>(a, k.initRowWeight);
            // Without an iteration the result needs only z2 (and y, still in out).
            if (s.maxIter > 0) {
                initX<Exec>(a, k);
            }
        });
    }
    if (stop.raised()) {
        release(a);
        return {tvprox::SolveStatus::interrupted, 0};
    }

    // The line passes in one region, the update with the dual test's sums in
    // another; the primal test forms its sums only after the dual one passed.
    // The tests take the caller's rho as a double.
    const tvprox::StoppingGeometry geometry = tvprox::planarStopping(M, N);
    tvprox::DualSums dual;
    const tvprox::SolveResult result = tvprox::runIterations(
        s.maxIter, console,
        [&] {
            Exec::region([&] {
                columnPass<Exec>(a, k.invRho, k.columnWeight);
                rowPass<Exec>(a, k.invRho, k.rowWeight);
            });
            // A pass the console's poll stopped inside leaves its lines
            // unfinished: the iteration ends there, discarded.
            if (stop.raised()) {
                return false;
            }
            dual = xAndMultiplierUpdate<Exec>(a, k);
            return true;
        },
        [&] {
            return tvprox::dualDecision(geometry, dual, s.rho, s.epsAbs, s.epsRel, s.verbose, console)
                   && tvprox::primalDecision(geometry,
                                             tvprox::planarPrimalSums<Exec>(a.out, a.z2, a.x, M, N, a.zStride),
                                             s.epsAbs, s.epsRel, s.verbose, console);
        });
    if (result.ok()) {
        if (warm && s.maxIter <= 0) {
            // No pass ran, so there are no split variables to average: the
            // start is the answer.
            tvprox::copyState(out, a.x, count);
        } else {
            Exec::region([&] { finalAverage<Exec>(a); });
        }
        if (state != nullptr && s.maxIter > 0) {
            tvprox::copyState(state->u[0], a.u1, count);
            tvprox::copyState(state->u[1], a.u2, count);
            state->filled = true;
        }
    }
    release(a);
    return result;
}

} // namespace planarprox
