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

// The predicates every gateway checks its inputs with, each with one meaning:
// - isRealFullDouble: a double array, not complex, not sparse, of any size;
// - isRealFullNumeric: a numeric or logical array, not complex, not sparse,
//   of any size;
// - isRealScalar: isRealFullNumeric with exactly one element.
bool isRealFullDouble(const mxArray* a);
bool isRealFullNumeric(const mxArray* a);
bool isRealScalar(const mxArray* a);

// The modules' scalars (lambda, rho, maxIter, verbose): prhs[slot], a real
// full numeric or logical array of at least one element, whose first
// element is the value. Raises <module>:<reason> naming input slot + 1
// otherwise.
double readLeadingValue(const char* module, const mxArray* const prhs[], int slot, const char* reason,
                        const char* name);

// A strict scalar (isRealScalar) as a double; raises <module>:<reason>
// ("<name> must be a real scalar.") otherwise.
double readScalar(const char* module, const mxArray* a, const char* reason, const char* name);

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
// finite, > 0 and of finite reciprocal (tvprox::usableRho).
tvprox::Settings readParameters(const char* module, const mxArray* const prhs[]);

// Raises a host error "<module>:<reason>" with the message as plain text.
[[noreturn]] void raise(const char* module, const char* reason, const char* message);

} // namespace mexargs
