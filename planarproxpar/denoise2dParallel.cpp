// The parallel 2-D solver: the one 2-D solve (planarprox/planarSolve.h) with
// every phase shared out over an OpenMP team, and its stopping sums formed
// per thread and added by reductions.
#include "denoise2dParallel.h"

#include "planarprox/planarSolve.h"

namespace planarproxpar {

SolveResult denoise2dParallel(double* out, const double* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console, tvprox::SolverState<double>* state)
{
    return planarprox::solvePlanar<tvprox::Team>(out, y, M, N, s, console, state);
}

SolveResult denoise2dParallel(float* out, const float* y, int32_t M, int32_t N, const Settings& s,
                              const Console& console, tvprox::SolverState<float>* state)
{
    return planarprox::solvePlanar<tvprox::Team>(out, y, M, N, s, console, state);
}

} // namespace planarproxpar
