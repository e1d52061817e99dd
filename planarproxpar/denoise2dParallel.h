// Multithreaded 2-D anisotropic total-variation denoising by ADMM (module planarproxpar).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "common/solverState.h"
#include "common/stopping.h"

namespace planarproxpar {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;

// Denoises the M x N image y (column-major, pixel (r, c) at r + c*M) into out,
// with every phase shared out over an OpenMP thread team of the runtime's
// default size. On entry out must hold a copy of y; during the iterations it
// is the column-direction split variable z1, and on return the average of the
// two split variables. y is only read. M*N must fit in a signed 32-bit
// integer. The result is described at SolveResult (common/solveResult.h). The
// image and the count equal those of planarprox::denoise2d whenever the
// stopping decisions agree (the stopping sums may differ in their last bits
// with the number of threads). s.lambda[0] weighs the differences down the
// columns, s.lambda[1] those along the rows. The stopping tests print on
// `console`, whose interrupt poll is asked once per iteration on the calling
// thread, between parallel regions. A state (common/solverState.h) works as
// in planarprox::denoise2d.
SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console,
                      tvprox::SolverState<double>* state = nullptr);

// Single precision: the same solve with float iterates, work arrays of half
// the bytes and the float kernel; its image and count equal those of
// planarprox::denoise2d's float entry point as the double ones do. The
// scalars of the call are formed in double and rounded to float once; the
// stopping sums are accumulated in double from the float iterates, so the
// tests keep their meaning, and they decide with the caller's double rho.
SolveResult denoise2dParallel(float* out, const float* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console,
                      tvprox::SolverState<float>* state = nullptr);

// The same with one weight for both axes, printing on the default console.
SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N,
                              double lambda, double rho, int32_t maxIter,
                              double epsAbs, double epsRel, int32_t verbose);

// The sums of the two stopping tests (common/stopping.h decides on them):
// diff = sum of (x - xPrev)^2, mult = sum of (u2^2 + u1^2); residual = sum of
// ((z2 - x)^2 + (z1 - x)^2), split = sum of (z1^2 + z2^2), x = sum of x^2.
// x, xPrev, u1, u2 and z1 are natural, z2 transposed (pixel (i, j) at
// i*N + j); all only read. Each runs its own parallel region (call from
// outside any): every thread sums one contiguous stretch of the storage order
// of x, and the stretches are added by an OpenMP + reduction, so the totals
// can differ in their last bits with the team size; with one thread they are
// the sequential sums of planarprox. Float iterates are widened to double
// before they are subtracted or squared; the sums are doubles.
tvprox::DualSums dualSums2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                            int32_t M, int32_t N);
tvprox::PrimalSums primalSums2d(const double* z1, const double* z2, const double* x, int32_t M, int32_t N);
tvprox::DualSums dualSums2d(const float* x, const float* xPrev, const float* u1, const float* u2,
                            int32_t M, int32_t N);
tvprox::PrimalSums primalSums2d(const float* z1, const float* z2, const float* x, int32_t M, int32_t N);

} // namespace planarproxpar
