// Work arrays that cannot be obtained, for one 2-D module (GATEWAY_MODULE): its
// solver and its gateway. malloc, calloc and free are wrapped at link time
// (allocWatch), so the solver's own calls can be made to fail and every block
// it obtains can be checked to be released.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allocWatch.h"
#include "mexhost.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "testSupport.h"
#include "uniformSolvers.h"

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

namespace {

using allocwatch::Watch;

const std::string module = STRINGIFY(GATEWAY_MODULE);

// The work arrays each solver obtains, all of M*N elements: z2, x, xPrev, u1,
// u2 (both stage their line inputs in xPrev and need no line buffer).
const int workArrays = 5;

struct Outcome {
    bool outOfMemory;
    int64_t iter;
};

// The module's solver.
Outcome solve(double* out, const double* y, int32_t M, int32_t N, int32_t maxIter, double epsAbs,
              double epsRel)
{
    const tvprox::SolveResult r
        = module == "planarproxpar"
              ? planarproxpar::denoise2dParallel(out, y, M, N, 0.1, 1.0, maxIter, epsAbs, epsRel, 0)
              : planarprox::denoise2d(out, y, M, N, 0.1, 1.0, maxIter, epsAbs, epsRel, 0);
    return {r.status == tvprox::SolveStatus::outOfMemory, r.iterations};
}

TEST(AllocationFailure, SolverReleasesEverythingAndSaysSo)
{
    const int M = 5, N = 4;
    std::vector<double> y(M * N, 0.5), out = y;
    for (int k = 1; k <= workArrays; ++k) {
        Watch watch(k, false);
        const Outcome outcome = solve(out.data(), y.data(), M, N, 10, 0.0, 0.0);
        watch.stop();
        EXPECT_TRUE(outcome.outOfMemory) << "failing allocation " << k;
        EXPECT_EQ(watch.outstanding(), 0u) << "failing allocation " << k;
        EXPECT_EQ(watch.allocations(), workArrays) << "every array is asked for before any is used";
    }
    Watch watch(0, false);
    const Outcome outcome = solve(out.data(), y.data(), M, N, 10, 0.0, 0.0);
    watch.stop();
    EXPECT_FALSE(outcome.outOfMemory);
    EXPECT_EQ(outcome.iter, 10);
    EXPECT_EQ(watch.outstanding(), 0u);
}

// The memory of a solve: exactly the documented work arrays, of the element
// type's size, so that a float solve takes half the bytes of a double one.
template <class T>
size_t solveBytes(int32_t M, int32_t N)
{
    std::vector<T> y(static_cast<size_t>(M) * N, T(0.5)), out = y;
    const tvprox::Settings s = tvprox::uniformSettings(0.1, 1.0, 3, 0.0, 0.0, 0);
    Watch watch(0, false);
    const tvprox::SolveResult r = module == "planarproxpar"
                                      ? planarproxpar::denoise2dParallel(out.data(), y.data(), M, N, s,
                                                                         tvprox::defaultConsole())
                                      : planarprox::denoise2d(out.data(), y.data(), M, N, s, tvprox::defaultConsole());
    watch.stop();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(watch.outstanding(), 0u);
    EXPECT_EQ(watch.allocations(), workArrays);
    return watch.bytes();
}

TEST(AllocationFailure, WorkArraysTakeTheirElementSize)
{
    for (auto [M, N] : {std::pair{37, 21}, {1, 64}, {64, 1}}) {
        const size_t elements = static_cast<size_t>(M) * N * workArrays;
        EXPECT_EQ(solveBytes<double>(M, N), elements * sizeof(double)) << M << " x " << N;
        EXPECT_EQ(solveBytes<float>(M, N), elements * sizeof(float)) << M << " x " << N;
    }
}

TEST(AllocationFailure, NullForZeroBytesIsNoFailure)
{
    for (auto [M, N, expected] : {std::tuple{0, 0, 8}, {0, 3, 0}, {3, 0, 0}}) {
        Watch watch(0, true);
        const Outcome outcome = solve(nullptr, nullptr, M, N, 8, 1e-3, 1e-3);
        watch.stop();
        EXPECT_FALSE(outcome.outOfMemory) << M << " x " << N;
        EXPECT_EQ(outcome.iter, expected) << M << " x " << N;
    }
}

TEST(AllocationFailure, InterruptedRunReleasesEverything)
{
    const int M = 5, N = 4;
    std::vector<double> y(M * N, 0.5), out = y;
    for (int k : {1, 5}) {
        tvtest::CapturedConsole captured;
        captured.interruptAt = k;
        Watch watch(0, false);
        const tvprox::Settings s = tvprox::uniformSettings(0.1, 1.0, 100, 0.0, 0.0, 0);
        const tvprox::SolveResult r = module == "planarproxpar"
                                          ? planarproxpar::denoise2dParallel(out.data(), y.data(), M, N, s,
                                                                             captured.console())
                                          : planarprox::denoise2d(out.data(), y.data(), M, N, s, captured.console());
        watch.stop();
        EXPECT_EQ(r.status, tvprox::SolveStatus::interrupted);
        EXPECT_EQ(r.iterations, k);
        EXPECT_EQ(watch.outstanding(), 0u) << "interrupted at poll " << k;
    }
}

TEST(AllocationFailure, GatewayRaisesOutOfMemory)
{
    std::vector<mxArray*> in = {mexhost::makeMatrix(3, 2, {1, 2, 3, 4, 5, 6}), mexhost::makeScalar(0.1),
                                mexhost::makeScalar(1.0), mexhost::makeScalar(5),
                                mexhost::makeRow({0.0, 0.0}), mexhost::makeScalar(0)};
    Watch watch(3, false);
    const mexhost::Call call = mexhost::invoke(2, std::vector<const mxArray*>(in.begin(), in.end()));
    watch.stop();
    EXPECT_EQ(watch.outstanding(), 0u);
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, module + ":outOfMemory");
    mexhost::destroy(in);
}

} // namespace
