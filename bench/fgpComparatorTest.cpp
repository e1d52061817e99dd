// The FGP comparator against the tests' independent objective and dual bound
// and the serial solvers: it must converge to the same optimum from below in
// its dual value and from above in its primal objective, in both precisions,
// on images and volumes, with non-square extents (a transposed stride shows).
#include <gtest/gtest.h>

#include <vector>

#include "fgpComparator.h"
#include "planarprox/denoise2d.h"
#include "tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "uniformSolvers.h"

namespace {

struct FgpCase {
    const char* name;
    std::vector<int32_t> extents;
    double lambda;
};

class FgpComparator : public ::testing::TestWithParam<FgpCase> {};

TEST_P(FgpComparator, ConvergesToTheSolversOptimumInBothPrecisions)
{
    const FgpCase& c = GetParam();
    const std::vector<int> ext(c.extents.begin(), c.extents.end());
    const std::vector<double> y = c.extents.size() == 2
                                      ? tvref::phantom(ext[0], ext[1], 0.1, 3)
                                      : tvref::phantom3d(ext[0], ext[1], ext[2], 0.1, 3);
    std::vector<double> admm(y.size());
    if (c.extents.size() == 2) {
        planarprox::denoise2d(admm.data(), y.data(), ext[0], ext[1], c.lambda, 4.0, 1500, 0.0, 0.0, 0);
    } else {
        volumeproxpar::denoise3dParallel(admm.data(), y.data(), ext[0], ext[1], ext[2], c.lambda, 4.0, 1500, 0.0,
                                         0.0, 0);
    }
    const double pAdmm = tvref::objective(admm, y, ext, c.lambda);
    EXPECT_NEAR(fgp::objective(admm.data(), y, c.extents, c.lambda), pAdmm, 1e-12 * pAdmm);

    fgp::Fgp<double> d(y, c.extents, c.lambda);
    d.iterate(2000);
    std::vector<double> x(y.size());
    d.primal(x.data());
    const double pFgp = tvref::objective(x, y, ext, c.lambda), dual = d.dualValue();
    EXPECT_LE(dual, pAdmm * (1 + 1e-12));             // a lower bound
    EXPECT_GT(dual, pAdmm * (1 - 1e-7));              // and a tight one
    EXPECT_LT((pFgp - pAdmm) / pAdmm, 1e-5);          // its primal converges
    EXPECT_GT(dual, tvref::dualLowerBound(y, ext, c.lambda, 300));  // better than a short independent bound

    fgp::Fgp<float> f(y, c.extents, c.lambda);
    f.iterate(1000);
    std::vector<float> xf(y.size());
    f.primal(xf.data());
    const std::vector<double> xd(xf.begin(), xf.end());
    EXPECT_LT((tvref::objective(xd, y, ext, c.lambda) - pAdmm) / pAdmm, 1e-4);
    f.reset();
    f.iterate(1000);
    std::vector<float> again(y.size());
    f.primal(again.data());
    EXPECT_EQ(again, xf);  // reset restarts from w = 0
}

INSTANTIATE_TEST_SUITE_P(Cases, FgpComparator,
                         ::testing::Values(FgpCase{"image", {37, 23}, 0.1}, FgpCase{"imageStrong", {20, 31}, 0.5},
                                           FgpCase{"volume", {13, 9, 11}, 0.1}),
                         [](const ::testing::TestParamInfo<FgpCase>& i) { return std::string(i.param.name); });

} // namespace
