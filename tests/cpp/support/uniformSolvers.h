// The three solvers with one weight for every axis, printing on the default
// console, as the tests, benchmarks and the host-free runner call them (the
// modules' gateways and the front-end pass a tvprox::Settings).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace planarprox {

inline SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N, double lambda, double rho,
                             int32_t maxIter, double epsAbs, double epsRel, int32_t verbose)
{
    return denoise2d(out, y, M, N, tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                     tvprox::defaultConsole());
}

} // namespace planarprox

namespace planarproxpar {

inline SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N, double lambda, double rho,
                                     int32_t maxIter, double epsAbs, double epsRel, int32_t verbose)
{
    return denoise2dParallel(out, y, M, N, tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                             tvprox::defaultConsole());
}

} // namespace planarproxpar

namespace volumeproxpar {

inline SolveResult denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                                     double lambda, double rho, int32_t maxIter, double epsAbs, double epsRel,
                                     int32_t verbose)
{
    return denoise3dParallel(out, y, d1, d2, d3,
                             tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, verbose),
                             tvprox::defaultConsole());
}

} // namespace volumeproxpar
