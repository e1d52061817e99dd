// Exact 1-D total-variation denoising of one contiguous line: the one numerical
// kernel shared by every solver of the library.
#pragma once

#include <cstdint>

#include "kernel/lineStop.h"

namespace tvprox::kernel {

// Writes to out[0..n-1] the unique minimiser x of
//   0.5 * sum_k (x_k - in[k])^2 + lambda * sum_k |x_{k+1} - x_k|
// by a direct left-to-right scan (no iteration, no tolerance). For n >= 1 it
// reads only in[0..n-1] and writes every out[j] exactly once, in increasing j;
// for n <= 0 it touches nothing. `in` and `out` must not overlap. Reentrant:
// the whole state is a handful of locals, so threads may call it at once on
// distinct lines.
//
// With a stop (kernel/lineStop.h), a scan of more than LineStop::cadence
// steps asks it at that cadence and returns as soon as it says so, the line
// partly written; without one, or when it never says so, the result is the
// same to the bit.
void tvProx1d(const double* in, double* out, int32_t n, double lambda, LineStop* stop = nullptr);

// The same scan in single precision: every operation of the double kernel,
// in the same order and grouping, rounded to float (segment lengths used as
// divisors are converted to float, exactly up to 2^24 samples). Its result
// is the float minimiser up to float rounding, not the double result rounded.
void tvProx1d(const float* in, float* out, int32_t n, float lambda, LineStop* stop = nullptr);

} // namespace tvprox::kernel
