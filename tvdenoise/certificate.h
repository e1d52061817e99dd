// When the weights are large enough that the minimiser is certainly constant:
// a test that proves it, so that the front-ends can return the mean exactly
// instead of what the iteration makes of a problem whose weights dwarf the
// data.
#pragma once

#include <cstdint>

namespace tvdenoise {

// The mean of y[0 .. n-1] (n >= 1): a compensated sum (within a few units
// in the last place of the exact mean), and y[0] itself when every element
// equals it. For T double and float (float values summed in double), as the
// tests below.
template <class T>
double accurateMean(const T* y, int64_t n);

// True when lambda >= max_k |sum_{j<=k} (y_j - mean)| holds with room for the
// rounding of the sums, which proves the minimiser of
// 0.5 * ||x - y||^2 + lambda * sum_i |x(i+1) - x(i)| to be the constant
// mean (the condition is also necessary, up to that rounding). *mean gets
// the mean (accurateMean) when it returns true. n >= 1; a NaN anywhere gives
// false.
template <class T>
bool constantCertified1d(const T* y, int64_t n, double lambda, double* mean);

// The same for an image (rank 2, extents[0] x extents[1]) or a volume
// (rank 3) in column-major order with weight lambda[a] along axis a: true
// when a path through all elements proves the weighted minimiser constant
// (certificate.cpp gives the proof). The condition is sufficient, not
// necessary: false means only that no proof was found. Every extent >= 1.
// Single-precision data: the same test on the float values, with every sum
// and the mean formed in double (the float result is the mean rounded once).
template <class T>
bool constantCertified(const T* y, const int32_t* extents, int rank, const double* lambda, double* mean);

} // namespace tvdenoise
