// Benchmarks of the batched 1-D kernel against the scalar one, on the same
// lines in the same run: the columns of one 2048 x 2048 pass over a noisy
// piecewise-constant phantom (lambda = 0.1), and 10^6-sample lines. Each
// benchmark iteration solves all lines once with the scalar kernel and once
// batched, on the default instruction set or a forced one, so the ratio of
// the two times compares figures taken side by side. The float rows solve
// the same lines rounded to float, batched, beside the double batched kernel
// on the same instruction set: the float kernel's gain per sample.
#include "kernelBatchBench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchHooks.h"
#include "data.h"
#include "kernel/tvProx1dBatch.h"

using tvprox::kernel::tvProx1dLines;
using tvprox::kernel::KernelIsa;
using tvprox::kernel::kernelIsas;
using tvprox::kernel::kernelIsaCount;
using tvprox::kernel::kernelIsaDefault;
using tvprox::kernel::kernelIsaAvailable;
using tvprox::kernel::kernelIsaName;
using tvprox::kernel::kernelIsaLanes;

namespace kernelbatchbench {
namespace {

using Clock = std::chrono::steady_clock;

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

// Equal lines, one after another.
struct Lines {
    std::vector<double> samples;
    int32_t n;
    int32_t count;
};

// An n x n image, column-major: rectangles of levels 0.2, 0.8 and 0.5 plus
// noise of standard deviation 0.1. Its columns are the lines of a column pass.
Lines phantomColumns(int32_t n)
{
    Random rng(7);
    Lines l{std::vector<double>(static_cast<size_t>(n) * n), n, n};
    for (int32_t c = 0; c < n; ++c) {
        for (int32_t r = 0; r < n; ++r) {
            const bool inBox = r >= n / 4 && r < 3 * n / 4 && c >= n / 4 && c < 3 * n / 4;
            const bool inCorner = r >= n / 2 && c >= 2 * n / 3;
            const double level = inCorner ? 0.5 : (inBox ? 0.8 : 0.2);
            l.samples[static_cast<size_t>(c) * n + r] = level + 0.1 * rng.normal();
        }
    }
    return l;
}

// count lines of n samples: levels in [0, 1) held for 1 to 200 samples, plus
// noise of standard deviation 0.1 (the scalar kernel's own benchmark signal).
Lines piecewiseConstant(int32_t n, int32_t count)
{
    Random rng(11);
    Lines l{std::vector<double>(static_cast<size_t>(n) * count), n, count};
    double level = 0.0;
    int32_t left = 0;
    for (double& v : l.samples) {
        if (left == 0) {
            level = rng.uniform();
            left = 1 + static_cast<int32_t>(rng.next() % 200);
        }
        --left;
        v = level + 0.1 * rng.normal();
    }
    return l;
}

struct Case {
    const char* name;
    const char* label;
    double lambda;
    Lines (*make)();
};

// count lines of one of the scalar kernel's signals (bench/data.h), each
// from its own seed.
template <bench::Signal signal>
Lines signalLines(int32_t n, int32_t count, double lambda)
{
    Lines l{{}, n, count};
    for (int32_t i = 0; i < count; ++i) {
        const std::vector<double> line = bench::makeSignal(signal, n, lambda, 31 + i);
        l.samples.insert(l.samples.end(), line.begin(), line.end());
    }
    return l;
}

const Case cases[] = {
    {"phantom-columns/size:2048x2048", "columns of one 2048x2048 phantom pass", 0.1,
     [] { return phantomColumns(2048); }},
    {"pwconst/n:1000000/lines:8", "8 lines of 10^6 samples", 0.1, [] { return piecewiseConstant(1000000, 8); }},
    {"noise/n:2048/lines:512", "512 noise lines of 2048 samples", 0.1,
     [] { return signalLines<bench::Signal::noise>(2048, 512, 0.1); }},
    {"texture/n:2048/lines:512", "512 textured image rows of 2048 samples", 0.05,
     [] { return signalLines<bench::Signal::texture>(2048, 512, 0.05); }},
    // The lanes hand each ramp to tvProx1d once it runs past its budget.
    {"ramp/n:100000/lines:16", "16 ramps of 10^5 samples, lambda 1", 1.0,
     [] { return signalLines<bench::Signal::ramp>(100000, 16, 1.0); }},
};

// A path: an instruction set forced, or the calls without one.
struct Path {
    const char* name;
    KernelIsa isa;
    bool forced;
};

// The calls without an instruction set, then every set of the kernel's list,
// widest first.
const std::vector<Path>& paths()
{
    static const std::vector<Path> list = [] {
        std::vector<Path> p = {{"default", KernelIsa::scalar, false}};
        for (int32_t i = kernelIsaCount - 1; i >= 0; --i) {
            p.push_back({kernelIsaName(kernelIsas[i]), kernelIsas[i], true});
        }
        return p;
    }();
    return list;
}

struct Best {
    double batchedNs = -1.0;  // per sample, fastest repetition
    double scalarNs = -1.0;   // per sample, in the same repetition
};

// Float rows: the float batched kernel and, in the same repetition, the
// double batched kernel on the same path.
struct FloatBest {
    double floatNs = -1.0;
    double doubleNs = -1.0;
};

std::map<std::string, FloatBest>& floatSummary()
{
    static std::map<std::string, FloatBest> best;
    return best;
}

std::map<std::string, Best>& summary()
{
    static std::map<std::string, Best> best;
    return best;
}

std::string key(const Case& c, const Path& p)
{
    return std::string(c.name) + "|" + p.name;
}

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run(benchmark::State& state, const Case* c, const Path* p)
{
    if (p->forced && !kernelIsaAvailable(p->isa)) {
        state.SkipWithError("this CPU lacks the instruction set");
        return;
    }
    const Lines lines = c->make();
    std::vector<double> out(lines.samples.size());
    const double* in = lines.samples.data();
    double scalarTime = 0.0, batchedTime = 0.0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int32_t l = 0; l < lines.count; ++l) {
            const size_t at = static_cast<size_t>(l) * lines.n;
            benchhooks::realKernel(in + at, out.data() + at, lines.n, c->lambda);
        }
        benchmark::ClobberMemory();
        scalarTime += seconds(t0);
        t0 = Clock::now();
        if (p->forced) {
            tvProx1dLines(p->isa, in, out.data(), lines.n, lines.count, c->lambda);
        } else {
            tvProx1dLines(in, out.data(), lines.n, lines.count, c->lambda);
        }
        benchmark::ClobberMemory();
        const double t = seconds(t0);
        batchedTime += t;
        state.SetIterationTime(t);
    }
    const double samples = static_cast<double>(lines.samples.size()) * static_cast<double>(state.iterations());
    const double batchedNs = batchedTime / samples * 1e9;
    const double scalarNs = scalarTime / samples * 1e9;
    state.counters["samples"] = static_cast<double>(lines.samples.size());
    state.counters["ns/sample"] = batchedNs;
    state.counters["scalar ns/sample"] = scalarNs;
    state.counters["speedup"] = scalarNs / batchedNs;
    Best& b = summary()[key(*c, *p)];
    if (b.batchedNs < 0 || batchedNs < b.batchedNs) {
        b.batchedNs = batchedNs;
        b.scalarNs = scalarNs;
    }
}

template <class T>
void solveBatched(const Path& p, const T* in, T* out, const Lines& lines, T lambda)
{
    if (p.forced) {
        tvProx1dLines(p.isa, in, out, lines.n, lines.count, lambda);
    } else {
        tvProx1dLines(in, out, lines.n, lines.count, lambda);
    }
}

void runFloat(benchmark::State& state, const Case* c, const Path* p)
{
    if (p->forced && !kernelIsaAvailable(p->isa)) {
        state.SkipWithError("this CPU lacks the instruction set");
        return;
    }
    const Lines lines = c->make();
    const std::vector<float> in32(lines.samples.begin(), lines.samples.end());
    std::vector<float> out32(in32.size());
    std::vector<double> out64(lines.samples.size());
    const float lambda32 = static_cast<float>(c->lambda);
    double floatTime = 0.0, doubleTime = 0.0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        solveBatched(*p, lines.samples.data(), out64.data(), lines, c->lambda);
        benchmark::ClobberMemory();
        doubleTime += seconds(t0);
        t0 = Clock::now();
        solveBatched(*p, in32.data(), out32.data(), lines, lambda32);
        benchmark::ClobberMemory();
        const double t = seconds(t0);
        floatTime += t;
        state.SetIterationTime(t);
    }
    const double samples = static_cast<double>(lines.samples.size()) * static_cast<double>(state.iterations());
    const double floatNs = floatTime / samples * 1e9;
    const double doubleNs = doubleTime / samples * 1e9;
    state.counters["samples"] = static_cast<double>(lines.samples.size());
    state.counters["ns/sample"] = floatNs;
    state.counters["double ns/sample"] = doubleNs;
    state.counters["gain"] = doubleNs / floatNs;
    FloatBest& b = floatSummary()[key(*c, *p)];
    if (b.floatNs < 0 || floatNs < b.floatNs) {
        b.floatNs = floatNs;
        b.doubleNs = doubleNs;
    }
}

const bool registered = [] {
    for (const Case& c : cases) {
        for (const Path& p : paths()) {
            const std::string name = std::string("tvProx1dBatch/") + c.name + "/isa:" + p.name;
            benchmark::RegisterBenchmark(name.c_str(), run, &c, &p)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
    for (const Case& c : cases) {
        for (const Path& p : paths()) {
            const std::string name = std::string("tvProx1dBatch/") + c.name + "/isa:" + p.name + "/float";
            benchmark::RegisterBenchmark(name.c_str(), runFloat, &c, &p)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
    return true;
}();

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void printFloatSummary()
{
    if (floatSummary().empty()) {
        return;
    }
    std::printf("\n## Batched kernel in single precision\n\nEach row: the float batched kernel on the lines "
                "rounded to float and, in the same iterations, the double batched kernel on the same instruction "
                "set (fastest repetition); gain = double time / float time, per sample.\n\n");
    std::printf("| lines | instruction set | float ns/sample | double ns/sample | gain |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        for (const Path& p : paths()) {
            const auto it = floatSummary().find(key(c, p));
            if (it == floatSummary().end() || it->second.floatNs < 0) {
                continue;
            }
            const FloatBest& b = it->second;
            std::printf("| %s | %s | %s | %s | %s |\n", c.label, p.name, fixed(b.floatNs, 3).c_str(),
                        fixed(b.doubleNs, 3).c_str(), fixed(b.doubleNs / b.floatNs, 2).c_str());
        }
    }
    // The target: on the phantom pass, the default set's float batched
    // kernel at 1.7x the double one's throughput.
    const auto it = floatSummary().find(key(cases[0], paths()[0]));
    if (it != floatSummary().end() && it->second.floatNs > 0) {
        const double gain = it->second.doubleNs / it->second.floatNs;
        std::printf("\n| target | measured | limit | met |\n|---|---|---|---|\n");
        std::printf("| float batched kernel (%s) on the %s: throughput over the double batched kernel | %s | "
                    ">= 1.70 | %s |\n",
                    kernelIsaName(kernelIsaDefault()), cases[0].label, fixed(gain, 2).c_str(),
                    gain >= 1.7 ? "yes" : "NO");
    }
}

} // namespace

void printSummary()
{
    (void)registered;
    if (summary().empty()) {
        printFloatSummary();
        return;
    }
    std::printf("\n## Batched kernel\n\nEach row: the batched kernel and, in the same iterations, the scalar "
                "kernel on the same lines (fastest repetition); speedup = scalar time / batched time. "
                "The default instruction set here: %s.\n\n",
                kernelIsaName(kernelIsaDefault()));
    std::printf("| lines | instruction set | batched ns/sample | scalar ns/sample | speedup |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        for (const Path& p : paths()) {
            const auto it = summary().find(key(c, p));
            if (it == summary().end() || it->second.batchedNs < 0) {
                continue;
            }
            const Best& b = it->second;
            std::printf("| %s | %s | %s | %s | %s |\n", c.label, p.name, fixed(b.batchedNs, 3).c_str(),
                        fixed(b.scalarNs, 3).c_str(), fixed(b.scalarNs / b.batchedNs, 2).c_str());
        }
    }
    // The speed targets, one per vector set of the kernel's list, widest
    // first: on the phantom pass, a speedup of half the set's double lanes
    // (4x with AVX-512's eight, 2x with AVX2's four).
    std::printf("\n| target | measured | limit | met |\n|---|---|---|---|\n");
    for (int32_t i = kernelIsaCount - 1; i >= 0; --i) {
        const KernelIsa isa = kernelIsas[i];
        if (kernelIsaLanes(isa) < 2) {
            continue;
        }
        const double limit = kernelIsaLanes(isa) / 2.0;
        const auto it = summary().find(std::string(cases[0].name) + "|" + kernelIsaName(isa));
        if (it == summary().end() || it->second.batchedNs < 0) {
            continue;
        }
        const double speedup = it->second.scalarNs / it->second.batchedNs;
        std::printf("| batched kernel (%s) on the %s: speedup over the scalar kernel | %s | >= %s | %s |\n",
                    kernelIsaName(isa), cases[0].label, fixed(speedup, 2).c_str(), fixed(limit, 2).c_str(),
                    speedup >= limit ? "yes" : "NO");
    }
    printFloatSummary();
}

} // namespace kernelbatchbench
