// MEX gateway of planarprox: [x, iter] = planarprox(y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
#include "mex.h"

#include "gateway/gateway.h"
#include "planarprox/denoise2d.h"

namespace {

tvprox::SolveResult solveSerial(double* out, const double* y, const int32_t* extents,
                                const tvprox::Settings& s, const tvprox::Console& console)
{
    return planarprox::denoise2d(out, y, extents[0], extents[1], s, console);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway::run2d("planarprox", solveSerial, nlhs, plhs, nrhs, prhs);
}
