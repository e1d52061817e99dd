// What every gateway does after its checks: create the outputs, copy y, run
// the solver with the host console, turn a failure into the module's error,
// store the count.
#pragma once

#include <cstdint>

#include "common/solveResult.h"
#include "common/console.h"
#include "mex.h"

namespace gateway {

// One solver behind a gateway: extents[0..dims-1] of the column-major array
// y, whose copy `out` holds on entry.
typedef tvprox::SolveResult (*Solver)(double* out, const double* y, const int32_t* extents,
                                      const tvprox::Settings& s, const tvprox::Console& console);

// The 2-D modules' whole gateway: checks the call, reads the image as an
// mxGetM x mxGetN matrix and the five parameters, refuses images of more
// than 2^31 - 1 elements, then solves as solveIntoOutputs does.
void run2d(const char* module, Solver solve, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Creates output 0 with the given extents (dims of them: 2 or 3) and, only
// when two outputs are asked for, output 1 (1 x 1); copies y into output 0
// and runs the solver on it with the host console. A solver that could not
// obtain its work arrays raises <module>:outOfMemory, an interrupted one
// <module>:interrupted; otherwise the count is stored in output 1.
void solveIntoOutputs(const char* module, Solver solve, const double* y, const int32_t* extents, int dims,
                      const tvprox::Settings& s, int nlhs, mxArray* plhs[]);

} // namespace gateway
