// Frames of tvdenoise: the description of a stack, the choice of schedule,
// and the two ways of running the frames over the thread team.
#include "denoiseFrames.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/indexing.h"
#include "tvdenoise/certificate.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/noiseEstimate.h"
#include "tvdenoise/solvers.h"
#include "tvdenoise/stopRule.h"
#include "tvdenoise/team.h"

namespace tvdenoise {

namespace {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;
using tvprox::SolveStatus;
using tvprox::StoppingTest;

const double notRun = std::numeric_limits<double>::quiet_NaN();

// With verbose, framePerThread keeps the lines of a batch of this many frames
// per thread and prints them after the batch, in frame order.
constexpr int64_t verboseFramesPerThread = 4;

// What stopped the frames of framePerThread, if anything: the first failure
// of any thread (SolveStatus::done while none); and for an interrupt, the
// most iterations a frame in progress had completed and how many frames had
// finished.
struct StopFlag {
    std::atomic<int32_t> iterations{0};
    std::atomic<int64_t> finished{0};
    std::atomic<bool> choosing{false};  // a frame was stopped in its weight's search
    void interruptedAfter(int32_t n)
    {
        int32_t seen = iterations.load();
        while (n > seen && !iterations.compare_exchange_weak(seen, n)) {
        }
    }
    std::atomic<int> status{static_cast<int>(SolveStatus::done)};
    void raise(SolveStatus s)
    {
        int none = static_cast<int>(SolveStatus::done);
        status.compare_exchange_strong(none, static_cast<int>(s));
    }
    bool raised() const { return status.load(std::memory_order_relaxed) != static_cast<int>(SolveStatus::done); }
    SolveStatus get() const { return static_cast<SolveStatus>(status.load()); }
};

// The console one frame's solver prints through. On the calling thread the
// lines go on to the caller's console and the interrupt poll is the
// caller's. On a worker the lines go into the frame's own text, to be handed
// over after its batch, and the interrupt poll reads the stop flag, which the
// calling thread raises when its own poll says so. The stopping tests' values
// go into the frame's report either way.
struct FrameConsole {
    const Console* caller;  // null on a worker
    std::string* lines;     // a worker's lines, or null: dropped
    StopFlag* stop;         // null when the frames run one after another
    FrameReport* report;
    // With a sink (frames one after another, on the calling thread): the
    // frame's progress, reported after every iteration (the polls outside
    // the solver's regions). The search's trial solves report no test
    // values, so the first dual test ends the search.
    const ProgressSink* progress = nullptr;
    Progress* state = nullptr;

    // Polled inside long lines as the caller's console is (a worker's poll
    // reads only the flag, which any thread may).
    Console console()
    {
        return Console{write, interrupt, this, decided, caller == nullptr || caller->pollsInsideLines};
    }

    static void write(void* self, const char* text)
    {
        FrameConsole* c = static_cast<FrameConsole*>(self);
        if (c->lines != nullptr) {
            // Possibly inside a parallel region, where nothing may throw: a
            // line that finds no memory is dropped.
            try {
                *c->lines += text;
            } catch (...) {
            }
        } else if (c->caller != nullptr && c->caller->write != nullptr) {
            c->caller->write(c->caller->context, text);
        }
    }

    static bool interrupt(void* self)
    {
        FrameConsole* c = static_cast<FrameConsole*>(self);
        // An iteration's poll, between the solver's regions; the polls the
        // kernel asks inside a long line (in a region) are not iterations.
        if (c->state != nullptr && !omp_in_parallel()) {
            ++c->state->iteration;
            c->progress->report(c->progress->context, *c->state);
        }
        if (c->caller != nullptr && tvprox::interruptRequested(*c->caller)) {
            if (c->stop != nullptr) {
                c->stop->raise(SolveStatus::interrupted);
            }
            return true;
        }
        return c->stop != nullptr && c->stop->raised();
    }

    static void decided(void* self, StoppingTest test, double residual, double tolerance)
    {
        FrameConsole* c = static_cast<FrameConsole*>(self);
        if (c->state != nullptr && c->state->search) {
            c->state->search = false;
            c->state->iteration = 0;
        }
        FrameReport* r = c->report;
        if (test == StoppingTest::dual) {
            r->dualResidual = residual;
            r->dualTolerance = tolerance;
            // A new iteration: its primal test has not run (yet).
            r->primalResidual = notRun;
            r->primalTolerance = notRun;
        } else {
            r->primalResidual = residual;
            r->primalTolerance = tolerance;
        }
    }
};

void startReport(FrameReport* r)
{
    *r = FrameReport{0, 0, false, notRun, notRun, notRun, notRun};
}

void finishReport(FrameReport* r, const SolveResult& result, int32_t maxIter)
{
    r->count = result.iterations;
    r->converged = result.ok() && result.iterations < maxIter;
    r->iterations = r->converged ? result.iterations + 1 : result.iterations;
}

// One frame, contiguous, by the plan's solver on a team of `team`: out
// holds a copy of y on entry, as the 2-D solvers need.
template <class T>
SolveResult solveFrame(T* out, const T* y, const Frames& f, const Settings& s, const Console& console,
                       tvprox::SolverState<T>* state, const SolverInfo* solver, int team)
{
    return solveWith(solver->id, out, y, f.extents, s, console, state, team);
}

// Frame k's block of the warm-start state, or null without one.
template <class T>
tvprox::SolverState<T>* frameState(const Frames& f, int64_t k, const PlanOf<T>& plan,
                                   tvprox::SolverState<T>* st)
{
    if (plan.state == nullptr) {
        return nullptr;
    }
    const int64_t n = f.elements();
    const int arrays = plan.solver->stateArrays;
    T* block = plan.state + k * arrays * n;
    for (int a = 0; a < arrays; ++a) {
        st->u[a] = block + a * n;
    }
    st->filled = plan.filled[k] != 0;
    return st;
}

// How a frame with a state starts: from it as it is, from its multipliers
// scaled to other weights, or cold (PlanOf::weights).
enum class Start { cold, warm, rescaled };

// The start of frame k, to be solved at the weights `used` (data units).
// Multipliers are scaled only where the solver keeps one array per axis.
template <class T>
Start startOf(const Frames& f, int64_t k, const PlanOf<T>& plan, const double* used)
{
    if (plan.state == nullptr || plan.filled[k] == 0) {
        return Start::cold;
    }
    if (plan.weights == nullptr) {
        return Start::warm;
    }
    const double* was = plan.weights + k * f.rank;
    bool same = true;
    bool near = plan.solver->stateArrays == f.rank;
    for (int a = 0; a < f.rank; ++a) {
        if (used[a] == was[a]) {
            continue;
        }
        same = false;
        const double ratio = used[a] / was[a];
        near = near && was[a] > 0 && ratio >= warmWeightLowest && ratio <= warmWeightHighest;
    }
    return same ? Start::warm : near ? Start::rescaled : Start::cold;
}

// Multiplies each axis' multipliers of frame k's block by the ratio of the
// weights `used` to those the block was made at, and records `used`.
template <class T>
void rescaleState(const Frames& f, int64_t k, const PlanOf<T>& plan, const double* used)
{
    const int64_t n = f.elements();
    T* block = plan.state + k * f.rank * n;
    double* was = plan.weights + k * f.rank;
    for (int a = 0; a < f.rank; ++a) {
        if (used[a] != was[a]) {
            const double ratio = used[a] / was[a];
            T* u = block + a * n;
            for (int64_t i = 0; i < n; ++i) {
                u[i] = static_cast<T>(static_cast<double>(u[i]) * ratio);
            }
        }
        was[a] = used[a];
    }
}

// Multiplies a frame's state block by 2^e (exact for normal numbers).
template <class T>
void scaleState(const Frames& f, int64_t k, const PlanOf<T>& plan, int32_t e)
{
    const int64_t n = plan.solver->stateArrays * f.elements();
    T* block = plan.state + k * n;
    for (int64_t i = 0; i < n; ++i) {
        block[i] = std::ldexp(block[i], e);
    }
}

// The two buffers frame k is solved in when it is not one block of the
// array; with the rho rule (or the two-pass stop's delta) on single data
// the differences it takes the median of (double data take them in the
// frame's result, unused until its solve: rhoSamples(n) < n doubles, so no
// buffer of their own, and no pages of their own to fault in); and the data
// multiplied by a power of two (obtained when a frame first needs it).
template <class T>
struct FrameBuffers {
    T* in = nullptr;
    T* out = nullptr;
    double* samples = nullptr;
    T* scaled = nullptr;
    // The two-pass stop's differences (stopRule.h), with the rule.
    double* picture = nullptr;

    bool obtain(const Frames& f, const PlanOf<T>& plan)
    {
        if (!std::is_same<T, double>::value && (plan.rho == RhoSource::rule || plan.ruleTolerance) &&
            rhoSamples(f.elements()) > 0) {
            samples = static_cast<double*>(std::malloc(static_cast<size_t>(rhoSamples(f.elements())) * sizeof(double)));
            if (samples == nullptr) {
                return false;
            }
        }
        if (plan.ruleTolerance && pictureSamples(f.rank, f.extents) > 0) {
            picture = static_cast<double*>(
                std::malloc(static_cast<size_t>(pictureSamples(f.rank, f.extents)) * sizeof(double)));
            if (picture == nullptr) {
                return false;
            }
        }
        if (f.contiguous() || f.elements() == 0) {
            return true;
        }
        const size_t bytes = static_cast<size_t>(f.elements()) * sizeof(T);
        in = static_cast<T*>(std::malloc(bytes));
        out = static_cast<T*>(std::malloc(bytes));
        return in != nullptr && out != nullptr;
    }
    bool obtainScaled(const Frames& f)
    {
        if (scaled == nullptr) {
            scaled = static_cast<T*>(std::malloc(static_cast<size_t>(f.elements()) * sizeof(T)));
        }
        return scaled != nullptr;
    }
    // The rho rule's work array for a frame whose result goes to `result`
    // (n elements).
    double* rhoWork(T* result) const
    {
        if constexpr (std::is_same<T, double>::value) {
            return result;
        } else {
            return samples;
        }
    }
    ~FrameBuffers()
    {
        std::free(in);
        std::free(out);
        std::free(samples);
        std::free(scaled);
        std::free(picture);
    }
};


// Data whose largest magnitude lies in [2^-100, 2^100) is solved as it is:
// its squares and products stay far from the ends of the double range, and
// the modules' own results for it are kept bit for bit.
// Single-precision data is solved as it is in [2^-50, 2^50): float's normal
// numbers span [2^-126, 2^128), and the float iterates meet products and
// quotients of two data-sized values (weights over rho, differences times
// weights), which stay normal and finite from 2^-50 to 2^50 with room for
// rho and the weights; beyond it a power of two brings the data near 1,
// which leaves the bits of 2^k-scaled data alike as in double.
template <class T>
struct Unscaled;
template <>
struct Unscaled<double> {
    static constexpr int smallest = -100;
    static constexpr int largest = 100;
};
template <>
struct Unscaled<float> {
    static constexpr int smallest = -50;
    static constexpr int largest = 50;
};

// The power of two e that brings the largest magnitude of the n values into
// [0.5, 1), or 0 when it lies in the unscaled window (or is 0, or NaN).
template <class T>
int32_t scaleExponent(const T* y, int64_t n)
{
    T largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        const T a = std::fabs(y[i]);
        largest = a > largest ? a : largest;
    }
    if (!(largest > 0) || largest > std::numeric_limits<T>::max()) {
        return 0;
    }
    const int e = std::ilogb(largest);  // largest in [2^e, 2^(e+1))
    if (e >= Unscaled<T>::smallest && e < Unscaled<T>::largest) {
        return 0;
    }
    return -(e + 1);
}

// Runs of `inner` elements, one per index o of the dimensions after the frame
// dimension, copied between the array and a frame's own buffer.
template <class T>
void gather(T* frame, const T* array, const Frames& f, int64_t k)
{
    const int64_t outer = f.elements() / f.inner;
    const int64_t stride = f.inner * f.count;
    for (int64_t o = 0; o < outer; ++o) {
        const T* from = array + k * f.inner + o * stride;
        T* to = frame + o * f.inner;
        for (int64_t i = 0; i < f.inner; ++i) {
            to[i] = from[i];
        }
    }
}

template <class T>
void scatter(T* array, const T* frame, const Frames& f, int64_t k)
{
    const int64_t outer = f.elements() / f.inner;
    const int64_t stride = f.inner * f.count;
    for (int64_t o = 0; o < outer; ++o) {
        const T* from = frame + o * f.inner;
        T* to = array + k * f.inner + o * stride;
        for (int64_t i = 0; i < f.inner; ++i) {
            to[i] = from[i];
        }
    }
}

// The mean weight over a frame's axes.
double meanWeight(const double* lambda, int rank)
{
    return rank == 3 ? (lambda[0] + lambda[1] + lambda[2]) / 3 : (lambda[0] + lambda[1]) / 2;
}

// One frame's plan: where its data and result are, and what it is solved
// with, at its scale.
template <class T>
struct FramePlan {
    const T* y = nullptr;    // the frame's data (gathered, scaled)
    T* out = nullptr;        // where its result goes (the array, or a buffer)
    int64_t n = 0;
    Settings s{};            // its weights, rho and epsAbs at its scale
    int32_t e = 0;           // the power of two of its scale
    AutoLambdaReport* chosen = nullptr;  // the automatic search's report
    Start start = Start::cold;  // how it starts from its state block
    double used[3] = {0, 0, 0};  // its weights in the data's units, as the state records them
    int team = 1;            // the team its solves run on
    // Interrupted in the automatic search: its iterations so far.
    bool choosing = false;
    int64_t searched = 0;
    // The two-pass stop (stopRule.h): the first pass's epsAbs and epsRel
    // (s holds the second's), whether the weight is the automatic one, and
    // the work array of the test.
    bool twoPass = false;
    double pictureEps[2] = {0, 0};
    bool automaticWeight = false;
    double* pictureWork = nullptr;
    // The rho rule's delta of the frame's (scaled) data, formed once for the
    // rule's rho, the search's and the two-pass stop (frameDelta).
    bool deltaKnown = false;
    double delta = 0;
};

// Where frame k is, gathered into the buffer when it is not one block of the
// array.
template <class T>
void locate(FramePlan<T>& p, T* out, const T* y, const Frames& f, int64_t k, FrameBuffers<T>& buffers)
{
    p.n = f.elements();
    p.out = f.contiguous() ? out + k * p.n : buffers.out;
    p.y = y + k * p.n;
    if (!f.contiguous() && p.n > 0) {
        gather(buffers.in, y, f, k);
        p.y = buffers.in;
    }
}

// The frame's scale: its data, weights and epsAbs multiplied by 2^e.
template <class T>
bool scaleFrame(FramePlan<T>& p, const Frames& f, const PlanOf<T>& plan, FrameBuffers<T>& buffers)
{
    p.e = plan.scale ? scaleExponent(p.y, p.n) : 0;
    if (p.e == 0) {
        return true;
    }
    if (!buffers.obtainScaled(f)) {
        return false;
    }
    for (int64_t i = 0; i < p.n; ++i) {
        buffers.scaled[i] = std::ldexp(p.y[i], p.e);
    }
    p.y = buffers.scaled;
    for (double& w : p.s.lambda) {
        w = std::ldexp(w, p.e);
    }
    p.s.epsAbs = std::ldexp(p.s.epsAbs, p.e);
    return true;
}

// The rho rule's delta of the frame at its scale (rhoDelta), formed on its
// first use; its work array lies in the frame's result, unused until the
// solve.
template <class T>
double frameDelta(FramePlan<T>& p, FrameBuffers<T>& buffers)
{
    if (!p.deltaKnown) {
        p.delta = rhoDelta(p.y, p.n, buffers.rhoWork(p.out));
        p.deltaKnown = true;
    }
    return p.delta;
}

// The rule's rho of the frame at its scale for these weights (defaultRho's
// bits).
template <class T>
double ruleRhoOf(FramePlan<T>& p, const Frames& f, const PlanOf<T>& plan, const double* lambda,
                 FrameBuffers<T>& buffers)
{
    return ruleRho(meanWeightOf(lambda, plan.lambdaCount), frameDelta(p, buffers), f.rank);
}

// Single data are searched in single precision (autoLambda.h) where float
// resolves the probe: the frame is searched on its mosaic (2^16 elements or
// more: the frames whose search costs time and memory, and whose noise level
// is known before the search) and the perturbation sigma / 100 is at least
// 2^-14 of the frame's largest magnitude M (2^10 u M, u = 2^-24 float's unit
// roundoff). Measured (docs/single-search-study.md): where the perturbation
// was 1626 u M or more the weight was within 1.4e-4 of the double search's;
// at 83, 17, 3.4 and 1.7 u M (offsets of 100 to 10^4 on noise of 0.02 to
// 0.1) 0.15 %, 0.8 %, 6.5 % and 10 % off, the float solves' rounding then
// being of the perturbation's size. Elsewhere the search runs in double on
// the frame's values widened, as for double data.
constexpr double singleSearchResolution = 0x1p-14;

template <class T>
bool searchesInSingle(const T* y, int64_t n, double sigma, bool sampled)
{
    if (!std::is_same<T, float>::value || !sampled || !(sigma > 0)) {
        return false;
    }
    T largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        const T a = std::fabs(y[i]);
        largest = a > largest ? a : largest;
    }
    return sigma / 100.0 >= singleSearchResolution * static_cast<double>(largest);
}

// The search of chooseWeights on the frame's values y in the type S the
// search runs in (the frame's own, or double), request's sigma given or NaN
// (with a sample: estimated on the whole frame when `estimated`).
template <class T, class S>
SolveStatus searchWeights(FramePlan<T>& p, const Frames& f, const PlanOf<T>& plan, const Console& console,
                          FrameBuffers<T>& buffers, const S* y, const AutoLambda& request, bool sampled,
                          const SearchSample& sample, bool estimated)
{
    const Console quiet{nullptr, console.interruptRequested, console.context, nullptr, console.pollsInsideLines};
    const int team = p.team;
    const int64_t n = p.n;
    Frames searched = f;
    // Possibly inside a parallel region: no exception may leave it.
    std::unique_ptr<S, void (*)(void*)> mosaic(nullptr, std::free);
    const S* ySearched = y;
    if (sampled) {
        mosaic.reset(static_cast<S*>(std::malloc(static_cast<size_t>(sample.elements) * sizeof(S))));
        if (mosaic == nullptr) {
            return SolveStatus::outOfMemory;
        }
        gatherSample(y, f.rank, f.extents, sample, mosaic.get());
        for (int a = 0; a < 3; ++a) {
            searched.extents[a] = sample.extents[a];
        }
        searched.count = 1;
        searched.inner = sample.elements;
        ySearched = mosaic.get();
    }
    const int64_t m = searched.elements();
    // Its iterations are counted for the interrupt's message.
    const std::function<SolveResult(S*, const S*, const Settings&)> solve = [&](S* o, const S* in,
                                                                               const Settings& st) {
        if (m > 0) {
            std::memcpy(o, in, static_cast<size_t>(m) * sizeof(S));
        }
        const SolveResult r = solveFrame(o, in, searched, st, quiet,
                                         static_cast<tvprox::SolverState<S>*>(nullptr), plan.solver, team);
        p.searched += r.ok() && r.iterations < st.maxIter ? r.iterations + 1 : r.iterations;
        return r;
    };
    // The rule's delta once for the frame; each weight then costs a division
    // (ruleRhoOf's bits).
    const double delta = plan.rho == RhoSource::rule ? frameDelta(p, buffers) : 0.0;
    const RhoFor rhoFor = [&](const double* lambda) {
        return plan.rho == RhoSource::rule ? ruleRho(meanWeightOf(lambda, plan.lambdaCount), delta, f.rank)
                                           : p.s.rho;
    };
    const SolveStatus status =
        chooseLambda(ySearched, f.rank, searched.extents, request, p.s, solve, rhoFor, p.chosen);
    if (status != SolveStatus::done) {
        p.choosing = status == SolveStatus::interrupted;
        return status;
    }
    if (sampled && estimated) {
        // chooseLambda was given the whole frame's sigma, so it did not look
        // at how the noise goes with the intensity: the mosaic tells.
        p.chosen->risingNoise = noiseRisesWithIntensity(ySearched, f.rank, searched.extents);
    }
    for (int a = 0; a < 3; ++a) {
        p.s.lambda[a] = p.chosen->lambda[a] * plan.tau;
    }
    return SolveStatus::done;
}

// The weights from the frame's own data (scaled, when it was), and with the
// rule the rho at them: the search's solves print nothing and report no test
// values, and answer the frame's interrupt poll. Double data are searched
// in double; single data in single where searchesInSingle says so, else in
// double on their values widened (the final solve is in the frame's type).
template <class T>
SolveStatus chooseWeights(FramePlan<T>& p, const Frames& f, const PlanOf<T>& plan, const Console& console,
                          FrameBuffers<T>& buffers)
{
    AutoLambda request = *plan.autoLambda;
    if (!std::isnan(request.sigma)) {
        request.sigma = std::ldexp(request.sigma, p.e);
    }
    // A large frame is searched on its sample (autoLambda.h), sigma from
    // the whole frame.
    SearchSample sample;
    const bool sampled = searchSample(f.rank, f.extents, &sample);
    const bool estimated = std::isnan(request.sigma);
    if (sampled && estimated) {
        request.sigma = estimateNoise(p.y, f.rank, f.extents);
    }
    if (std::is_same<T, float>::value && !searchesInSingle(p.y, p.n, request.sigma, sampled)) {
        std::unique_ptr<double, void (*)(void*)> wide(
            static_cast<double*>(std::malloc(static_cast<size_t>(p.n > 0 ? p.n : 1) * sizeof(double))), std::free);
        if (wide == nullptr) {
            return SolveStatus::outOfMemory;
        }
        for (int64_t i = 0; i < p.n; ++i) {
            wide.get()[i] = p.y[i];
        }
        return searchWeights(p, f, plan, console, buffers, static_cast<const double*>(wide.get()), request, sampled,
                             sample, estimated);
    }
    return searchWeights(p, f, plan, console, buffers, p.y, request, sampled, sample, estimated);
}

// Everything frame k is solved with: its place, its rho (from its source),
// its scale, its weights. Fills the report's rho and scaleExponent.
template <class T>
SolveStatus planFrame(FramePlan<T>& p, T* out, const T* y, const Frames& f, int64_t k, const PlanOf<T>& plan,
                      const Console& console, FrameBuffers<T>& buffers, FrameReport* report)
{
    locate(p, out, y, f, k, buffers);
    p.s = plan.settings;
    if (plan.rho == RhoSource::perFrame) {
        p.s.rho = plan.rhoPerFrame[k];
    }
    if (!scaleFrame(p, f, plan, buffers)) {
        return SolveStatus::outOfMemory;
    }
    report->scaleExponent = p.e;
    p.chosen = plan.autoLambda != nullptr ? &plan.autoReports[k] : nullptr;
    if (p.chosen != nullptr) {
        const SolveStatus status = chooseWeights(p, f, plan, console, buffers);
        if (status != SolveStatus::done) {
            return status;
        }
    }
    for (int a = 0; a < 3; ++a) {
        p.used[a] = std::ldexp(p.s.lambda[a], -p.e);
    }
    p.start = startOf(f, k, plan, p.used);
    if (plan.rho == RhoSource::rule) {
        // The search's rho at its final weights is the rule's for them (with
        // tau 1: tau times them are the weights solved with).
        p.s.rho = p.start == Start::warm                  ? defaultWarmRho
                  : p.chosen != nullptr && plan.tau == 1.0 ? p.chosen->rho
                                                            : ruleRhoOf(p, f, plan, p.s.lambda, buffers);
    }
    report->rho = p.s.rho;
    if (plan.ruleTolerance && !(plan.state != nullptr && plan.filled[k] != 0)) {
        const double weight = meanWeight(p.s.lambda, f.rank);
        ruleTolerances(f.extents, f.rank, weight, &p.s.epsAbs, &p.s.epsRel);
        p.pictureEps[0] = p.s.epsAbs;
        p.pictureEps[1] = p.s.epsRel;
        pictureTolerances(f.extents, f.rank, weight, &p.pictureEps[0], &p.pictureEps[1]);
        // Where the rule finds no scale both passes are one.
        p.twoPass = p.pictureEps[0] != p.s.epsAbs && buffers.picture != nullptr;
        p.automaticWeight = p.chosen != nullptr && plan.tau == 1.0;
        if (p.twoPass) {
            frameDelta(p, buffers);
        }
        p.pictureWork = buffers.picture;
    }
    if (p.chosen != nullptr) {
        // Reported in the data's units.
        AutoLambdaReport* c = p.chosen;
        c->sigma = std::ldexp(c->sigma, -p.e);
        for (double& w : c->lambda) {
            w = std::ldexp(w, -p.e);
        }
        c->rho = p.s.rho;
        for (int i = 0; i < c->tried; ++i) {
            c->sureTried[i] = std::ldexp(c->sureTried[i], -2 * p.e);
        }
    }
    return SolveStatus::done;
}

// The frame's solve from its state block (scaled with the frame and back),
// its result multiplied back by 2^-e.
template <class T>
SolveResult runSolver(const FramePlan<T>& p, const Frames& f, int64_t k, const PlanOf<T>& plan,
                      const Console& console)
{
    if (p.n > 0) {
        std::memcpy(p.out, p.y, static_cast<size_t>(p.n) * sizeof(T));
    }
    tvprox::SolverState<T> st;
    tvprox::SolverState<T>* state = frameState(f, k, plan, &st);
    if (p.start == Start::rescaled) {
        rescaleState(f, k, plan, p.used);
    }
    if (state != nullptr && p.start == Start::cold) {
        state->filled = false;  // the block stays as it is unless the solve finishes
    }
    if (state != nullptr && state->filled && p.e != 0) {
        scaleState(f, k, plan, p.e);
    }
    SolveResult result;
    if (p.twoPass) {
        // The picture pass; a piecewise-constant result (or one at a given
        // weight below the floor) is solved again from the start to the
        // tight tolerance.
        Settings first = p.s;
        first.epsAbs = p.pictureEps[0];
        first.epsRel = p.pictureEps[1];
        result = solveFrame(p.out, p.y, f, first, console, state, plan.solver, p.team);
        if (result.ok() && result.iterations < first.maxIter &&
            !pictureDone(p.out, f.rank, f.extents, p.automaticWeight, meanWeight(p.s.lambda, f.rank), p.delta,
                         p.pictureWork)) {
            if (p.n > 0) {
                std::memcpy(p.out, p.y, static_cast<size_t>(p.n) * sizeof(T));
            }
            if (state != nullptr) {
                state->filled = false;
            }
            result = solveFrame(p.out, p.y, f, p.s, console, state, plan.solver, p.team);
        }
    } else {
        result = solveFrame(p.out, p.y, f, p.s, console, state, plan.solver, p.team);
    }
    if (state != nullptr && state->filled && p.e != 0) {
        // The block holds the state at the frame's scale, refreshed or as it
        // came in: back to the caller's.
        scaleState(f, k, plan, -p.e);
    }
    if (state != nullptr && state->filled) {
        plan.filled[k] = 1;
        if (plan.weights != nullptr && result.ok()) {
            for (int a = 0; a < f.rank; ++a) {
                plan.weights[k * f.rank + a] = p.used[a];
            }
        }
    }
    if (result.ok() && p.e != 0) {
        for (int64_t i = 0; i < p.n; ++i) {
            p.out[i] = std::ldexp(p.out[i], -p.e);
        }
    }
    return result;
}

// Frame k from y to out by its plan, on a team of `team`. Fills the
// report's rho, certified and scaleExponent; *solved is false when no solver
// ran (an empty frame, or one whose mean was certified), and the report is
// then final.
// *choosing is set when the frame was interrupted in the automatic weight's
// search; the result's iterations then count the search's.
template <class T>
SolveResult solveFrameOfArray(T* out, const T* y, const Frames& f, int64_t k, const PlanOf<T>& plan, int team,
                              const Console& console, FrameBuffers<T>& buffers, FrameReport* report, bool* solved,
                              bool* choosing)
{
    *solved = true;
    if (plan.certify && f.elements() == 0) {
        *solved = false;
        // Nothing to solve: no iteration, and converged, whatever the
        // tolerances (a solver would say "not converged" for 0 x 0, or
        // with zero tolerances).
        *report = FrameReport{0, 0, true, notRun, notRun, notRun, notRun};
        report->rho = plan.rho == RhoSource::rule
                          ? defaultRho(y, 0, f.rank, plan.settings.lambda, plan.lambdaCount, nullptr)
                      : plan.rho == RhoSource::perFrame ? plan.rhoPerFrame[k]
                                                        : plan.settings.rho;
        return SolveResult{SolveStatus::done, 0};
    }
    FramePlan<T> p;
    p.team = team;
    const SolveStatus planned = planFrame(p, out, y, f, k, plan, console, buffers, report);
    if (planned != SolveStatus::done) {
        *choosing = p.choosing;
        const int64_t most = std::numeric_limits<int32_t>::max();
        return SolveResult{planned, static_cast<int32_t>(p.searched < most ? p.searched : most)};
    }
    double mean = 0;
    SolveResult result{SolveStatus::done, 0};
    // A single element is left to the solver, which returns it as the
    // modules do.
    if (plan.certify && plan.solver->certify && p.n > 1 && constantCertified(p.y, f.extents, f.rank, p.s.lambda, &mean)) {
        *solved = false;
        const T value = static_cast<T>(std::ldexp(mean, -p.e));
        for (int64_t i = 0; i < p.n; ++i) {
            p.out[i] = value;
        }
        FrameReport r{0, 0, true, 0.0, notRun, 0.0, notRun};
        r.rho = report->rho;
        r.certified = true;
        r.scaleExponent = p.e;
        *report = r;
    } else {
        result = runSolver(p, f, k, plan, console);
    }
    if (result.ok() && !f.contiguous() && p.n > 0) {
        scatter(out, buffers.out, f, k);
    }
    return result;
}

void printFrameLine(const Console& console, const Frames& f, int64_t k, const FrameReport& r, int32_t maxIter)
{
    if (r.certified) {
        tvprox::printLine(console, "tvdenoise: frame %lld of %lld is constant, its mean (certified by lambda)\n",
                          static_cast<long long>(k + 1), static_cast<long long>(f.count));
    } else if (r.converged) {
        tvprox::printLine(console, "tvdenoise: frame %lld of %lld converged in %d iterations\n",
                          static_cast<long long>(k + 1), static_cast<long long>(f.count), r.iterations);
    } else {
        tvprox::printLine(console, "tvdenoise: frame %lld of %lld did not converge in %d iterations\n",
                          static_cast<long long>(k + 1), static_cast<long long>(f.count),
                          maxIter > 0 ? maxIter : 0);
    }
}

template <class T>
SolveStatus runOneAfterAnother(T* out, const T* y, const Frames& f, const PlanOf<T>& plan,
                               const Console& console, FrameReport* reports, Interruption* stopped)
{
    const Settings& s = plan.settings;
    FrameBuffers<T> buffers;
    if (!buffers.obtain(f, plan)) {
        return SolveStatus::outOfMemory;
    }
    for (int64_t k = 0; k < f.count; ++k) {
        stopped->framesFinished = k;
        stopped->iterations = 0;
        if (k > 0 && tvprox::interruptRequested(console)) {
            return SolveStatus::interrupted;
        }
        startReport(&reports[k]);
        const bool reporting = plan.progress.report != nullptr;
        Progress progress;
        progress.frame = k;
        progress.frames = f.count;
        progress.framesDone = k;
        progress.search = plan.autoLambda != nullptr;
        FrameConsole frameConsole{&console, nullptr, nullptr, &reports[k], reporting ? &plan.progress : nullptr,
                                  reporting ? &progress : nullptr};
        bool solved = true;
        bool choosing = false;
        const SolveResult result = solveFrameOfArray(out, y, f, k, plan, plan.team, frameConsole.console(), buffers,
                                                     &reports[k], &solved, &choosing);
        if (!result.ok()) {
            stopped->iterations = result.iterations;
            stopped->choosingWeight = choosing;
            return result.status;
        }
        if (solved) {
            finishReport(&reports[k], result, s.maxIter);
        }
        if (reporting) {
            progress.framesDone = k + 1;
            progress.search = false;
            progress.iteration = reports[k].iterations;
            plan.progress.report(plan.progress.context, progress);
        }
        if (s.verbose > 0 && f.stacked) {
            printFrameLine(console, f, k, reports[k], s.maxIter);
        }
    }
    return SolveStatus::done;
}

// One region per batch; the team takes the batch's frames one at a time as
// its threads become free. The calling thread, thread 0 of the team, polls
// the caller's console in every iteration of the frames it solves, as a
// solver does, and once it finds no frame left, every millisecond until the
// others are done; an interrupt stops their frames through the flag. Without
// verbose the batch is every frame.
template <class T>
SolveStatus runFramePerThread(T* out, const T* y, const Frames& f, const PlanOf<T>& plan,
                              const Console& console, FrameReport* reports, Interruption* stopped)
{
    const Settings& s = plan.settings;
    const bool keepLines = s.verbose > 0;
    // Lines and progress reports come after each batch: with either, a few
    // frames per thread at a time, else every frame in one region.
    const bool reporting = plan.progress.report != nullptr;
    const int64_t batch = keepLines || reporting ? verboseFramesPerThread * plan.team : f.count;
    std::vector<std::string> lines(keepLines ? static_cast<size_t>(batch < f.count ? batch : f.count) : 0);
    StopFlag stop;
    for (int64_t first = 0; first < f.count; first += batch) {
        const int64_t end = f.count - first > batch ? first + batch : f.count;
        std::atomic<int64_t> next(first);
        std::atomic<int64_t> finished(first);
#pragma omp parallel num_threads(plan.team)
        {
            // The solvers' own regions, nested in this one, get a team of one
            // whether nesting is enabled or not. The setting belongs to this
            // thread's task in this region and ends with it.
            const TeamScope one(1);
            const bool caller = omp_get_thread_num() == 0;
            FrameBuffers<T> buffers;
            const bool ready = buffers.obtain(f, plan);
            if (!ready) {
                stop.raise(SolveStatus::outOfMemory);
            }
            for (int64_t k = next.fetch_add(1); k < end; k = next.fetch_add(1)) {
                if (ready && !stop.raised()) {
                    startReport(&reports[k]);
                    std::string* text = keepLines ? &lines[static_cast<size_t>(k - first)] : nullptr;
                    FrameConsole frameConsole{caller ? &console : nullptr, text, &stop, &reports[k]};
                    bool solved = true;
                    bool choosing = false;
                    // Nothing may leave the region by an exception: a frame
                    // whose steps find no memory (the noise estimate's and the
                    // search's arrays, the lines) ends the frames with
                    // outOfMemory.
                    SolveResult result{SolveStatus::outOfMemory, 0};
                    try {
                        result = solveFrameOfArray(out, y, f, k, plan, 1, frameConsole.console(), buffers,
                                                   &reports[k], &solved, &choosing);
                    } catch (...) {
                        result = SolveResult{SolveStatus::outOfMemory, 0};
                    }
                    if (result.ok()) {
                        if (solved) {
                            finishReport(&reports[k], result, s.maxIter);
                        }
                        stop.finished.fetch_add(1);
                    } else {
                        if (choosing) {
                            stop.choosing.store(true);
                        }
                        stop.interruptedAfter(result.iterations);
                        stop.raise(result.status);
                    }
                }
                finished.fetch_add(1);
            }
            if (caller) {
                while (finished.load() < end && !stop.raised()) {
                    if (tvprox::interruptRequested(console)) {
                        stop.raise(SolveStatus::interrupted);
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            }
        }
        if (stop.raised()) {
            stopped->iterations = stop.iterations.load();
            stopped->framesFinished = stop.finished.load();
            stopped->choosingWeight = stop.choosing.load();
            return stop.get();
        }
        for (int64_t k = first; k < end && keepLines; ++k) {
            std::string& text = lines[static_cast<size_t>(k - first)];
            if (!text.empty() && console.write != nullptr) {
                console.write(console.context, text.c_str());
            }
            text.clear();
            if (f.stacked) {
                printFrameLine(console, f, k, reports[k], s.maxIter);
            }
        }
        if (reporting) {
            Progress progress;
            progress.frame = end - 1;
            progress.frames = f.count;
            progress.framesDone = end;
            progress.iteration = reports[end - 1].iterations;
            plan.progress.report(plan.progress.context, progress);
        }
        if (end < f.count && tvprox::interruptRequested(console)) {
            stopped->iterations = 0;
            stopped->framesFinished = stop.finished.load();
            return SolveStatus::interrupted;
        }
    }
    return SolveStatus::done;
}

// tvdenoise_frames_bench (bench/framesBench.cpp) timed both schedules on the
// same stacks, at 4 and 8 threads on a 15-core machine that other jobs kept
// busy; the ratios are the time of one after another over that of one frame
// per thread, from one run each:
// - frames below 2^18 elements (512 x 512, 64^3), two frames or more: 1.4 to
//   3.6 for 256^2 and 2.7 to 26 for 128^2 and 64^2 at 4 threads, 1.8 to 3.9
//   for 256^2 at 8; 1.9 to 4.6 for 32^3. Every barrier of the parallel
//   solver costs more than the idle threads of a few frames.
// - larger frames, at least as many as the threads: 1.5 to 3.5.
// - larger frames, fewer than the threads: at 8 threads 1.0 (1024^2, 2
//   frames) to 3.7 (64^3, 4 frames); at 4 threads with 3 frames 1.4 (512^2)
//   and 1.9 (64^3), but with 2 frames 0.95 to 1.4 for 512^2, 0.76 to 1.1 for
//   2048^2 and 0.75 to 0.94 for 64^3.
// So one frame per thread, unless there are fewer than a quarter as many
// frames as threads: on an idle machine the parallel solver runs 2048^2 at
// 0.3 of ideal on 15 threads (README), 4.5 times one thread, which two or
// three frames on as many threads would not match. Besides, one after
// another holds one frame's work arrays, one frame per thread those of as
// many frames as threads: these are kept under teamWorkBytes.
constexpr int64_t smallFrame = int64_t(1) << 18;
constexpr double teamWorkBytes = 2.0 * 1024 * 1024 * 1024;
// Work arrays of one frame on one thread besides the solver's own
// (solvers.h): the two buffers of a frame gathered from the array.
constexpr double gatherArrays = 2;

} // namespace

FramesCheck describeFrames(const int64_t* extents, int dims, int frameDim, Frames* frames)
{
    Frames f{};
    f.stacked = frameDim >= 0;
    const int total = f.stacked && frameDim + 1 > dims ? frameDim + 1 : dims;
    const int rank = f.stacked ? total - 1 : total;
    if (rank < 2 || rank > 3) {
        return FramesCheck::wrongRank;
    }
    f.rank = rank;
    f.count = 1;
    f.inner = 1;
    uint64_t frameExtents[3] = {1, 1, 1};
    int a = 0;
    for (int d = 0; d < total; ++d) {
        const int64_t e = d < dims ? extents[d] : 1;
        if (d == frameDim) {
            f.count = e;
            continue;
        }
        // A negative extent becomes huge, and is refused below.
        frameExtents[a++] = static_cast<uint64_t>(e);
    }
    if (!tvprox::fitsIndexing(frameExtents, rank, f.extents)) {
        return FramesCheck::tooLarge;
    }
    for (int d = 0; d < frameDim && d < total; ++d) {
        f.inner *= d < dims ? extents[d] : 1;
    }
    if (!f.stacked) {
        f.inner = f.elements();
    }
    *frames = f;
    return FramesCheck::ok;
}

Schedule chooseSchedule(const Frames& frames, int threads, size_t elementBytes, const SolverInfo* solver)
{
    if (solver == nullptr) {
        solver = findSolver(nullptr, frames.rank);
    }
    if (frames.count < 2 || threads < 2) {
        return Schedule::oneAfterAnother;
    }
    const double concurrent = static_cast<double>(frames.count < threads ? frames.count : threads);
    const double arrays = solver->workArrays + gatherArrays;
    if (concurrent * arrays * static_cast<double>(frames.elements()) * static_cast<double>(elementBytes) >
        teamWorkBytes) {
        return Schedule::oneAfterAnother;
    }
    if (frames.elements() < smallFrame || 4 * frames.count >= threads) {
        return Schedule::framePerThread;
    }
    return Schedule::oneAfterAnother;
}

template <class T>
tvprox::SolveStatus denoiseFrames(T* out, const T* y, const Frames& frames, const PlanOf<T>& plan,
                                  const Console& console, FrameReport* reports, Interruption* stopped)
{
    Interruption ignored;
    if (stopped == nullptr) {
        stopped = &ignored;
    }
    *stopped = Interruption{};
    PlanOf<T> resolved = plan;
    if (resolved.solver == nullptr) {
        resolved.solver = findSolver(nullptr, frames.rank);
    }
    try {
        if (plan.schedule == Schedule::framePerThread) {
            return runFramePerThread(out, y, frames, resolved, console, reports, stopped);
        }
        return runOneAfterAnother(out, y, frames, resolved, console, reports, stopped);
    } catch (const std::bad_alloc&) {
        return SolveStatus::outOfMemory;
    }
}

template tvprox::SolveStatus denoiseFrames(double*, const double*, const Frames&, const Plan&, const Console&,
                                           FrameReport*, Interruption*);
template tvprox::SolveStatus denoiseFrames(float*, const float*, const Frames&, const PlanOf<float>&,
                                           const Console&, FrameReport*, Interruption*);

} // namespace tvdenoise
