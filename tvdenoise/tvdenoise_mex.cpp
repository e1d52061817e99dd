// MEX gateway of tvdenoise_mex, the compiled half of tvdenoise.m:
//   [x, report, run] = tvdenoise_mex(y, lambda, rho, maxIter, [epsAbs epsRel], verbose, frameDim, threads)
// tvdenoise.m checks and completes the options; this gateway checks again
// what it needs in order to run safely, sets the call's team size, and hands
// the array to the frames of denoiseFrames.
#include "mex.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "gateway/hostConsole.h"
#include "gateway/mexArgs.h"
#include "tvdenoise/denoiseFrames.h"

namespace {

using mexargs::raise;

const char* const module = "tvdenoise";

enum { IN_Y, IN_LAMBDA, IN_RHO, IN_MAXITER, IN_TOL, IN_VERBOSE, IN_FRAMEDIM, IN_THREADS, IN_COUNT };
enum { OUT_X, OUT_REPORT, OUT_RUN, OUT_COUNT };

// Rows of the report output, one column per frame.
enum { ROW_ITERATIONS, ROW_CONVERGED, ROW_DUAL_RESIDUAL, ROW_DUAL_TOLERANCE, ROW_PRIMAL_RESIDUAL,
       ROW_PRIMAL_TOLERANCE, ROW_COUNT };

// The largest team a call may ask for: beyond it the runtime could fail to
// start its threads, which ends the host process.
constexpr double maxThreads = 1024.0;

bool isRealFullDouble(const mxArray* a)
{
    return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// A real, full, numeric or logical array of one element: its value.
double readScalar(const mxArray* a, const char* reason, const char* name)
{
    if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1) {
        char message[128];
        std::snprintf(message, sizeof message, "%s must be a real scalar.", name);
        raise(module, reason, message);
    }
    return mxGetScalar(a);
}

// 0 or a whole number from 1 to limit.
int readCount(const mxArray* a, const char* reason, const char* name, double limit)
{
    const double v = readScalar(a, reason, name);
    if (!(v >= 0.0 && v <= limit && v == std::floor(v))) {
        char message[128];
        std::snprintf(message, sizeof message, "%s must be 0 or a whole number from 1 to %g.", name, limit);
        raise(module, reason, message);
    }
    return static_cast<int>(v);
}

const char* framesProblem(tvdenoise::FramesCheck check, bool stacked)
{
    if (check == tvdenoise::FramesCheck::wrongRank) {
        return stacked ? "frames must have two or three dimensions: frames of a 3-D or a 4-D array."
                       : "y must be an image or a volume (two or three dimensions); "
                         "denoise a stack of them with the option 'frames'.";
    }
    return stacked ? "a frame has more than 2^31 - 1 elements, or a plane that large."
                   : "y has more than 2^31 - 1 elements, or a plane that large.";
}

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_COUNT) {
        raise(module, "nargin", "tvdenoise_mex takes eight inputs; call tvdenoise instead.");
    }
    if (nlhs > OUT_COUNT) {
        raise(module, "nargout", "tvdenoise_mex has at most three outputs.");
    }
    const mxArray* yArray = prhs[IN_Y];
    if (!isRealFullDouble(yArray)) {
        raise(module, "invalidY", "y must be a real, full double array.");
    }
    const int dims = static_cast<int>(mxGetNumberOfDimensions(yArray));
    const mwSize* hostExtents = mxGetDimensions(yArray);
    std::vector<int64_t> extents(hostExtents, hostExtents + dims);
    const int frameDim = readCount(prhs[IN_FRAMEDIM], "invalidFrames", "frames", 64.0) - 1;
    tvdenoise::Frames frames;
    const tvdenoise::FramesCheck check = tvdenoise::describeFrames(extents.data(), dims, frameDim, &frames);
    if (check != tvdenoise::FramesCheck::ok) {
        const char* reason = check == tvdenoise::FramesCheck::tooLarge ? "tooLarge"
                             : frameDim >= 0                              ? "invalidFrames"
                                                                          : "invalidDimensions";
        raise(module, reason, framesProblem(check, frameDim >= 0));
    }

    const mxArray* lambda = prhs[IN_LAMBDA];
    if (!isRealFullDouble(lambda) || mxGetNumberOfElements(lambda) < 1) {
        raise(module, "invalidLambda", "lambda must be a real double scalar or vector.");
    }
    if (mxGetNumberOfElements(lambda) != static_cast<size_t>(frames.rank)) {
        char message[128];
        std::snprintf(message, sizeof message, "lambda must hold one weight per axis of a frame (%d).",
                      frames.rank);
        raise(module, "lambdaLength", message);
    }
    tvprox::Settings s{};
    for (int a = 0; a < 3; ++a) {
        s.lambda[a] = mxGetPr(lambda)[a < frames.rank ? a : 0];
    }
    // rho: one value, or one per frame of a stack (each frame's own).
    const mxArray* rho = prhs[IN_RHO];
    std::vector<double> rhoPerFrame;
    if (frames.stacked && frames.count > 1 && isRealFullDouble(rho)
        && mxGetNumberOfElements(rho) == static_cast<size_t>(frames.count)) {
        try {
            rhoPerFrame.assign(mxGetPr(rho), mxGetPr(rho) + frames.count);
        } catch (const std::bad_alloc&) {
            raise(module, "outOfMemory", "not enough memory for the penalties of the frames.");
        }
        s.rho = rhoPerFrame[0];
        frames.rhoPerFrame = rhoPerFrame.data();
    } else {
        s.rho = readScalar(rho, "invalidRho", "rho");
    }
    s.maxIter = mexargs::maxIterFromDouble(readScalar(prhs[IN_MAXITER], "invalidMaxIter", "maxIter"));
    const mxArray* tol = prhs[IN_TOL];
    if (!isRealFullDouble(tol) || mxGetNumberOfElements(tol) != 2) {
        raise(module, "invalidTolerance", "tol must be a real double vector [epsAbs epsRel].");
    }
    s.epsAbs = mxGetPr(tol)[0];
    s.epsRel = mxGetPr(tol)[1];
    s.verbose = mexargs::verboseFromDouble(readScalar(prhs[IN_VERBOSE], "invalidVerbose", "verbose"));
    const int threads = readCount(prhs[IN_THREADS], "invalidThreads", "threads", maxThreads);

    std::vector<tvdenoise::FrameReport> reports;
    try {
        reports.resize(static_cast<size_t>(frames.count));
    } catch (const std::bad_alloc&) {
        raise(module, "outOfMemory", "not enough memory for the reports of the frames.");
    }
    // The output has the input's shape: created as a matrix of the first
    // extent by the product of the others, then given all extents.
    size_t columns = 1;
    for (int d = 1; d < dims; ++d) {
        columns *= static_cast<size_t>(hostExtents[d]);
    }
    plhs[OUT_X] = mxCreateDoubleMatrix(hostExtents[0], columns, mxREAL);
    mxSetDimensions(plhs[OUT_X], hostExtents, static_cast<mwSize>(dims));

    // The call's team: set for this call only, and the previous default put
    // back before anything is returned or raised.
    const int previousThreads = omp_get_max_threads();
    if (threads > 0) {
        omp_set_num_threads(threads);
    }
    const int team = omp_get_max_threads();
    const tvdenoise::Schedule schedule = tvdenoise::chooseSchedule(frames, team);
    const tvprox::SolveStatus status = tvdenoise::denoiseFrames(mxGetPr(plhs[OUT_X]), mxGetPr(yArray), frames, s,
                                                                schedule, gateway::hostConsole(), reports.data());
    if (threads > 0) {
        omp_set_num_threads(previousThreads);
    }
    if (status == tvprox::SolveStatus::outOfMemory) {
        raise(module, "outOfMemory", "not enough memory for the work arrays of the solver.");
    }
    if (status == tvprox::SolveStatus::interrupted) {
        raise(module, "interrupted", "interrupted by the user.");
    }

    if (nlhs > OUT_REPORT) {
        plhs[OUT_REPORT] = mxCreateDoubleMatrix(ROW_COUNT, static_cast<size_t>(frames.count), mxREAL);
        double* column = mxGetPr(plhs[OUT_REPORT]);
        for (const tvdenoise::FrameReport& r : reports) {
            column[ROW_ITERATIONS] = r.iterations;
            column[ROW_CONVERGED] = r.converged ? 1.0 : 0.0;
            column[ROW_DUAL_RESIDUAL] = r.dualResidual;
            column[ROW_DUAL_TOLERANCE] = r.dualTolerance;
            column[ROW_PRIMAL_RESIDUAL] = r.primalResidual;
            column[ROW_PRIMAL_TOLERANCE] = r.primalTolerance;
            column += ROW_COUNT;
        }
    }
    if (nlhs > OUT_RUN) {
        plhs[OUT_RUN] = mxCreateDoubleMatrix(1, 2, mxREAL);
        mxGetPr(plhs[OUT_RUN])[0] = team;
        mxGetPr(plhs[OUT_RUN])[1] = static_cast<double>(schedule);
    }
}
