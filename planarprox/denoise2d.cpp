// The serial 2-D solver: the one 2-D solve (planarSolve.h) on the calling
// thread, with its stopping sums as single running sums.
#include "denoise2d.h"

#include "planarSolve.h"

namespace planarprox {

SolveResult denoise2d(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                      const Console& console, tvprox::SolverState<double>* state)
{
    return solvePlanar<tvprox::OneThread>(out, y, M, N, s, console, state);
}

SolveResult denoise2d(float* out, const float* y, int32_t M, int32_t N, const Settings& s, const Console& console,
                      tvprox::SolverState<float>* state)
{
    return solvePlanar<tvprox::OneThread>(out, y, M, N, s, console, state);
}

} // namespace planarprox
