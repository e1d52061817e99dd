// MEX gateway of planarprox: [x, iter] = planarprox(y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
#include "mex.h"

#include "common/gateway2d.h"
#include "planarprox/denoise2d.h"

namespace {

int64_t solveSerial(double* out, const double* y, int32_t M, int32_t N,
                    const mexargs::Parameters& p)
{
    const uint64_t iter = planarprox::denoise2d(out, y, M, N, p.lambda, p.rho, p.maxIter,
                                                p.epsAbs, p.epsRel, p.verbose);
    return iter == planarprox::outOfMemory ? -1 : static_cast<int64_t>(iter);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway2d::run("planarprox", solveSerial, nlhs, plhs, nrhs, prhs);
}
