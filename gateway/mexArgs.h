// Argument checks and conversions shared by the gateways of all modules. Each
// malformed call raises a host error with the identifier "<module>:<reason>"
// before anything is created or allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/solveResult.h"
#include "mex.h"

namespace mexargs {

// Argument slots of every module: (y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
enum { IN_Y, IN_LAMBDA, IN_RHO, IN_MAXITER, IN_TOL, IN_VERBOSE, IN_COUNT };
enum { OUT_X, OUT_ITER, OUT_COUNT };

// maxIter: truncated toward zero (2.9 -> 2, -3.7 -> -3); limits at or above
// 2^31 - 1, +Inf included, give INT32_MAX (run until converged); at or below
// -2^31, -Inf included, and NaN give 0 (no iteration).
int32_t maxIterFromDouble(double v);

// verbose: truncated toward zero; at or above 2^31 - 1, +Inf included, it is
// INT32_MAX (printing on); NaN and values at or below -2^31 - 1 give
// INT32_MIN (printing off).
int32_t verboseFromDouble(double v);

// Raises <module>:nargin for fewer than six inputs and <module>:nargout for
// more than two outputs.
void checkArgumentCounts(const char* module, int nlhs, int nrhs);

// Raises <module>:invalidY unless y is a real, full double array.
void checkData(const char* module, const mxArray* y);

// Checks and converts inputs 1 to 5, the five inputs after the data (the
// caller has checked the counts); lambda is given to every axis. Raises
// <module>:invalidLambda for lambda < 0 and <module>:invalidRho unless rho is
// finite and > 0.
tvprox::Settings readParameters(const char* module, const mxArray* const prhs[]);

// Raises a host error "<module>:<reason>" with the message as plain text.
[[noreturn]] void raise(const char* module, const char* reason, const char* message);

} // namespace mexargs
