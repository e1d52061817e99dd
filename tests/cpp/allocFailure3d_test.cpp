// Work arrays that cannot be obtained, for volumeproxpar: the solver releases
// what it got and says so, and the gateway turns that into an error.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "allocWatch.h"
#include "mexhost.h"
#include "testSupport.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "uniformSolvers.h"

namespace {

using allocwatch::Watch;

// Fails each of the solver's requests in turn, then runs once with none failing. The second run
// shows that eight is the full count, so the loop's bound leaves no request untried.
TEST(AllocationFailure3d, SolverReleasesEverythingAndSaysSo)
{
    const int d1 = 3, d2 = 5, d3 = 2;
    std::vector<double> y(d1 * d2 * d3, 0.5), out(y.size());
    for (int k = 1; k <= 8; ++k) {
        Watch watch(k, false);
        // The constant volume is already its own solution, so the negative tolerances are what
        // keeps a run going to all 10 iterations expected below.
        const tvprox::SolveResult r = volumeproxpar::denoise3dParallel(out.data(), y.data(), d1, d2, d3, 0.1,
                                                                       1.0, 10, -1.0, -1.0, 0);
        // Stopped before the checks, so that nothing the assertions do falls within the watched
        // span.
        watch.stop();
        EXPECT_EQ(r.status, tvprox::SolveStatus::outOfMemory) << "failing allocation " << k;
        EXPECT_EQ(watch.outstanding(), 0u) << "failing allocation " << k;
        // A refused request counts too: with k = 1 the solver still makes the other seven, where a
        // return at the first null would give 1.
        EXPECT_EQ(watch.allocations(), 8) << "all eight arrays are asked for before any is used";
    }
    // Requests are numbered from 1, so 0 makes none of them fail.
    Watch watch(0, false);
    const tvprox::SolveResult r
        = volumeproxpar::denoise3dParallel(out.data(), y.data(), d1, d2, d3, 0.1, 1.0, 10, -1.0, -1.0, 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.iterations, 10);
    watch.stop();
    EXPECT_EQ(watch.allocations(), 8) << "nothing is allocated inside the iterations";
    EXPECT_EQ(watch.outstanding(), 0u);
}

// The work arrays of a call: eight of the element count when iterations run,
// three (z2, z3 and the line inputs) when none does; in float each half the
// bytes of the double one.
TEST(AllocationFailure3d, WorkArraysOfACallAndTheirBytesPerElementType)
{
    // 60 elements: eight arrays take 3840 bytes in double and 1920 in float, three take 1440 and
    // 720.
    const int d1 = 4, d2 = 3, d3 = 5;
    const size_t count = d1 * d2 * d3;
    struct Case { int maxIter; size_t arrays; };
    // 1 and 0 stand on either side of the change from eight arrays to three; a negative limit must
    // count as no iterations.
    for (Case c : {Case{10, 8}, Case{1, 8}, Case{0, 3}, Case{-4, 3}}) {
        const tvprox::Settings s = tvprox::uniformSettings(0.1, 1.0, c.maxIter, -1.0, -1.0, 0);
        const tvprox::Console silent{nullptr, nullptr, nullptr};
        std::vector<double> y(count, 0.25), out(count);
        std::vector<float> yf(count, 0.25f), outf(count);
        // One watch at a time: each is read and gone before the next starts.
        struct Seen { int allocations; size_t bytes; size_t outstanding; bool ok; };
        // The data vectors exist before the watch starts, so the bytes are the solver's alone. The
        // figures are copied into Seen because the watch ends with the call.
        auto watched = [&](auto* outData, const auto* yData) {
            Watch watch(0, false);
            const bool ok = volumeproxpar::denoise3dParallel(outData, yData, d1, d2, d3, s, silent).ok();
            watch.stop();
            return Seen{watch.allocations(), watch.bytes(), watch.outstanding(), ok};
        };
        const Seen inDouble = watched(out.data(), y.data());
        const Seen inFloat = watched(outf.data(), yf.data());
        EXPECT_TRUE(inDouble.ok && inFloat.ok);
        EXPECT_EQ(inDouble.allocations, static_cast<int>(c.arrays)) << "maxIter " << c.maxIter;
        EXPECT_EQ(inDouble.bytes, c.arrays * count * sizeof(double)) << "maxIter " << c.maxIter;
        EXPECT_EQ(inFloat.allocations, static_cast<int>(c.arrays)) << "maxIter " << c.maxIter;
        EXPECT_EQ(inFloat.bytes, c.arrays * count * sizeof(float)) << "maxIter " << c.maxIter;
        EXPECT_EQ(inDouble.outstanding + inFloat.outstanding, 0u);
    }
}

// The C standard lets malloc return null for zero bytes. The watch does so here, and the solver
// must not take that null for a lack of memory, nor touch the null data pointers.
TEST(AllocationFailure3d, NullForZeroBytesIsNoFailure)
{
    // Each axis is zero once on its own, so emptiness must be noticed whichever extent causes it.
    for (auto [d1, d2, d3] : {std::tuple{0, 0, 0}, {0, 3, 4}, {3, 0, 4}, {3, 4, 0}}) {
        Watch watch(0, true);
        const tvprox::SolveResult r
            = volumeproxpar::denoise3dParallel(nullptr, nullptr, d1, d2, d3, 0.1, 1.0, 8, 1e-3, 1e-3, 0);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.iterations, 0) << d1 << " x " << d2 << " x " << d3;
    }
}

TEST(AllocationFailure3d, InterruptedRunReleasesEverything)
{
    const int d1 = 3, d2 = 5, d3 = 2;
    std::vector<double> y(d1 * d2 * d3), out(y.size());
    for (size_t k = 0; k < y.size(); ++k) {
        y[k] = static_cast<double>(k % 7) * 0.1;  // not a fixed point: zero tolerances never pass
    }
    tvtest::CapturedConsole captured;
    // The stop request comes at the second poll, far short of the limit of 100, and the iteration
    // it ends is still counted.
    captured.interruptAt = 2;
    Watch watch(0, false);
    const tvprox::SolveResult r = volumeproxpar::denoise3dParallel(
        out.data(), y.data(), d1, d2, d3, tvprox::uniformSettings(0.1, 1.0, 100, 0.0, 0.0, 0), captured.console());
    watch.stop();
    EXPECT_EQ(r.status, tvprox::SolveStatus::interrupted);
    EXPECT_EQ(r.iterations, 2);
    EXPECT_EQ(watch.outstanding(), 0u);
}

TEST(AllocationFailure3d, GatewayRaisesOutOfMemory)
{
    mxArray* volume = mexhost::makeArray(mxDOUBLE_CLASS, {3, 2, 2});
    std::vector<mxArray*> in = {volume, mexhost::makeScalar(0.1), mexhost::makeScalar(1.0),
                                mexhost::makeScalar(5), mexhost::makeRow({0.0, 0.0}), mexhost::makeScalar(0)};
    // The first and the last of the solver's eight requests: nothing to release but what follows,
    // or seven blocks already held.
    for (int k : {1, 8}) {
        Watch watch(k, false);
        const mexhost::Call call = mexhost::invoke(2, std::vector<const mxArray*>(in.begin(), in.end()));
        watch.stop();
        // Raising an error does not return to the gateway, so the blocks must be released before
        // it is raised.
        EXPECT_EQ(watch.outstanding(), 0u);
        EXPECT_TRUE(call.raised);
        EXPECT_EQ(call.errorId, "volumeproxpar:outOfMemory");
        // The dimensions are printed before the solve, so the line is there although the call
        // fails, and nothing may follow it.
        EXPECT_EQ(call.console, "The dimensions are 3 x 2 x 2\n");
    }
    // Both calls borrow the same inputs, so they are destroyed once, after the loop.
    mexhost::destroy(in);
}

} // namespace
