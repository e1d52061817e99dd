// Frames of tvdenoise: the description of a stack, the choice of schedule,
// and the two ways of running the frames over the thread team.
#include "denoiseFrames.h"

#include <omp.h>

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

#include "planarprox/denoise2d.h"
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

bool fitsInt32(int64_t v)
{
    return v >= 0 && v <= INT32_MAX;
}

// What stopped the frames of framePerThread, if anything: the first failure
// of any thread (SolveStatus::done while none).
struct StopFlag {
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
SolveResult solveFrame(double* out, const double* y, const Frames& f, const Settings& s, const Console& console)
{
    if (f.rank == 2) {
        if (omp_get_max_threads() == 1) {
            return planarprox::denoise2d(out, y, f.extents[0], f.extents[1], s, console);
        }
        return planarproxpar::denoise2dParallel(out, y, f.extents[0], f.extents[1], s, console);
    }
    return volumeproxpar::denoise3dParallel(out, y, f.extents[0], f.extents[1], f.extents[2], s, console);
}

// Where frame k is, and the two buffers it is solved in when it is not one
// block of the array.
struct FrameBuffers {
    double* in = nullptr;
    double* out = nullptr;

    bool obtain(const Frames& f)
    {
        if (f.contiguous() || f.elements() == 0) {
            return true;
        }
        const size_t bytes = static_cast<size_t>(f.elements()) * sizeof(double);
        in = static_cast<double*>(std::malloc(bytes));
        out = static_cast<double*>(std::malloc(bytes));
        return in != nullptr && out != nullptr;
    }
    ~FrameBuffers()
    {
        std::free(in);
        std::free(out);
    }
};

// Runs of `inner` elements, one per index o of the dimensions after the frame
// dimension, copied between the array and a frame's own buffer.
void gather(double* frame, const double* array, const Frames& f, int64_t k)
{
    const int64_t outer = f.elements() / f.inner;
    const int64_t stride = f.inner * f.count;
    for (int64_t o = 0; o < outer; ++o) {
        const double* from = array + k * f.inner + o * stride;
        double* to = frame + o * f.inner;
        for (int64_t i = 0; i < f.inner; ++i) {
            to[i] = from[i];
        }
    }
}

void scatter(double* array, const double* frame, const Frames& f, int64_t k)
{
    const int64_t outer = f.elements() / f.inner;
    const int64_t stride = f.inner * f.count;
    for (int64_t o = 0; o < outer; ++o) {
        const double* from = frame + o * f.inner;
        double* to = array + k * f.inner + o * stride;
        for (int64_t i = 0; i < f.inner; ++i) {
            to[i] = from[i];
        }
    }
}

// Frame k from y to out, in place or through the buffers.
SolveResult solveFrameOfArray(double* out, const double* y, const Frames& f, int64_t k, const Settings& s,
                              const Console& console, FrameBuffers& buffers)
{
    Settings sk = s;
    if (f.rhoPerFrame != nullptr) {
        sk.rho = f.rhoPerFrame[k];
    }
    const int64_t n = f.elements();
    const double* yK = f.contiguous() ? y + k * n : buffers.in;
    if (!f.contiguous() && n > 0) {
        gather(buffers.in, y, f, k);
    }
    if (f.autoLambda != nullptr) {
        // The search's solves print nothing and report no test values; they
        // answer the frame's interrupt poll.
        const Console quiet{nullptr, console.interruptRequested, console.context, nullptr};
        const FrameSolve solve = [&](double* o, const double* in, const Settings& st) {
            if (n > 0) {
                std::memcpy(o, in, static_cast<size_t>(n) * sizeof(double));
            }
            return solveFrame(o, in, f, st, quiet);
        };
        AutoLambdaReport* report = &f.autoReports[k];
        const SolveStatus status = chooseLambda(yK, f.rank, f.extents, *f.autoLambda, sk, solve, report);
        if (status != SolveStatus::done) {
            return SolveResult{status, 0};
        }
        for (int a = 0; a < 3; ++a) {
            sk.lambda[a] = report->lambda[a];
        }
        sk.rho = report->rho;
    }
    if (f.contiguous()) {
        double* outK = out + k * n;
        if (n > 0) {
            std::memcpy(outK, yK, static_cast<size_t>(n) * sizeof(double));
        }
        return solveFrame(outK, yK, f, sk, console);
    }
    if (n > 0) {
        std::memcpy(buffers.out, buffers.in, static_cast<size_t>(n) * sizeof(double));
    }
    const SolveResult result = solveFrame(buffers.out, buffers.in, f, sk, console);
    if (result.ok() && n > 0) {
        scatter(out, buffers.out, f, k);
    }
    return result;
}

void printFrameLine(const Console& console, const Frames& f, int64_t k, const FrameReport& r, int32_t maxIter)
{
    if (r.converged) {
        tvprox::printLine(console, "tvdenoise: frame %lld of %lld converged in %d iterations\n",
                          static_cast<long long>(k + 1), static_cast<long long>(f.count), r.iterations);
    } else {
        tvprox::printLine(console, "tvdenoise: frame %lld of %lld did not converge in %d iterations\n",
                          static_cast<long long>(k + 1), static_cast<long long>(f.count),
                          maxIter > 0 ? maxIter : 0);
    }
}

SolveStatus runOneAfterAnother(double* out, const double* y, const Frames& f, const Settings& s,
                               const Console& console, FrameReport* reports)
{
    FrameBuffers buffers;
    if (!buffers.obtain(f)) {
        return SolveStatus::outOfMemory;
    }
    for (int64_t k = 0; k < f.count; ++k) {
        if (k > 0 && tvprox::interruptRequested(console)) {
            return SolveStatus::interrupted;
        }
        startReport(&reports[k]);
        FrameConsole frameConsole{&console, nullptr, nullptr, &reports[k]};
        const SolveResult result = solveFrameOfArray(out, y, f, k, s, frameConsole.console(), buffers);
        if (!result.ok()) {
            return result.status;
        }
        finishReport(&reports[k], result, s.maxIter);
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
SolveStatus runFramePerThread(double* out, const double* y, const Frames& f, const Settings& s,
                              const Console& console, FrameReport* reports)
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
            FrameBuffers buffers;
            const bool ready = buffers.obtain(f);
            if (!ready) {
                stop.raise(SolveStatus::outOfMemory);
            }
            for (int64_t k = next.fetch_add(1); k < end; k = next.fetch_add(1)) {
                if (ready && !stop.raised()) {
                    startReport(&reports[k]);
                    std::string* text = keepLines ? &lines[static_cast<size_t>(k - first)] : nullptr;
                    FrameConsole frameConsole{caller ? &console : nullptr, text, &stop, &reports[k]};
                    const SolveResult result = solveFrameOfArray(out, y, f, k, s, frameConsole.console(), buffers);
                    if (result.ok()) {
                        finishReport(&reports[k], result, s.maxIter);
                    } else {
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
    int a = 0;
    for (int d = 0; d < total; ++d) {
        const int64_t e = d < dims ? extents[d] : 1;
        if (d == frameDim) {
            f.count = e;
            continue;
        }
        if (!fitsInt32(e)) {
            return FramesCheck::tooLarge;
        }
        f.extents[a++] = static_cast<int32_t>(e);
        if (d < frameDim) {
            f.inner *= e;
        }
    }
    if (!f.stacked) {
        f.inner = f.elements();
    }
    // Each extent fits in 31 bits and d1*d2 is checked before d1*d2*d3, so
    // none of these 64-bit products can overflow.
    const int64_t e0 = f.extents[0], e1 = f.extents[1], e2 = rank == 3 ? f.extents[2] : 1;
    if (!fitsInt32(e0 * e1) || !fitsInt32(e1 * e2) || !fitsInt32(e0 * e2) || !fitsInt32(e0 * e1 * e2)) {
        return FramesCheck::tooLarge;
    }
    *frames = f;
    return FramesCheck::ok;
}

Schedule chooseSchedule(const Frames& frames, int threads)
{
    if (frames.count < 2 || threads < 2) {
        return Schedule::oneAfterAnother;
    }
    const double concurrent = static_cast<double>(frames.count < threads ? frames.count : threads);
    const double arrays = frames.rank == 2 ? arraysPerFrame2d : arraysPerFrame3d;
    if (concurrent * arrays * static_cast<double>(frames.elements()) * sizeof(double) > teamWorkBytes) {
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
    try {
        if (schedule == Schedule::framePerThread) {
            return runFramePerThread(out, y, frames, s, console, reports);
        }
        return runOneAfterAnother(out, y, frames, s, console, reports);
    } catch (const std::bad_alloc&) {
        return SolveStatus::outOfMemory;
    }
}

} // namespace tvdenoise
