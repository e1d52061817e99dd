// Malformed calls that every module's gateway must refuse with its own error
// identifier, before it prints, creates or allocates anything.
#pragma once

#include <limits>
#include <ostream>
#include <vector>

#include "mex.h"

namespace malformed {

// One call: nlhs outputs, the first nrhs of the six inputs, and input `slot`
// (if not -1) replaced by an array of the given class and shape, holding
// `values` when they are given.
struct BadCall {
    const char* what;
    int nlhs;
    int nrhs;
    int slot;
    mxClassID cls;
    std::vector<mwSize> dims;
    bool complex, sparse;
    const char* reason;  // the identifier is "<module>:<reason>"
    std::vector<double> values = {};
};

const double infinity = std::numeric_limits<double>::infinity();

inline std::ostream& operator<<(std::ostream& os, const BadCall& b) { return os << b.what; }

inline const std::vector<BadCall> badCalls = {
    {"no inputs", 2, 0, -1, mxDOUBLE_CLASS, {}, false, false, "nargin"},
    {"five inputs", 2, 5, -1, mxDOUBLE_CLASS, {}, false, false, "nargin"},
    {"three outputs", 3, 6, -1, mxDOUBLE_CLASS, {}, false, false, "nargout"},
    {"single image", 2, 6, 0, mxSINGLE_CLASS, {3, 3}, false, false, "invalidY"},
    {"int32 image", 2, 6, 0, mxINT32_CLASS, {3, 3}, false, false, "invalidY"},
    {"logical image", 2, 6, 0, mxLOGICAL_CLASS, {3, 3}, false, false, "invalidY"},
    {"complex image", 2, 6, 0, mxDOUBLE_CLASS, {3, 3}, true, false, "invalidY"},
    {"sparse image", 2, 6, 0, mxDOUBLE_CLASS, {3, 3}, false, true, "invalidY"},
    {"cell image", 2, 6, 0, mxCELL_CLASS, {1, 1}, false, false, "invalidY"},
    {"char image", 2, 6, 0, mxCHAR_CLASS, {1, 4}, false, false, "invalidY"},
    {"empty lambda", 2, 6, 1, mxDOUBLE_CLASS, {0, 0}, false, false, "invalidLambda"},
    {"complex lambda", 2, 6, 1, mxDOUBLE_CLASS, {1, 1}, true, false, "invalidLambda"},
    {"struct rho", 2, 6, 2, mxSTRUCT_CLASS, {1, 1}, false, false, "invalidRho"},
    // Values that give no meaningful result.
    {"negative lambda", 2, 6, 1, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidLambda", {-0.1}},
    {"-Inf lambda", 2, 6, 1, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidLambda", {-infinity}},
    {"zero rho", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho", {0.0}},
    {"negative zero rho", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho", {-0.0}},
    {"negative rho", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho", {-2.0}},
    {"NaN rho", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho",
     {std::numeric_limits<double>::quiet_NaN()}},
    {"Inf rho", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho", {infinity}},
    // 1 / 5e-324 overflows: every value of the run would be NaN.
    {"rho with an infinite reciprocal", 2, 6, 2, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidRho", {5e-324}},
    {"char maxIter", 2, 6, 3, mxCHAR_CLASS, {1, 2}, false, false, "invalidMaxIter"},
    {"sparse maxIter", 2, 6, 3, mxDOUBLE_CLASS, {1, 1}, false, true, "invalidMaxIter"},
    {"one tolerance", 2, 6, 4, mxDOUBLE_CLASS, {1, 1}, false, false, "invalidTolerance"},
    {"empty tolerance", 2, 6, 4, mxDOUBLE_CLASS, {0, 2}, false, false, "invalidTolerance"},
    {"single tolerance", 2, 6, 4, mxSINGLE_CLASS, {1, 2}, false, false, "invalidTolerance"},
    {"sparse tolerance", 2, 6, 4, mxDOUBLE_CLASS, {1, 2}, false, true, "invalidTolerance"},
    {"cell verbose", 2, 6, 5, mxCELL_CLASS, {1, 1}, false, false, "invalidVerbose"},
};

} // namespace malformed
