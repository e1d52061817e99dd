// MEX gateway of tvdenoise_mex, the compiled half of tvdenoise.m:
//   [x, report, run, state, filled, chosen] = tvdenoise_mex(y, lambda, options)
// options is a struct whose fields name the options (optionNames below);
// a field left out takes the core's default (tvdenoise/defaults.h). A field
// sigma asks for the automatic weight (NaN: each frame's noise estimated);
// lambda then gives the weights' proportions per axis, or is empty for
// alike, and chosen is returned. report, run and chosen are structs whose
// fields name what they hold (one entry per frame in each field of report
// and chosen). verbose 2 prints, in place of the iterations' lines, one
// progress line that rewrites itself (a carriage return) once the call has
// run a second. y may be double or single: x (and the state) are then of
// y's class, the other inputs double either way. filled (in and out) has a
// column per frame: the flag (nonzero: the frame's block holds a state), then
// the rank weights the block was made at (tvdenoise::Request::stateWeights).
// A thin layer over the front-end core (tvdenoise/denoise.h), which the
// Python package calls too: this file only reads the host's arrays into a
// Request, raises the core's refusals as tvdenoise:<reason>, and writes the
// Outcome into the outputs.
#include "mex.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "gateway/hostConsole.h"
#include "gateway/mexArgs.h"
#include "tvdenoise/denoise.h"

namespace {

using mexargs::raise;

const char* const module = "tvdenoise";

enum { IN_Y, IN_LAMBDA, IN_OPTIONS, IN_COUNT };
enum { OUT_X, OUT_REPORT, OUT_RUN, OUT_STATE, OUT_FILLED, OUT_CHOSEN, OUT_COUNT };

// The options a call may name, each a field of the options struct.
// "model": the model's number, 0-based in the order of tvdenoise::modelName
// (0, the default, anisotropic; 1 isotropic; 2 colour).
const char* const optionNames[] = {"rho", "maxIter", "tol", "verbose", "frames", "threads", "tau",
                                   "state", "filled", "sigma", "model"};

// The options struct's field `name`, or null when it is left out.
const mxArray* option(const mxArray* options, const char* name)
{
    return options != nullptr ? mxGetField(options, 0, name) : nullptr;
}

// Refuses anything but a struct of one element whose fields are options.
void checkOptions(const mxArray* options)
{
    if (!mxIsStruct(options) || mxGetNumberOfElements(options) != 1) {
        raise(module, "invalidOption", "the options must be a struct of one element; call tvdenoise instead.");
    }
    for (int i = 0; i < mxGetNumberOfFields(options); ++i) {
        const char* name = mxGetFieldNameByNumber(options, i);
        bool known = false;
        for (const char* o : optionNames) {
            known = known || std::strcmp(o, name) == 0;
        }
        if (!known) {
            char message[128];
            std::snprintf(message, sizeof message, "unknown option '%.40s'.", name);
            raise(module, "unknownOption", message);
        }
    }
}

// A 1 x K double row holding one value per frame, the field of each report.
template <class R, class F>
mxArray* rowOf(const std::vector<R>& reports, F field)
{
    mxArray* row = mxCreateDoubleMatrix(1, reports.size(), mxREAL);
    double* at = mxGetPr(row);
    for (const R& r : reports) {
        *at++ = field(r);
    }
    return row;
}

// A struct of one element with the named fields set to the given arrays.
mxArray* structOf(const std::vector<std::pair<const char*, mxArray*>>& fields)
{
    std::vector<const char*> names;
    for (const auto& f : fields) {
        names.push_back(f.first);
    }
    mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (const auto& f : fields) {
        mxSetField(s, 0, f.first, f.second);
    }
    return s;
}

mxArray* scalarOf(double v)
{
    mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
    *mxGetPr(a) = v;
    return a;
}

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
void solve(int nlhs, mxArray* plhs[], const mxArray* options, const mxArray* prhs[]);

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_COUNT && nrhs != IN_OPTIONS) {
        raise(module, "nargin", "tvdenoise_mex takes y, lambda and a struct of options; call tvdenoise instead.");
    }
    const mxArray* options = nrhs > IN_OPTIONS ? prhs[IN_OPTIONS] : nullptr;
    if (options != nullptr) {
        checkOptions(options);
    }
    const bool automatic = option(options, "sigma") != nullptr;
    if (nlhs > (automatic ? OUT_COUNT : OUT_CHOSEN)) {
        raise(module, "nargout", automatic ? "tvdenoise_mex has at most six outputs."
                                           : "tvdenoise_mex has at most five outputs.");
    }
    const mxArray* yArray = prhs[IN_Y];
    if (mexargs::isRealFullSingle(yArray)) {
        solve<float>(nlhs, plhs, options, prhs);
    } else if (mexargs::isRealFullDouble(yArray)) {
        solve<double>(nlhs, plhs, options, prhs);
    } else {
        raise(module, "invalidY", "y must be a real, full double or single array.");
    }
}

namespace {

// The one-line progress report of verbose 2 (tvdenoise(..., 'verbose',
// 'progress')): nothing for the first second (TVPROX_PROGRESS_DELAY, in
// seconds, sets another delay: the tests take 0), then a line rewritten in
// place at most every 0.2 s and whenever a frame is finished or the search
// ends, and a newline after the call when a line was shown.
double progressDelay()
{
    const char* text = std::getenv("TVPROX_PROGRESS_DELAY");
    char* end = nullptr;
    const double seconds = text != nullptr ? std::strtod(text, &end) : 1.0;
    return text != nullptr && end != text && seconds >= 0 ? seconds : 1.0;
}

struct ProgressLine {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double delay = progressDelay();
    std::chrono::steady_clock::time_point last;
    bool shown = false;
    bool search = false;
    int64_t framesDone = 0;
    size_t width = 0;

    static void report(void* self, const tvdenoise::Progress& p)
    {
        ProgressLine* line = static_cast<ProgressLine*>(self);
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - line->start).count();
        const bool news = p.search != line->search || p.framesDone != line->framesDone;
        line->search = p.search;
        line->framesDone = p.framesDone;
        if (seconds < line->delay || (!news && line->shown && now - line->last < std::chrono::milliseconds(200))) {
            return;
        }
        line->last = now;
        char text[160];
        if (p.frames > 1) {
            std::snprintf(text, sizeof text, "tvdenoise: %lld of %lld frames done%s, %.1f s",
                          static_cast<long long>(p.framesDone), static_cast<long long>(p.frames),
                          p.search ? ", choosing lambda" : "", seconds);
        } else {
            std::snprintf(text, sizeof text, "tvdenoise: %s, %d iterations, %.1f s",
                          p.search ? "choosing lambda" : "denoising", p.iteration, seconds);
        }
        std::string shown(text);
        const size_t width = shown.size();
        if (width < line->width) {
            shown.append(line->width - width, ' ');  // clears the end of a longer line
        }
        line->width = width;
        mexPrintf("\r%s", shown.c_str());
        line->shown = true;
    }
};

template <class T>
void solve(int nlhs, mxArray* plhs[], const mxArray* options, const mxArray* prhs[])
{
    const bool automatic = option(options, "sigma") != nullptr;
    const mxArray* yArray = prhs[IN_Y];
    const int dims = static_cast<int>(mxGetNumberOfDimensions(yArray));
    const mwSize* hostExtents = mxGetDimensions(yArray);
    std::vector<int64_t> extents(hostExtents, hostExtents + dims);

    tvdenoise::RequestOf<T> request;
    request.y = dataOf<T>(yArray);
    request.extents = extents.data();
    request.dims = dims;
    const mxArray* framesOption = option(options, "frames");
    request.frameDim = framesOption != nullptr
                           ? static_cast<int>(readCount(framesOption, "invalidFrames", "frames", 64.0)) - 1
                           : -1;
    if (const mxArray* model = option(options, "model")) {
        request.tv = tvdenoise::modelName(static_cast<int>(readCount(model, "invalidTv", "model", 64.0)));
        if (request.tv == nullptr) {
            raise(module, "invalidTv", "model is the number of no model of the list.");
        }
    }
    const mxArray* lambda = prhs[IN_LAMBDA];
    if (!mexargs::isRealFullDouble(lambda) || (mxGetNumberOfElements(lambda) < 1 && !automatic)) {
        raise(module, "invalidLambda", "lambda must be a real double scalar or vector.");
    }
    if (automatic) {
        request.lambdaAuto = true;
        request.sigma = mexargs::readScalar(module, option(options, "sigma"), "invalidSigma", "sigma");
    }
    request.lambda = mxGetPr(lambda);
    // More than three weights are too many for any frame: 4 stands for them.
    request.lambdaCount = mxGetNumberOfElements(lambda) > 3 ? 4 : static_cast<int>(mxGetNumberOfElements(lambda));
    // rho: left out or empty for the rule's value in every frame, one value,
    // or one per frame of a stack.
    double rhoValue = 0;
    if (const mxArray* rho = option(options, "rho")) {
        request.rho = readValues(rho, "invalidRho", "rho", &rhoValue, &request.rhoCount);
    }
    if (const mxArray* maxIter = option(options, "maxIter")) {
        request.maxIter = mexargs::maxIterFromDouble(mexargs::readScalar(module, maxIter, "invalidMaxIter",
                                                                         "maxIter"));
    }
    // No tol: the stopping rule of defaults.h (the picture's own scale).
    request.ruleTolerance = true;
    if (const mxArray* tol = option(options, "tol")) {
        if (!mexargs::isRealFullDouble(tol) || mxGetNumberOfElements(tol) != 2) {
            raise(module, "invalidTolerance", "tol must be a real double vector [epsAbs epsRel].");
        }
        request.ruleTolerance = false;
        request.epsAbs = mxGetPr(tol)[0];
        request.epsRel = mxGetPr(tol)[1];
    }
    ProgressLine progressLine;
    if (const mxArray* verbose = option(options, "verbose")) {
        const double v = mexargs::readScalar(module, verbose, "invalidVerbose", "verbose");
        if (v == 2) {
            request.progress = tvdenoise::ProgressSink{ProgressLine::report, &progressLine};
        }
        request.verbose = v == 2 ? 0 : mexargs::verboseFromDouble(v);
    }
    // Up to 1024 threads, as tvdenoise.m accepts; the core clamps the team
    // to the processors this process may run on.
    if (const mxArray* threads = option(options, "threads")) {
        request.threads = static_cast<int64_t>(readCount(threads, "invalidThreads", "threads", 1024.0));
    }
    if (const mxArray* tau = option(options, "tau")) {
        request.tau = mexargs::readScalar(module, tau, "invalidTau", "tau");
    }
    // The warm-start state: left out, or empty, for a cold start, else an
    // array of y's class and one flag per frame, copied into the outputs,
    // where the call refreshes them; asking for the state output starts cold
    // and returns one.
    const mxArray* stateIn = option(options, "state");
    const mxArray* filledIn = option(options, "filled");
    const bool given = stateIn != nullptr && mxGetNumberOfElements(stateIn) > 0;
    const bool warm = given || nlhs > OUT_STATE;
    if (warm && nlhs > OUT_STATE && nlhs <= OUT_FILLED) {
        raise(module, "nargout", "tvdenoise_mex returns the state together with its flags (five outputs).");
    }
    if ((stateIn != nullptr || filledIn != nullptr)
        && (stateIn == nullptr || filledIn == nullptr || !stateOfClass<T>(stateIn)
            || !mexargs::isRealFullDouble(filledIn))) {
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
    if (progressLine.shown) {
        mexPrintf("\n");
    }
    if (status != tvdenoise::Status::done) {
        raise(module, tvdenoise::reasonName(status), outcome.message.c_str());
    }

    using Report = tvdenoise::FrameReport;
    if (nlhs > OUT_REPORT) {
        const std::vector<Report>& r = outcome.reports;
        plhs[OUT_REPORT] = structOf({
            {"iterations", rowOf(r, [](const Report& f) { return f.iterations; })},
            {"converged", rowOf(r, [](const Report& f) { return f.converged ? 1.0 : 0.0; })},
            {"dualResidual", rowOf(r, [](const Report& f) { return f.dualResidual; })},
            {"dualTolerance", rowOf(r, [](const Report& f) { return f.dualTolerance; })},
            {"primalResidual", rowOf(r, [](const Report& f) { return f.primalResidual; })},
            {"primalTolerance", rowOf(r, [](const Report& f) { return f.primalTolerance; })},
            {"rho", rowOf(r, [](const Report& f) { return f.rho; })},
            {"certified", rowOf(r, [](const Report& f) { return f.certified ? 1.0 : 0.0; })},
            {"scaleExponent", rowOf(r, [](const Report& f) { return f.scaleExponent; })},
            {"count", rowOf(r, [](const Report& f) { return f.count; })},
        });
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
        // sigma, the factor and the number of factors tried per frame; the
        // weights of three axes, the factors and the SURE values tried (NaN
        // past those tried) a column per frame.
        using Chosen = tvdenoise::AutoLambdaReport;
        const std::vector<Chosen>& c = outcome.chosen;
        const double none = std::numeric_limits<double>::quiet_NaN();
        mxArray* lambda = mxCreateDoubleMatrix(3, c.size(), mxREAL);
        mxArray* factors = mxCreateDoubleMatrix(tvdenoise::maxTried, c.size(), mxREAL);
        mxArray* sure = mxCreateDoubleMatrix(tvdenoise::maxTried, c.size(), mxREAL);
        for (size_t k = 0; k < c.size(); ++k) {
            for (int a = 0; a < 3; ++a) {
                mxGetPr(lambda)[3 * k + a] = c[k].lambda[a];
            }
            for (int i = 0; i < tvdenoise::maxTried; ++i) {
                mxGetPr(factors)[tvdenoise::maxTried * k + i] = i < c[k].tried ? c[k].factorTried[i] : none;
                mxGetPr(sure)[tvdenoise::maxTried * k + i] = i < c[k].tried ? c[k].sureTried[i] : none;
            }
        }
        plhs[OUT_CHOSEN] = structOf({
            {"sigma", rowOf(c, [](const Chosen& f) { return f.sigma; })},
            {"factor", rowOf(c, [](const Chosen& f) { return f.factor; })},
            {"tried", rowOf(c, [](const Chosen& f) { return f.tried; })},
            {"risingNoise", rowOf(c, [](const Chosen& f) { return f.risingNoise ? 1.0 : 0.0; })},
            {"lambda", lambda},
            {"factors", factors},
            {"sure", sure},
        });
    }
    if (nlhs > OUT_RUN) {
        // What the call ran with: the team, the schedule (0: frames one after
        // another on the whole team, 1: one frame per thread), the seconds,
        // and the iteration limit and tolerances taken (given, or [] for the
        // stopping rule).
        mxArray* tol = mxCreateDoubleMatrix(request.ruleTolerance ? 0 : 1, request.ruleTolerance ? 0 : 2, mxREAL);
        if (!request.ruleTolerance) {
            mxGetPr(tol)[0] = request.epsAbs;
            mxGetPr(tol)[1] = request.epsRel;
        }
        plhs[OUT_RUN] = structOf({
            {"team", scalarOf(outcome.team)},
            {"schedule", scalarOf(static_cast<double>(outcome.schedule))},
            {"seconds", scalarOf(outcome.seconds)},
            {"maxIter", scalarOf(request.maxIter)},
            {"tol", tol},
        });
    }
}

} // namespace
