// Parallel 3-D ADMM solver: split x = z1, z2, z3 along the three dimensions,
// each split subproblem solved line by line by the exact 1-D kernel, every
// phase an OpenMP work-sharing loop. The solver reads as its list of phases;
// each phase is one function below, called inside a parallel region by every
// thread of the team.
#include "denoise3dParallel.h"

#include <cstdlib>
#include <cstring>

#include "common/iterate.h"
#include "common/tiles.h"
#include "kernel/tvProx1dBatch.h"

namespace volumeproxpar {

namespace {

using tvprox::Range;
using tvprox::SolveStatus;
using tvprox::Within;
using tvprox::staticBlock;
using tvprox::walkColumns;
using tvprox::walkTiles;

// Tiles of the loops that mix layouts. A loop over one plane that reads one
// layout and writes another walks a 32 x 32 tile of it at a time (8 KiB per
// array), so each cache line and page it touches is reused 32 times instead
// of once per element. A loop whose swapped arrays are contiguous along j,
// its distributed index, walks columns of 8 j by 8 i through all k of its
// thread's j indices: a cache line of a swapped array (8 consecutive j) is
// then used whole while it is in the cache, instead of being fetched again
// for every j.
constexpr int32_t planeTile = 32;
constexpr int32_t columnTile = 8;

// Lines per batch of the batched kernel where a pass gathers its own
// batches: enough lines for the kernel's lanes to stay busy while lines need
// different numbers of steps.
constexpr int32_t blockLines = 32;

// The arrays of one solve and the three layouts (see denoise3dParallel.h):
// x, xPrev, u1, y and out (= z1) natural, z2 and u2 swapped, z3 and u3
// reversed, so that every line pass reads and writes contiguous lines and
// nothing has to be scattered back. `work` holds one pass's line inputs.
struct Arrays {
    int32_t d1;
    int32_t d2;
    int32_t d3;
    double* out;
    const double* y;
    double* z2;
    double* z3;
    double* u1;
    double* u2;
    double* u3;
    double* x;
    double* xPrev;
    double* work;

    int32_t count() const { return d1 * d2 * d3; }
    int32_t nat(int32_t i, int32_t j, int32_t k) const { return i + j * d1 + k * (d1 * d2); }
    int32_t swapped(int32_t i, int32_t j, int32_t k) const { return j + i * d2 + k * (d1 * d2); }
    int32_t reversed(int32_t i, int32_t j, int32_t k) const { return k + j * d3 + i * (d2 * d3); }
    size_t bytes() const { return static_cast<size_t>(static_cast<int64_t>(count())) * sizeof(double); }
};

// The phases below run inside a parallel region. Every `omp for` ends in a
// barrier, and so does every phase that walks its thread's own block: each
// phase reads what the one before it wrote, and the barriers are what lets
// one work array feed all three passes.

// Each plane k of a natural array into the swapped layout (or back), in tiles.
template <class Body>
void forEachPlaneElementByTiles(const Arrays& a, Body&& body)
{
#pragma omp for schedule(static)
    for (int32_t k = 0; k < a.d3; ++k) {
        walkTiles<Within::aOuter>(Range{0, a.d1}, planeTile, Range{0, a.d2}, planeTile,
                                  [&](int32_t i, int32_t j) { body(i, j, k); });
    }
}

// Every element of this thread's j, by columns (columnTile x columnTile of
// (j, i) through all k). No barrier: the caller's phase ends with one, or
// with the end of its region.
template <class Body>
void forEachElementByColumns(const Arrays& a, Body&& body)
{
    walkColumns<Within::aOuter>(staticBlock(a.d2), Range{0, a.d1}, columnTile, a.d3,
                                [&](int32_t j, int32_t i, int32_t k) { body(i, j, k); });
}

// The initial line inputs: y in the swapped layout in u2 and in the reversed
// layout in u3 (u1 holds y itself). u3 is contiguous along k, the
// distributed index: columns of this thread's k through all j.
void initLineInputs(const Arrays& a)
{
    forEachPlaneElementByTiles(a, [&](int32_t i, int32_t j, int32_t k) {
        a.u2[a.swapped(i, j, k)] = a.y[a.nat(i, j, k)];
    });
    walkColumns<Within::bOuter>(staticBlock(a.d3), Range{0, a.d1}, columnTile, a.d2,
                                [&](int32_t k, int32_t i, int32_t j) {
                                    a.u3[a.reversed(i, j, k)] = a.y[a.nat(i, j, k)];
                                });
#pragma omp barrier
}

// The initial line passes, each over the contiguous lines of its layout:
// dimension 1 (lines of d1, one per (j, k)), dimension 2 (lines of d2, one
// per (i, k)) and dimension 3 (lines of d3, one per (i, j)).
// lineCount contiguous lines of n values, in[l*n ..] into out[l*n ..]: this
// thread's share of them in one batch of the batched kernel, then a barrier.
void solveContiguousLines(const double* in, double* out, int32_t n, int32_t lineCount, double weight)
{
    const Range lines = staticBlock(lineCount);
    tvProx1dLines(in + lines.first * n, out + lines.first * n, n, lines.end - lines.first, weight);
#pragma omp barrier
}

void initDim1Pass(const Arrays& a, const double* in, double* out, double weight)
{
    solveContiguousLines(in, out, a.d1, a.d2 * a.d3, weight);
}

void initDim2Pass(const Arrays& a, const double* in, double* out, double weight)
{
    solveContiguousLines(in, out, a.d2, a.d1 * a.d3, weight);
}

void initDim3Pass(const Arrays& a, const double* in, double* out, double weight)
{
    solveContiguousLines(in, out, a.d3, a.d1 * a.d2, weight);
}

// out becomes the mean of the three initial passes.
void initAverage(const Arrays& a)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        a.out[n] = ((a.z3[a.reversed(i, j, k)] + a.z2[a.swapped(i, j, k)]) + a.out[n]) / 3.0;
    });
#pragma omp barrier
}

void initX(const Arrays& a, double rho, double xScale)
{
    const int32_t count = a.count();
#pragma omp for schedule(static)
    for (int32_t m = 0; m < count; ++m) {
        a.x[m] = ((rho * 3.0) * a.out[m] + a.y[m]) * xScale;
    }
}

// The iteration's three line passes. Each builds the input of a piece of
// its lines in work and solves that piece at once, while it is in cache:
// the first pass line by line, the second plane k by plane k (its lines of
// d2, one per i, lie in the swapped plane k), the third plane j by plane j
// (its lines of d3, one per i, lie d2*d3 apart in the reversed layout).
// Which thread solves which line changes no result. Each pass ends at a
// barrier: the next one overwrites work.
void dim1Pass(const Arrays& a, double invRho, double weight)
{
    tvprox::forEachTile(staticBlock(a.d2 * a.d3), blockLines, [&](Range lines) {
        const int32_t first = lines.first * a.d1;
        const int32_t end = lines.end * a.d1;
        for (int32_t m = first; m < end; ++m) {
            a.work[m] = a.x[m] - invRho * a.u1[m];
        }
        tvProx1dLines(a.work + first, a.out + first, a.d1, lines.end - lines.first, weight);
    });
#pragma omp barrier
}

void dim2Pass(const Arrays& a, double invRho, double weight)
{
#pragma omp for schedule(static)
    for (int32_t k = 0; k < a.d3; ++k) {
        walkTiles<Within::aOuter>(Range{0, a.d1}, planeTile, Range{0, a.d2}, planeTile, [&](int32_t i, int32_t j) {
            const int32_t b = a.swapped(i, j, k);
            a.work[b] = a.x[a.nat(i, j, k)] - invRho * a.u2[b];
        });
        // The plane's d1 lines of d2 values lie one after another.
        const int32_t first = a.swapped(0, 0, k);
        tvProx1dLines(a.work + first, a.z2 + first, a.d2, a.d1, weight);
    }
}

void dim3Pass(const Arrays& a, double invRho, double weight)
{
    // The plane's lines lie d2*d3 apart: handed to the kernel as lists.
    const double* in[blockLines];
    double* out[blockLines];
    int32_t n[blockLines];
#pragma omp for schedule(static)
    for (int32_t j = 0; j < a.d2; ++j) {
        walkTiles<Within::aOuter>(Range{0, a.d1}, planeTile, Range{0, a.d3}, planeTile, [&](int32_t i, int32_t k) {
            const int32_t c = a.reversed(i, j, k);
            a.work[c] = a.x[a.nat(i, j, k)] - invRho * a.u3[c];
        });
        tvprox::forEachTile(Range{0, a.d1}, blockLines, [&](Range lines) {
            for (int32_t i = lines.first; i < lines.end; ++i) {
                const int32_t first = a.reversed(i, j, 0);
                in[i - lines.first] = a.work + first;
                out[i - lines.first] = a.z3 + first;
                n[i - lines.first] = a.d3;
            }
            tvProx1dLineList(in, out, n, lines.end - lines.first, weight);
        });
    }
}

// xUpdate and multiplierUpdate fused: each element's x before the update
// goes to xPrev, and its new x is used at once by its three multipliers, all
// in one sweep. The end of the iteration's region is its barrier.
void xAndMultiplierUpdate(const Arrays& a, double rho, double xScale)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        const int32_t b = a.swapped(i, j, k);
        const int32_t c = a.reversed(i, j, k);
        const double xv = ((((a.y[n] + a.u1[n]) + a.u2[b]) + a.u3[c])
                           + ((a.z2[b] + a.out[n]) + a.z3[c]) * rho) * xScale;
        a.xPrev[n] = a.x[n];
        a.x[n] = xv;
        a.u1[n] = (a.out[n] - xv) * rho + a.u1[n];
        a.u2[b] = (a.z2[b] - xv) * rho + a.u2[b];
        a.u3[c] = (a.z3[c] - xv) * rho + a.u3[c];
    });
}

// The result: the mean of the three split variables, not x.
void finalAverage(const Arrays& a)
{
    forEachElementByColumns(a, [&](int32_t i, int32_t j, int32_t k) {
        const int32_t n = a.nat(i, j, k);
        a.out[n] = ((a.z2[a.swapped(i, j, k)] + a.z3[a.reversed(i, j, k)]) + a.out[n]) / 3.0;
    });
}

void release(Arrays& a)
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

} // namespace

SolveResult denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                              const Settings& s, const Console& console)
{
    Arrays a{d1, d2, d3, out, y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int32_t count = a.count();
    const size_t bytes = a.bytes();
    // The three multipliers first carry y in their own layouts as the input
    // of the initial passes.
    a.z2 = static_cast<double*>(std::malloc(bytes));
    a.z3 = static_cast<double*>(std::malloc(bytes));
    a.u1 = static_cast<double*>(std::malloc(bytes));
    a.u2 = static_cast<double*>(std::malloc(bytes));
    a.u3 = static_cast<double*>(std::malloc(bytes));
    a.x = static_cast<double*>(std::malloc(bytes));
    a.xPrev = static_cast<double*>(std::malloc(bytes));
    a.work = static_cast<double*>(std::malloc(bytes));
    // An empty volume asks for zero bytes, for which a null pointer is a
    // valid answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!a.z2 || !a.z3 || !a.u1 || !a.u2 || !a.u3 || !a.x || !a.xPrev || !a.work)) {
        release(a);
        return {SolveStatus::outOfMemory, 0};
    }

    const double rho = s.rho;
    const double invRho = 1.0 / rho;
    if (count > 0) {
        std::memcpy(a.u1, y, bytes);
    }
    const double xScale = 1.0 / (rho * 3.0 + 1.0);

    // Initialisation: the three line passes on y with three times the
    // weights, their mean in out, and x0 from it.
#pragma omp parallel
    {
        initLineInputs(a);
        initDim1Pass(a, a.u1, a.out, s.lambda[0] * 3.0);
        initDim2Pass(a, a.u2, a.z2, s.lambda[1] * 3.0);
        initDim3Pass(a, a.u3, a.z3, s.lambda[2] * 3.0);
        initAverage(a);
        initX(a, rho, xScale);
    }

    // The multipliers start at +0.0; they held copies of y until now.
    if (count > 0) {
        std::memset(a.u1, 0, bytes);
        std::memset(a.u2, 0, bytes);
        std::memset(a.u3, 0, bytes);
    }
    const double weight1 = invRho * s.lambda[0];
    const double weight2 = invRho * s.lambda[1];
    const double weight3 = invRho * s.lambda[2];

    // One region per iteration; its end is the barrier of the last phase.
    // xPrev takes x as it was before this iteration inside the update.
    const SolveResult result = tvprox::runIterations(
        s.maxIter, console,
        [&] {
#pragma omp parallel
            {
                dim1Pass(a, invRho, weight1);
                dim2Pass(a, invRho, weight2);
                dim3Pass(a, invRho, weight3);
                xAndMultiplierUpdate(a, rho, xScale);
            }
        },
        [&] {
            return dualConverged3d(a.x, a.xPrev, a.u1, a.u2, a.u3, d1, d2, d3, rho, s.epsAbs, s.epsRel,
                                   s.verbose, console)
                   && primalConverged3d(a.out, a.z2, a.z3, a.x, d1, d2, d3, s.epsAbs, s.epsRel, s.verbose,
                                        console);
        });
    if (!result.ok()) {
        release(a);
        return result;
    }

#pragma omp parallel
    finalAverage(a);

    release(a);
    return result;
}

SolveResult denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                              double lambda, double rho, int32_t maxIter,
                              double epsAbs, double epsRel, int32_t verbose)
{
    return denoise3dParallel(out, y, d1, d2, d3,
                             tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                             tvprox::defaultConsole());
}

} // namespace volumeproxpar
