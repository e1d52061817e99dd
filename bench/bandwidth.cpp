// The STREAM-style copy and triad and the line copy. Compiled with
// -fno-tree-loop-distribute-patterns, so that the copy stays a plain loop and
// does not become a call of memcpy.
#include "bandwidth.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "data.h"
#include "registry.h"

namespace bench {

namespace {

// The arrays must not overlap, as __restrict promises the compiler. The parallel loop ends in an
// implicit barrier, so the call returns once the slowest thread has finished and a timed iteration
// covers the whole copy.
void copyLoop(double* __restrict dst, const double* __restrict src, int64_t n, int threads)
{
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
}

// With the values runTriad passes (b = 1, c = 2, s = 3) every element becomes 1 + 3 * 2 = 7. As in
// copyLoop, the output must not overlap the inputs.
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

void runCopy(benchmark::State& state, int64_t n, int threads)
{
    const std::vector<double> src = touchedArray(n, 1.0, threads);
    std::vector<double> dst = touchedArray(n, 0.0, threads);
    for (auto _ : state) {
        copyLoop(dst.data(), src.data(), n, threads);
        // Makes the compiler assume that memory is read here, so the stores of the copy count as
        // used and are not dropped.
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

// Short lines are copied as a pool of about 2^18 samples in all, as the
// kernel rows solve them (kernelBench.cpp).
void runLineCopy(benchmark::State& state, int32_t n)
{
    // For n = 1000 this gives 262144 / 1000 = 262 lines; for n above 2^18 the quotient is 0 and is
    // raised to one line. n must be positive, since it is the divisor.
    const int32_t lines = std::max<int32_t>(1, (1 << 18) / n);
    // The product n * lines fits 32 bits: it is at most 2^18, or n itself when there is a single
    // line.
    const std::vector<double> in = makeSignal(Signal::noise, n * lines, 0.0, 11);
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (int32_t i = 0; i < lines; ++i) {
            std::memcpy(&out[static_cast<size_t>(i) * n], &in[static_cast<size_t>(i) * n],
                        static_cast<size_t>(n) * sizeof(double));
        }
        benchmark::ClobberMemory();
    }
    // The pool's real size, which falls short of 2^18 when n does not divide it: 262000 samples
    // for n = 1000.
    state.counters["samples"] = static_cast<double>(in.size());
}

} // namespace

std::string copyName(int64_t elements, int threads)
{
    return "copy/elements:" + std::to_string(elements) + "/threads:" + std::to_string(threads);
}

std::string triadName(int64_t elements, int threads)
{
    return "triad/elements:" + std::to_string(elements) + "/threads:" + std::to_string(threads);
}

std::string lineCopyName(int32_t n)
{
    return "lineCopy/n:" + std::to_string(n);
}

void requireBandwidth(int64_t elements, int threads)
{
    // Kept across calls, so a repeated request registers nothing. The key is the pair: the same
    // size at another thread count is a new reference. The list has no lock, so registration
    // belongs on one thread.
    static std::vector<std::pair<int64_t, int>> done;
    if (std::find(done.begin(), done.end(), std::make_pair(elements, threads)) != done.end()) {
        return;
    }
    done.emplace_back(elements, threads);
    // Wall-clock time is used because the work is spread over a team, and the CPU time of the
    // calling thread alone would not describe it.
    benchmark::RegisterBenchmark(copyName(elements, threads).c_str(), runCopy, elements, threads)
        ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(triadName(elements, threads).c_str(), runTriad, elements, threads)
        ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
    const double count = static_cast<double>(elements);
    // The row must carry exactly the name the benchmark was registered under, so both take it from
    // copyName.
    rows().push_back({RowKind::bandwidth, copyName(elements, threads), "copy a = b", std::to_string(elements),
                      threads, count, copyBytesPerElement, "", "", 0.0, -1.0, ""});
    rows().push_back({RowKind::bandwidth, triadName(elements, threads), "triad a = b + s*c",
                      std::to_string(elements), threads, count, triadBytesPerElement, "", "", 0.0, -1.0, ""});
}

void requireLineCopy(int32_t n)
{
    // The length alone is the key, because the line copy runs on the calling thread only. Unlike
    // requireBandwidth, this adds no row.
    static std::vector<int32_t> done;
    if (std::find(done.begin(), done.end(), n) != done.end()) {
        return;
    }
    done.push_back(n);
    benchmark::RegisterBenchmark(lineCopyName(n).c_str(), runLineCopy, n)
        ->Unit(benchmark::kMicrosecond)->UseRealTime()->ComputeStatistics("min", fastest);
}

} // namespace bench
