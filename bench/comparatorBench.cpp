// The comparator's room: tvdenoise's computation, in double and in single
// precision, against the FGP comparator (fgpComparator.h) in time to relative
// objective gaps of 1e-2, 1e-3 and 1e-4, at 1 thread and on all cores, on the solvers' noisy phantoms (lambda
// 0.1, noise 0.1); and the fixed cost of a call (maxIter = 0) against one
// iteration. Prints its own table after the targets.
//
// For every size, once: a certified optimum P* (the smaller objective of a
// run of our solver at four times the rule's rho and of a long
// double-precision FGP run, checked by that run's dual value, a lower bound),
// the count each method needs to each gap (ours: the fewest maxIter whose
// returned array meets it, found by doubling and bisection, since every call
// starts afresh; FGP: the first iterate that meets it), all on all cores. The
// timed runs then run those counts: ours a whole call with tolerances 0, the
// comparator one run from w = 0 whose clock is read at each count (its
// iterations are alike) plus one final primal pass. The single-precision
// rows take the float32 copy of the input, the rho the rule gives for it,
// and their own counts, found the same way the first time they are timed;
// their gap is the double objective of the float result against the same P*.
//
// The optima and the counts take minutes at 256^3, so they are kept in
// comparator-cache.txt beside the bench program and read back in later runs
// of the same input and rho (delete the file to find them again).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comparatorBench.h"

#include <algorithm>
#include "data.h"
#include "fgpComparator.h"
#include "registry.h"
#include "results.h"
#include "solverCases.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoiseFrames.h"
#include "plainFrames.h"

namespace bench {

namespace {

constexpr double lambda = 0.1;
const double gaps[] = {1e-2, 1e-3, 1e-4};
constexpr int gapCount = 3;
constexpr int fgpCap = 20000;  // most comparator iterations searched
constexpr int oursCap = 2048;  // most of ours

const tvprox::Console silentConsole{nullptr, nullptr, nullptr};

struct Sizes {
    std::vector<int32_t> extents;
    int repetitions;  // timed runs (the fastest counts)
};

const std::vector<Sizes>& comparisonSizes()
{
    static const std::vector<Sizes> sizes = {
        {{512, 512}, 3}, {{2048, 2048}, 1}, {{128, 128, 128}, 2}, {{256, 256, 256}, 1}};
    return sizes;
}

struct FixedCostSize {
    std::vector<int32_t> extents;
    int K;            // iterations of the longer run
    int repetitions;  // the fastest counts
};

const std::vector<FixedCostSize>& fixedCostSizes()
{
    static const std::vector<FixedCostSize> sizes = {{{2048, 2048}, 4, 3}, {{256, 256, 256}, 2, 2}};
    return sizes;
}

std::vector<int> comparisonThreads()
{
    return allThreads() > 1 ? std::vector<int>{1, allThreads()} : std::vector<int>{1};
}

// The rho tvdenoise takes when the caller gives none.
double defaultRho(const std::vector<double>& y, int rank)
{
    return tvdenoise::defaultRho(y.data(), static_cast<int64_t>(y.size()), rank, &lambda, 1);
}

// The float32 copy of a size's input, made once.
const std::vector<float>& singleInput(const std::vector<int32_t>& ext)
{
    static std::map<std::vector<int32_t>, std::vector<float>> copies;
    auto it = copies.find(ext);
    if (it == copies.end()) {
        const std::vector<double>& y = solverInput(ext);
        it = copies.emplace(ext, std::vector<float>(y.begin(), y.end())).first;
    }
    return it->second;
}

// The rho tvdenoise takes for single-precision data when the caller gives none.
double defaultRho(const std::vector<float>& y, int rank)
{
    const int64_t n = static_cast<int64_t>(y.size());
    std::vector<double> work(static_cast<size_t>(tvdenoise::rhoSamples(n)));
    return tvdenoise::defaultRho(y.data(), n, rank, &lambda, 1, work.data());
}

// tvdenoise's computation on one image or volume, in double (T double) or
// single precision (T float): k iterations with tolerances 0 at the given
// rho, on the current team.
template <class T>
bool tvdenoiseSolve(T* out, const std::vector<T>& y, const std::vector<int32_t>& extents, double rho, int32_t k)
{
    std::vector<int64_t> e(extents.begin(), extents.end());
    tvdenoise::Frames frames{};
    if (tvdenoise::describeFrames(e.data(), static_cast<int>(e.size()), -1, &frames) != tvdenoise::FramesCheck::ok) {
        return false;
    }
    const tvprox::Settings s = tvprox::uniformSettings(lambda, rho, k, 0.0, 0.0, 0);
    tvdenoise::FrameReport report{};
    return tvtest::plainFrames(out, y.data(), frames, s, tvdenoise::Schedule::oneAfterAnother, silentConsole,
                                    &report)
           == tvprox::SolveStatus::done;
}

// What one size needs before it is timed.
struct Prepared {
    double rho = 0.0;
    double pStar = 0.0, dual = 0.0;
    bool fromFile = false;
    int ours[gapCount] = {};  // -1: not met within oursCap
    int fgp[gapCount] = {};   // -1: not met within fgpCap
};

// The single-precision rows' rho and counts, found after the size's Prepared.
struct PreparedSingle {
    double rho = 0.0;
    bool fromFile = false;
    int ours[gapCount] = {};  // -1: not met within oursCap
};

std::string cachePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string dir = ".";
    if (n > 0) {
        dir.assign(buf, static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
    }
    return dir + "/comparator-cache.txt";
}

// One line per input and rho: the key, P*, the dual bound, our three counts,
// the comparator's three. The modules' arithmetic is fixed to the bit, so a
// count, once found, stays true for the same input and rho.
std::string cacheKey(const std::vector<int32_t>& ext, double rho)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "fgp1/phantom:%s/sigma:0.1/seed:7/lambda:%g/rho:%.17g", sizeText(ext).c_str(),
                  lambda, rho);
    return buf;
}

// The single-precision rows' line: its own key (the float input's rho), then
// our three counts against the P* of the size's line. Readers of either kind
// pass over the other kind's lines, whose keys differ.
std::string singleCacheKey(const std::vector<int32_t>& ext, double rho)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "single1/phantom:%s/sigma:0.1/seed:7/lambda:%g/rho:%.17g",
                  sizeText(ext).c_str(), lambda, rho);
    return buf;
}

bool readCache(const std::string& key, Prepared& p)
{
    std::ifstream f(cachePath());
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string k;
        Prepared q = p;
        if (in >> k >> q.pStar >> q.dual >> q.ours[0] >> q.ours[1] >> q.ours[2] >> q.fgp[0] >> q.fgp[1] >> q.fgp[2]
            && k == key) {
            p = q;
            p.fromFile = true;
            return true;
        }
    }
    return false;
}

bool readCache(const std::string& key, PreparedSingle& p)
{
    std::ifstream f(cachePath());
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string k;
        PreparedSingle q = p;
        if (in >> k >> q.ours[0] >> q.ours[1] >> q.ours[2] && k == key && in.eof()) {
            p = q;
            p.fromFile = true;
            return true;
        }
    }
    return false;
}

void writeCache(const std::string& key, const PreparedSingle& p)
{
    std::ofstream f(cachePath(), std::ios::app);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %d %d %d\n", key.c_str(), p.ours[0], p.ours[1], p.ours[2]);
    f << buf;
}

void writeCache(const std::string& key, const Prepared& p)
{
    std::ofstream f(cachePath(), std::ios::app);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s %.17g %.17g %d %d %d %d %d %d\n", key.c_str(), p.pStar, p.dual, p.ours[0],
                  p.ours[1], p.ours[2], p.fgp[0], p.fgp[1], p.fgp[2]);
    f << buf;
}

double gapOf(double objective, const Prepared& p)
{
    return (objective - p.pStar) / p.pStar;
}

// P*: the smaller objective of our solver after 400 iterations at four times
// the rule's rho and of the double-precision comparator, run in steps of 500
// until its dual value certifies P* to 1e-6 relative (1 % of the tightest
// gap timed) or 4000 iterations.
void certify(const std::vector<double>& y, const std::vector<int32_t>& ext, Prepared& p)
{
    std::vector<double> x(y.size());
    tvdenoiseSolve(x.data(), y, ext, 4.0 * p.rho, 400);
    double best = fgp::objective(x.data(), y, ext, lambda);
    fgp::Fgp<double> dual(y, ext, lambda);
    for (int k = 500; k <= 4000; k += 500) {
        dual.iterate(500);
        dual.primal(x.data());
        best = std::min(best, fgp::objective(x.data(), y, ext, lambda));
        p.dual = dual.dualValue();
        if ((best - p.dual) / best <= 1e-6) {
            break;
        }
    }
    p.pStar = best;
}

// The fewest maxIter whose returned array meets each gap (its double
// objective against p's P*): doubling, then bisection, the runs shared by the
// three gaps. T float: the float input y, whose objective is taken against
// the double input yD.
template <class T>
void oursCounts(const std::vector<T>& y, const std::vector<double>& yD, const std::vector<int32_t>& ext,
                double rho, const Prepared& p, int* counts)
{
    std::vector<T> x(y.size());
    std::map<int, double> known;
    auto gapAt = [&](int k) {
        const auto it = known.find(k);
        if (it != known.end()) {
            return it->second;
        }
        tvdenoiseSolve(x.data(), y, ext, rho, k);
        return known[k] = gapOf(fgp::objective(x.data(), yD, ext, lambda), p);
    };
    for (int t = 0; t < gapCount; ++t) {
        int lo = 0, hi = 1;
        while (hi <= oursCap && gapAt(hi) > gaps[t]) {
            lo = hi;
            hi *= 2;
        }
        if (hi > oursCap) {
            counts[t] = -1;
            continue;
        }
        // The tightest known bracket.
        for (const auto& [k, g] : known) {
            if (k > lo && k < hi) {
                (g > gaps[t] ? lo : hi) = k;
            }
        }
        while (hi - lo > 1) {
            const int m = lo + (hi - lo) / 2;
            (gapAt(m) > gaps[t] ? lo : hi) = m;
        }
        counts[t] = hi;
    }
}

// The first iterate of the float32 comparator that meets each gap; the gap is
// looked at after every iteration up to 64, then every k/64 iterations (the
// counts there are to within 1.6 %).
void fgpCounts(const std::vector<double>& y, const std::vector<int32_t>& ext, Prepared& p)
{
    fgp::Fgp<float> f(y, ext, lambda);
    std::vector<float> x(y.size());
    int t = 0, k = 0;
    while (k < fgpCap && t < gapCount) {
        const int step = std::max(1, k / 64);
        f.iterate(step);
        k += step;
        f.primal(x.data());
        const double g = gapOf(fgp::objective(x.data(), y, ext, lambda), p);
        while (t < gapCount && g <= gaps[t]) {
            p.fgp[t++] = k;
        }
    }
    for (; t < gapCount; ++t) {
        p.fgp[t] = -1;
    }
}

// Found on all cores the first time a size is timed, or read from the cache.
const Prepared& prepared(const std::vector<int32_t>& ext)
{
    static std::map<std::vector<int32_t>, Prepared> done;
    const auto it = done.find(ext);
    if (it != done.end()) {
        return it->second;
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(allThreads());
    const std::vector<double>& y = solverInput(ext);
    Prepared p;
    p.rho = defaultRho(y, static_cast<int>(ext.size()));
    const std::string key = cacheKey(ext, p.rho);
    if (!readCache(key, p)) {
        certify(y, ext, p);
        oursCounts(y, y, ext, p.rho, p, p.ours);
        fgpCounts(y, ext, p);
        writeCache(key, p);
    }
    omp_set_num_threads(threads);
    return done[ext] = p;
}

// The same for the single-precision rows, on all cores, after prepared(ext).
const PreparedSingle& preparedSingle(const std::vector<int32_t>& ext)
{
    static std::map<std::vector<int32_t>, PreparedSingle> done;
    const auto it = done.find(ext);
    if (it != done.end()) {
        return it->second;
    }
    const Prepared& p = prepared(ext);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(allThreads());
    const std::vector<float>& y = singleInput(ext);
    PreparedSingle s;
    s.rho = defaultRho(y, static_cast<int>(ext.size()));
    const std::string key = singleCacheKey(ext, s.rho);
    if (!readCache(key, s)) {
        oursCounts(y, solverInput(ext), ext, s.rho, p, s.ours);
        writeCache(key, s);
    }
    omp_set_num_threads(threads);
    return done[ext] = s;
}

std::string gapText(int t)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", gaps[t]);
    return buf;
}

std::string oursName(const std::vector<int32_t>& ext, int threads, int t)
{
    return "comparator/tvdenoise/size:" + sizeText(ext) + "/threads:" + std::to_string(threads) + "/gap:"
           + gapText(t);
}

std::string singleName(const std::vector<int32_t>& ext, int threads, int t)
{
    return "comparator/tvdenoise-single/size:" + sizeText(ext) + "/threads:" + std::to_string(threads) + "/gap:"
           + gapText(t);
}

std::string fgpName(const std::vector<int32_t>& ext, int threads)
{
    return "comparator/fgp/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

// A whole call of k iterations from y, timed: the fewest iterations that
// meet gap t (rho and k from the prepared size, in y's precision).
template <class T>
void timeCall(benchmark::State& state, const std::vector<T>& y, const std::vector<int32_t>& ext, int threads,
              double rho, int k, int t)
{
    if (k < 0) {
        state.SkipWithError("the gap was not met within the iterations searched");
        return;
    }
    omp_set_num_threads(threads);
    std::vector<T> out(y.size());
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = tvdenoiseSolve(out.data(), y, ext, rho, k);
        state.SetIterationTime(secondsSince(t0));
        benchmark::DoNotOptimize(out.data());
        if (!ok) {
            state.SkipWithError("the solve failed");
            break;
        }
    }
    state.counters["iterations"] = k;
    state.counters["gap"] = gaps[t];
}

void runOurs(benchmark::State& state, const std::vector<int32_t>* ext, int threads, int t)
{
    const Prepared& p = prepared(*ext);
    timeCall(state, solverInput(*ext), *ext, threads, p.rho, p.ours[t], t);
}

// The same call in single precision: the float32 input, its own rho and count.
void runSingle(benchmark::State& state, const std::vector<int32_t>* ext, int threads, int t)
{
    const PreparedSingle& p = preparedSingle(*ext);
    timeCall(state, singleInput(*ext), *ext, threads, p.rho, p.ours[t], t);
}

// One run from w = 0 to the count of the tightest gap met; the time to each
// gap is the clock at its count plus one primal pass (timed at the end).
void runFgp(benchmark::State& state, const std::vector<int32_t>* ext, int threads)
{
    const Prepared& p = prepared(*ext);
    omp_set_num_threads(threads);
    const std::vector<double>& y = solverInput(*ext);
    std::vector<float> x(y.size());
    fgp::Fgp<float> f(y, *ext, lambda);
    double best[gapCount] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        f.reset();
        double at[gapCount] = {};
        int done = 0;
        for (int t = 0; t < gapCount; ++t) {
            if (p.fgp[t] < 0) {
                break;
            }
            f.iterate(p.fgp[t] - done);
            done = p.fgp[t];
            at[t] = secondsSince(t0);
        }
        const Clock::time_point t1 = Clock::now();
        f.primal(x.data());
        const double primalPass = secondsSince(t1);
        state.SetIterationTime(secondsSince(t0));
        benchmark::DoNotOptimize(x.data());
        for (int t = 0; t < gapCount; ++t) {
            if (p.fgp[t] >= 0) {
                best[t] = std::min(best[t], at[t] + primalPass);
            }
        }
    }
    for (int t = 0; t < gapCount; ++t) {
        state.counters["iterations_" + gapText(t)] = p.fgp[t];
        state.counters["ms_" + gapText(t)] = p.fgp[t] >= 0 ? 1e3 * best[t] : -1.0;
    }
}

// A call with maxIter = 0 (copy in, work arrays, the initial passes, the
// final average) against one iteration of the same call: (time of 1 + K
// iterations - time of 1) / K. Counters: callMs, iterationMs and their ratio.
void runFixedCost(benchmark::State& state, const std::vector<int32_t>* ext, int threads, int K)
{
    omp_set_num_threads(threads);
    const std::vector<double>& y = solverInput(*ext);
    std::vector<double> out(y.size());
    const double rho = defaultRho(y, static_cast<int>(ext->size()));
    double call = HUGE_VAL, iteration = HUGE_VAL;
    for (auto _ : state) {
        double seconds[3];
        const int32_t counts[3] = {0, 1, 1 + K};
        for (int c = 0; c < 3; ++c) {
            const Clock::time_point t0 = Clock::now();
            const bool ok = tvdenoiseSolve(out.data(), y, *ext, rho, counts[c]);
            seconds[c] = secondsSince(t0);
            benchmark::DoNotOptimize(out.data());
            if (!ok) {
                state.SkipWithError("the solve failed");
                return;
            }
        }
        state.SetIterationTime(seconds[0]);
        call = std::min(call, seconds[0]);
        iteration = std::min(iteration, (seconds[2] - seconds[1]) / K);
    }
    state.counters["callMs"] = 1e3 * call;
    state.counters["iterationMs"] = 1e3 * iteration;
    state.counters["ratio"] = call / iteration;
}

void registerComparatorBenchmarks()
{
    const std::vector<int> threads = comparisonThreads();
    const bool large = std::getenv("TVPROX_BENCH_LARGE") != nullptr;
    for (const Sizes& s : comparisonSizes()) {
        for (int t : threads) {
            if (t == 1 && s.extents.size() == 3 && s.extents[0] >= 256 && !large) {
                continue;  // minutes on one core: TVPROX_BENCH_LARGE=1 adds it
            }
            for (int g = 0; g < gapCount; ++g) {
                benchmark::RegisterBenchmark(oursName(s.extents, t, g).c_str(), runOurs, &s.extents, t, g)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(s.repetitions)
                    ->ComputeStatistics("min", fastest);
            }
            for (int g = 0; g < gapCount; ++g) {
                benchmark::RegisterBenchmark(singleName(s.extents, t, g).c_str(), runSingle, &s.extents, t, g)
                    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(s.repetitions)
                    ->ComputeStatistics("min", fastest);
            }
            benchmark::RegisterBenchmark(fgpName(s.extents, t).c_str(), runFgp, &s.extents, t)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(s.repetitions)->Repetitions(1);
        }
    }
    for (const FixedCostSize& f : fixedCostSizes()) {
        for (int t : threads) {
            benchmark::RegisterBenchmark(fixedCostName(f.extents, t).c_str(), runFixedCost, &f.extents, t, f.K)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(f.repetitions)->Repetitions(1);
        }
    }
}

const Room comparatorRoom(50, registerComparatorBenchmarks);

} // namespace

std::string fixedCostName(const std::vector<int32_t>& ext, int threads)
{
    return "fixedCost/tvdenoise/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::vector<ComparatorLine> comparatorLines(const Results& r, double gap, bool single)
{
    std::vector<ComparatorLine> lines;
    for (const Sizes& s : comparisonSizes()) {
        for (int t : comparisonThreads()) {
            for (int g = 0; g < gapCount; ++g) {
                const Measured* o = r.find(single ? singleName(s.extents, t, g) : oursName(s.extents, t, g));
                const Measured* f = r.find(fgpName(s.extents, t));
                if (gaps[g] != gap || !o || !f) {
                    continue;
                }
                const double fgpMs = f->counters.at("ms_" + gapText(g));
                lines.push_back({s.extents, t, o->ns * 1e-6, fgpMs, fgpMs > 0 ? o->ns * 1e-6 / fgpMs : -1.0});
            }
        }
    }
    return lines;
}

std::vector<std::pair<std::vector<int32_t>, int>> fixedCostCases()
{
    std::vector<std::pair<std::vector<int32_t>, int>> cases;
    for (const FixedCostSize& f : fixedCostSizes()) {
        for (int t : comparisonThreads()) {
            cases.emplace_back(f.extents, t);
        }
    }
    return cases;
}

void printComparison(const Results& r)
{
    std::printf("\n## Against the comparator (FGP, float32)\n\n");
    std::printf("Time to a relative objective gap (P(x) - P*)/P* on the noisy phantom, lambda %g: tvdenoise's "
                "computation (double, the rule's rho, a whole call of k iterations; single: the same call on the "
                "float32 input, the rule's rho for it, its own k, the gap of its result taken in double) against "
                "the FGP comparator (float32, one run from zero, k iterations and the primal), at the same "
                "threads; ratio below 1: ours is faster.\n\n",
                lambda);
    std::printf("| size | threads | gap | ours: k | ours: ms | single: k | single: ms | FGP: k | FGP: ms | "
                "ours / FGP | single / FGP |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    const std::vector<int> threads = comparisonThreads();
    std::string certificates;
    for (const Sizes& s : comparisonSizes()) {
        for (int t : threads) {
            const Measured* f = r.find(fgpName(s.extents, t));
            for (int g = 0; g < gapCount; ++g) {
                const Measured* o = r.find(oursName(s.extents, t, g));
                const Measured* q = r.find(singleName(s.extents, t, g));
                if ((!o && !q) || !f) {
                    continue;
                }
                const double fgpMs = f->counters.at("ms_" + gapText(g));
                const int fgpK = static_cast<int>(f->counters.at("iterations_" + gapText(g)));
                // k, ms and the ratio of one of our rows, or dashes where it did not run.
                auto cells = [&](const Measured* m, std::string& k, std::string& ms, std::string& ratio) {
                    k = ms = ratio = "-";
                    if (m) {
                        const double oursMs = m->ns * 1e-6;
                        k = std::to_string(static_cast<int>(m->counters.at("iterations")));
                        ms = fixed(oursMs, 1);
                        if (fgpMs > 0) {
                            ratio = fixed(oursMs / fgpMs, 2);
                        }
                    }
                };
                std::string oK, oMs, oRatio, qK, qMs, qRatio;
                cells(o, oK, oMs, oRatio);
                cells(q, qK, qMs, qRatio);
                std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", sizeText(s.extents).c_str(),
                            t, gapText(g).c_str(), oK.c_str(), oMs.c_str(), qK.c_str(), qMs.c_str(),
                            fgpK < 0 ? "-" : std::to_string(fgpK).c_str(), fgpMs < 0 ? "-" : fixed(fgpMs, 1).c_str(),
                            oRatio.c_str(), qRatio.c_str());
            }
        }
        bool ran = false, singleRan = false;
        for (int t : threads) {
            ran = ran || r.find(oursName(s.extents, t, 0)) || r.find(singleName(s.extents, t, 0));
            singleRan = singleRan || r.find(singleName(s.extents, t, 0));
        }
        if (ran) {
            const Prepared& p = prepared(s.extents);
            char buf[384];
            std::snprintf(buf, sizeof buf, "- %s: rho %.3g, P* %.12g, certified to %.1e relative by the dual "
                          "bound%s",
                          sizeText(s.extents).c_str(), p.rho, p.pStar, (p.pStar - p.dual) / p.pStar,
                          p.fromFile ? " (read from comparator-cache.txt)" : "");
            certificates += buf;
            if (singleRan) {
                const PreparedSingle& q = preparedSingle(s.extents);
                std::snprintf(buf, sizeof buf, "; single: rho %.3g%s", q.rho,
                              q.fromFile ? " (counts read from comparator-cache.txt)" : "");
                certificates += buf;
            }
            certificates += "\n";
        }
    }
    std::printf("\n%s", certificates.c_str());
    std::printf("\nA call with maxIter = 0 against one iteration of the same call ((time of 1 + K iterations - "
                "time of 1) / K), tvdenoise's computation:\n\n| size | threads | maxIter = 0, ms | one iteration, "
                "ms | ratio |\n|---|---|---|---|---|\n");
    for (const auto& [ext, t] : fixedCostCases()) {
        if (const Measured* m = r.find(fixedCostName(ext, t))) {
            std::printf("| %s | %d | %s | %s | %s |\n", sizeText(ext).c_str(), t,
                        fixed(m->counters.at("callMs"), 1).c_str(), fixed(m->counters.at("iterationMs"), 1).c_str(),
                        fixed(m->counters.at("ratio"), 2).c_str());
        }
    }
}

} // namespace bench
