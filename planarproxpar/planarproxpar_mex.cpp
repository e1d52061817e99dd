// MEX gateway of planarproxpar: [x, iter] = planarproxpar(y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
#include "mex.h"

#include "common/gateway2d.h"
#include "planarproxpar/denoise2dParallel.h"

namespace {

int64_t solveParallel(double* out, const double* y, int32_t M, int32_t N,
                      const mexargs::Parameters& p)
{
    const int32_t iter = planarproxpar::denoise2dParallel(out, y, M, N, p.lambda, p.rho, p.maxIter,
                                                          p.epsAbs, p.epsRel, p.verbose);
    return iter == planarproxpar::outOfMemory ? -1 : static_cast<int64_t>(iter);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway2d::run("planarproxpar", solveParallel, nlhs, plhs, nrhs, prhs);
}
