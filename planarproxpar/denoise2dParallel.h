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
// in planarprox::denoise2d. The solve is planarprox's own
// (planarprox/planarSolve.h) on a team, with the same five work arrays.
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


// The sums of its stopping tests are tvprox::planarDualSums (formed inside
// the x and multiplier update) and tvprox::planarPrimalSums
// (common/stoppingSums.h) on tvprox::Team, each in its own parallel region
// (called from outside any): every thread sums one
// contiguous stretch of the storage order of x, and the stretches are added
// by a reduction, so the totals can differ in their last bits with the team
// size; with one thread they are the sequential sums of planarprox.

} // namespace planarproxpar
