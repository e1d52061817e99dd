// Serial 2-D anisotropic total-variation denoising by ADMM (module planarprox).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "common/solverState.h"
#include "common/stopping.h"

namespace planarprox {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;

// Denoises the M x N image y (column-major, pixel (r, c) at r + c*M) into out.
// On entry out must hold a copy of y; during the iterations it is the
// column-direction split variable z1, and on return the average of the two
// split variables. y is only read. M*N must fit in a signed 32-bit integer.
// s.lambda[0] weighs the differences down the columns, s.lambda[1] those
// along the rows. The stopping tests print on `console`, whose interrupt
// poll is asked once per iteration. The work arrays are obtained at entry and
// released before the return, whatever the outcome: five arrays of M*N
// elements (z2's rows 16 elements longer when N is a multiple of 32). With a state (common/solverState.h: the multipliers u1, u2, both
// natural) the solve starts from it when it is filled and leaves its final
// multipliers there when it is done. The solve is planarSolve.h's on the
// calling thread alone (no OpenMP).
SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                      const Console& console,
                      tvprox::SolverState<double>* state = nullptr);

// Single precision: the same solve with float iterates, work arrays of half
// the bytes and the float kernel. The scalars of the call (1/rho, the
// weights, 1/(2 rho + 1)) are formed in double and rounded to float once; the
// stopping sums are accumulated in double from the float iterates, so the
// tests keep their meaning (a float sum of a 2048 x 2048 image would lose the
// last iterations' changes), and they decide with the caller's double rho.
SolveResult denoise2d(float* out, const float* y, int32_t M, int32_t N, const Settings& s, const Console& console,
                      tvprox::SolverState<float>* state = nullptr);


// The sums of its stopping tests are tvprox::planarDualSums (formed inside
// the x and multiplier update) and tvprox::planarPrimalSums
// (common/stoppingSums.h) on tvprox::OneThread: each one running double sum
// in storage order.

} // namespace planarprox
