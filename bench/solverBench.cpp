// The solvers' rooms: each solver per iteration against the triad bound of
// its traffic, its memory phases alone, the kernel alone on its lines, its
// peak heap against its documented work arrays, and the cost of polling for
// an interrupt once per iteration.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "bandwidth.h"
#include "benchHooks.h"
#include "data.h"
#include "registry.h"
#include "kernel/tvProx1dBatch.h"
#include "solverCases.h"

using tvprox::kernel::KernelIsa;
using tvprox::kernel::setKernelIsaDefault;
using tvprox::kernel::resetKernelIsaDefault;

namespace bench {

namespace {

// Drops every line and is never interrupted, without a call.
const tvprox::Console silentConsole{nullptr, nullptr, nullptr};

// Answers "no interrupt" through a real call, as a host's poll does.
bool neverInterrupted(void*)
{
    return false;
}
const tvprox::Console pollingConsole{nullptr, neverInterrupted, nullptr};

// Time per iteration: a run of 1 + K iterations minus a run of 1, over K. The
// difference leaves out what every call pays once (allocation, first touch of
// fresh pages, the initial passes, the final average). With memoryOnly the
// kernel only copies its lines, which leaves the cost of the memory phases.
// With countMemory a last run of one iteration reports the heap the solver
// obtained (peakBytes, blocks).
void runSolver(benchmark::State& state, const SolverCase* sc, const SolverSize* sz, int threads,
               bool memoryOnly, const tvprox::Console* console, bool countMemory, bool scalarKernel)
{
    // The copy replaces tvProx1d, which the batched kernel calls line by line
    // on its scalar path: memory-only runs take that path too.
    if (memoryOnly || scalarKernel) {
        setKernelIsaDefault(KernelIsa::scalar);
    }
    benchhooks::replaceKernelByCopy(memoryOnly);
    if (sc->threaded) {
        omp_set_num_threads(threads);
    }
    const std::vector<double>& y = solverInput(sz->extents);
    std::vector<double> out(y.size());
    const int32_t K = sz->iterations;
    const tvprox::Settings one = solverSettings(1), many = solverSettings(1 + K);
    for (auto _ : state) {
        std::copy(y.begin(), y.end(), out.begin());
        Clock::time_point t0 = Clock::now();
        const tvprox::SolveResult oneResult = sc->solve(out.data(), y.data(), sz->extents.data(), one, *console);
        const double oneSeconds = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        std::copy(y.begin(), y.end(), out.begin());
        t0 = Clock::now();
        const tvprox::SolveResult manyResult = sc->solve(out.data(), y.data(), sz->extents.data(), many, *console);
        const double manySeconds = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        if (!oneResult.ok() || !manyResult.ok() || manyResult.iterations != many.maxIter) {
            state.SkipWithError("the solver did not run every iteration");
            break;
        }
        state.SetIterationTime((manySeconds - oneSeconds) / K);
    }
    benchhooks::replaceKernelByCopy(false);
    resetKernelIsaDefault();
    if (countMemory) {
        std::copy(y.begin(), y.end(), out.begin());
        benchhooks::startCounting();
        sc->solve(out.data(), y.data(), sz->extents.data(), one, *console);
        const benchhooks::AllocationCount used = benchhooks::stopCounting();
        state.counters["peakBytes"] = static_cast<double>(used.peakBytes);
        state.counters["blocks"] = static_cast<double>(used.blocks);
    }
}

// A call that runs no iteration (maxIter = 0): what every call pays once,
// timed whole; the report sets it against one iteration of the same solver.
void runNoIteration(benchmark::State& state, const SolverCase* sc, const SolverSize* sz, int threads)
{
    if (sc->threaded) {
        omp_set_num_threads(threads);
    }
    const std::vector<double>& y = solverInput(sz->extents);
    std::vector<double> out(y.size());
    const tvprox::Settings none = solverSettings(0);
    for (auto _ : state) {
        std::copy(y.begin(), y.end(), out.begin());
        const Clock::time_point t0 = Clock::now();
        const tvprox::SolveResult r = sc->solve(out.data(), y.data(), sz->extents.data(), none, silentConsole);
        state.SetIterationTime(secondsSince(t0));
        benchmark::DoNotOptimize(out.data());
        if (!r.ok() || r.iterations != 0) {
            state.SkipWithError("the solver ran an iteration");
            break;
        }
    }
}

// The single-precision solver per iteration, as runSolver times the double one.
void runSolverFloat(benchmark::State& state, const SolverCase* sc, const SolverSize* sz, int threads)
{
    if (sc->threaded) {
        omp_set_num_threads(threads);
    }
    const std::vector<double>& yD = solverInput(sz->extents);
    const std::vector<float> y(yD.begin(), yD.end());
    std::vector<float> out(y.size());
    const int32_t K = sz->iterations;
    const tvprox::Settings one = solverSettings(1), many = solverSettings(1 + K);
    for (auto _ : state) {
        std::copy(y.begin(), y.end(), out.begin());
        Clock::time_point t0 = Clock::now();
        const tvprox::SolveResult oneResult = sc->solveFloat(out.data(), y.data(), sz->extents.data(), one,
                                                             silentConsole);
        const double oneSeconds = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        std::copy(y.begin(), y.end(), out.begin());
        t0 = Clock::now();
        const tvprox::SolveResult manyResult = sc->solveFloat(out.data(), y.data(), sz->extents.data(), many,
                                                              silentConsole);
        const double manySeconds = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        if (!oneResult.ok() || !manyResult.ok() || manyResult.iterations != many.maxIter) {
            state.SkipWithError("the solver did not run every iteration");
            break;
        }
        state.SetIterationTime((manySeconds - oneSeconds) / K);
    }
}

// The kernel alone on the very lines a serial solver hands it in one late
// iteration (lastIterationLines). Each line is first copied into a buffer, as
// the solver gathers into its line buffer, and only the kernel call is timed.
void runSolverLines(benchmark::State& state, const SolverCase* sc, const SolverSize* sz)
{
    const benchhooks::RecordedLines& last = lastIterationLines(*sc, *sz);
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

} // namespace

const benchhooks::RecordedLines& lastIterationLines(const SolverCase& sc, const SolverSize& sz)
{
    static const SolverSize* kept = nullptr;
    static benchhooks::RecordedLines last;
    if (kept == &sz) {
        return last;
    }
    const std::vector<double>& y = solverInput(sz.extents);
    std::vector<double> out(y.size());
    const int64_t count = elementCount(sz.extents);
    uint64_t linesPerIteration = 0;
    for (int32_t e : sz.extents) {
        linesPerIteration += static_cast<uint64_t>(count / e);
    }
    const tvprox::Settings settings = solverSettings(sz.iterations);
    // The batched kernel hands its lines to tvProx1d, where the recorder
    // sees them, on its scalar path only: the same lines in the same passes.
    setKernelIsaDefault(KernelIsa::scalar);
    benchhooks::RecordedLines all;
    std::copy(y.begin(), y.end(), out.begin());
    benchhooks::startRecording(UINT64_MAX, &all);
    sc.solve(out.data(), y.data(), sz.extents.data(), settings, silentConsole);
    benchhooks::stopRecording();
    last = benchhooks::RecordedLines{};
    std::copy(y.begin(), y.end(), out.begin());
    benchhooks::startRecording(all.calls - linesPerIteration, &last);
    sc.solve(out.data(), y.data(), sz.extents.data(), settings, silentConsole);
    benchhooks::stopRecording();
    resetKernelIsaDefault();
    kept = &sz;
    return last;
}

namespace {

void registerSolverBenchmarks()
{
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            const double bytes = bytesPerElement(sc);
            const double expectedBytes = static_cast<double>(arrayBytes(sc, sz.extents));
            const int timedRuns = count > 10000000 ? 1 : (count > 1000000 ? 2 : 5);
            if (!sc.threaded) {
                const std::string name = linesName(sc, sz.extents);
                benchmark::RegisterBenchmark(name.c_str(), runSolverLines, &sc, &sz)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest);
                rows().push_back({RowKind::solverLines, name,
                                  std::string("tvProx1d on the lines of one ") + sc.name + " iteration",
                                  sizeText(sz.extents), 1, static_cast<double>(count * sz.extents.size()),
                                  16.0, "", "", 0.0, -1.0, ""});
            }
            for (int t : threadCounts(sc)) {
                requireBandwidth(count, t);
                const std::string memoryName = solverMemoryName(sc, sz.extents, t);
                benchmark::RegisterBenchmark(memoryName.c_str(), runSolver, &sc, &sz, t, true, &silentConsole,
                                             false, false)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                    ->Iterations(timedRuns);
                rows().push_back({RowKind::solver, memoryName,
                                  std::string(sc.name) + " memory phases alone (kernel replaced by a copy)",
                                  sizeText(sz.extents), t, static_cast<double>(count), bytes,
                                  triadName(count, t), "triad", triadBytesPerElement, -1.0,
                                  sc.threaded ? solverMemoryName(sc, sz.extents, 1) : ""});
                const std::string name = solverName(sc, sz.extents, t);
                benchmark::RegisterBenchmark(name.c_str(), runSolver, &sc, &sz, t, false, &silentConsole, true,
                                             false)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                    ->Iterations(timedRuns);
                // The same solver with the scalar kernel, at one thread and at all.
                if (t == 1 || t == threadCounts(sc).back()) {
                    const std::string scalarName = solverScalarKernelName(sc, sz.extents, t);
                    benchmark::RegisterBenchmark(scalarName.c_str(), runSolver, &sc, &sz, t, false, &silentConsole,
                                                 false, true)
                        ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                        ->Iterations(timedRuns);
                    rows().push_back({RowKind::solver, scalarName,
                                      std::string(sc.name) + " per iteration with the scalar kernel",
                                      sizeText(sz.extents), t, static_cast<double>(count), bytes,
                                      triadName(count, t), "triad", triadBytesPerElement, -1.0, name});
                }
                rows().push_back({RowKind::solver, name,
                                  std::string(sc.name) + " per iteration (" + std::to_string(sz.iterations)
                                      + " timed)",
                                  sizeText(sz.extents), t, static_cast<double>(count), bytes,
                                  triadName(count, t), "triad", triadBytesPerElement, expectedBytes,
                                  sc.threaded ? solverName(sc, sz.extents, 1) : ""});
                if (t != 1 && t != threadCounts(sc).back()) {
                    continue;
                }
                // At one thread and at all: the fixed cost of a call, and
                // single precision, each against one double iteration (the
                // ratio column is then a ratio of times).
                const std::string noIteration = solverNoIterationName(sc, sz.extents, t);
                benchmark::RegisterBenchmark(noIteration.c_str(), runNoIteration, &sc, &sz, t)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                    ->Iterations(timedRuns);
                rows().push_back({RowKind::solver, noIteration,
                                  std::string(sc.name) + " call with maxIter = 0, against one iteration",
                                  sizeText(sz.extents), t, static_cast<double>(count), bytes, name,
                                  "one iteration", bytes, -1.0, ""});
                if (sc.solveFloat != nullptr) {
                    const std::string floatName = solverFloatName(sc, sz.extents, t);
                    benchmark::RegisterBenchmark(floatName.c_str(), runSolverFloat, &sc, &sz, t)
                        ->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", fastest)
                        ->Iterations(timedRuns);
                    rows().push_back({RowKind::solver, floatName,
                                      std::string(sc.name) + " per iteration in single precision, against double",
                                      sizeText(sz.extents), t, static_cast<double>(count), bytes / 2.0, name,
                                      "double iteration", bytes / 2.0, -1.0, ""});
                }
            }
        }
    }
}

// The interrupt poll's cost. Runs of K iterations with a console whose poll
// is null and with one that calls a function answering false alternate, in
// turn first, one pair per benchmark iteration; the time is the polled runs'
// per iteration, "unpolledNs" the other runs' (both per element, medians), and
// "ratio" the median of the pairs' ratios, which other work on the machine
// moves far less than either time. Since a poll is far below that noise,
// "pollNs" times the poll itself (a call through the console, as the solvers
// make it) and "pollShare" is its share of one iteration.
void runPollCost(benchmark::State& state, const SolverCase* sc)
{
    const SolverSize& sz = sc->pollSize;
    if (sc->threaded) {
        omp_set_num_threads(sc->pollThreads);
    }
    const std::vector<double>& y = solverInput(sz.extents);
    std::vector<double> out(y.size());
    const tvprox::Settings settings = solverSettings(sz.iterations);
    const double perIteration = 1e9 / (static_cast<double>(sz.iterations) * elementCount(sz.extents));
    bool allRan = true;
    auto timedRun = [&](const tvprox::Console& console) {
        std::copy(y.begin(), y.end(), out.begin());
        const Clock::time_point t0 = Clock::now();
        const tvprox::SolveResult result = sc->solve(out.data(), y.data(), sz.extents.data(), settings, console);
        const double seconds = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        allRan = allRan && result.ok() && result.iterations == settings.maxIter;
        return seconds;
    };
    std::vector<double> none, polled, ratios;
    for (auto _ : state) {
        const bool noneFirst = none.size() % 2 == 0;
        const double first = timedRun(noneFirst ? silentConsole : pollingConsole);
        const double second = timedRun(noneFirst ? pollingConsole : silentConsole);
        none.push_back(noneFirst ? first : second);
        polled.push_back(noneFirst ? second : first);
        ratios.push_back(polled.back() / none.back());
        state.SetIterationTime(polled.back() / sz.iterations);
        if (!allRan) {
            state.SkipWithError("the solver did not run every iteration");
            return;
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const tvprox::Console* volatile console = &pollingConsole;
    constexpr int calls = 1000000;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
        benchmark::DoNotOptimize(tvprox::interruptRequested(*console));
    }
    const double pollNs = secondsSince(t0) * 1e9 / calls;
    state.counters["unpolledNs"] = median(none) * perIteration;
    state.counters["polledNs"] = median(polled) * perIteration;
    state.counters["ratio"] = median(ratios);
    state.counters["pollNs"] = pollNs;
    state.counters["pollShare"] = pollNs * 1e-9 / (median(none) / sz.iterations);
}

void registerPollBenchmarks()
{
    for (const SolverCase& sc : solverCases()) {
        const std::string name = pollName(sc);
        benchmark::RegisterBenchmark(name.c_str(), runPollCost, &sc)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12)->Repetitions(1);
        rows().push_back({RowKind::poll, name,
                          std::string(sc.name) + " per iteration polling a function that answers false",
                          sizeText(sc.pollSize.extents), sc.pollThreads,
                          static_cast<double>(elementCount(sc.pollSize.extents)),
                          static_cast<double>(bytesPerElement(sc)), "", "no poll", 0.0, -1.0, ""});
    }
}

const Room solverRoom(30, registerSolverBenchmarks);
const Room pollRoom(40, registerPollBenchmarks);

} // namespace

} // namespace bench
