// The parallel 3-D stopping tests: the volume sums of common/stoppingSums.h on
// a team (each formed in one OpenMP loop, reduced on doubles whatever the
// element type of the iterates) and the decision of common/stopping, on the
// calling thread.
#include "denoise3dParallel.h"

#include "common/execution.h"
#include "common/stopping.h"
#include "common/stoppingSums.h"

namespace volumeproxpar {

namespace {

using tvprox::Team;
using tvprox::volumeDualSums;
using tvprox::volumePrimalSums;

} // namespace

bool dualConverged3d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     const double* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return tvprox::dualDecision(tvprox::volumeStopping(d1, d2, d3),
                                volumeDualSums<Team>(x, xPrev, u1, u2, u3, d1 * d2 * d3), rho, epsAbs, epsRel,
                                verbose, console);
}

bool dualConverged3d(const float* x, const float* xPrev, const float* u1, const float* u2,
                     const float* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return tvprox::dualDecision(tvprox::volumeStopping(d1, d2, d3),
                                volumeDualSums<Team>(x, xPrev, u1, u2, u3, d1 * d2 * d3), rho, epsAbs, epsRel,
                                verbose, console);
}

bool primalConverged3d(const double* z1, const double* z2, const double* z3, const double* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return tvprox::primalDecision(tvprox::volumeStopping(d1, d2, d3), volumePrimalSums<Team>(z1, z2, z3, x, d1, d2, d3),
                                  epsAbs, epsRel, verbose, console);
}

bool primalConverged3d(const float* z1, const float* z2, const float* z3, const float* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return tvprox::primalDecision(tvprox::volumeStopping(d1, d2, d3), volumePrimalSums<Team>(z1, z2, z3, x, d1, d2, d3),
                                  epsAbs, epsRel, verbose, console);
}

} // namespace volumeproxpar
