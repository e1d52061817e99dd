// The automatic weight: the noise estimate on generated scenes against the
// true sigma, SURE against the true risk of a known clean image, the search's
// report, and a stack's frames each as if alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "noiseReference.h"
#include "planarprox/denoise2d.h"
#include "testSupport.h"
#include "tvdenoise/autoLambda.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoiseFrames.h"
#include "tvdenoise/noiseEstimate.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using tvdenoise::AutoLambda;
using tvdenoise::AutoLambdaReport;
using tvprox::Settings;
using tvprox::SolveResult;
using tvprox::SolveStatus;
using tvtest::Threads;
using tvtest::sameBits;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

// Standard normal draws (Box and Muller over a splitmix64 sequence): the
// same on every platform.
struct Normal {
    uint64_t state;
    explicit Normal(uint64_t seed) : state(seed) {}
    double uniform()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    }
    double next()
    {
        double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * pi * v);
    }
};

// mixed: textured on the left half of the columns, piecewise on the right.
enum class Scene { smooth, textured, piecewise, mixed };

const char* nameOf(Scene s)
{
    return s == Scene::smooth     ? "smooth"
           : s == Scene::textured ? "textured"
           : s == Scene::mixed    ? "mixed"
                                  : "piecewise";
}

// A clean scene in [0, 1], column-major, `planes` planes of M x N (each
// plane shifted a little, so a volume is not constant along axis 3).
std::vector<double> scene(Scene kind, int M, int N, int planes = 1)
{
    std::vector<double> x(static_cast<size_t>(M) * N * planes);
    for (int q = 0; q < planes; ++q) {
        for (int c = 0; c < N; ++c) {
            for (int r = 0; r < M; ++r) {
                double u = (r + 0.5 + q) / M, v = (c + 0.5 + 0.5 * q) / N;
                double value;
                const Scene here = kind != Scene::mixed ? kind : 2 * c < N ? Scene::textured : Scene::piecewise;
                if (here == Scene::smooth) {
                    value = 0.5 + 0.3 * std::sin(2 * pi * 1.3 * u) * std::cos(2 * pi * 0.9 * v) + 0.1 * u;
                } else if (here == Scene::textured) {
                    // Stripes of a period of 3 to 5 pixels in two directions.
                    value = 0.5 + 0.15 * std::sin(2 * pi * (0.31 * r + 0.17 * c)) +
                            0.1 * std::sin(2 * pi * (0.23 * r - 0.29 * c + 0.1 * q));
                } else {
                    value = 0.2;
                    if (u > 0.16 && u < 0.55 && v > 0.12 && v < 0.47) value = 0.85;
                    if ((u - 0.66) * (u - 0.66) + (v - 0.66) * (v - 0.66) < 0.215 * 0.215) value = 0.55;
                    if (u > 0.78 && u < 0.9 && v > 0.08 && v < 0.92) value = 0.05;
                }
                x[static_cast<size_t>(r + c * M + q * M * N)] = value;
            }
        }
    }
    return x;
}

std::vector<double> noisy(const std::vector<double>& x, double sigma, uint64_t seed)
{
    Normal g(seed);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = x[i] + sigma * g.next();
    }
    return y;
}

tvprox::Console silent()
{
    return tvprox::Console{nullptr, nullptr, nullptr, nullptr};
}

// A serial 2-D solve of an M x N frame, counting its calls.
struct Serial2d {
    int32_t M, N;
    int calls = 0;
    SolveResult operator()(double* out, const double* y, const Settings& s)
    {
        ++calls;
        std::copy(y, y + static_cast<int64_t>(M) * N, out);
        return planarprox::denoise2d(out, y, M, N, s, silent());
    }
};

// The rule's rho on the frame y of n elements (2-D), for weights alike on
// every axis (lambdaCount 1) or not.
tvdenoise::RhoFor rule(const std::vector<double>& y, int lambdaCount)
{
    return [&y, lambdaCount](const double* lambda) {
        return tvdenoise::defaultRho(y.data(), static_cast<int64_t>(y.size()), 2, lambda, lambdaCount);
    };
}

// --- The noise estimate -------------------------------------------------------

struct NoiseCase {
    Scene scene;
    int M, N, planes;
    double sigma;
    double tolerance;  // |estimate / sigma - 1| at most
};

std::string noiseCaseName(const testing::TestParamInfo<NoiseCase>& info)
{
    const NoiseCase& c = info.param;
    return std::string(nameOf(c.scene)) + "_" + std::to_string(c.M) + "x" + std::to_string(c.N) +
           (c.planes > 1 ? "x" + std::to_string(c.planes) : "") + "_sigma" +
           std::to_string(static_cast<int>(std::lround(c.sigma * 1000)));
}

void PrintTo(const NoiseCase& c, std::ostream* os)
{
    *os << nameOf(c.scene) << " " << c.M << "x" << c.N << "x" << c.planes << ", sigma " << c.sigma;
}

class NoiseEstimate : public testing::TestWithParam<NoiseCase> {};

// Within the stated tolerance of the true sigma, for images and volumes, on
// scenes where the Haar estimator is also fine (smooth, piecewise constant)
// and where texture makes it overestimate.
TEST_P(NoiseEstimate, NearTheTrueSigma)
{
    const NoiseCase& c = GetParam();
    std::vector<double> y = noisy(scene(c.scene, c.M, c.N, c.planes), c.sigma, 11);
    const int32_t extents[3] = {c.M, c.N, c.planes};
    const int rank = c.planes > 1 ? 3 : 2;
    double estimate = tvdenoise::estimateNoise(y.data(), rank, extents);
    EXPECT_NEAR(estimate / c.sigma, 1.0, c.tolerance) << "estimate " << estimate;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, NoiseEstimate,
    testing::Values(NoiseCase{Scene::smooth, 128, 128, 1, 0.05, 0.05},
                    NoiseCase{Scene::smooth, 128, 128, 1, 0.2, 0.05},
                    NoiseCase{Scene::textured, 128, 128, 1, 0.04, 0.08},
                    NoiseCase{Scene::textured, 128, 128, 1, 0.1, 0.05},
                    NoiseCase{Scene::piecewise, 128, 128, 1, 0.05, 0.05},
                    NoiseCase{Scene::piecewise, 96, 160, 1, 0.1, 0.07},
                    NoiseCase{Scene::textured, 40, 40, 8, 0.05, 0.08},
                    NoiseCase{Scene::piecewise, 32, 32, 16, 0.1, 0.08},
                    // Too small for patches: the Haar estimator.
                    NoiseCase{Scene::piecewise, 6, 200, 1, 0.1, 0.15}),
    noiseCaseName);

// The estimate on fixed scenes against the estimator written a second time
// (tests/cpp/support/noiseReference): the same patches (the last row and
// column of corners included), the same reselection at the 1 % tail, to
// 1e-12. The 7-row image has one row of corners, enough patches along its
// 601 columns, and so an estimate from patches, not from the Haar fallback.
struct ReferenceCase {
    const char* what;
    Scene scene;
    int M, N, planes;
    double sigma;
    int reselections;  // at least this many reselected sets were kept
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.what; }

class NoiseReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(NoiseReference, IsTheEstimatorWrittenFromItsDescription)
{
    const ReferenceCase& c = GetParam();
    const std::vector<double> y = noisy(scene(c.scene, c.M, c.N, c.planes), c.sigma, 23);
    const int32_t extents[3] = {c.M, c.N, c.planes};
    const int rank = c.planes > 1 ? 3 : 2;
    const tvref::NoiseReference expected = tvref::patchNoise(y.data(), c.M, c.N, c.planes);
    ASSERT_TRUE(expected.fromPatches) << expected.patches << " patches";
    ASSERT_GE(expected.reselections, c.reselections) << "the case must reselect";
    const double estimate = tvdenoise::estimateNoise(y.data(), rank, extents);
    EXPECT_NEAR(estimate, expected.sigma, 1e-12 * expected.sigma)
        << "estimate " << estimate << ", the reference's " << expected.sigma << " from " << expected.patches
        << " patches, " << expected.reselections << " reselections; Haar gives "
        << tvdenoise::estimateNoiseHaar(y.data(), rank, extents);
    EXPECT_GT(std::fabs(tvdenoise::estimateNoiseHaar(y.data(), rank, extents) / expected.sigma - 1), 1e-3)
        << "the case cannot tell the patches from the fallback";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, NoiseReference,
    testing::Values(ReferenceCase{"half textured 127 x 100 (last corners at row 120 and column 93)", Scene::mixed,
                                  127, 100, 1, 0.05, 1},
                    ReferenceCase{"half textured 7 x 601: one row of corners", Scene::mixed, 7, 601, 1, 0.05, 0},
                    ReferenceCase{"textured 127 x 100: too few weakly textured patches to reselect", Scene::textured,
                                  127, 100, 1, 0.05, 0},
                    ReferenceCase{"piecewise 64 x 61", Scene::piecewise, 64, 61, 1, 0.1, 1},
                    ReferenceCase{"smooth 100 x 127", Scene::smooth, 100, 127, 1, 0.04, 0},
                    ReferenceCase{"half textured volume 40 x 37 x 6", Scene::mixed, 40, 37, 6, 0.08, 1}));

// The estimate's bits, recorded from the patch-by-patch loop the covariance
// sums were first written as (each entry summed over a block's patches in
// their order, the blocks in theirs): the sums in vector lanes, the Jacobi
// rotations in lanes and the end of the reselection on a repeated set of
// patches keep every bit, on one thread and on a team. The cases have
// several blocks and a last block that is not full, patches from every
// plane of a volume, reselections that run all three times and one that
// ends on a repeated set (smooth 257 x 300).
struct PinnedCase {
    const char* what;
    Scene scene;
    int M, N, planes;
    double sigma;
    double estimate;  // the loop's result
};

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.what; }

class NoisePinned : public testing::TestWithParam<PinnedCase> {};

TEST_P(NoisePinned, SameBitsAsThePatchByPatchSums)
{
    const PinnedCase& c = GetParam();
    const std::vector<double> y = noisy(scene(c.scene, c.M, c.N, c.planes), c.sigma, 31);
    const int32_t extents[3] = {c.M, c.N, c.planes};
    const int rank = c.planes > 1 ? 3 : 2;
    for (int threads : {1, 3}) {
        Threads team(threads);
        const double estimate = tvdenoise::estimateNoise(y.data(), rank, extents);
        EXPECT_TRUE(sameBits(estimate, c.estimate))
            << threads << " threads: " << std::hexfloat << estimate << ", recorded " << c.estimate;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, NoisePinned,
    testing::Values(PinnedCase{"half textured 300 x 257", Scene::mixed, 300, 257, 1, 0.05, 0x1.9bbb0dee917c5p-5},
                    PinnedCase{"piecewise 512 x 512", Scene::piecewise, 512, 512, 1, 0.1, 0x1.9a103bce2394ap-4},
                    PinnedCase{"smooth 257 x 300", Scene::smooth, 257, 300, 1, 0.03, 0x1.eb6f65a2947c9p-6},
                    PinnedCase{"textured 200 x 150", Scene::textured, 200, 150, 1, 0.07, 0x1.2085064045872p-4},
                    PinnedCase{"half textured volume 64 x 61 x 9", Scene::mixed, 64, 61, 9, 0.08, 0x1.54d8886a5013cp-4}));

// The estimator that texture fools: the reason for the patch estimate, and
// what keeps the patch estimate from falling back to it unnoticed.
TEST(NoiseEstimate, HaarOverestimatesOnTexture)
{
    std::vector<double> y = noisy(scene(Scene::textured, 128, 128), 0.04, 11);
    const int32_t extents[2] = {128, 128};
    EXPECT_GT(tvdenoise::estimateNoiseHaar(y.data(), 2, extents) / 0.04, 1.3);
}

TEST(NoiseEstimate, SameBitsOnEveryTeamAndZeroForConstantData)
{
    std::vector<double> y = noisy(scene(Scene::textured, 200, 150), 0.07, 5);
    const int32_t extents[2] = {200, 150};
    double one, four;
    {
        Threads team(1);
        one = tvdenoise::estimateNoise(y.data(), 2, extents);
    }
    {
        Threads team(4);
        four = tvdenoise::estimateNoise(y.data(), 2, extents);
    }
    EXPECT_TRUE(sameBits(one, four)) << one << " " << four;

    std::vector<double> flat(static_cast<size_t>(200) * 150, 0.3);
    EXPECT_EQ(tvdenoise::estimateNoise(flat.data(), 2, extents), 0.0);
    flat[17] = nan;
    EXPECT_TRUE(std::isnan(tvdenoise::estimateNoise(flat.data(), 2, extents)));
}

// --- SURE against the true risk ---------------------------------------------

struct SureCase {
    Scene scene;
    double sigma;
    double factor;  // lambda / sigma
};

void PrintTo(const SureCase& c, std::ostream* os)
{
    *os << nameOf(c.scene) << ", sigma " << c.sigma << ", lambda/sigma " << c.factor;
}

class SureRisk : public testing::TestWithParam<SureCase> {};

// SURE(lambda) - ||x - clean||^2 = (||e||^2 - n sigma^2) + T with
// T = 2 sigma^2 df - 2 <e, x - clean> for the noise e: the first term is the
// noise's own, T has mean 0 when df is the divergence of the map from y to
// x (Stein's lemma). Each draw checks the identity (SURE's formula), and
// over 12 draws the mean of T lies within a few of its standard errors of
// 0, while a wrong divergence (sign, scale, a second solve that does not
// run the first's iterations) puts it many away.
TEST_P(SureRisk, UnbiasedForTheTrueRisk)
{
    const SureCase& c = GetParam();
    const int32_t M = 48, N = 48;
    const int64_t n = int64_t(M) * N;
    std::vector<double> clean = scene(c.scene, M, N);
    Serial2d solve{M, N};
    std::vector<double> x(n), work(2 * n);
    const int draws = 12;
    std::vector<double> t(draws);
    double dfMean = 0;
    for (int d = 0; d < draws; ++d) {
        std::vector<double> y = noisy(clean, c.sigma, 100 + d);
        double lambda[3] = {c.factor * c.sigma, c.factor * c.sigma, c.factor * c.sigma};
        double sure = 0, df = 0;
        Settings base = tvprox::uniformSettings(0, 1, 500, 1e-4, 1e-4, 0);
        double rho = rule(y, 1)(lambda);
        ASSERT_EQ(tvdenoise::sureAt(y.data(), n, lambda, c.sigma, rho, base, solve, x.data(), work.data(), &sure,
                                    &df),
                  SolveStatus::done);
        double risk = 0, noise = 0, cross = 0;
        for (int64_t i = 0; i < n; ++i) {
            double e = y[i] - clean[i];
            risk += (x[i] - clean[i]) * (x[i] - clean[i]);
            noise += e * e;
            cross += e * (x[i] - clean[i]);
        }
        t[d] = 2 * c.sigma * c.sigma * df - 2 * cross;
        EXPECT_NEAR(sure - risk, (noise - n * c.sigma * c.sigma) + t[d], 1e-9 * n * c.sigma * c.sigma);
        dfMean += df / draws;
    }
    double mean = 0, var = 0;
    for (double v : t) mean += v / draws;
    for (double v : t) var += (v - mean) * (v - mean) / (draws - 1);
    const double standardError = std::sqrt(var / draws);
    EXPECT_LT(std::fabs(mean), 4 * standardError + 1e-3 * c.sigma * c.sigma * dfMean)
        << "mean of T " << mean << ", its standard error " << standardError << ", df " << dfMean;
    EXPECT_GT(dfMean, 1.0);
    EXPECT_LT(dfMean, 0.9 * n);
}

INSTANTIATE_TEST_SUITE_P(Cases, SureRisk,
                         testing::Values(SureCase{Scene::piecewise, 0.1, 0.5}, SureCase{Scene::piecewise, 0.1, 1.4},
                                         SureCase{Scene::smooth, 0.05, 0.7}, SureCase{Scene::textured, 0.1, 0.35},
                                         SureCase{Scene::textured, 0.1, 1.4}));

// --- The search ----------------------------------------------------------------

double psnrOf(const std::vector<double>& x, const std::vector<double>& clean)
{
    double e = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        e += (x[i] - clean[i]) * (x[i] - clean[i]);
    }
    return 10 * std::log10(static_cast<double>(x.size()) / e);
}

struct SearchCase {
    Scene scene;
    double sigma;
    bool sigmaGiven;
    double ratio1;  // axis 1's weight relative to axis 0's
};

std::string searchCaseName(const testing::TestParamInfo<SearchCase>& info)
{
    const SearchCase& c = info.param;
    return std::string(nameOf(c.scene)) + "_sigma" + std::to_string(static_cast<int>(std::lround(c.sigma * 1000))) +
           (c.sigmaGiven ? "_given" : "_estimated") + (c.ratio1 != 1 ? "_ratios" : "");
}

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << nameOf(c.scene) << ", sigma " << c.sigma << (c.sigmaGiven ? " given" : " estimated") << ", ratio "
        << c.ratio1;
}

class Search : public testing::TestWithParam<SearchCase> {};

// What the report says is what was done (factors in order, two solves each,
// the weights from the chosen factor, sigma given or estimated), the
// smallest SURE is inside the bracket unless at its limit, and the result
// at the chosen weight is within 0.5 dB of the best of a fine grid.
TEST_P(Search, ReportAndQuality)
{
    const SearchCase& c = GetParam();
    const int32_t M = 64, N = 64;
    const int32_t extents[2] = {M, N};
    std::vector<double> clean = scene(c.scene, M, N);
    std::vector<double> y = noisy(clean, c.sigma, 3);
    AutoLambda request{c.sigmaGiven ? c.sigma : nan, {1.0, c.ratio1, 1.0}};
    const int lambdaCount = c.ratio1 == 1 ? 1 : 2;
    Settings base = tvprox::uniformSettings(0, 1, 500, 1e-4, 1e-4, 0);
    Serial2d solve{M, N};
    AutoLambdaReport r{};
    ASSERT_EQ(tvdenoise::chooseLambda(y.data(), 2, extents, request, base, std::ref(solve), rule(y, lambdaCount), &r),
              SolveStatus::done);

    EXPECT_TRUE(sameBits(r.sigma, c.sigmaGiven ? c.sigma : tvdenoise::estimateNoise(y.data(), 2, extents)));
    ASSERT_GE(r.tried, 3);
    ASSERT_LE(r.tried, tvdenoise::maxTried);
    EXPECT_EQ(r.solves, 2 * r.tried);
    EXPECT_EQ(solve.calls, r.solves);
    int best = 0;
    for (int i = 0; i < r.tried; ++i) {
        const double k = 2 * std::log2(r.factorTried[i]);
        EXPECT_TRUE(sameBits(r.factorTried[i], std::exp2(std::round(k) / 2))) << i;
        if (i > 0) EXPECT_GT(r.factorTried[i], r.factorTried[i - 1]);
        if (r.sureTried[i] < r.sureTried[best]) best = i;
    }
    // The smallest is inside unless at a limit of the search, with one
    // neighbour sqrt(2) away and the other sqrt(2) or 2; the chosen factor
    // lies within half the way (in log factor) to each.
    if (best == 0) {
        EXPECT_LE(r.factorTried[0], std::exp2(-4.5));
    } else if (best == r.tried - 1) {
        EXPECT_GE(r.factorTried[best], std::exp2(2.5));
    } else {
        // In steps of sqrt(2): 1 and 1 or 2.
        const double up = std::round(2 * std::log2(r.factorTried[best + 1] / r.factorTried[best]));
        const double down = std::round(2 * std::log2(r.factorTried[best] / r.factorTried[best - 1]));
        EXPECT_TRUE((up == 1 && (down == 1 || down == 2)) || (down == 1 && up == 2)) << up << " " << down;
        EXPECT_GE(r.factor, std::sqrt(r.factorTried[best] * r.factorTried[best - 1]) * (1 - 1e-12));
        EXPECT_LE(r.factor, std::sqrt(r.factorTried[best] * r.factorTried[best + 1]) * (1 + 1e-12));
    }
    const double mean = (1.0 + c.ratio1) / 2;
    EXPECT_DOUBLE_EQ(r.lambda[0], r.factor * r.sigma / mean);
    EXPECT_DOUBLE_EQ(r.lambda[1], r.factor * r.sigma * c.ratio1 / mean);
    EXPECT_TRUE(sameBits(r.rho, rule(y, lambdaCount)(r.lambda)));

    Settings final = base;
    for (int a = 0; a < 3; ++a) final.lambda[a] = r.lambda[a];
    final.rho = r.rho;
    std::vector<double> x(y.size());
    ASSERT_TRUE(solve(x.data(), y.data(), final).ok());
    double bestGrid = -1e300, bestFactor = 0;
    for (int k = -12; k <= 8; ++k) {
        Settings g = final;
        double f = std::exp2(k / 4.0);
        g.lambda[0] = f * c.sigma / mean;
        g.lambda[1] = f * c.sigma * c.ratio1 / mean;
        g.rho = rule(y, lambdaCount)(g.lambda);
        std::vector<double> xg(y.size());
        ASSERT_TRUE(solve(xg.data(), y.data(), g).ok());
        double p = psnrOf(xg, clean);
        if (p > bestGrid) {
            bestGrid = p;
            bestFactor = f;
        }
    }
    EXPECT_GT(psnrOf(x, clean), bestGrid - 0.5) << "chosen factor " << r.factor << ", best of the grid " << bestFactor;
}

INSTANTIATE_TEST_SUITE_P(Cases, Search,
                         testing::Values(SearchCase{Scene::piecewise, 0.1, true, 1.0},
                                         SearchCase{Scene::piecewise, 0.05, false, 1.0},
                                         SearchCase{Scene::smooth, 0.1, false, 1.0},
                                         SearchCase{Scene::textured, 0.05, false, 1.0},
                                         SearchCase{Scene::piecewise, 0.1, true, 0.25}),
                         searchCaseName);

TEST(Search, NoNoiseNoWeightAndNoSolve)
{
    const int32_t extents[2] = {20, 30};
    std::vector<double> flat(600, 0.4);
    Serial2d solve{20, 30};
    AutoLambdaReport r{};
    Settings base = tvprox::uniformSettings(0, 1, 500, 1e-4, 1e-4, 0);
    for (double sigma : {nan, 0.0}) {
        std::vector<double> y = sigma == 0.0 ? noisy(flat, 0.1, 1) : flat;
        ASSERT_EQ(tvdenoise::chooseLambda(y.data(), 2, extents, AutoLambda{sigma, {1, 1, 1}}, base, std::ref(solve),
                                          rule(y, 1), &r),
                  SolveStatus::done);
        EXPECT_EQ(r.sigma, 0.0);
        EXPECT_EQ(r.lambda[0], 0.0);
        EXPECT_EQ(r.lambda[1], 0.0);
        EXPECT_EQ(r.tried, 0);
    }
    EXPECT_EQ(solve.calls, 0);
}

// --- The search's record against a second reading of its rule -----------------

// A stand-in for the solver whose SURE curve is known: x = a(k) y, k = 2
// log2(lambda / sigma), a falling from 1 to 0 around k0, more steeply on one
// side (pLow below k0, pHigh above). Its divergence is a(k) n, so SURE(k) =
// (1 - a)^2 |y|^2 - n sigma^2 + 2 sigma^2 n a(k), smallest at a = 1 - n
// sigma^2 / |y|^2 = 1/2 (sigma is chosen so), that is at k0, and asymmetric.
struct Shrink {
    double sigma, k0, pLow, pHigh;
    int64_t n;
    int calls = 0;
    double a(double k) const
    {
        const double p = k < k0 ? pLow : pHigh;
        return 1 / (1 + std::exp(p * (k - k0)));
    }
    SolveResult operator()(double* out, const double* y, const Settings& s)
    {
        ++calls;
        const double factor = a(2 * std::log2(s.lambda[0] / sigma));
        for (int64_t i = 0; i < n; ++i) out[i] = factor * y[i];
        return SolveResult{SolveStatus::done, s.maxIter < 7 ? s.maxIter : 7};
    }
};

// The rule of autoLambda.h, read afresh: steps k of factors 2^(k/2); -1 and
// 1 first; while the smallest SURE is at the low (high) end of what was
// tried, the step 2 beyond it, not below -9 (above 5); then one step from the
// smallest towards the vertex of the parabola through it and its neighbours
// (inwards at an end); the chosen step the vertex about the smallest,
// clamped to half the way to each neighbour (the smallest itself at an end).
struct Record {
    std::vector<int> steps;  // in order
    std::vector<double> sure;
    int fineSide = 0;
    double step = 0;
};

double vertexThrough(double x0, double x1, double x2, double y0, double y1, double y2, bool* opensUp)
{
    // Newton's form: y = y0 + d1 (x - x0) + d2 (x - x0)(x - x1).
    const double d01 = (y1 - y0) / (x1 - x0), d12 = (y2 - y1) / (x2 - x1);
    const double d2 = (d12 - d01) / (x2 - x0);
    *opensUp = d2 > 0;
    return (x0 + x1) / 2 - d01 / (2 * d2);
}

Record searchByTheRule(const std::function<double(int)>& sureOf)
{
    Record r;
    auto add = [&](int k) {
        size_t at = 0;
        while (at < r.steps.size() && r.steps[at] < k) ++at;
        r.steps.insert(r.steps.begin() + static_cast<std::ptrdiff_t>(at), k);
        r.sure.insert(r.sure.begin() + static_cast<std::ptrdiff_t>(at), sureOf(k));
    };
    auto smallest = [&]() {
        size_t best = 0;
        for (size_t i = 1; i < r.sure.size(); ++i)
            if (r.sure[i] < r.sure[best]) best = i;
        return best;
    };
    auto vertexAbout = [&](size_t b) {
        bool up = false;
        const double v = vertexThrough(r.steps[b - 1], r.steps[b], r.steps[b + 1], r.sure[b - 1], r.sure[b],
                                       r.sure[b + 1], &up);
        return up ? v : static_cast<double>(r.steps[b]);
    };
    add(-1);
    add(1);
    for (;;) {
        const size_t best = smallest();
        if (best == 0 && r.steps.front() - 2 >= -9) {
            add(r.steps.front() - 2);
        } else if (best + 1 == r.steps.size() && r.steps.back() + 2 <= 5) {
            add(r.steps.back() + 2);
        } else {
            break;
        }
    }
    size_t best = smallest();
    if (best == 0) {
        r.fineSide = 1;
    } else if (best + 1 == r.steps.size()) {
        r.fineSide = -1;
    } else {
        r.fineSide = vertexAbout(best) > r.steps[best] ? 1 : -1;
    }
    add(r.steps[best] + r.fineSide);
    best = smallest();
    r.step = r.steps[best];
    if (best > 0 && best + 1 < r.steps.size()) {
        r.step = std::min((r.steps[best] + r.steps[best + 1]) / 2.0,
                          std::max((r.steps[best - 1] + r.steps[best]) / 2.0, vertexAbout(best)));
    }
    return r;
}

struct RecordCase {
    const char* what;
    double k0, pLow, pHigh;
    int fineSide;     // the side of the fine step the rule takes here
    int lowestStep;   // the lowest step it tries
    int highestStep;  // and the highest
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.what << ": smallest SURE at step " << c.k0 << ", slopes " << c.pLow << " below and " << c.pHigh
        << " above";
}

class SearchRecord : public testing::TestWithParam<RecordCase> {};

// The factors tried, their SURE, the fine step's side and the chosen factor
// are those of the rule read afresh on a solver whose risk is known, and the
// search reaches the ends of its range when the risk falls towards them.
TEST_P(SearchRecord, IsTheRulesOnAKnownRisk)
{
    const RecordCase& c = GetParam();
    const int32_t extents[2] = {25, 40};
    const int64_t n = 1000;
    Normal g(17);
    std::vector<double> y(n);
    double energy = 0;
    for (double& v : y) {
        v = 0.3 + 0.1 * g.next();
        energy += v * v;
    }
    const double sigma = std::sqrt(energy / (2.0 * static_cast<double>(n)));
    Shrink solve{sigma, c.k0, c.pLow, c.pHigh, n};
    const auto sureOf = [&](int k) {
        const double a = solve.a(k), nd = static_cast<double>(n);
        return (1 - a) * (1 - a) * energy - nd * sigma * sigma + 2 * sigma * sigma * nd * a;
    };
    const Record expected = searchByTheRule(sureOf);
    ASSERT_EQ(expected.fineSide, c.fineSide) << "the case does not show the side it is meant to";
    ASSERT_EQ(expected.steps.front(), c.lowestStep) << "the case does not reach the step it is meant to";
    ASSERT_EQ(expected.steps.back(), c.highestStep) << "the case does not reach the step it is meant to";

    AutoLambdaReport r{};
    Settings base = tvprox::uniformSettings(0, 1, 500, 1e-4, 1e-4, 0);
    const tvdenoise::RhoFor rho = [](const double*) { return 1.0; };
    ASSERT_EQ(tvdenoise::chooseLambda(y.data(), 2, extents, AutoLambda{sigma, {1, 1, 1}}, base, std::ref(solve), rho,
                                      &r),
              SolveStatus::done);
    std::string tried;
    for (int i = 0; i < r.tried; ++i) tried += " " + std::to_string(2 * std::log2(r.factorTried[i]));
    std::string rule;
    for (int k : expected.steps) rule += " " + std::to_string(k);
    ASSERT_EQ(r.tried, static_cast<int>(expected.steps.size())) << "steps tried:" << tried << "; the rule's:" << rule;
    for (int i = 0; i < r.tried; ++i) {
        EXPECT_TRUE(sameBits(r.factorTried[i], std::exp2(expected.steps[static_cast<size_t>(i)] / 2.0)))
            << "factor " << i << "; steps tried:" << tried << "; the rule's:" << rule;
        EXPECT_NEAR(r.sureTried[i], expected.sure[static_cast<size_t>(i)], 1e-10 * n * sigma * sigma) << "SURE " << i;
        EXPECT_NEAR(r.dfTried[i], solve.a(expected.steps[static_cast<size_t>(i)]) * n, 1e-8 * n) << "df " << i;
    }
    EXPECT_NEAR(2 * std::log2(r.factor), expected.step, 1e-9) << "the chosen step; steps tried:" << tried;
    EXPECT_DOUBLE_EQ(r.lambda[0], r.factor * sigma);
    EXPECT_EQ(r.solves, 2 * r.tried);
    EXPECT_EQ(solve.calls, r.solves);
}

INSTANTIATE_TEST_SUITE_P(
    Risks, SearchRecord,
    testing::Values(RecordCase{"falling below the lowest factor", -14, 0.8, 0.8, 1, -9, 1},
                    RecordCase{"smallest at the lowest factor", -9, 0.6, 1.5, 1, -9, 1},
                    RecordCase{"falling beyond the highest factor", 9, 0.8, 0.8, -1, -1, 5},
                    RecordCase{"inside, steep above: the vertex below", -0.8, 0.5, 2.5, -1, -3, 1},
                    RecordCase{"inside, steep below: the vertex above", -1.2, 2.5, 0.5, 1, -3, 1},
                    RecordCase{"inside near the low end", -6.6, 0.4, 1.2, -1, -9, 1},
                    RecordCase{"inside near the high end", 3.4, 1.5, 0.5, 1, -1, 5}));

// --- Stacks --------------------------------------------------------------------

struct StackCase {
    std::vector<int64_t> extents;
    int frameDim;
    tvdenoise::Schedule schedule;
    int threads;
};

void PrintTo(const StackCase& c, std::ostream* os)
{
    *os << c.extents.size() << "-D array, frames along " << c.frameDim << ", "
        << (c.schedule == tvdenoise::Schedule::framePerThread ? "frame per thread" : "one after another") << ", "
        << c.threads << " threads";
}

class AutoStack : public testing::TestWithParam<StackCase> {};

// Every frame of a stack gets the weight and the result it gets alone, on
// either schedule, contiguous in the array or gathered.
TEST_P(AutoStack, FrameByFrameAsAlone)
{
    const StackCase& c = GetParam();
    tvdenoise::Frames f{};
    ASSERT_EQ(tvdenoise::describeFrames(c.extents.data(), static_cast<int>(c.extents.size()), c.frameDim, &f),
              tvdenoise::FramesCheck::ok);
    int64_t total = 1;
    for (int64_t e : c.extents) total *= e;
    // Frames of different noise levels and scenes: scene and sigma vary
    // along the array.
    std::vector<double> y(static_cast<size_t>(total));
    Normal g(9);
    const int64_t inFrame = f.elements();
    for (int64_t i = 0; i < total; ++i) {
        const int64_t k = (i / f.inner) % f.count;
        const double u = static_cast<double>((i % f.inner) + (i / (f.inner * f.count)) * f.inner) / inFrame;
        y[i] = (u < 0.5 ? 0.2 : 0.7) + (0.03 + 0.05 * k) * g.next();
    }
    AutoLambda request{nan, {1, 1, 1}};
    std::vector<AutoLambdaReport> reports(static_cast<size_t>(f.count));
    tvdenoise::Plan plan;
    plan.settings = tvprox::uniformSettings(nan, nan, 500, 1e-4, 1e-4, 0);
    plan.rho = tvdenoise::RhoSource::rule;
    plan.autoLambda = &request;
    plan.autoReports = reports.data();
    plan.team = c.threads;
    plan.schedule = c.schedule;
    std::vector<tvdenoise::FrameReport> frameReports(static_cast<size_t>(f.count));
    std::vector<double> out(y.size());
    {
        Threads team(c.threads);
        ASSERT_EQ(tvdenoise::denoiseFrames(out.data(), y.data(), f, plan, silent(), frameReports.data()),
                  SolveStatus::done);
    }
    // Each frame alone, by the same solver as its schedule's.
    const int64_t n = f.elements();
    const int64_t outer = n / f.inner;
    for (int64_t k = 0; k < f.count; ++k) {
        std::vector<double> yk(static_cast<size_t>(n)), mine(static_cast<size_t>(n));
        for (int64_t o = 0; o < outer; ++o) {
            for (int64_t i = 0; i < f.inner; ++i) {
                yk[o * f.inner + i] = y[k * f.inner + o * f.inner * f.count + i];
                mine[o * f.inner + i] = out[k * f.inner + o * f.inner * f.count + i];
            }
        }
        tvdenoise::Frames alone{};
        std::vector<int64_t> ext(f.extents, f.extents + f.rank);
        ASSERT_EQ(tvdenoise::describeFrames(ext.data(), f.rank, -1, &alone), tvdenoise::FramesCheck::ok);
        AutoLambdaReport report{};
        tvdenoise::Plan one = plan;
        one.autoReports = &report;
        one.team = c.schedule == tvdenoise::Schedule::framePerThread ? 1 : c.threads;
        one.schedule = tvdenoise::Schedule::oneAfterAnother;
        tvdenoise::FrameReport frameReport{};
        std::vector<double> single(static_cast<size_t>(n));
        {
            Threads team(one.team);
            ASSERT_EQ(tvdenoise::denoiseFrames(single.data(), yk.data(), alone, one, silent(), &frameReport),
                      SolveStatus::done);
        }
        EXPECT_TRUE(sameBits(reports[k].sigma, report.sigma)) << "frame " << k;
        EXPECT_TRUE(sameBits(reports[k].lambda[0], report.lambda[0])) << "frame " << k;
        EXPECT_EQ(reports[k].tried, report.tried) << "frame " << k;
        EXPECT_TRUE(sameBits(mine, single)) << "frame " << k;
        EXPECT_GT(report.sigma, 0.0);
    }
    // The frames' noise levels differ, and so do their weights.
    EXPECT_GT(reports.back().sigma, 1.5 * reports.front().sigma);  // 0.03 against 0.08 at least
    EXPECT_GT(reports.back().lambda[0], reports.front().lambda[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoStack,
    testing::Values(StackCase{{40, 36, 4}, 2, tvdenoise::Schedule::framePerThread, 3},
                    StackCase{{40, 36, 3}, 2, tvdenoise::Schedule::oneAfterAnother, 2},
                    StackCase{{3, 40, 36}, 0, tvdenoise::Schedule::framePerThread, 2},
                    StackCase{{20, 16, 12, 2}, 3, tvdenoise::Schedule::oneAfterAnother, 2}));

}  // namespace
