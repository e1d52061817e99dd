// The 1-D scan step by step, every restart scanning again from its
// breakpoint: the bit-for-bit oracle of the kernel's shortcuts.
#pragma once

#include <cstdint>

namespace tvref {

// The kernel's scan with no shortcut: the same tests in the same order, the
// same operations with the same grouping, one step at a time. The kernel
// must give the same bits on every line.
void plainScan(const double* in, double* out, int32_t n, double lambda);
void plainScan(const float* in, float* out, int32_t n, float lambda);

} // namespace tvref
