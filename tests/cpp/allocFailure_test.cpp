// Work arrays that cannot be obtained, for planarprox. malloc, calloc and free
// are wrapped at link time (allocWatch), so the solver's own calls can be made
// to fail and every block it obtains can be checked to be released.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "allocWatch.h"
#include "mexhost.h"
#include "planarprox/denoise2d.h"

namespace {

using allocwatch::Watch;

TEST(AllocationFailure, SolverReleasesEverythingAndSaysSo)
{
    const int M = 5, N = 4;
    std::vector<double> y(M * N, 0.5), out = y;
    for (int k = 1; k <= 6; ++k) {
        Watch watch(k, false);
        const uint64_t iter = planarprox::denoise2d(out.data(), y.data(), M, N, 0.1, 1.0, 10, 0.0, 0.0, 0);
        watch.stop();
        EXPECT_EQ(iter, planarprox::outOfMemory) << "failing allocation " << k;
        EXPECT_EQ(watch.outstanding(), 0u) << "failing allocation " << k;
        EXPECT_EQ(watch.allocations(), 6) << "all six arrays are asked for before any is used";
    }
    Watch watch(0, false);
    EXPECT_EQ(planarprox::denoise2d(out.data(), y.data(), M, N, 0.1, 1.0, 10, 0.0, 0.0, 0), 10u);
    EXPECT_EQ(watch.outstanding(), 0u);
}

TEST(AllocationFailure, NullForZeroBytesIsNoFailure)
{
    for (auto [M, N, expected] : {std::tuple{0, 0, 8u}, {0, 3, 0u}, {3, 0, 0u}}) {
        Watch watch(0, true);
        const uint64_t iter = planarprox::denoise2d(nullptr, nullptr, M, N, 0.1, 1.0, 8, 1e-3, 1e-3, 0);
        EXPECT_EQ(iter, static_cast<uint64_t>(expected)) << M << " x " << N;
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
    EXPECT_EQ(call.errorId, "planarprox:outOfMemory");
    mexhost::destroy(in);
}

} // namespace
