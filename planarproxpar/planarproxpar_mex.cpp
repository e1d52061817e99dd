// MEX gateway of planarproxpar: [x, iter] = planarproxpar(y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
#include "mex.h"

#include "gateway/gateway.h"
#include "planarproxpar/denoise2dParallel.h"

namespace {

tvprox::SolveResult solveParallel(double* out, const double* y, const int32_t* extents,
                                  const tvprox::Settings& s, const tvprox::Console& console)
{
    return planarproxpar::denoise2dParallel(out, y, extents[0], extents[1], s, console);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway::run2d("planarproxpar", solveParallel, nlhs, plhs, nrhs, prhs);
}
