// MEX gateway of volumeproxpar: [v, iter] = volumeproxpar(y, lambda, rho, maxIter, [epsAbs epsRel], verbose).
#include "mex.h"

#include <cstdio>

#include "gateway/gateway.h"
#include "gateway/mexArgs.h"
#include "common/indexing.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using namespace mexargs;

const char* const module = "volumeproxpar";

tvprox::SolveResult solveVolume(double* out, const double* y, const int32_t* extents,
                                const tvprox::Settings& s, const tvprox::Console& console)
{
    return volumeproxpar::denoise3dParallel(out, y, extents[0], extents[1], extents[2], s, console);
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // The call's shape must hold before any input can be looked at.
    checkArgumentCounts(module, nlhs, nrhs);

    // Anything but a volume is turned away with a console line, not an error,
    // before its contents are looked at.
    const mwSize ndims = mxGetNumberOfDimensions(prhs[IN_Y]);
    if (ndims != 3) {
        mexPrintf("The dimension should be 3...%d\n", static_cast<int>(ndims));
        return;
    }
    checkData(module, prhs[IN_Y]);
    const double* y = mxGetPr(prhs[IN_Y]);
    const mwSize* dims = mxGetDimensions(prhs[IN_Y]);
    const tvprox::Settings p = readParameters(module, prhs);

    // A negative signed mwSize becomes a huge extent and is refused too.
    const uint64_t sizes[3] = {static_cast<uint64_t>(dims[0]), static_cast<uint64_t>(dims[1]),
                               static_cast<uint64_t>(dims[2])};
    int32_t extent[3] = {0, 0, 0};
    if (!tvprox::fitsIndexing(sizes, 3, extent)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "the volume has more than 2^31 - 1 elements, or a plane that large "
                      "(%llu x %llu x %llu).",
                      static_cast<unsigned long long>(dims[0]), static_cast<unsigned long long>(dims[1]),
                      static_cast<unsigned long long>(dims[2]));
        raise(module, "tooLarge", message);
    }
    mexPrintf("The dimensions are %d x %d x %d\n", extent[0], extent[1], extent[2]);
    gateway::solveIntoOutputs(module, solveVolume, y, extent, 3, p, nlhs, plhs);
}
