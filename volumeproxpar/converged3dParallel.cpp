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

template <class T>
bool dualConverged3d(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t d1, int32_t d2,
                     int32_t d3, double rho, double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
    return tvprox::dualDecision(tvprox::volumeStopping(d1, d2, d3),
                                volumeDualSums<Team>(x, xPrev, u1, u2, u3, d1 * d2 * d3), rho, epsAbs, epsRel,
                                verbose, console);
}

template <class T>
bool primalConverged3d(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
    return tvprox::primalDecision(tvprox::volumeStopping(d1, d2, d3), volumePrimalSums<Team>(z1, z2, z3, x, d1, d2, d3),
                                  epsAbs, epsRel, verbose, console);
}

template bool dualConverged3d(const double*, const double*, const double*, const double*, const double*, int32_t,
                              int32_t, int32_t, double, double, double, int32_t, const Console&);
template bool dualConverged3d(const float*, const float*, const float*, const float*, const float*, int32_t,
                              int32_t, int32_t, double, double, double, int32_t, const Console&);
template bool primalConverged3d(const double*, const double*, const double*, const double*, int32_t, int32_t,
                                int32_t, double, double, int32_t, const Console&);
template bool primalConverged3d(const float*, const float*, const float*, const float*, int32_t, int32_t, int32_t,
                                double, double, int32_t, const Console&);

} // namespace volumeproxpar
