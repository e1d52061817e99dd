// Benchmarks of the kernel and the solvers, measured against this machine's
// own limits in the same run: a memory-copy reference for the kernel and a
// STREAM-style bandwidth reference for the solvers. Ends with a results table
// and a table of the performance targets (markdown).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchHooks.h"
#include "kernelBatchBench.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---------------------------------------------------------------- test data

struct Random {
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double normal()
    {
        const double a = uniform(), b = uniform();
        return std::sqrt(-2.0 * std::log(1.0 - a)) * std::cos(6.283185307179586 * b);
    }
    uint64_t state;
};

enum class Signal { piecewiseConstant, noise, ramp, rescan };

const char* signalName(Signal s)
{
    switch (s) {
    case Signal::piecewiseConstant: return "pwconst";
    case Signal::noise: return "noise";
    case Signal::ramp: return "ramp";
    case Signal::rescan: return "rescan";
    }
    return "?";
}

// Test lines of the kernel, all with noise of standard deviation 0.1 where
// they have noise:
// - piecewise constant: levels in [0, 1) held for 1 to 200 samples, plus noise;
// - noise: noise alone around 0;
// - ramp: 0 to 1 over the line, no noise;
// - rescan: a falling ramp of slope 20*lambda/n^2. Every sample is its own
//   segment, but each jump is found only about 0.3*n samples after its
//   breakpoint, and the scan resumes right after the breakpoint, so the
//   number of scan steps grows with n^2.
std::vector<double> makeSignal(Signal s, int32_t n, double lambda, uint64_t seed)
{
    Random rng(seed);
    std::vector<double> v(static_cast<size_t>(n));
    double level = 0.0;
    int32_t runLeft = 0;
    for (int32_t j = 0; j < n; ++j) {
        switch (s) {
        case Signal::piecewiseConstant:
            if (runLeft == 0) {
                level = rng.uniform();
                runLeft = 1 + static_cast<int32_t>(rng.next() % 200);
            }
            --runLeft;
            v[j] = level + 0.1 * rng.normal();
            break;
        case Signal::noise:
            v[j] = 0.1 * rng.normal();
            break;
        case Signal::ramp:
            v[j] = static_cast<double>(j) / n;
            break;
        case Signal::rescan:
            v[j] = -static_cast<double>(j) * (20.0 * lambda / (static_cast<double>(n) * n));
            break;
        }
    }
    return v;
}

// Rectangles (axis-aligned boxes in 3-D) of levels 0.2, 0.8 and 0.5, plus
// noise of standard deviation 0.1; column-major with the given extents.
std::vector<double> phantom(const std::vector<int32_t>& ext, uint64_t seed)
{
    Random rng(seed);
    int64_t count = 1;
    for (int32_t e : ext) {
        count *= e;
    }
    std::vector<double> y(static_cast<size_t>(count));
    std::vector<int32_t> at(ext.size(), 0);
    for (int64_t k = 0; k < count; ++k) {
        bool inBox = true;
        for (size_t a = 0; a < ext.size(); ++a) {
            inBox = inBox && at[a] >= ext[a] / 4 && at[a] < (3 * ext[a]) / 4;
        }
        const bool inCorner = at.front() >= ext.front() / 2 && at.back() >= (2 * ext.back()) / 3;
        const double v = inCorner ? 0.5 : (inBox ? 0.8 : 0.2);
        y[static_cast<size_t>(k)] = v + 0.1 * rng.normal();
        for (size_t a = 0; a < ext.size() && ++at[a] == ext[a]; ++a) {
            at[a] = 0;
        }
    }
    return y;
}

// ------------------------------------------------------ bandwidth reference

void copyLoop(double* __restrict dst, const double* __restrict src, int64_t n, int threads)
{
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
}

void triadLoop(double* __restrict a, const double* __restrict b, const double* __restrict c,
               double s, int64_t n, int threads)
{
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        a[i] = b[i] + s * c[i];
    }
}

// Arrays first touched by the threads that use them, as in the solvers.
std::vector<double> touchedArray(int64_t n, double value, int threads)
{
    std::vector<double> v(static_cast<size_t>(n));
    double* p = v.data();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        p[i] = value;
    }
    return v;
}

std::string copyName(int64_t elements, int threads)
{
    return "copy/elements:" + std::to_string(elements) + "/threads:" + std::to_string(threads);
}

std::string triadName(int64_t elements, int threads)
{
    return "triad/elements:" + std::to_string(elements) + "/threads:" + std::to_string(threads);
}

// ------------------------------------------------------------------ solvers

// Full-size arrays a phase reads and writes per iteration, each element once;
// their sum is the traffic an iteration must move.
struct Phase {
    const char* name;
    int reads;
    int writes;
};

struct SolverSize {
    std::vector<int32_t> extents;
    int32_t iterations;  // iterations timed per run
};

using SolveFn = tvprox::SolveResult (*)(double* out, const double* y, const int32_t* extents,
                             double lambda, double rho, int32_t maxIter);

// One solver under test. Adding a solver is one more entry of solverCases()
// (its adapter below, its phases' traffic, its documented work arrays, its sizes)
// and its library in bench/CMakeLists.txt; a threaded one is timed at 1, 2, 4
// and all threads against the bandwidth reference at the same thread count,
// with its parallel efficiency, e.g.
//   {"denoise2dParallel", true, {...}, 6, 0, {{{2048, 2048}, 6}}, solveDenoise2dParallel},
//   {"denoise3dParallel", true, {...}, 8, 0, {{{256, 256, 256}, 3}}, solveDenoise3dParallel},
struct SolverCase {
    const char* name;
    bool threaded;              // timed at 1, 2, 4 and all threads
    std::vector<Phase> phases;  // per iteration, with tolerances 0 (no primal test)
    int fullArrays;             // work arrays of the element count
    int lineArrays;             // work arrays of the longest extent
    std::vector<SolverSize> sizes;
    SolveFn solve;
};

tvprox::SolveResult solveDenoise2d(double* out, const double* y, const int32_t* e, double lambda, double rho,
                                   int32_t maxIter)
{
    return planarprox::denoise2d(out, y, e[0], e[1], lambda, rho, maxIter, 0.0, 0.0, 0);
}

tvprox::SolveResult solveDenoise2dParallel(double* out, const double* y, const int32_t* e, double lambda,
                                           double rho, int32_t maxIter)
{
    return planarproxpar::denoise2dParallel(out, y, e[0], e[1], lambda, rho, maxIter, 0.0, 0.0, 0);
}

tvprox::SolveResult solveDenoise3dParallel(double* out, const double* y, const int32_t* e, double lambda,
                                           double rho, int32_t maxIter)
{
    return volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], lambda, rho, maxIter, 0.0, 0.0, 0);
}

const std::vector<SolverCase>& solverCases()
{
    static const std::vector<SolverCase> cases = {
        {"denoise2d", false,
         {{"columnPass", 2, 1}, {"rowPass", 2, 1}, {"xUpdate+multiplierUpdate", 5, 3},
          {"dualConverged2d", 4, 0}, {"xPrev copy", 1, 1}},
         5, 1,
         {{{512, 512}, 20}, {{2048, 2048}, 6}, {{4096, 4096}, 3}},
         solveDenoise2d},
        // The gathers into work (natural, then transposed), the two kernel
        // passes, xUpdate, the two multiplier updates (one loop each), the
        // dual test and the copy into xPrev: 30 passes over the image.
        {"denoise2dParallel", true,
         {{"columnPass input", 2, 1}, {"columnPass", 1, 1}, {"rowPass input (transposed)", 2, 1},
          {"rowPass", 1, 1}, {"xUpdate", 5, 1}, {"u1 update", 3, 1}, {"u2 update", 3, 1},
          {"dualConverged2d", 4, 0}, {"xPrev copy", 1, 1}},
         6, 0,
         {{{512, 512}, 20}, {{2048, 2048}, 6}, {{4096, 4096}, 3}},
         solveDenoise2dParallel},
        // Three gathers into work (natural, swapped, reversed), three kernel
        // passes, the fused x and multiplier update (y, u1, u2, u3, z1, z2, z3
        // read; x, u1, u2, u3 written), the dual test (x, xPrev, u1, u2, u3)
        // and the copy into xPrev: 33 passes over the volume.
        {"denoise3dParallel", true,
         {{"pass 1 input", 2, 1}, {"pass 1", 1, 1}, {"pass 2 input (swapped)", 2, 1}, {"pass 2", 1, 1},
          {"pass 3 input (reversed)", 2, 1}, {"pass 3", 1, 1}, {"x+multiplier update", 7, 4},
          {"dualConverged3d", 5, 0}, {"xPrev copy", 1, 1}},
         8, 0,
         {{{64, 64, 64}, 20}, {{128, 128, 128}, 6}, {{256, 256, 256}, 2}},
         solveDenoise3dParallel},
    };
    return cases;
}

constexpr double solverLambda = 0.1;
constexpr double solverRho = 1.0;

int64_t elementCount(const std::vector<int32_t>& ext)
{
    int64_t n = 1;
    for (int32_t e : ext) {
        n *= e;
    }
    return n;
}

int bytesPerElement(const SolverCase& sc)
{
    int arrays = 0;
    for (const Phase& p : sc.phases) {
        arrays += p.reads + p.writes;
    }
    return arrays * sizeof(double);
}

uint64_t arrayBytes(const SolverCase& sc, const std::vector<int32_t>& ext)
{
    const int32_t longest = *std::max_element(ext.begin(), ext.end());
    return static_cast<uint64_t>(sc.fullArrays) * elementCount(ext) * sizeof(double)
           + static_cast<uint64_t>(sc.lineArrays) * longest * sizeof(double);
}

std::string sizeText(const std::vector<int32_t>& ext)
{
    std::string s;
    for (size_t a = 0; a < ext.size(); ++a) {
        s += (a ? "x" : "") + std::to_string(ext[a]);
    }
    return s;
}

std::vector<int> threadCounts(const SolverCase& sc)
{
    if (!sc.threaded) {
        return {1};
    }
    std::vector<int> t = {1, 2, 4};
    const int all = omp_get_num_procs();
    if (all > 4) {
        t.push_back(all);
    }
    return t;
}

std::string solverName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string solverMemoryName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "-memory/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string linesName(const SolverCase& sc, const std::vector<int32_t>& ext)
{
    return std::string("tvProx1d/lines of ") + sc.name + "/size:" + sizeText(ext);
}

// Time per iteration: a run of 1 + K iterations minus a run of 1, over K. The
// difference leaves out what every call pays once (allocation, first touch of
// fresh pages, the initial passes, the final average). With memoryOnly the
// kernel only copies its lines, which leaves the cost of the memory phases.
void runSolver(benchmark::State& state, const SolverCase* sc, const SolverSize* sz, int threads,
               bool memoryOnly)
{
    benchhooks::replaceKernelByCopy(memoryOnly);
    if (sc->threaded) {
        omp_set_num_threads(threads);
    }
    const std::vector<double> y = phantom(sz->extents, 7);
    std::vector<double> out(y.size());
    const int32_t K = sz->iterations;
    for (auto _ : state) {
        std::copy(y.begin(), y.end(), out.begin());
        Clock::time_point t0 = Clock::now();
        sc->solve(out.data(), y.data(), sz->extents.data(), solverLambda, solverRho, 1);
        const double one = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        std::copy(y.begin(), y.end(), out.begin());
        t0 = Clock::now();
        sc->solve(out.data(), y.data(), sz->extents.data(), solverLambda, solverRho, 1 + K);
        const double many = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime((many - one) / K);
    }
    benchhooks::replaceKernelByCopy(false);
    std::copy(y.begin(), y.end(), out.begin());
    benchhooks::startCounting();
    sc->solve(out.data(), y.data(), sz->extents.data(), solverLambda, solverRho, 1);
    const benchhooks::AllocationCount used = benchhooks::stopCounting();
    state.counters["peakBytes"] = static_cast<double>(used.peakBytes);
    state.counters["blocks"] = static_cast<double>(used.blocks);
}

// The kernel alone on the very lines a serial solver hands it in one late
// iteration (the last of K), recorded through the wrapped kernel. Each line is
// first copied into a buffer, as the solver gathers into its line buffer, and
// only the kernel call is timed.
void runSolverLines(benchmark::State& state, const SolverCase* sc, const SolverSize* sz)
{
    const std::vector<double> y = phantom(sz->extents, 7);
    std::vector<double> out(y.size());
    const int64_t count = elementCount(sz->extents);
    uint64_t linesPerIteration = 0;
    for (int32_t e : sz->extents) {
        linesPerIteration += static_cast<uint64_t>(count / e);
    }
    benchhooks::RecordedLines all;
    std::copy(y.begin(), y.end(), out.begin());
    benchhooks::startRecording(UINT64_MAX, &all);
    sc->solve(out.data(), y.data(), sz->extents.data(), solverLambda, solverRho, sz->iterations);
    benchhooks::stopRecording();
    benchhooks::RecordedLines last;
    std::copy(y.begin(), y.end(), out.begin());
    benchhooks::startRecording(all.calls - linesPerIteration, &last);
    sc->solve(out.data(), y.data(), sz->extents.data(), solverLambda, solverRho, sz->iterations);
    benchhooks::stopRecording();

    const int32_t longest = *std::max_element(last.lengths.begin(), last.lengths.end());
    std::vector<double> in(static_cast<size_t>(longest)), res(static_cast<size_t>(longest));
    for (auto _ : state) {
        double seconds = 0.0;
        const double* from = last.samples.data();
        for (size_t i = 0; i < last.lengths.size(); ++i) {
            const int32_t n = last.lengths[i];
            std::memcpy(in.data(), from, static_cast<size_t>(n) * sizeof(double));
            const Clock::time_point t0 = Clock::now();
            benchhooks::realKernel(in.data(), res.data(), n, last.weights[i]);
            benchmark::ClobberMemory();
            seconds += secondsSince(t0);
            from += n;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["samples"] = static_cast<double>(last.samples.size());
}

// ------------------------------------------------------------------- kernel

struct KernelCase {
    Signal signal;
    double lambda;
    std::vector<int32_t> lengths;
    bool oneLine;  // one line solved over and over instead of a pool
};

const std::vector<KernelCase>& kernelCases()
{
    static const std::vector<KernelCase> cases = {
        {Signal::piecewiseConstant, 0.05, {1000, 1000000}, false},
        {Signal::piecewiseConstant, 0.1, {1000, 1000000}, false},
        {Signal::piecewiseConstant, 0.5, {1000, 1000000}, false},
        {Signal::noise, 0.1, {1000, 1000000}, false},
        {Signal::ramp, 0.01, {1000, 1000000}, false},
        // Quadratic: 10^6 samples would take minutes; two lengths show the growth.
        {Signal::rescan, 1.0, {1000, 10000}, false},
        // The same short line again and again: the branch predictor learns its
        // outcomes, which leaves the kernel's chain of dependent operations
        // (a division at every clamp) as the limit.
        {Signal::piecewiseConstant, 0.05, {1000}, true},
        {Signal::piecewiseConstant, 0.1, {1000}, true},
        {Signal::piecewiseConstant, 0.5, {1000}, true},
    };
    return cases;
}

std::string lambdaText(double lambda)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", lambda);
    return buf;
}

std::string kernelName(const KernelCase& kc, int32_t n)
{
    return std::string("tvProx1d/") + signalName(kc.signal) + (kc.oneLine ? "-oneline" : "") + "/lambda:"
           + lambdaText(kc.lambda) + "/n:" + std::to_string(n);
}

std::string kernelLabel(const KernelCase& kc)
{
    return std::string("tvProx1d ") + signalName(kc.signal) + " lambda " + lambdaText(kc.lambda)
           + (kc.oneLine ? ", one line repeated" : "");
}

std::string lineCopyName(int32_t n)
{
    return "lineCopy/n:" + std::to_string(n);
}

// Short lines are solved as a pool of distinct lines of about 2^18 samples in
// all: one line solved over and over would let the branch predictor learn its
// outcomes, which no real caller ever sees.
int32_t poolLines(int32_t n)
{
    return std::max<int32_t>(1, (1 << 18) / n);
}

void runKernel(benchmark::State& state, Signal signal, double lambda, int32_t n, bool oneLine)
{
    const int32_t lines = oneLine ? 1 : poolLines(n);
    std::vector<double> in;
    for (int32_t i = 0; i < lines; ++i) {
        const std::vector<double> line = makeSignal(signal, n, lambda, 11 + i);
        in.insert(in.end(), line.begin(), line.end());
    }
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < lines; ++i) {
            benchhooks::realKernel(&in[static_cast<size_t>(i) * n], &out[static_cast<size_t>(i) * n], n, lambda);
        }
        benchmark::ClobberMemory();
    }
    benchhooks::startCounting();
    benchhooks::realKernel(in.data(), out.data(), n, lambda);
    state.counters["peakBytes"] = static_cast<double>(benchhooks::stopCounting().peakBytes);
    state.counters["samples"] = static_cast<double>(in.size());
}

void runLineCopy(benchmark::State& state, int32_t n)
{
    const int32_t lines = poolLines(n);
    const std::vector<double> in = makeSignal(Signal::noise, n * lines, 0.0, 11);
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < lines; ++i) {
            std::memcpy(&out[static_cast<size_t>(i) * n], &in[static_cast<size_t>(i) * n],
                        static_cast<size_t>(n) * sizeof(double));
        }
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = static_cast<double>(in.size());
}

void runCopy(benchmark::State& state, int64_t n, int threads)
{
    const std::vector<double> src = touchedArray(n, 1.0, threads);
    std::vector<double> dst = touchedArray(n, 0.0, threads);
    for (auto _ : state) {
        copyLoop(dst.data(), src.data(), n, threads);
        benchmark::ClobberMemory();
    }
}

void runTriad(benchmark::State& state, int64_t n, int threads)
{
    const std::vector<double> b = touchedArray(n, 1.0, threads);
    const std::vector<double> c = touchedArray(n, 2.0, threads);
    std::vector<double> a = touchedArray(n, 0.0, threads);
    for (auto _ : state) {
        triadLoop(a.data(), b.data(), c.data(), 3.0, n, threads);
        benchmark::ClobberMemory();
    }
}

// ------------------------------------------------------------ registration

enum class RowKind { kernel, solverLines, bandwidth, solver };

// One line of the results table, naming the benchmarks it is computed from.
struct Row {
    RowKind kind;
    std::string bench;
    std::string label;
    std::string size;
    int threads;
    double elements;      // per timed unit: samples of a line, elements of an array
    double bytesPerElem;  // counted traffic
    std::string reference;
    double referenceBytesPerElem;
    double documentedPeak;  // -1: not applicable
    std::string serialBench;  // the 1-thread run, for the parallel efficiency
};

// Other work on the machine only ever adds time, so the summary uses the
// fastest repetition of each benchmark.
double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

std::vector<Row>& rows()
{
    static std::vector<Row> r;
    return r;
}

void registerAll()
{
    for (const KernelCase& kc : kernelCases()) {
        for (int32_t n : kc.lengths) {
            const std::string name = kernelName(kc, n);
            benchmark::RegisterBenchmark(name.c_str(), runKernel, kc.signal, kc.lambda, n, kc.oneLine)
                ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
            rows().push_back({RowKind::kernel, name, kernelLabel(kc), std::to_string(n), 1,
                              static_cast<double>(n), 16.0, lineCopyName(n), 16.0, 0.0, ""});
        }
    }
    std::vector<int32_t> copyLengths;
    for (const KernelCase& kc : kernelCases()) {
        for (int32_t n : kc.lengths) {
            if (std::find(copyLengths.begin(), copyLengths.end(), n) == copyLengths.end()) {
                copyLengths.push_back(n);
                benchmark::RegisterBenchmark(lineCopyName(n).c_str(), runLineCopy, n)
                    ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
            }
        }
    }

    std::vector<std::pair<int64_t, int>> bandwidths;
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            for (int t : threadCounts(sc)) {
                if (std::find(bandwidths.begin(), bandwidths.end(), std::make_pair(count, t))
                    != bandwidths.end()) {
                    continue;
                }
                bandwidths.emplace_back(count, t);
                benchmark::RegisterBenchmark(copyName(count, t).c_str(), runCopy, count, t)
                    ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
                benchmark::RegisterBenchmark(triadName(count, t).c_str(), runTriad, count, t)
                    ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
                rows().push_back({RowKind::bandwidth, copyName(count, t), "copy a = b",
                                  std::to_string(count), t, static_cast<double>(count), 16.0, "", 0.0,
                                  -1.0, ""});
                rows().push_back({RowKind::bandwidth, triadName(count, t), "triad a = b + s*c",
                                  std::to_string(count), t, static_cast<double>(count), 24.0, "", 0.0,
                                  -1.0, ""});
            }
        }
    }

    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            const double bytes = bytesPerElement(sc);
            const double expectedBytes = static_cast<double>(arrayBytes(sc, sz.extents));
            if (!sc.threaded) {
                const std::string name = linesName(sc, sz.extents);
                benchmark::RegisterBenchmark(name.c_str(), runSolverLines, &sc, &sz)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest);
                rows().push_back({RowKind::solverLines, name,
                                  std::string("tvProx1d on the lines of one ") + sc.name + " iteration",
                                  sizeText(sz.extents), 1, static_cast<double>(count * sz.extents.size()),
                                  16.0, "", 0.0, -1.0, ""});
            }
            for (int t : threadCounts(sc)) {
                const std::string memoryName = solverMemoryName(sc, sz.extents, t);
                benchmark::RegisterBenchmark(memoryName.c_str(), runSolver, &sc, &sz, t, true)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                    ->Iterations(count > 1000000 ? 2 : 10);
                rows().push_back({RowKind::solver, memoryName,
                                  std::string(sc.name) + " memory phases alone (kernel replaced by a copy)",
                                  sizeText(sz.extents), t, static_cast<double>(count), bytes,
                                  triadName(count, t), 24.0, -1.0,
                                  sc.threaded ? solverMemoryName(sc, sz.extents, 1) : ""});
                const std::string name = solverName(sc, sz.extents, t);
                benchmark::RegisterBenchmark(name.c_str(), runSolver, &sc, &sz, t, false)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                    ->Iterations(count > 1000000 ? 2 : 10);
                rows().push_back({RowKind::solver, name,
                                  std::string(sc.name) + " per iteration (" + std::to_string(sz.iterations)
                                      + " timed, tolerances 0)",
                                  sizeText(sz.extents), t, static_cast<double>(count), bytes,
                                  triadName(count, t), 24.0, expectedBytes,
                                  sc.threaded ? solverName(sc, sz.extents, 1) : ""});
            }
        }
    }
}

// ----------------------------------------------------------------- summary

struct Measured {
    double ns;  // real time per benchmark iteration
    std::map<std::string, double> counters;
};

// Prints the usual console report and keeps, for each benchmark, the fastest
// of its repetitions (or its only run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            const bool single = run.run_type == Run::RT_Iteration;
            if (!best && !single) {
                continue;
            }
            const std::string& name = run.run_name.function_name;
            if (single && aggregated.count(name)) {
                continue;
            }
            Measured m;
            m.ns = run.GetAdjustedRealTime() * nsPerUnit(run.time_unit);
            for (const auto& c : run.counters) {
                m.counters[c.first] = c.second.value;
            }
            results[name] = m;
            if (best) {
                aggregated[name] = true;
            }
        }
    }

    const Measured* find(const std::string& name) const
    {
        const auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }

private:
    static double nsPerUnit(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
    std::map<std::string, Measured> results;
    std::map<std::string, bool> aggregated;
};

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string mib(double bytes)
{
    return fixed(bytes / 1048576.0, 2) + " MiB";
}

std::string cpuModel()
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

// ns per element of a row's benchmark, or a negative value when it did not run.
double nsPerElement(const SummaryReporter& rep, const Row& row)
{
    const Measured* m = rep.find(row.bench);
    if (!m) {
        return -1.0;
    }
    const auto samples = m->counters.find("samples");
    return m->ns / (samples != m->counters.end() ? samples->second : row.elements);
}

void printResults(const SummaryReporter& rep)
{
    std::printf("\n## Results\n\nMachine: %s, %d cores. Fastest of the repetitions; every ratio "
                "compares two figures of this run.\n\n",
                cpuModel().c_str(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    for (const SolverCase& sc : solverCases()) {
        std::printf("%s moves %d bytes per element and iteration:", sc.name, bytesPerElement(sc));
        for (size_t i = 0; i < sc.phases.size(); ++i) {
            const Phase& p = sc.phases[i];
            std::printf("%s %s %d", i ? " +" : "", p.name, (p.reads + p.writes) * static_cast<int>(sizeof(double)));
        }
        std::printf(" (arrays read and written once each, 8 bytes per element).\n");
    }
    std::printf("\n| case | size | threads | ns/elem | GB/s | reference | ratio | peak memory "
                "(measured / documented) | parallel efficiency |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows()) {
        const double ns = nsPerElement(rep, row);
        if (ns < 0) {
            continue;
        }
        const Measured* m = rep.find(row.bench);
        std::string reference = "", ratio = "", peak = "", efficiency = "";
        if (!row.reference.empty()) {
            const Measured* ref = rep.find(row.reference);
            if (ref) {
                // The reference's time for moving the bytes this row counts.
                const auto samples = ref->counters.find("samples");
                const double refElements = samples != ref->counters.end() ? samples->second : row.elements;
                const double refNs = ref->ns / refElements * (row.bytesPerElem / row.referenceBytesPerElem);
                reference = (row.kind == RowKind::kernel ? "line copy " : "triad ") + fixed(refNs, 3) + " ns";
                ratio = fixed(ns / refNs, 2);
            }
        }
        if (row.documentedPeak >= 0 && m->counters.count("peakBytes")) {
            peak = mib(m->counters.at("peakBytes")) + " / " + mib(row.documentedPeak);
        }
        if (!row.serialBench.empty()) {
            const Measured* one = rep.find(row.serialBench);
            if (one) {
                efficiency = fixed(one->ns / (row.threads * m->ns), 2);
            }
        }
        const double gbs = row.bytesPerElem / ns;
        std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s |\n", row.label.c_str(), row.size.c_str(),
                    row.threads, fixed(ns, 3).c_str(), fixed(gbs, 1).c_str(), reference.c_str(), ratio.c_str(),
                    peak.c_str(), efficiency.c_str());
    }
}

void printTargets(const SummaryReporter& rep)
{
    std::printf("\n## Targets\n\n| target | measured | limit | met |\n|---|---|---|---|\n");
    auto check = [](const std::string& what, double measured, double limit, const std::string& unit,
                    bool exact, bool atLeast) {
        const bool met = exact ? measured == limit : (atLeast ? measured >= limit : measured <= limit);
        std::printf("| %s | %s %s | %s %s %s | %s |\n", what.c_str(), fixed(measured, exact ? 0 : 3).c_str(),
                    unit.c_str(), exact ? "=" : (atLeast ? ">=" : "<="), fixed(limit, exact ? 0 : 3).c_str(),
                    unit.c_str(), met ? "yes" : "NO");
    };
    auto line = [&check](const std::string& what, double measured, double limit, const std::string& unit,
                         bool exact) { check(what, measured, limit, unit, exact, false); };
    for (const Row& row : rows()) {
        if (row.kind == RowKind::kernel && row.bench.find("/pwconst/") != std::string::npos
            && row.elements == 1000000) {
            const double ns = nsPerElement(rep, row);
            if (ns >= 0) {
                line(row.label + ", n = 10^6, one core", ns, 3.0, "ns/sample", false);
            }
        }
    }
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            const Measured* run = rep.find(solverName(sc, sz.extents, 1));
            const Measured* lines = rep.find(linesName(sc, sz.extents));
            const Measured* triad = rep.find(triadName(count, 1));
            if (run && lines && triad && !sc.threaded && sz.extents.size() == 2 && sz.extents[0] == 2048) {
                const double kernelNs = lines->ns / lines->counters.at("samples");
                const double trafficNs = triad->ns / count * (bytesPerElement(sc) / 24.0);
                const double limit = 1.2 * (sz.extents.size() * kernelNs + trafficNs);
                line(std::string(sc.name) + " " + sizeText(sz.extents) + ", one core: 1.2 x (" +
                         std::to_string(sz.extents.size()) + " x " + fixed(kernelNs, 3) + " ns kernel + " +
                         fixed(trafficNs, 3) + " ns traffic)",
                     run->ns / count, limit, "ns/elem/iter", false);
            }
            // Threaded solvers at their target sizes: all cores against the
            // triad's time for the same traffic, and 2 threads against 1.
            const bool targetSize = (sz.extents.size() == 2 && sz.extents[0] == 2048)
                                    || (sz.extents.size() == 3 && sz.extents[0] == 256);
            if (sc.threaded && targetSize) {
                const int all = threadCounts(sc).back();
                const Measured* allRun = rep.find(solverName(sc, sz.extents, all));
                const Measured* allTriad = rep.find(triadName(count, all));
                if (allRun && allTriad) {
                    const double boundNs = allTriad->ns / count * (bytesPerElement(sc) / 24.0);
                    line(std::string(sc.name) + " " + sizeText(sz.extents) + ", " + std::to_string(all)
                             + " threads: time / bandwidth bound of " + std::to_string(bytesPerElement(sc))
                             + " bytes (" + fixed(boundNs, 3) + " ns)",
                         allRun->ns / count / boundNs, 1.3, "", false);
                }
                const Measured* two = rep.find(solverName(sc, sz.extents, 2));
                if (run && two) {
                    check(std::string(sc.name) + " " + sizeText(sz.extents)
                              + ", 2 threads: parallel efficiency against 1 thread",
                          run->ns / (2.0 * two->ns), 0.85, "", false, true);
                }
            }
            if (run && run->counters.count("peakBytes")) {
                line(std::string(sc.name) + " " + sizeText(sz.extents) + " peak memory ("
                         + std::to_string(sc.fullArrays) + " arrays + " + std::to_string(sc.lineArrays)
                         + " line, " + std::to_string(static_cast<int>(run->counters.at("blocks")))
                         + " blocks)",
                     run->counters.at("peakBytes"), static_cast<double>(arrayBytes(sc, sz.extents)),
                     "bytes", true);
            }
        }
    }
    double kernelPeak = -1.0;
    for (const Row& row : rows()) {
        const Measured* m = row.kind == RowKind::kernel ? rep.find(row.bench) : nullptr;
        kernelPeak = m ? std::max(kernelPeak, m->counters.at("peakBytes")) : kernelPeak;
    }
    if (kernelPeak >= 0) {
        line("tvProx1d heap memory, largest over the cases run", kernelPeak, 0, "bytes", true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printResults(reporter);
    printTargets(reporter);
    kernelbatchbench::printSummary();
    benchmark::Shutdown();
    return 0;
}
