// The gateway steps shared by all modules.
#include "gateway.h"

#include <cstdio>
#include <cstring>

#include "common/indexing.h"
#include "gateway/hostConsole.h"
#include "gateway/mexArgs.h"

namespace gateway {

using namespace mexargs;

// Runs the solver in place: output 0 is filled with y first, so the solver starts from the data
// and leaves its result in the array the host returns. `run2d` comes here only after its checks
// have passed, because from this point on arrays are created. A failed solve leaves through
// `raise`, which does not return.
void solveIntoOutputs(const char* module, Solver solve, const double* y, const int32_t* extents, int dims,
                      const tvprox::Settings& s, int nlhs, mxArray* plhs[])
{
    int64_t count = 1;
    for (int a = 0; a < dims; ++a) {
        count *= extents[a];
    }
    // A volume is created as a matrix and then reshaped, which moves no data: 4 x 5 x 6 starts as
    // 4 x 30, the same 120 elements in column-major order.
    const int32_t columns = dims == 3 ? extents[1] * extents[2] : extents[1];
    plhs[OUT_X] = mxCreateDoubleMatrix(extents[0], columns, mxREAL);
    if (dims == 3) {
        const mwSize shape[3] = {static_cast<mwSize>(extents[0]), static_cast<mwSize>(extents[1]),
                                 static_cast<mwSize>(extents[2])};
        mxSetDimensions(plhs[OUT_X], shape, 3);
    }
    if (nlhs > OUT_ITER) {
        plhs[OUT_ITER] = mxCreateDoubleMatrix(1, 1, mxREAL);
    }
    double* out = mxGetPr(plhs[OUT_X]);
    // An empty array may have no data pointer, and memcpy needs valid pointers even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(out, y, static_cast<size_t>(count) * sizeof(double));
    }
    const tvprox::SolveResult result = solve(out, y, extents, s, hostConsole());
    char message[256];
    switch (result.status) {
    case tvprox::SolveStatus::done:
        break;
    case tvprox::SolveStatus::outOfMemory:
        if (dims == 3) {
            std::snprintf(message, sizeof message,
                          "not enough memory for the work arrays of a %d x %d x %d volume.",
                          extents[0], extents[1], extents[2]);
        } else {
            std::snprintf(message, sizeof message,
                          "not enough memory for the work arrays of a %d x %d image.", extents[0], extents[1]);
        }
        // `raise` is [[noreturn]], so control does not fall into the interrupted case.
        raise(module, "outOfMemory", message);
    case tvprox::SolveStatus::interrupted:
        std::snprintf(message, sizeof message, "interrupted by the user after %d iterations", result.iterations);
        raise(module, "interrupted", message);
    }
    if (nlhs > OUT_ITER) {
        *mxGetPr(plhs[OUT_ITER]) = static_cast<double>(result.iterations);
    }
}

void run2d(const char* module, Solver solve, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // Must come first: the later steps index prhs up to IN_VERBOSE without looking at nrhs.
    checkArgumentCounts(module, nlhs, nrhs);
    checkData(module, prhs[IN_Y]);
    const double* y = mxGetPr(prhs[IN_Y]);
    // mxGetN multiplies all dimensions after the first, so a 4 x 5 x 6 array is treated as a 4 x
    // 30 image.
    const size_t rows = mxGetM(prhs[IN_Y]);
    const size_t columns = mxGetN(prhs[IN_Y]);
    const tvprox::Settings s = readParameters(module, prhs);

    // Kept in 64 bits so that the size check sees the full values before they are narrowed to
    // int32_t.
    const uint64_t sizes[2] = {rows, columns};
    int32_t extents[2] = {0, 0};
    if (!tvprox::fitsIndexing(sizes, 2, extents)) {
        char message[256];
        std::snprintf(message, sizeof message, "the image has more than 2^31 - 1 elements (%zu x %zu).",
                      rows, columns);
        raise(module, "tooLarge", message);
    }
    solveIntoOutputs(module, solve, y, extents, 2, s, nlhs, plhs);
}

} // namespace gateway
