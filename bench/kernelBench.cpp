// The kernel's room: tvProx1d on pools of distinct lines of each family,
// against a memory copy of the same lines, with the heap it obtains.
#include "kernelBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "bandwidth.h"
#include "benchHooks.h"
#include "registry.h"

namespace bench {

const std::vector<KernelCase>& kernelCases()
{
    static const std::vector<KernelCase> cases = {
        {Signal::piecewiseConstant, 0.05, {1000, 1000000}, false},
        {Signal::piecewiseConstant, 0.1, {1000, 1000000}, false},
        {Signal::piecewiseConstant, 0.5, {1000, 1000000}, false},
        {Signal::noise, 0.1, {1000, 1000000}, false},
        {Signal::ramp, 0.01, {1000, 1000000}, false},
        // The ramp of weight 1: each segment a sample, each found about
        // 2*sqrt(n) samples after its breakpoint; linear in n (the kernel
        // settles monotone stretches), where a plain scan takes n^1.5 steps.
        {Signal::ramp, 1.0, {10000, 100000, 1000000}, false},
        // Quadratic still: each segment's stretch is a third of the line,
        // so most reach the line's end, where the scan settles the last
        // segments step by step; two lengths show the growth.
        {Signal::rescan, 1.0, {1000, 10000}, false},
        // Not monotone: the growth that remains (n^1.5); ten times the
        // length costs about thirty times the time.
        {Signal::dithered, 1.0, {10000, 100000}, false},
        {Signal::texture, 0.05, {1000, 1000000}, false},
        // The same short line again and again: the branch predictor learns its
        // outcomes, which leaves the kernel's chain of dependent operations
        // (a division at every clamp) as the limit.
        {Signal::piecewiseConstant, 0.05, {1000}, true},
        {Signal::piecewiseConstant, 0.1, {1000}, true},
        {Signal::piecewiseConstant, 0.5, {1000}, true},
    };
    return cases;
}

namespace {

std::string lambdaText(double lambda)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", lambda);
    return buf;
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

void registerKernelBenchmarks()
{
    for (const KernelCase& kc : kernelCases()) {
        for (int32_t n : kc.lengths) {
            const std::string name = kernelName(kc, n);
            benchmark::RegisterBenchmark(name.c_str(), runKernel, kc.signal, kc.lambda, n, kc.oneLine)
                ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
            requireLineCopy(n);
            rows().push_back({RowKind::kernel, name, kernelLabel(kc), std::to_string(n), 1,
                              static_cast<double>(n), 16.0, lineCopyName(n), "line copy",
                              lineCopyBytesPerElement, 0.0, ""});
        }
    }
}

const Room kernelRoom(10, registerKernelBenchmarks);

} // namespace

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

} // namespace bench
