// Isotropic and colour (vectorial) total-variation denoising of images and
// volumes by the accelerated primal-dual method, with a certified relative
// duality gap as its stopping rule.
//
// The problem, for y with C channels over a 2-D or 3-D grid,
//   min_x P(x) = 0.5 |x - y|^2 + sum_pixels |(K x)_pixel|_2,
//   (K x)_{a,c}(i) = lambda_a (x_c(i + e_a) - x_c(i))   (0 on the last plane of axis a),
// the norm taken at each pixel over the axes a and the channels c together:
// with one channel it is isotropic TV with lambda_a = lambda * (the weight of
// axis a, a spacing inside the norm); with several it is colour TV, whose
// edges are shared by every channel (one channel solved at a time gives the
// per-channel isotropic model instead). Forward differences, Neumann boundary.
//
// Its dual is max_{|p_i|_2 <= 1} D(p) = 0.5 |y|^2 - 0.5 |y - K^T p|^2. The
// solver is algorithm 2 of Chambolle and Pock (2011), which uses the strong
// convexity of the fit: with L^2 = 4 sum_a lambda_a^2 >= |K|^2,
//   p = P(p + sigma K xbar),  P the projection onto the unit ball at each pixel,
//   xNew = (x + tau (y - K^T p)) / (1 + tau),
//   theta = 1 / sqrt(1 + 2 gamma tau),  xbar = xNew + theta (xNew - x),
//   tau *= theta,  sigma /= theta,   (tau0 = sigma0 = 1/L, gamma 0.5 in 2-D, 0.3 in 3-D).
// Measured on the bench's phantoms it reaches a given gap in about half the
// iterations of the fast gradient projection on the dual (Beck and Teboulle,
// 2009), with or without a gradient restart, at the same cost per iteration.
// Every p is feasible, so the gap G = P(x) - D(p) >= P(x) - min P bounds the
// distance of the primal objective of x from the optimum. Every `checkEvery`
// iterations the solver forms G and stops when G <= gapRel * P(x); the output
// is that x. (Float iterates: P and D are summed in double from the stored
// values; the projection in float may leave |p_i| one rounding above 1.)
//
// Layout: column-major, axis 0 fastest, the channels slowest: element (i0, i1,
// i2) of channel c at i0 + n0 (i1 + n1 (i2 + n2 c)). Every pass is an OpenMP
// loop (a static block of lines per thread, the runtime's default team) over
// the lines along axis 0; an iteration is one sweep, each line's dual step
// and then its primal step (the first lines of a block after a barrier), so
// each array is read and written once per iteration; an iteration that ends
// in a gap test forms the test's sums in the same sweep. Every element is
// computed from values at fixed positions in a fixed order, and every sum is
// formed per line (in double, in four lanes: element i of a line in lane
// i mod 4) and the lines' sums added in line order on the calling thread, so
// the iterates, the gaps, the decisions and the counts are the same bits at
// every team size.
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"

namespace isotropic {

using tvprox::Console;
using tvprox::SolveStatus;

// The parameters of one solve.
struct IsoSettings {
    double lambda[3];   // the weight of each axis (axis 0 fastest); 2-D reads two
    int32_t maxIter;    // iterations at most (<= 0: none; the start is returned)
    double gapRel;      // stop when the duality gap <= gapRel * the primal objective
    int32_t checkEvery; // iterations between gap tests (>= 1); the last iteration is always tested
    int32_t verbose;    // > 0: one console line per gap test
    int32_t threads = 0; // the team of every pass; 0: the runtime's default
};

// What a solve reports. status and iterations as tvprox::SolveResult (the
// 0-based iteration whose gap test passed, or maxIter). gap and objective: the
// duality gap and the primal objective of the returned x (done only; both 0
// with maxIter <= 0 or a weight of zero on every axis that has two planes).
struct IsoResult {
    SolveStatus status;
    int32_t iterations;
    double gap;
    double objective;
    bool ok() const { return status == SolveStatus::done; }
};

// The dual variable a solve leaves behind and the next can start from (a
// prox step inside an outer loop warm-started from the previous call):
// w = lambda_a p, axes * channels * count elements, the (axis a, channel c)
// block at (a * channels + c) * count, in the grid's layout. In the data's
// units (each pixel's vector within the weights; the front-end scales it with
// the data), as the anisotropic solvers' multipliers are. filled false: the
// solve starts from p = 0, x = y and, when it ends done after at least one
// iteration, writes its final w here and sets filled. filled true: it starts
// from p = w / lambda_a projected onto the unit ball at each pixel (the
// weights may have changed) and x = y - K^T p, the step sizes from their
// first values, and refreshes w likewise; with maxIter <= 0 it returns that
// x.
// An interrupted or failed solve leaves the state as it was.
template <class T>
struct IsoState {
    T* p = nullptr;
    bool filled = false;
};

// Denoises y (extents n[0] x n[1] x n[2], n[2] = 1 for an image, with
// `channels` channels, layout above) into out (the same size; its own array,
// not y; it holds the primal iterate). axes: 2 (an image; n[2] is not read)
// or 3. y is only read. Work arrays: the dual iterate (axes * channels * count
// elements), the extrapolated primal (channels * count), the per-line sums and
// a line buffer per thread; when any can not
// be obtained nothing runs and the result is SolveStatus::outOfMemory. The
// console's interrupt poll is asked once per iteration on the calling
// thread, between parallel regions; every gap test is reported to its
// testDecided as the dual test (the gap and gapRel times the objective).
// Float iterates take the scalars formed in
// double and rounded once; the sums are always doubles.
IsoResult denoiseIso(double* out, const double* y, const int32_t n[3], int32_t axes, int32_t channels,
                     const IsoSettings& s, const Console& console, IsoState<double>* state = nullptr);
IsoResult denoiseIso(float* out, const float* y, const int32_t n[3], int32_t axes, int32_t channels,
                     const IsoSettings& s, const Console& console, IsoState<float>* state = nullptr);

// The duality gap P(x(p)) - D(p) and the primal objective of x(p) = y - K^T p
// for a feasible p (x(p) into x), summed as the solver sums: for tests and
// studies.
struct GapSums {
    double gap;
    double objective;
};
GapSums isoGap(double* x, const double* y, const double* p, const int32_t n[3], int32_t axes,
               int32_t channels, const double lambda[3]);
GapSums isoGap(float* x, const float* y, const float* p, const int32_t n[3], int32_t axes,
               int32_t channels, const double lambda[3]);

} // namespace isotropic
