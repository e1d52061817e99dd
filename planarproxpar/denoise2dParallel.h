// Multithreaded 2-D anisotropic total-variation denoising by ADMM (module planarproxpar).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"

namespace planarproxpar {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;

// Denoises the M x N image y (column-major, pixel (r, c) at r + c*M) into out,
// with every phase shared out over an OpenMP thread team of the runtime's
// default size. On entry out must hold a copy of y; during the iterations it
// is the column-direction split variable z1, and on return the average of the
// two split variables. y is only read. M*N must fit in a signed 32-bit
// integer. Returns 0 when maxIter <= 0, the 0-based iteration in which both
// stopping tests passed, or maxIter when they never passed together. The
// image and the count equal those of planarprox::denoise2d whenever the
// stopping decisions agree (the stopping sums may differ in their last bits
// with the number of threads). s.lambda[0] weighs the differences down the
// columns, s.lambda[1] those along the rows. The stopping tests print on
// `console`, whose interrupt poll is asked once per iteration on the calling
// thread, between parallel regions.
SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console);

// The same with one weight for both axes, printing on the default console.
SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N,
                              double lambda, double rho, int32_t maxIter,
                              double epsAbs, double epsRel, int32_t verbose);

// Dual test: sqrt(sum (x - xPrev)^2) * rho*sqrt(2) strictly below
// sqrt(sum u1^2 + u2^2) * epsRel + max(M, N)*sqrt(2) * epsAbs, the sums formed
// by a parallel reduction. All arrays in the natural layout, M*N doubles each,
// only read. Prints one line when verbose > 0. Call from outside any parallel
// region.
bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose, const Console& console = tvprox::defaultConsole());

// Primal test: distance of the split pair (z1, z2) from (x, x) at most
// max(M, N)*sqrt(2) * epsAbs + max(|(z1, z2)|, sqrt(2)*|x|) * epsRel, the sums
// formed by a parallel reduction. z1 and x are in the natural layout, z2 is
// transposed (pixel (r, c) at r*N + c); all only read. Prints one line when
// verbose > 0. Call from outside any parallel region.
bool primalConverged2d(const double* z1, const double* z2, const double* x,
                       int32_t M, int32_t N, double epsAbs, double epsRel, int32_t verbose,
                       const Console& console = tvprox::defaultConsole());

// The sums behind the two tests, as the tests form them: diffSum = sum of
// (x - xPrev)^2, multSum = sum of (u2^2 + u1^2); residualSum = sum of
// ((z2 - x)^2 + (z1 - x)^2), splitSum = sum of (z1^2 + z2^2), xSum = sum of
// x^2. Same layouts as the tests. Each thread sums one contiguous stretch of
// the storage order of x, so with one thread the totals are the sequential
// sums in that order.
void dualSums2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                int32_t M, int32_t N, double* diffSum, double* multSum);
void primalSums2d(const double* z1, const double* z2, const double* x, int32_t M, int32_t N,
                  double* residualSum, double* splitSum, double* xSum);

} // namespace planarproxpar
