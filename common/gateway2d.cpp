// The gateway shared by the 2-D modules.
#include "gateway2d.h"

#include <cstdio>
#include <cstring>

namespace gateway2d {

using namespace mexargs;

// Checks the call, the data and the image size before any output is created; the solver then works
// directly in output 0's memory, so its result needs no copy back.
void run(const char* module, Solver solve, int nlhs, mxArray* plhs[], int nrhs,
         const mxArray* prhs[])
{
    checkArgumentCounts(module, nlhs, nrhs);
    checkData(module, prhs[IN_Y]);
    const double* y = mxGetPr(prhs[IN_Y]);
    const size_t rows = mxGetM(prhs[IN_Y]);
    const size_t columns = mxGetN(prhs[IN_Y]);
    const Parameters p = readParameters(module, prhs);

    // The solvers index with signed 32-bit products, so M*N must fit.
    int32_t M = 0;
    int32_t N = 0;
    // Dividing instead of multiplying keeps the test itself from overflowing, and M > 0 guards the
    // division. For 50000 x 50000, INT32_MAX / 50000 is 42949, which is less than N, so the image
    // is refused.
    if (!extentFits(rows, &M) || !extentFits(columns, &N) || (M > 0 && N > INT32_MAX / M)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "the image has more than 2^31 - 1 elements (%zu x %zu).",
                      rows, columns);
        raise(module, "tooLarge", message);
    }
    const int32_t count = M * N;

    plhs[OUT_X] = mxCreateDoubleMatrix(M, N, mxREAL);
    if (nlhs > OUT_ITER) {
        plhs[OUT_ITER] = mxCreateDoubleMatrix(1, 1, mxREAL);
    }
    double* out = mxGetPr(plhs[OUT_X]);
    // An empty image has nothing to copy, but the solver is still called with it.
    if (count > 0) {
        std::memcpy(out, y, static_cast<size_t>(static_cast<int64_t>(count)) * 8);
    }
    const int64_t iter = solve(out, y, M, N, p);
    if (iter < 0) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "not enough memory for the work arrays of a %d x %d image.",
                      M, N);
        raise(module, "outOfMemory", message);
    }
    // Same condition as at creation: without a second output, plhs[OUT_ITER] was never set here.
    if (nlhs > OUT_ITER) {
        *mxGetPr(plhs[OUT_ITER]) = static_cast<double>(iter);
    }
}

} // namespace gateway2d
