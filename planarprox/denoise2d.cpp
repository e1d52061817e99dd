// Serial 2-D ADMM solver: split x = z1 (columns) and x = z2 (rows), each split
// subproblem solved line by line by the exact 1-D kernel. The solver reads as
// its list of phases; each phase is one function below.
#include "denoise2d.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>

#include "common/hugePages.h"
#include "common/iterate.h"
#include "common/pixelUpdates.h"
#include "common/tiles.h"
#include "kernel/tvProx1dBatch.h"

namespace planarprox {

namespace {

using tvprox::Range;
using tvprox::SolveStatus;
using tvprox::Within;
using tvprox::forEachTile;
using tvprox::walkTiles;

// Rows per block of the row passes. A row's values lie M apart in the natural
// arrays, so gathering one row at a time reads a whole cache line (and often
// a whole page) per value. A block of rows is gathered column by column
// instead, each column's piece being two cache lines; 16 rows measured best,
// or close to it, over image sizes from 512 to 8192.
constexpr int32_t blockRows = 16;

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
// are natural (pixel (r, c) at r + c*M); z2 is transposed (r*N + c) so that
// the row pass writes each row's solution contiguously; u2 stays natural.
template <class T>
struct Arrays {
    int32_t M;
    int32_t N;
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
    int32_t tr(int32_t r, int32_t c) const { return r * N + c; }
    size_t bytes() const { return static_cast<size_t>(static_cast<int64_t>(M * N)) * sizeof(T); }
};

// Walks every pixel by bands of bandRows rows, column by column in a band.
template <class T, class Body>
void forEachPixelByBands(const Arrays<T>& a, Body&& body)
{
    walkTiles<Within::bOuter>(Range{0, a.M}, bandRows, Range{0, a.N}, wholeRange, body);
}

// The line passes solve their lines several at a time with the batched
// kernel, whose vector lanes each carry one line. Their inputs are written to
// xPrev first, at the places the lines' outputs take: xPrev is free between
// the end of one iteration's stopping tests and this iteration's update,
// which writes it whole before the tests read it. No other line buffer is
// needed.

// The row passes: each block of blockRows rows is gathered by rowInput(r, c)
// column by column into its own rows of xPrev (transposed, as z2) and solved
// into z2 while it is in cache.
template <class T, class RowInput>
void solveRows(const Arrays<T>& a, T weight, RowInput&& rowInput)
{
    forEachTile(Range{0, a.M}, blockRows, [&](Range rows) {
        walkTiles<Within::bOuter>(rows, blockRows, Range{0, a.N}, wholeRange,
                                  [&](int32_t r, int32_t c) { a.xPrev[a.tr(r, c)] = rowInput(r, c); });
        tvProx1dLines(a.xPrev + a.tr(rows.first, 0), a.z2 + a.tr(rows.first, 0), a.N, rows.end - rows.first,
                      weight, a.stop);
    });
}

// x becomes y denoised column by column (out still holds y).
template <class T>
void initColumnPass(const Arrays<T>& a, T lambda)
{
    tvProx1dLines(a.out, a.x, a.M, a.N, lambda, a.stop);
}

// z2 becomes x denoised row by row.
template <class T>
void initRowPass(const Arrays<T>& a, T lambda)
{
    solveRows(a, lambda, [&](int32_t r, int32_t c) { return a.x[a.nat(r, c)]; });
}

template <class T>
void initX(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    forEachPixelByBands(a, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        a.x[p] = tvprox::initialX2d(a.z2[a.tr(r, c)], a.y[p], k.twoRho, k.xScale);
    });
}

// out becomes the new z1: each column of x - u1/rho denoised, a block of
// columns at a time.
template <class T>
void columnPass(const Arrays<T>& a, T invRho, T weight)
{
    forEachTile(Range{0, a.N}, blockColumns, [&](Range columns) {
        const int32_t first = a.nat(0, columns.first);
        const int32_t end = a.nat(0, columns.end);
        for (int32_t p = first; p < end; ++p) {
            a.xPrev[p] = a.x[p] - invRho * a.u1[p];
        }
        tvProx1dLines(a.xPrev + first, a.out + first, a.M, columns.end - columns.first, weight, a.stop);
    });
}

// z2 becomes each row of x - u2/rho denoised.
template <class T>
void rowPass(const Arrays<T>& a, T invRho, T weight)
{
    solveRows(a, weight, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        return a.x[p] - invRho * a.u2[p];
    });
}

// xUpdate and multiplierUpdate, pixel by pixel: each pixel's x before the
// update goes to xPrev, and its new x is used at once by its two multipliers.
template <class T>
void xAndMultiplierUpdate(const Arrays<T>& a, const tvprox::PlanarScalars<T>& k)
{
    forEachPixelByBands(a, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        const T z1v = a.out[p];
        const T z2v = a.z2[a.tr(r, c)];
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
    forEachPixelByBands(a, [&](int32_t r, int32_t c) {
        const int32_t p = a.nat(r, c);
        a.out[p] = tvprox::splitMean2d(a.out[p], a.z2[a.tr(r, c)]);
    });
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

// A warm start's x: y plus the multipliers, the x update's value where
// the split variables equal x (common/solverState.h).
template <class T>
void warmX(const Arrays<T>& a)
{
    const int32_t count = a.M * a.N;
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
    Arrays<T> a{M, N, out, y, nullptr, nullptr, nullptr, nullptr, nullptr};
    const size_t bytes = a.bytes();
    a.z2 = static_cast<T*>(std::malloc(bytes));
    a.x = static_cast<T*>(std::malloc(bytes));
    a.xPrev = static_cast<T*>(std::malloc(bytes));
    a.u1 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    a.u2 = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
    // An empty image asks for zero bytes, for which a null pointer is a valid
    // answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!a.z2 || !a.x || !a.xPrev || !a.u1 || !a.u2)) {
        release(a);
        return {SolveStatus::outOfMemory, 0};
    }
    for (T* w : {a.z2, a.x, a.xPrev, a.u1, a.u2}) {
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
        initColumnPass(a, k.initColumnWeight);
        initRowPass(a, k.initRowWeight);
    }
    // Without an iteration the result needs only z2 (and y, still in out).
    if (!warm && s.maxIter > 0) {
        initX(a, k);
    }
    if (stop.raised()) {
        release(a);
        return {SolveStatus::interrupted, 0};
    }

    // xPrev takes x as it was before each iteration inside the update; the
    // primal test runs only after the dual one passed. The tests take the
    // caller's rho as a double.
    const tvprox::StoppingGeometry geometry = tvprox::planarStopping(M, N);
    const SolveResult result = tvprox::runIterations(
        s.maxIter, console,
        [&] {
            columnPass(a, k.invRho, k.columnWeight);
            rowPass(a, k.invRho, k.rowWeight);
            xAndMultiplierUpdate(a, k);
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

SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                      const Console& console, tvprox::SolverState<double>* state)
{
    return solve(out, y, M, N, s, console, state);
}

SolveResult denoise2d(float* out, const float* y, int32_t M, int32_t N, const Settings& s, const Console& console,
                      tvprox::SolverState<float>* state)
{
    return solve(out, y, M, N, s, console, state);
}

SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N,
                      double lambda, double rho, int32_t maxIter,
                      double epsAbs, double epsRel, int32_t verbose)
{
    return denoise2d(out, y, M, N, tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                     tvprox::defaultConsole());
}

} // namespace planarprox
