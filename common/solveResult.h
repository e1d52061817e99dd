// What every solver returns, and the settings every solver takes.
#pragma once

#include <cstdint>

namespace tvprox {

enum class SolveStatus : int32_t {
    done = 0,         // the iteration count below is the result
    outOfMemory = 1,  // a work array could not be obtained; nothing was run
    interrupted = 2,  // the console's interrupt poll stopped the run
};

// status done: iterations is 0 when maxIter <= 0, the 0-based iteration in
// which both stopping tests passed, or maxIter when they never passed
// together. interrupted: the number of iterations completed before the stop
// (the output array then holds no result). outOfMemory: 0. In both failures
// every work array has been released.
struct SolveResult {
    SolveStatus status;
    int32_t iterations;
    bool ok() const { return status == SolveStatus::done; }
};

// The parameters of one solve. lambda holds one weight per axis (axis 0 runs
// along the first, fastest index); the modules pass the same weight for every
// axis. A 2-D solver reads lambda[0] and lambda[1] only.
struct Settings {
    double lambda[3];
    double rho;
    int32_t maxIter;
    double epsAbs;
    double epsRel;
    int32_t verbose;
};

// True for a rho the solvers can run with: finite, greater than 0, and with a
// finite reciprocal (the solvers divide by rho; below about 5.6e-309 the
// quotient overflows and every value becomes NaN).
inline bool usableRho(double rho)
{
    return rho > 0 && rho <= 1.7976931348623157e308 && 1.0 / rho <= 1.7976931348623157e308;
}

// Settings with one weight for every axis.
inline Settings uniformSettings(double lambda, double rho, int32_t maxIter, double epsAbs,
                                double epsRel, int32_t verbose)
{
    return Settings{{lambda, lambda, lambda}, rho, maxIter, epsAbs, epsRel, verbose};
}

} // namespace tvprox
