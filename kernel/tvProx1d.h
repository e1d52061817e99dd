// Exact 1-D total-variation denoising of one contiguous line: the one numerical
// kernel shared by every solver of the library.
#pragma once

#include <cstdint>

#include "kernel/lineStop.h"

namespace tvprox::kernel {

// The weight of a line of T: T itself, in a form a call does not deduce T
// from, so that T comes from the line's pointers alone and a weight of
// another type (a literal 0.1 for float lines) converts to T, as it would
// for one overload per type.
template <class T>
struct LineWeight {
    using type = T;
};
template <class T>
using WeightOf = typename LineWeight<T>::type;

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
//
// T is double or float (tvProx1d.cpp instantiates both). The float scan does
// every operation of the double one, in the same order and grouping, rounded
// to float (segment lengths used as divisors are converted to float, exactly
// up to 2^24 samples). Its result is the float minimiser up to float
// rounding, not the double result rounded.
template <class T>
void tvProx1d(const T* in, T* out, int32_t n, WeightOf<T> lambda, LineStop* stop = nullptr);

} // namespace tvprox::kernel
