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
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/indexing.h"
#include "planarprox/denoise2d.h"
#include "tvdenoise/certificate.h"
#include "tvdenoise/defaults.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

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

    Console console() { return Console{write, interrupt, this, decided}; }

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
        FrameReport* r = static_cast<FrameConsole*>(self)->report;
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

// One frame, contiguous, on the current team: out holds a copy of y on
// entry, as the 2-D solvers need. A team of one takes the serial 2-D solver,
// whose results are the parallel one's on one thread, bit for bit.
template <class T>
SolveResult solveFrame(T* out, const T* y, const Frames& f, const Settings& s, const Console& console,
                       tvprox::SolverState<T>* state)
{
    if (f.rank == 2) {
        if (omp_get_max_threads() == 1) {
            return planarprox::denoise2d(out, y, f.extents[0], f.extents[1], s, console, state);
        }
        return planarproxpar::denoise2dParallel(out, y, f.extents[0], f.extents[1], s, console, state);
    }
    return volumeproxpar::denoise3dParallel(out, y, f.extents[0], f.extents[1], f.extents[2], s, console, state);
}

// Frame k's block of the warm-start state, or null without one.
template <class T>
tvprox::SolverState<T>* frameState(const Frames& f, int64_t k, const FrameStepsOf<T>& steps,
                                   tvprox::SolverState<T>* st)
{
    if (steps.state == nullptr) {
        return nullptr;
    }
    const int64_t n = f.elements();
    T* block = steps.state + k * f.rank * n;
    for (int a = 0; a < f.rank; ++a) {
        st->u[a] = block + a * n;
    }
    st->filled = steps.filled[k] != 0;
    return st;
}

// Multiplies a frame's state block by 2^e (exact for normal numbers).
template <class T>
void scaleState(const Frames& f, int64_t k, const FrameStepsOf<T>& steps, int32_t e)
{
    const int64_t n = f.rank * f.elements();
    T* block = steps.state + k * n;
    for (int64_t i = 0; i < n; ++i) {
        block[i] = std::ldexp(block[i], e);
    }
}

// Where frame k is, and the two buffers it is solved in when it is not one
// block of the array.
// With the steps: the differences the rho rule takes the median of, and the
// data multiplied by a power of two (obtained when a frame first needs it).
template <class T>
struct FrameBuffers {
    T* in = nullptr;
    T* out = nullptr;
    double* samples = nullptr;
    T* scaled = nullptr;

    bool obtain(const Frames& f, const FrameStepsOf<T>& steps)
    {
        if (steps.ruleRho && rhoSamples(f.elements()) > 0) {
            samples = static_cast<double*>(std::malloc(static_cast<size_t>(rhoSamples(f.elements())) * sizeof(double)));
            if (samples == nullptr) {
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
    ~FrameBuffers()
    {
        std::free(in);
        std::free(out);
        std::free(samples);
        std::free(scaled);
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

// A frame's values in double for the automatic weight's search: the
// frame itself when it is double, else a widened copy (null: no memory).
struct WideCopy {
    double* copy = nullptr;
    const double* of(const double* y, int64_t) { return y; }
    const double* of(const float* y, int64_t n)
    {
        copy = static_cast<double*>(std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(double)));
        for (int64_t i = 0; copy != nullptr && i < n; ++i) {
            copy[i] = y[i];
        }
        return copy;
    }
    ~WideCopy() { std::free(copy); }
};

// The mean weight over a frame's axes.
double meanWeight(const double* lambda, int rank)
{
    return rank == 3 ? (lambda[0] + lambda[1] + lambda[2]) / 3 : (lambda[0] + lambda[1]) / 2;
}


// Frame k from y to out, in place or through the buffers, with the steps
// around its solve. Fills the report's rho, certified and scaleExponent;
// *solved is false when no solver ran (an empty frame, or one whose mean was
// certified), and the report is then final.
template <class T>
SolveResult solveFrameOfArray(T* out, const T* y, const Frames& f, int64_t k, const Settings& s,
                              const Console& console, FrameBuffers<T>& buffers, const FrameStepsOf<T>& steps,
                              FrameReport* report, bool* solved)
{
    Settings sk = s;
    if (f.rhoPerFrame != nullptr) {
        sk.rho = f.rhoPerFrame[k];
    }
    *solved = true;
    const int64_t n = f.elements();
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    T* outK = f.contiguous() ? out + k * n : buffers.out;
    const T* yK = y + k * n;
    if (!f.contiguous() && n > 0) {
        gather(buffers.in, y, f, k);
        yK = buffers.in;
    }
    if (steps.certify && n == 0) {
        *solved = false;
        // Nothing to solve: no iteration, and converged, whatever the
        // tolerances (a solver would say "not converged" for 0 x 0, or
        // with zero tolerances).
        *report = FrameReport{0, 0, true, notRun, notRun, notRun, notRun};
        report->rho = steps.ruleRho ? defaultRho(yK, 0, f.rank, sk.lambda, steps.lambdaCount, nullptr) : sk.rho;
        return SolveResult{SolveStatus::done, 0};
    }
    const int32_t e = steps.scale ? scaleExponent(yK, n) : 0;
    if (e != 0) {
        if (!buffers.obtainScaled(f)) {
            return SolveResult{SolveStatus::outOfMemory, 0};
        }
        for (int64_t i = 0; i < n; ++i) {
            buffers.scaled[i] = std::ldexp(yK[i], e);
        }
        yK = buffers.scaled;
        for (double& w : sk.lambda) {
            w = std::ldexp(w, e);
        }
        sk.epsAbs = std::ldexp(sk.epsAbs, e);
    }
    report->scaleExponent = e;
    AutoLambdaReport* chosen = f.autoLambda != nullptr ? &f.autoReports[k] : nullptr;
    if (chosen != nullptr) {
        // The weights from the frame's own data (scaled, when it was): the
        // search's solves print nothing and report no test values, and
        // answer the frame's interrupt poll. rho: the given one, or the
        // rule's at each weight (the weights' count for the rule is one
        // when they are alike on every axis).
        const Console quiet{nullptr, console.interruptRequested, console.context, nullptr};
        // The search runs in double on single data too (its solves on the
        // frame's values widened); the final solve is in the frame's type.
        const FrameSolve solve = [&](double* o, const double* in, const Settings& st) {
            if (n > 0) {
                std::memcpy(o, in, static_cast<size_t>(n) * sizeof(double));
            }
            return solveFrame(o, in, f, st, quiet, static_cast<tvprox::SolverState<double>*>(nullptr));
        };
        WideCopy wide;
        const double* yWide = wide.of(yK, n);
        if (yWide == nullptr) {
            return SolveResult{SolveStatus::outOfMemory, 0};
        }
        AutoLambda request = *f.autoLambda;
        if (!std::isnan(request.sigma)) {
            request.sigma = std::ldexp(request.sigma, e);
        }
        // The rule's delta once for the frame; each weight then costs a division.
        const double delta = steps.ruleRho ? rhoDelta(yK, n, buffers.samples) : 0.0;
        const RhoFor rhoFor = [&](const double* lambda) {
            return steps.ruleRho ? ruleRho(meanWeightOf(lambda, steps.lambdaCount), delta, f.rank) : sk.rho;
        };
        const SolveStatus status = chooseLambda(yWide, f.rank, f.extents, request, sk, solve, rhoFor, chosen);
        if (status != SolveStatus::done) {
            return SolveResult{status, 0};
        }
        for (int a = 0; a < 3; ++a) {
            sk.lambda[a] = chosen->lambda[a];
        }
    }
    if (steps.ruleRho) {
        const bool warm = steps.state != nullptr && steps.filled[k] != 0;
        sk.rho = warm ? defaultWarmRho : defaultRho(yK, n, f.rank, sk.lambda, steps.lambdaCount, buffers.samples);
    }
    report->rho = sk.rho;
    if (steps.ruleTolerance && !(steps.state != nullptr && steps.filled[k] != 0)) {
        ruleTolerances(f.extents, f.rank, meanWeight(sk.lambda, f.rank), &sk.epsAbs, &sk.epsRel);
    }
    if (chosen != nullptr) {
        // Reported in the data's units.
        chosen->sigma = std::ldexp(chosen->sigma, -e);
        for (double& w : chosen->lambda) {
            w = std::ldexp(w, -e);
        }
        chosen->rho = sk.rho;
        for (int i = 0; i < chosen->tried; ++i) {
            chosen->sureTried[i] = std::ldexp(chosen->sureTried[i], -2 * e);
        }
    }
    double mean = 0;
    SolveResult result{SolveStatus::done, 0};
    // A single element is left to the solver, which returns it as the
    // modules do.
    if (steps.certify && n > 1 && constantCertified(yK, f.extents, f.rank, sk.lambda, &mean)) {
        *solved = false;
        const T value = static_cast<T>(std::ldexp(mean, -e));
        for (int64_t i = 0; i < n; ++i) {
            outK[i] = value;
        }
        FrameReport r{0, 0, true, 0.0, notRun, 0.0, notRun};
        r.rho = report->rho;
        r.certified = true;
        r.scaleExponent = e;
        *report = r;
    } else {
        if (n > 0) {
            std::memcpy(outK, yK, bytes);
        }
        tvprox::SolverState<T> st;
        tvprox::SolverState<T>* state = frameState(f, k, steps, &st);
        const bool scaledState = state != nullptr && state->filled && e != 0;
        if (scaledState) {
            scaleState(f, k, steps, e);
        }
        result = solveFrame(outK, yK, f, sk, console, state);
        if (state != nullptr && state->filled && e != 0) {
            // The block holds the state at the frame's scale, refreshed or
            // as it came in: back to the caller's.
            scaleState(f, k, steps, -e);
        }
        if (state != nullptr && state->filled) {
            steps.filled[k] = 1;
        }
        if (result.ok() && e != 0) {
            for (int64_t i = 0; i < n; ++i) {
                outK[i] = std::ldexp(outK[i], -e);
            }
        }
    }
    if (result.ok() && !f.contiguous() && n > 0) {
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
SolveStatus runOneAfterAnother(T* out, const T* y, const Frames& f, const Settings& s,
                               const Console& console, FrameReport* reports, const FrameStepsOf<T>& steps,
                               Interruption* stopped)
{
    FrameBuffers<T> buffers;
    if (!buffers.obtain(f, steps)) {
        return SolveStatus::outOfMemory;
    }
    for (int64_t k = 0; k < f.count; ++k) {
        stopped->framesFinished = k;
        stopped->iterations = 0;
        if (k > 0 && tvprox::interruptRequested(console)) {
            return SolveStatus::interrupted;
        }
        startReport(&reports[k]);
        FrameConsole frameConsole{&console, nullptr, nullptr, &reports[k]};
        bool solved = true;
        const SolveResult result = solveFrameOfArray(out, y, f, k, s, frameConsole.console(), buffers, steps,
                                                     &reports[k], &solved);
        if (!result.ok()) {
            stopped->iterations = result.iterations;
            return result.status;
        }
        if (solved) {
            finishReport(&reports[k], result, s.maxIter);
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
SolveStatus runFramePerThread(T* out, const T* y, const Frames& f, const Settings& s,
                              const Console& console, FrameReport* reports, const FrameStepsOf<T>& steps,
                              Interruption* stopped)
{
    const bool keepLines = s.verbose > 0;
    const int64_t batch = keepLines ? verboseFramesPerThread * omp_get_max_threads() : f.count;
    std::vector<std::string> lines(keepLines ? static_cast<size_t>(batch < f.count ? batch : f.count) : 0);
    StopFlag stop;
    for (int64_t first = 0; first < f.count; first += batch) {
        const int64_t end = f.count - first > batch ? first + batch : f.count;
        std::atomic<int64_t> next(first);
        std::atomic<int64_t> finished(first);
#pragma omp parallel
        {
            // The 3-D solver's own regions, nested in this one, get a team of
            // one whether nesting is enabled or not. The setting belongs to
            // this thread's task in this region and ends with it.
            omp_set_num_threads(1);
            const bool caller = omp_get_thread_num() == 0;
            FrameBuffers<T> buffers;
            const bool ready = buffers.obtain(f, steps);
            if (!ready) {
                stop.raise(SolveStatus::outOfMemory);
            }
            for (int64_t k = next.fetch_add(1); k < end; k = next.fetch_add(1)) {
                if (ready && !stop.raised()) {
                    startReport(&reports[k]);
                    std::string* text = keepLines ? &lines[static_cast<size_t>(k - first)] : nullptr;
                    FrameConsole frameConsole{caller ? &console : nullptr, text, &stop, &reports[k]};
                    bool solved = true;
                    const SolveResult result = solveFrameOfArray(out, y, f, k, s, frameConsole.console(), buffers,
                                                                 steps, &reports[k], &solved);
                    if (result.ok()) {
                        if (solved) {
                            finishReport(&reports[k], result, s.maxIter);
                        }
                        stop.finished.fetch_add(1);
                    } else {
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
// Work arrays of one frame on one thread: the serial 2-D solver's five, the
// 3-D solver's eight, and the two buffers of a frame gathered from the array.
constexpr double arraysPerFrame2d = 5 + 2;
constexpr double arraysPerFrame3d = 8 + 2;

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

Schedule chooseSchedule(const Frames& frames, int threads, size_t elementBytes)
{
    if (frames.count < 2 || threads < 2) {
        return Schedule::oneAfterAnother;
    }
    const double concurrent = static_cast<double>(frames.count < threads ? frames.count : threads);
    const double arrays = frames.rank == 2 ? arraysPerFrame2d : arraysPerFrame3d;
    if (concurrent * arrays * static_cast<double>(frames.elements()) * static_cast<double>(elementBytes) >
        teamWorkBytes) {
        return Schedule::oneAfterAnother;
    }
    if (frames.elements() < smallFrame || 4 * frames.count >= threads) {
        return Schedule::framePerThread;
    }
    return Schedule::oneAfterAnother;
}

tvprox::SolveStatus denoiseFrames(double* out, const double* y, const Frames& frames, const Settings& s,
                                  Schedule schedule, const Console& console, FrameReport* reports)
{
    return denoiseFrames(out, y, frames, s, schedule, console, reports, FrameSteps{}, nullptr);
}

namespace {

template <class T>
tvprox::SolveStatus runFrames(T* out, const T* y, const Frames& frames, const Settings& s, Schedule schedule,
                              const Console& console, FrameReport* reports, const FrameStepsOf<T>& steps,
                              Interruption* stopped)
{
    Interruption ignored;
    if (stopped == nullptr) {
        stopped = &ignored;
    }
    *stopped = Interruption{};
    try {
        if (schedule == Schedule::framePerThread) {
            return runFramePerThread(out, y, frames, s, console, reports, steps, stopped);
        }
        return runOneAfterAnother(out, y, frames, s, console, reports, steps, stopped);
    } catch (const std::bad_alloc&) {
        return SolveStatus::outOfMemory;
    }
}

} // namespace

tvprox::SolveStatus denoiseFrames(double* out, const double* y, const Frames& frames, const Settings& s,
                                  Schedule schedule, const Console& console, FrameReport* reports,
                                  const FrameSteps& steps, Interruption* stopped)
{
    return runFrames(out, y, frames, s, schedule, console, reports, steps, stopped);
}

tvprox::SolveStatus denoiseFrames(float* out, const float* y, const Frames& frames, const Settings& s,
                                  Schedule schedule, const Console& console, FrameReport* reports,
                                  const FrameStepsOf<float>& steps, Interruption* stopped)
{
    return runFrames(out, y, frames, s, schedule, console, reports, steps, stopped);
}

tvprox::SolveStatus denoiseFrames(float* out, const float* y, const Frames& frames, const Settings& s,
                                  Schedule schedule, const Console& console, FrameReport* reports)
{
    return denoiseFrames(out, y, frames, s, schedule, console, reports, FrameStepsOf<float>{}, nullptr);
}

} // namespace tvdenoise
