// Serial 2-D anisotropic total-variation denoising by ADMM (module planarprox).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"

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
// released before the return, whatever the outcome.
SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                      const Console& console);

// The same with one weight for both axes, printing on the default console.
SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N,
                      double lambda, double rho, int32_t maxIter,
                      double epsAbs, double epsRel, int32_t verbose);

// Dual test: sqrt(sum (x - xPrev)^2) * rho*sqrt(2) strictly below
// sqrt(sum u1^2 + u2^2) * epsRel + max(M, N)*sqrt(2) * epsAbs. All arrays in
// the natural layout. Prints one line when verbose > 0.
bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose, const Console& console = tvprox::defaultConsole());

// Primal test: distance of the split pair (z1, z2) from (x, x) at most
// max(M, N)*sqrt(2) * epsAbs + max(|(z1, z2)|, sqrt(2)*|x|) * epsRel. z1 and x
// are in the natural layout, z2 is transposed (pixel (r, c) at r*N + c).
// Prints one line when verbose > 0.
bool primalConverged2d(const double* z1, const double* z2, const double* x,
                       int32_t M, int32_t N, double epsAbs, double epsRel, int32_t verbose,
                       const Console& console = tvprox::defaultConsole());

} // namespace planarprox
