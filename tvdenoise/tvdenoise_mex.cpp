// MEX gateway of tvdenoise_mex, the compiled half of tvdenoise.m:
//   [x, report, run, state, filled] = tvdenoise_mex(y, lambda, rho, maxIter, [epsAbs epsRel], verbose,
//                                                   frameDim, threads, tau, state, filled)
//   [x, report, run, state, filled, chosen] = tvdenoise_mex(..., filled, sigma)
// With the twelfth input the weights are chosen from the data (sigma NaN:
// each frame's noise estimated) and lambda gives their proportions per axis,
// or is empty for alike; chosen gets a column per frame (rows CHOSEN_*).
// y may be double or single: x (and the state) are then of y's class, the
// other inputs double either way. filled (in and out) has a column per frame:
// the flag (nonzero: the frame's block holds a state), then the rank weights
// the block was made at (tvdenoise::Request::stateWeights).
// A thin layer over the front-end core (tvdenoise/denoise.h), which the
// Python package calls too: this file only reads the host's arrays into a
// Request, raises the core's refusals as tvdenoise:<reason>, and writes the
// Outcome into the outputs.
#include "mex.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "gateway/hostConsole.h"
#include "gateway/mexArgs.h"
#include "tvdenoise/denoise.h"

namespace {

using mexargs::raise;

const char* const module = "tvdenoise";

enum { IN_Y, IN_LAMBDA, IN_RHO, IN_MAXITER, IN_TOL, IN_VERBOSE, IN_FRAMEDIM, IN_THREADS, IN_TAU, IN_STATE,
       IN_FILLED, IN_COUNT, IN_SIGMA = IN_COUNT };
enum { OUT_X, OUT_REPORT, OUT_RUN, OUT_STATE, OUT_FILLED, OUT_CHOSEN, OUT_COUNT };
// Rows of the chosen output (the automatic weight), one column per frame:
// sigma, the factor, the weights of three axes, the number of factors tried,
// then maxTried factors and maxTried SURE values (NaN past those tried).
enum { CHOSEN_SIGMA, CHOSEN_FACTOR, CHOSEN_LAMBDA, CHOSEN_TRIED = CHOSEN_LAMBDA + 3, CHOSEN_FACTORS,
       CHOSEN_SURE = CHOSEN_FACTORS + tvdenoise::maxTried, CHOSEN_COUNT = CHOSEN_SURE + tvdenoise::maxTried };

// Rows of the report output, one column per frame.
enum { ROW_ITERATIONS, ROW_CONVERGED, ROW_DUAL_RESIDUAL, ROW_DUAL_TOLERANCE, ROW_PRIMAL_RESIDUAL,
       ROW_PRIMAL_TOLERANCE, ROW_RHO, ROW_CERTIFIED, ROW_SCALE, ROW_COUNT };
// Entries of the run output.
enum { RUN_TEAM, RUN_SCHEDULE, RUN_SECONDS, RUN_COUNT };

// A whole number >= 0 (a count or a dimension), at most limit.
double readCount(const mxArray* a, const char* reason, const char* name, double limit)
{
    const double v = mexargs::readScalar(module, a, reason, name);
    if (!(v >= 0.0 && v <= limit && v == static_cast<double>(static_cast<int64_t>(v)))) {
        char message[128];
        std::snprintf(message, sizeof message, "%s must be 0 or a whole number from 1 to %g.", name, limit);
        raise(module, reason, message);
    }
    return v;
}

// A double array's values, or a real scalar of another class converted:
// `store` keeps the converted value.
const double* readValues(const mxArray* a, const char* reason, const char* name, double* store, int64_t* count)
{
    if (mexargs::isRealFullDouble(a)) {
        *count = static_cast<int64_t>(mxGetNumberOfElements(a));
        return mxGetPr(a);
    }
    *store = mexargs::readScalar(module, a, reason, name);
    *count = 1;
    return store;
}

// The element type's host class.
template <class T>
mxClassID classOf();
template <>
mxClassID classOf<double>() { return mxDOUBLE_CLASS; }
template <>
mxClassID classOf<float>() { return mxSINGLE_CLASS; }

template <class T>
T* dataOf(const mxArray* a)
{
    return static_cast<T*>(mxGetData(a));
}

// An array of y's shape and the element type's class.
template <class T>
mxArray* createLike(const mwSize* hostExtents, int dims);
template <>
mxArray* createLike<double>(const mwSize* hostExtents, int dims)
{
    // Created as a matrix of the first extent by the product of the others,
    // then given all extents.
    size_t columns = 1;
    for (int d = 1; d < dims; ++d) {
        columns *= static_cast<size_t>(hostExtents[d]);
    }
    mxArray* a = mxCreateDoubleMatrix(hostExtents[0], columns, mxREAL);
    mxSetDimensions(a, hostExtents, static_cast<mwSize>(dims));
    return a;
}
template <>
mxArray* createLike<float>(const mwSize* hostExtents, int dims)
{
    return mxCreateNumericArray(static_cast<mwSize>(dims), hostExtents, mxSINGLE_CLASS, mxREAL);
}

// A state input of the element type's class, or an empty one of any real
// class (a cold start).
template <class T>
bool stateOfClass(const mxArray* a)
{
    if (mxGetNumberOfElements(a) == 0) {
        return mexargs::isRealFullNumeric(a);
    }
    return sizeof(T) == sizeof(double) ? mexargs::isRealFullDouble(a) : mexargs::isRealFullSingle(a);
}

template <class T>
void solve(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // The last three (tau and a warm-start state) may be left out together;
    // a twelfth (sigma) asks for the automatic weight.
    if (nrhs != IN_COUNT && nrhs != IN_TAU && nrhs != IN_COUNT + 1) {
        raise(module, "nargin", "tvdenoise_mex takes eight inputs, eleven with tau and a state, or twelve with "
                                "sigma; call tvdenoise instead.");
    }
    const bool automatic = nrhs == IN_COUNT + 1;
    if (nlhs > (automatic ? OUT_COUNT : OUT_CHOSEN)) {
        raise(module, "nargout", automatic ? "tvdenoise_mex has at most six outputs."
                                           : "tvdenoise_mex has at most five outputs.");
    }
    const mxArray* yArray = prhs[IN_Y];
    if (mexargs::isRealFullSingle(yArray)) {
        solve<float>(nlhs, plhs, nrhs, prhs);
    } else if (mexargs::isRealFullDouble(yArray)) {
        solve<double>(nlhs, plhs, nrhs, prhs);
    } else {
        raise(module, "invalidY", "y must be a real, full double or single array.");
    }
}

namespace {

template <class T>
void solve(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const bool automatic = nrhs == IN_COUNT + 1;
    const mxArray* yArray = prhs[IN_Y];
    const int dims = static_cast<int>(mxGetNumberOfDimensions(yArray));
    const mwSize* hostExtents = mxGetDimensions(yArray);
    std::vector<int64_t> extents(hostExtents, hostExtents + dims);

    tvdenoise::RequestOf<T> request;
    request.y = dataOf<T>(yArray);
    request.extents = extents.data();
    request.dims = dims;
    request.frameDim = static_cast<int>(readCount(prhs[IN_FRAMEDIM], "invalidFrames", "frames", 64.0)) - 1;
    const mxArray* lambda = prhs[IN_LAMBDA];
    if (!mexargs::isRealFullDouble(lambda) || (mxGetNumberOfElements(lambda) < 1 && !automatic)) {
        raise(module, "invalidLambda", "lambda must be a real double scalar or vector.");
    }
    if (automatic) {
        request.lambdaAuto = true;
        request.sigma = mexargs::readScalar(module, prhs[IN_SIGMA], "invalidSigma", "sigma");
    }
    request.lambda = mxGetPr(lambda);
    // More than three weights are too many for any frame: 4 stands for them.
    request.lambdaCount = mxGetNumberOfElements(lambda) > 3 ? 4 : static_cast<int>(mxGetNumberOfElements(lambda));
    // rho: empty for the rule's value in every frame, one value, or one per
    // frame of a stack.
    double rhoValue = 0;
    request.rho = readValues(prhs[IN_RHO], "invalidRho", "rho", &rhoValue, &request.rhoCount);
    request.maxIter = mexargs::maxIterFromDouble(mexargs::readScalar(module, prhs[IN_MAXITER], "invalidMaxIter",
                                                                     "maxIter"));
    // [] for the stopping rule of defaults.h (the picture's own scale).
    const mxArray* tol = prhs[IN_TOL];
    if (!mexargs::isRealFullDouble(tol) || (mxGetNumberOfElements(tol) != 2 && mxGetNumberOfElements(tol) != 0)) {
        raise(module, "invalidTolerance", "tol must be a real double vector [epsAbs epsRel].");
    }
    request.ruleTolerance = mxGetNumberOfElements(tol) == 0;
    if (!request.ruleTolerance) {
        request.epsAbs = mxGetPr(tol)[0];
        request.epsRel = mxGetPr(tol)[1];
    }
    request.verbose = mexargs::verboseFromDouble(mexargs::readScalar(module, prhs[IN_VERBOSE], "invalidVerbose",
                                                                     "verbose"));
    // Up to 1024 threads, as tvdenoise.m accepts; the core clamps the team
    // to the processors this process may run on.
    request.threads = static_cast<int64_t>(readCount(prhs[IN_THREADS], "invalidThreads", "threads", 1024.0));

    const bool extended = nrhs >= IN_COUNT;
    if (extended) {
        request.tau = mexargs::readScalar(module, prhs[IN_TAU], "invalidTau", "tau");
    }
    // The warm-start state: empty (or left out) for a cold start, else a
    // double array and one flag per frame, copied into the outputs, where
    // the call refreshes them; asking for the state output starts cold and
    // returns one.
    const mxArray* stateIn = extended ? prhs[IN_STATE] : nullptr;
    const mxArray* filledIn = extended ? prhs[IN_FILLED] : nullptr;
    const bool given = stateIn != nullptr && mxGetNumberOfElements(stateIn) > 0;
    const bool warm = given || nlhs > OUT_STATE;
    if (warm && nlhs > OUT_STATE && nlhs <= OUT_FILLED) {
        raise(module, "nargout", "tvdenoise_mex returns the state together with its flags (five outputs).");
    }
    if (extended && (!stateOfClass<T>(stateIn) || !mexargs::isRealFullDouble(filledIn))) {
        raise(module, "invalidState",
              "the state must be a real array of y's class (double or single) and its flags a double matrix.");
    }

    tvdenoise::Outcome outcome;
    if (tvdenoise::check(request, &outcome) != tvdenoise::Status::done) {
        raise(module, tvdenoise::reasonName(outcome.status), outcome.message.c_str());
    }

    std::vector<uint8_t> filled;
    std::vector<double> weights;
    std::vector<T> stateBuffer;
    const int64_t rank = outcome.frames.rank;
    const int64_t values = tvdenoise::stateValues(outcome.frames, outcome.solver);
    const int64_t frames = outcome.frames.count;
    if (warm) {
        if (given && (static_cast<int64_t>(mxGetNumberOfElements(stateIn)) != values
                      || static_cast<int64_t>(mxGetNumberOfElements(filledIn)) != frames * (1 + rank))) {
            raise(module, "invalidState",
                  "the state does not fit this array: it comes from an array of another size, class or frames.");
        }
        filled.assign(static_cast<size_t>(frames), 0);
        weights.assign(static_cast<size_t>(frames * rank), 0.0);
        if (given && values > 0) {
            const double* column = mxGetPr(filledIn);
            for (int64_t k = 0; k < frames; ++k, column += 1 + rank) {
                filled[static_cast<size_t>(k)] = column[0] != 0 ? 1 : 0;
                for (int64_t a = 0; a < rank; ++a) {
                    weights[static_cast<size_t>(k * rank + a)] = column[1 + a];
                }
            }
            // The state's values and weights against the data (stateBound),
            // read where they are, before any output exists.
            request.state = const_cast<T*>(dataOf<T>(stateIn));
            request.stateCount = values;
            request.stateFilled = filled.data();
            request.stateWeights = weights.data();
            if (tvdenoise::check(request, &outcome) != tvdenoise::Status::done) {
                raise(module, tvdenoise::reasonName(outcome.status), outcome.message.c_str());
            }
        }
    }
    // The output has the input's shape and class.
    plhs[OUT_X] = createLike<T>(hostExtents, dims);
    if (warm) {
        // Refreshed in the output when the caller takes it, else in a buffer.
        T* stateData = nullptr;
        if (nlhs > OUT_STATE) {
            plhs[OUT_STATE] = mxCreateNumericMatrix(static_cast<mwSize>(frames > 0 ? values / frames : 0),
                                                    static_cast<mwSize>(frames), classOf<T>(), mxREAL);
            stateData = dataOf<T>(plhs[OUT_STATE]);
        } else {
            stateBuffer.assign(static_cast<size_t>(values), T(0));
            stateData = stateBuffer.data();
        }
        if (given && values > 0) {
            std::memcpy(stateData, dataOf<T>(stateIn), static_cast<size_t>(values) * sizeof(T));
        }
        request.state = stateData;
        request.stateCount = values;
        request.stateFilled = filled.data();
        request.stateWeights = weights.data();
    }

    // Ctrl-C is looked at inside long lines too, so that it stops a call
    // within a fraction of a second whatever the line lengths.
    tvprox::Console console = gateway::hostConsole();
    console.pollsInsideLines = true;
    const tvdenoise::Status status = tvdenoise::denoise(dataOf<T>(plhs[OUT_X]), request, console, &outcome);
    if (status != tvdenoise::Status::done) {
        raise(module, tvdenoise::reasonName(status), outcome.message.c_str());
    }

    if (nlhs > OUT_REPORT) {
        plhs[OUT_REPORT] = mxCreateDoubleMatrix(ROW_COUNT, outcome.reports.size(), mxREAL);
        double* column = mxGetPr(plhs[OUT_REPORT]);
        for (const tvdenoise::FrameReport& r : outcome.reports) {
            column[ROW_ITERATIONS] = r.iterations;
            column[ROW_CONVERGED] = r.converged ? 1.0 : 0.0;
            column[ROW_DUAL_RESIDUAL] = r.dualResidual;
            column[ROW_DUAL_TOLERANCE] = r.dualTolerance;
            column[ROW_PRIMAL_RESIDUAL] = r.primalResidual;
            column[ROW_PRIMAL_TOLERANCE] = r.primalTolerance;
            column[ROW_RHO] = r.rho;
            column[ROW_CERTIFIED] = r.certified ? 1.0 : 0.0;
            column[ROW_SCALE] = r.scaleExponent;
            column += ROW_COUNT;
        }
    }
    if (nlhs > OUT_FILLED) {
        plhs[OUT_FILLED] = mxCreateDoubleMatrix(static_cast<mwSize>(1 + rank), filled.size(), mxREAL);
        double* column = mxGetPr(plhs[OUT_FILLED]);
        for (size_t k = 0; k < filled.size(); ++k, column += 1 + rank) {
            column[0] = filled[k];
            for (int64_t a = 0; a < rank; ++a) {
                column[1 + a] = weights[k * static_cast<size_t>(rank) + static_cast<size_t>(a)];
            }
        }
    }
    if (nlhs > OUT_CHOSEN) {
        plhs[OUT_CHOSEN] = mxCreateDoubleMatrix(CHOSEN_COUNT, outcome.chosen.size(), mxREAL);
        double* column = mxGetPr(plhs[OUT_CHOSEN]);
        const double none = std::numeric_limits<double>::quiet_NaN();
        for (const tvdenoise::AutoLambdaReport& c : outcome.chosen) {
            column[CHOSEN_SIGMA] = c.sigma;
            column[CHOSEN_FACTOR] = c.factor;
            for (int a = 0; a < 3; ++a) {
                column[CHOSEN_LAMBDA + a] = c.lambda[a];
            }
            column[CHOSEN_TRIED] = c.tried;
            for (int i = 0; i < tvdenoise::maxTried; ++i) {
                column[CHOSEN_FACTORS + i] = i < c.tried ? c.factorTried[i] : none;
                column[CHOSEN_SURE + i] = i < c.tried ? c.sureTried[i] : none;
            }
            column += CHOSEN_COUNT;
        }
    }
    if (nlhs > OUT_RUN) {
        plhs[OUT_RUN] = mxCreateDoubleMatrix(1, RUN_COUNT, mxREAL);
        mxGetPr(plhs[OUT_RUN])[RUN_TEAM] = outcome.team;
        mxGetPr(plhs[OUT_RUN])[RUN_SCHEDULE] = static_cast<double>(outcome.schedule);
        mxGetPr(plhs[OUT_RUN])[RUN_SECONDS] = outcome.seconds;
    }
}

} // namespace
