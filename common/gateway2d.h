// The gateway of the 2-D modules: one contract, only the solver differs.
#pragma once

#include <cstdint>

#include "mex.h"
#include "mexArgs.h"

namespace gateway2d {

// Runs one 2-D solver on a copy of y held in out. Returns the iteration
// count, or a negative value when a work array could not be obtained (the
// solver has then released everything it took).
typedef int64_t (*Solver)(double* out, const double* y, int32_t M, int32_t N,
                          const mexargs::Parameters& p);

// Whole gateway of a 2-D module: checks the call, reads the image as an
// mxGetM x mxGetN matrix and the five parameters, creates output 0 (M x N)
// and, only when two outputs are asked for, output 1 (1 x 1 count), copies y
// into output 0 and runs the solver on it.
void run(const char* module, Solver solve, int nlhs, mxArray* plhs[], int nrhs,
         const mxArray* prhs[]);

} // namespace gateway2d
