// Serial 2-D anisotropic total-variation denoising by ADMM (module planarprox).
#pragma once

#include <cstdint>

namespace planarprox {

// Returned by denoise2d instead of an iteration count when a work array could
// not be obtained; every array obtained so far has been released and `out` is
// left partly written. No real count comes near this value (counts fit in 31 bits).
constexpr uint64_t outOfMemory = UINT64_MAX;

// Denoises the M x N image y (column-major, pixel (r, c) at r + c*M) into out.
// On entry out must hold a copy of y; during the iterations it is the
// column-direction split variable z1, and on return the average of the two
// split variables. y is only read. M*N must fit in a signed 32-bit integer.
// Returns 0 when maxIter <= 0, the 0-based iteration in which both stopping
// tests passed, or maxIter when they never passed together.
uint64_t denoise2d(double* out, const double* y, int32_t M, int32_t N,
                   double lambda, double rho, int32_t maxIter,
                   double epsAbs, double epsRel, int32_t verbose);

// Dual test: sqrt(sum (x - xPrev)^2) * rho*sqrt(2) strictly below
// sqrt(sum u1^2 + u2^2) * epsRel + max(M, N)*sqrt(2) * epsAbs. All arrays in
// the natural layout. Prints one line when verbose > 0.
bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose);

// Primal test: distance of the split pair (z1, z2) from (x, x) at most
// max(M, N)*sqrt(2) * epsAbs + max(|(z1, z2)|, sqrt(2)*|x|) * epsRel. z1 and x
// are in the natural layout, z2 is transposed (pixel (r, c) at r*N + c).
// Prints one line when verbose > 0.
bool primalConverged2d(const double* z1, const double* z2, const double* x,
                       int32_t M, int32_t N, double epsAbs, double epsRel, int32_t verbose);

} // namespace planarprox
