// The isotropic solver against the comparator's isotropic form (fgpComparator.h)
// in time to a relative gap of 1e-4, at 1 thread and on all cores, on the
// solvers' noisy phantoms (lambda 0.1, noise 0.1), in float32 for both.
//
// Once per size: a lower bound D on the optimum from a double-precision run
// of our solver to a certified gap of 1e-7 (its dual value), and the
// comparator's count: the first multiple of 10 iterations whose primal
// objective P meets (P - D) / D <= 1e-4 (a bound no weaker than ours, whose
// stop certifies P - D(p) <= 1e-4 P with its own dual point). Timed side by
// side: each repetition runs ours to its stop and then the comparator from
// w = 0 to that count plus its primal pass; the fastest of each counts.
#include "isotropicBench.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "data.h"
#include "fgpComparator.h"
#include "isotropic/isoTv.h"
#include "registry.h"
#include "solverCases.h"

namespace bench {

namespace {

constexpr double lambda = 0.1;
constexpr double gapRel = 1e-4;
constexpr int fgpCap = 5000;

const std::vector<std::vector<int32_t>>& isotropicSizes()
{
    static const std::vector<std::vector<int32_t>> sizes = {{512, 512}, {128, 128, 128}, {256, 256, 256}};
    return sizes;
}

std::string isoName(const std::vector<int32_t>& ext, int threads)
{
    return "isotropic/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

isotropic::IsoSettings settingsFor(double gap)
{
    return isotropic::IsoSettings{{lambda, lambda, lambda}, 100000, gap, 10, 0, 0};
}

// The comparator's count for this size (on all cores), found once.
int fgpCount(const std::vector<int32_t>& ext)
{
    static std::map<std::vector<int32_t>, int> known;
    if (known.count(ext)) {
        return known[ext];
    }
    omp_set_num_threads(allThreads());
    const std::vector<double>& y = solverInput(ext);
    const int32_t n[3] = {ext[0], ext[1], ext.size() > 2 ? ext[2] : 1};
    std::vector<double> x(y.size());
    const isotropic::IsoResult r = isotropic::denoiseIso(x.data(), y.data(), n, static_cast<int32_t>(ext.size()), 1,
                                                         settingsFor(1e-7), tvprox::Console{});
    const double lower = r.objective - r.gap;
    fgp::Fgp<float> f(y, ext, lambda, true);
    std::vector<float> xf(y.size());
    int k = 0;
    while (k < fgpCap) {
        f.iterate(10);
        k += 10;
        f.primal(xf.data());
        if (fgp::isotropicObjective(xf.data(), y, ext, lambda) - lower <= gapRel * lower) {
            return known[ext] = k;
        }
    }
    return known[ext] = -1;
}

void runIsotropic(benchmark::State& state, const std::vector<int32_t>* ext, int threads)
{
    const int count = fgpCount(*ext);
    omp_set_num_threads(threads);
    const std::vector<double>& y = solverInput(*ext);
    const std::vector<float> yf(y.begin(), y.end());
    std::vector<float> x(y.size());
    const int32_t n[3] = {(*ext)[0], (*ext)[1], ext->size() > 2 ? (*ext)[2] : 1};
    fgp::Fgp<float> f(y, *ext, lambda, true);
    double ours = HUGE_VAL, theirs = HUGE_VAL;
    int32_t iterations = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const isotropic::IsoResult r = isotropic::denoiseIso(x.data(), yf.data(), n, static_cast<int32_t>(ext->size()),
                                                             1, settingsFor(gapRel), tvprox::Console{});
        const double oursSeconds = secondsSince(t0);
        benchmark::DoNotOptimize(x.data());
        iterations = r.iterations + 1;
        ours = std::min(ours, oursSeconds);
        if (count > 0) {
            const Clock::time_point t1 = Clock::now();
            f.reset();
            f.iterate(count);
            f.primal(x.data());
            theirs = std::min(theirs, secondsSince(t1));
            benchmark::DoNotOptimize(x.data());
        }
        state.SetIterationTime(oursSeconds);
    }
    state.counters["oursMs"] = 1e3 * ours;
    state.counters["oursIterations"] = iterations;
    state.counters["fgpIterations"] = count;
    state.counters["fgpMs"] = count > 0 ? 1e3 * theirs : -1.0;
    state.counters["ratio"] = count > 0 ? ours / theirs : -1.0;
}

void registerIsotropicBenchmarks()
{
    const std::vector<int> threads = allThreads() > 1 ? std::vector<int>{1, allThreads()} : std::vector<int>{1};
    const bool large = std::getenv("TVPROX_BENCH_LARGE") != nullptr;
    for (const std::vector<int32_t>& ext : isotropicSizes()) {
        for (int t : threads) {
            if (t == 1 && ext.size() == 3 && ext[0] >= 256 && !large) {
                continue;  // minutes on one core: TVPROX_BENCH_LARGE=1 adds it
            }
            benchmark::RegisterBenchmark(isoName(ext, t).c_str(), runIsotropic, &ext, t)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(ext[0] >= 256 ? 2 : 3)->Repetitions(1);
        }
    }
}

const Room isotropicRoom(55, registerIsotropicBenchmarks);

} // namespace

std::vector<IsotropicLine> isotropicLines(const Results& r)
{
    std::vector<IsotropicLine> lines;
    const std::vector<int> threads = allThreads() > 1 ? std::vector<int>{1, allThreads()} : std::vector<int>{1};
    for (const std::vector<int32_t>& ext : isotropicSizes()) {
        for (int t : threads) {
            if (const Measured* m = r.find(isoName(ext, t))) {
                lines.push_back({ext, t, m->counters.at("oursMs"), m->counters.at("fgpMs"), m->counters.at("ratio")});
            }
        }
    }
    return lines;
}

} // namespace bench
