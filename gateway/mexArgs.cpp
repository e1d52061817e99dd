// Argument checks and conversions shared by the gateways.
#include "mexArgs.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mexargs {

namespace {

const char* const usageTail = "(y, lambda, rho, maxIter, [epsAbs epsRel], verbose)";

// The count of a call's slots, in words, as the messages write it.
const char* countWord(int count)
{
    static const char* const words[] = {"no", "one", "two", "three", "four", "five", "six", "seven"};
    return count >= 0 && count < static_cast<int>(sizeof words / sizeof words[0]) ? words[count] : "more";
}

// "input <n> <text>", n counted from 1 as the caller writes the call.
[[noreturn]] void raiseInput(const char* module, const char* reason, int slot, const char* text)
{
    char message[256];
    std::snprintf(message, sizeof message, "input %d %s", slot + 1, text);
    raise(module, reason, message);
}


} // namespace

bool isRealFullDouble(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool isRealFullNumeric(const mxArray* a)
{
    return (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool isRealScalar(const mxArray* a)
{
    return isRealFullNumeric(a) && mxGetNumberOfElements(a) == 1;
}

double readLeadingValue(const char* module, const mxArray* const prhs[], int slot, const char* reason,
                        const char* name)
{
    const mxArray* a = prhs[slot];
    if (!isRealFullNumeric(a) || mxGetNumberOfElements(a) < 1) {
        char text[128];
        std::snprintf(text, sizeof text, "(%s) must be a real, full numeric or logical scalar.", name);
        raiseInput(module, reason, slot, text);
    }
    return mxGetScalar(a);
}

double readScalar(const char* module, const mxArray* a, const char* reason, const char* name)
{
    if (!isRealScalar(a)) {
        char message[128];
        std::snprintf(message, sizeof message, "%s must be a real scalar.", name);
        raise(module, reason, message);
    }
    return mxGetScalar(a);
}

int32_t maxIterFromDouble(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // A limit beyond the 32-bit range means "as many as can be counted";
    // one at or below -2^31 means none, as every limit <= 0 does.
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

int32_t verboseFromDouble(double v)
{
    if (std::isnan(v) || v <= -2147483649.0) {
        return INT32_MIN;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

void raise(const char* module, const char* reason, const char* message)
{
    char id[128];
    std::snprintf(id, sizeof id, "%s:%s", module, reason);
    mexErrMsgIdAndTxt(id, "%s", message);
    std::abort();  // not reached: the host unwinds the call
}

void checkArgumentCounts(const char* module, int nlhs, int nrhs)
{
    char message[256];
    if (nrhs < IN_COUNT) {
        std::snprintf(message, sizeof message,
                      "expected %s inputs, as in [x, iter] = %s%s; got %d.",
                      countWord(IN_COUNT), module, usageTail, nrhs);
        raise(module, "nargin", message);
    }
    if (nlhs > OUT_COUNT) {
        std::snprintf(message, sizeof message,
                      "at most %s outputs, as in [x, iter] = %s%s; asked for %d.",
                      countWord(OUT_COUNT), module, usageTail, nlhs);
        raise(module, "nargout", message);
    }
}

void checkData(const char* module, const mxArray* y)
{
    if (!isRealFullDouble(y)) {
        raiseInput(module, "invalidY", IN_Y, "(y) must be a real, full double array.");
    }
}

tvprox::Settings readParameters(const char* module, const mxArray* const prhs[])
{
    tvprox::Settings p;
    const double lambda = readLeadingValue(module, prhs, IN_LAMBDA, "invalidLambda", "lambda");
    p.lambda[0] = p.lambda[1] = p.lambda[2] = lambda;
    // A negative lambda or a rho that is not a finite positive number with a
    // finite reciprocal gives no meaningful result (values of any size, NaN
    // everywhere, or a stop at iteration 0): refused before any work. A NaN lambda is let through and
    // propagates into the result, like NaN data.
    if (lambda < 0) {
        raiseInput(module, "invalidLambda", IN_LAMBDA, "(lambda) must be 0 or greater (or NaN).");
    }
    p.rho = readLeadingValue(module, prhs, IN_RHO, "invalidRho", "rho");
    if (!tvprox::usableRho(p.rho)) {
        raiseInput(module, "invalidRho", IN_RHO,
                   "(rho) must be a finite number greater than 0 whose reciprocal is finite.");
    }
    p.maxIter = maxIterFromDouble(readLeadingValue(module, prhs, IN_MAXITER, "invalidMaxIter", "maxIter"));
    const mxArray* tol = prhs[IN_TOL];
    if (!isRealFullDouble(tol) || mxGetNumberOfElements(tol) < 2) {
        raiseInput(module, "invalidTolerance", IN_TOL, "must be a real, full double vector [epsAbs epsRel].");
    }
    const double* tolValues = mxGetPr(tol);
    p.epsAbs = tolValues[0];
    p.epsRel = tolValues[1];
    p.verbose = verboseFromDouble(readLeadingValue(module, prhs, IN_VERBOSE, "invalidVerbose", "verbose"));
    return p;
}

} // namespace mexargs
