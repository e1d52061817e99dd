// Parallel 2-D ADMM solver: the phases of the serial solver, each one a
// statically scheduled OpenMP loop over independent columns, rows or pixels.
// The solver reads as its list of phases; each phase is one function below,
// called inside a parallel region by every thread of the team.
#include "denoise2dParallel.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "common/hugePages.h"
#include "common/iterate.h"
#include "common/pixelUpdates.h"
#include "common/tiles.h"
#include "kernel/tvProx1dBatch.h"

namespace planarproxpar {

namespace {

using tvprox::Range;
using tvprox::SolveStatus;
using tvprox::Within;
using tvprox::staticBlock;
using tvprox::walkTiles;

// Side of the square tiles in which the loops that mix the natural and the
// transposed layout visit their thread's elements. Walked element by element,
// such a loop reads or writes one of the two layouts at a stride of a whole
// column or row, touching a new page with nearly every element; a 32 x 32 tile
// (8 KiB per array) reuses each cache line and page it touches 32 times.
constexpr int32_t tile = 32;

// Columns per batch of the column pass: enough lines for the kernel's lanes
// to stay busy while lines need different numbers of steps, few enough that
// the block (32 x M values) is still cached when the kernel reads it.
constexpr int32_t blockColumns = 32;

// The arrays of one solve, of element type T. x, xPrev, u1, u2 and out (= z1)
// are natural (pixel (i, j) at i + j*M); z2 and the row inputs in `work` are
// transposed (i*N + j) so that every row handed to the kernel is contiguous.
// `work` is where the line passes stage their inputs: each thread writes a
// block of line inputs there and hands the block to the batched kernel.
template <class T>
struct Arrays {
    int32_t M;
    int32_t N;
    T* out;
    const T* y;
    T* z2;
    T* u1;
    T* work;
    T* x;
    T* xPrev;
    T* u2;
    // The solve's stop, which every kernel call of a pass is given.
    tvprox::kernel::LineStop* stop = nullptr;

    int32_t nat(int32_t i, int32_t j) const { return i + j * M; }
    int32_t tr(int32_t i, int32_t j) const { return i * N + j; }
    size_t bytes() const { return static_cast<size_t>(static_cast<int64_t>(M * N)) * sizeof(T); }
};

// The phases below run inside a parallel region. Every `omp for` ends in a
// barrier, and so does every phase that walks its thread's own block and is
// followed by another: each phase reads what the one before it wrote.

// The line passes solve their lines several at a time with the batched
// kernel, whose vector lanes each carry one line.

// x becomes y denoised column by column (out still holds y): this thread's
// columns in one batch.
template <class T>
void initColumnPass(const Arrays<T>& a, T lambda)
{
    const Range columns = staticBlock(a.N);
    tvProx1dLines(a.out + a.nat(0, columns.first), a.x + a.nat(0, columns.first), a.M,
                  columns.end - columns.first, lambda, a.stop);
#pragma omp barrier
}

// z2 becomes the rows of this thread's block denoised: a tile of rows at a
// time, their inputs rowInput(i, j) transposed into work and solved while
// the tile is in cache. work was last read by a column pass whose barrier has
// passed.
template <class T, class RowInput>
void solveRows(const Arrays<T>& a, T weight, RowInput&& rowInput)
{
    tvprox::forEachTile(staticBlock(a.M), tile, [&](Range rows) {
        walkTiles<Within::aOuter>(rows, tile, Range{0, a.N}, tile,
                                  [&](int32_t i, int32_t j) { a.work[a.tr(i, j)] = rowInput(i, j); });
        tvProx1dLines(a.work + a.tr(rows.first, 0), a.z2 + a.tr(rows.first, 0), a.N, rows.end - rows.first,
                      weight, a.stop);
    });
#pragma omp barrier
}

// z2 becomes x denoised row by row.
template <class T>
void initRowPass(const Arrays<T>& a, T lambda)
{
    solveRows(a, lambda, [&](int32_t i, int32_t j) { return a.x[a.nat(i, j)]; });
}

// x0, in tiles of this thread's rows; the end of its region is the barrier.
template <class T>
void initX(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    walkTiles<Within::bOuter>(staticBlock(a.M), tile, Range{0, a.N}, tile, [&](int32_t i, int32_t j) {
        const int32_t p = a.nat(i, j);
        a.x[p] = tvprox::initialX2d(a.z2[a.tr(i, j)], a.y[p], k.twoRho, k.xScale);
    });
}

// columnPass: out becomes the new z1. Each thread builds the inputs of a
// block of its columns, x - u1/rho, in those columns of work and solves them
// at once, while they are in cache; no other column reads them.
template <class T>
void columnPass(const Arrays<T>& a, T invRho, T weight)
{
    tvprox::forEachTile(staticBlock(a.N), blockColumns, [&](Range columns) {
        const int32_t first = a.nat(0, columns.first);
        const int32_t end = a.nat(0, columns.end);
        for (int32_t p = first; p < end; ++p) {
            a.work[p] = a.x[p] - invRho * a.u1[p];
        }
        tvProx1dLines(a.work + first, a.out + first, a.M, columns.end - columns.first, weight, a.stop);
    });
#pragma omp barrier
}

// rowPass: z2 becomes each row of x - u2/rho denoised.
template <class T>
void rowPass(const Arrays<T>& a, T invRho, T weight)
{
    solveRows(a, weight, [&](int32_t i, int32_t j) {
        const int32_t p = a.nat(i, j);
        return a.x[p] - invRho * a.u2[p];
    });
}

// xUpdate and multiplierUpdate fused, in tiles of this thread's columns (z2
// is read across its rows): each pixel's x before the update goes to xPrev,
// its new x is formed from the old multipliers and used at once by the new
// ones. The end of the iteration's region is the barrier.
template <class T>
void xAndMultiplierUpdate(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    walkTiles<Within::aOuter>(staticBlock(a.N), tile, Range{0, a.M}, tile, [&](int32_t j, int32_t i) {
        const int32_t p = a.nat(i, j);
        const T z2v = a.z2[a.tr(i, j)];
        const T z1v = a.out[p];
        const T xv = tvprox::updatedX2d(a.u1[p], a.y[p], a.u2[p], z1v, z2v, k.rho, k.xScale);
        a.xPrev[p] = a.x[p];
        a.x[p] = xv;
        a.u1[p] = tvprox::updatedMultiplier(z1v, xv, k.rho, a.u1[p]);
        a.u2[p] = tvprox::updatedMultiplier(z2v, xv, k.rho, a.u2[p]);
    });
}

// The result: the mean of the two split variables, not x.
template <class T>
void finalAverage(const Arrays<T>& a)
{
    walkTiles<Within::aOuter>(staticBlock(a.N), tile, Range{0, a.M}, tile, [&](int32_t j, int32_t i) {
        const int32_t p = a.nat(i, j);
        a.out[p] = tvprox::splitMean2d(a.out[p], a.z2[a.tr(i, j)]);
    });
}

template <class T>
void release(Arrays<T>& a)
{
    std::free(a.z2);
    std::free(a.work);
    std::free(a.u1);
    std::free(a.x);
    std::free(a.u2);
    std::free(a.xPrev);
}

// A warm start's x: y plus the multipliers, the x update's value where
// the split variables equal x (common/solverState.h).
template <class T>
void warmX(const Arrays<T>& a)
{
    const int32_t count = a.M * a.N;
#pragma omp parallel for schedule(static)
    for (int32_t p = 0; p < count; ++p) {
        a.x[p] = (a.y[p] + a.u1[p]) + a.u2[p];
    }
}

template <class T>
SolveResult solve(T* out, const T* y, int32_t M, int32_t N, const Settings& s, const Console& console,
                  tvprox::SolverState<T>* state)
{
    const bool warm = state != nullptr && state->filled;
    const int32_t count = M * N;
    Arrays<T> a{M, N, out, y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const size_t bytes = a.bytes();
    a.z2 = static_cast<T*>(std::malloc(bytes));
    a.u1 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    a.work = static_cast<T*>(std::malloc(bytes));
    a.x = static_cast<T*>(std::malloc(bytes));
    a.xPrev = static_cast<T*>(std::malloc(bytes));
    a.u2 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    // An empty image asks for zero bytes, for which a null pointer is a valid
    // answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!a.z2 || !a.u1 || !a.work || !a.x || !a.xPrev || !a.u2)) {
        release(a);
        return {SolveStatus::outOfMemory, 0};
    }
    for (T* w : {a.z2, a.u1, a.work, a.x, a.xPrev, a.u2}) {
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
        warmX(a);
    } else {
#pragma omp parallel
        {
            initColumnPass(a, k.initColumnWeight);
            initRowPass(a, k.initRowWeight);
            // Without an iteration the result needs only z2 (and y, still in out).
            if (s.maxIter > 0) {
                initX(a, k);
            }
        }
    }
    if (stop.raised()) {
        release(a);
        return {SolveStatus::interrupted, 0};
    }

    // xPrev takes x as it was before each iteration inside the update. The
    // tests run their own regions, the primal one only after the dual passed,
    // and take the caller's rho as a double.
    const tvprox::StoppingGeometry geometry = tvprox::planarStopping(M, N);
    const SolveResult result = tvprox::runIterations(
        s.maxIter, console,
        [&] {
#pragma omp parallel
            {
                columnPass(a, k.invRho, k.columnWeight);
                rowPass(a, k.invRho, k.rowWeight);
                xAndMultiplierUpdate(a, k);
            }
            return !stop.raised();
        },
        [&] {
            return tvprox::dualDecision(geometry, dualSums2d(a.x, a.xPrev, a.u1, a.u2, M, N), s.rho, s.epsAbs,
                                        s.epsRel, s.verbose, console)
                   && tvprox::primalDecision(geometry, primalSums2d(a.out, a.z2, a.x, M, N), s.epsAbs, s.epsRel,
                                             s.verbose, console);
        });
    if (result.ok()) {
        if (warm && s.maxIter <= 0) {
            // No pass ran, so there are no split variables to average: the
            // start is the answer.
            tvprox::copyState(out, a.x, count);
        } else {
#pragma omp parallel
            finalAverage(a);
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

} // namespace

SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console, tvprox::SolverState<double>* state)
{
    return solve(out, y, M, N, s, console, state);
}

SolveResult denoise2dParallel(float* out, const float* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console, tvprox::SolverState<float>* state)
{
    return solve(out, y, M, N, s, console, state);
}

SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N,
                              double lambda, double rho, int32_t maxIter,
                              double epsAbs, double epsRel, int32_t verbose)
{
    return denoise2dParallel(out, y, M, N,
                             tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                             tvprox::defaultConsole());
}

} // namespace planarproxpar
