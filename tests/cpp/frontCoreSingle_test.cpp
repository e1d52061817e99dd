// The front-end core on single-precision data: the rho rule and the
// certificate read floats and compute in double (the same values give the
// same rho and the same proof in both precisions); whole calls give the float
// solvers' bits, the same bits on every team, results within float accuracy
// of double; 2^k-scaled data outside float's unscaled window gives the
// scaled bits; and a float call's heap is half a double call's.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "allocWatch.h"
#include "planarprox/denoise2d.h"
#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/certificate.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/noiseEstimate.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using tvdenoise::Outcome;
using tvdenoise::Status;
using tvtest::sameBits;

std::vector<float> rounded(const std::vector<double>& y)
{
    return std::vector<float>(y.begin(), y.end());
}

std::vector<double> widened(const std::vector<float>& y)
{
    return std::vector<double>(y.begin(), y.end());
}

// One call of the core in either precision.
struct Call {
    std::vector<int64_t> extents;
    int frameDim = -1;
    std::vector<double> lambda = {0.1};
    std::vector<double> rho = {};
    int32_t maxIter = 200;
    double epsAbs = 1e-4, epsRel = 1e-4;
    int64_t threads = 1;
    bool automatic = false;  // the weight chosen from the data, lambda its proportions
    bool ruleTolerance = false;

    template <class T>
    Status run(const std::vector<T>& y, std::vector<T>* x, Outcome* o) const
    {
        tvdenoise::RequestOf<T> r;
        r.y = y.data();
        r.extents = extents.data();
        r.dims = static_cast<int>(extents.size());
        r.frameDim = frameDim;
        r.lambda = lambda.data();
        r.lambdaCount = static_cast<int>(lambda.size());
        r.rho = rho.data();
        r.rhoCount = static_cast<int64_t>(rho.size());
        r.maxIter = maxIter;
        r.epsAbs = epsAbs;
        r.epsRel = epsRel;
        r.threads = threads;
        r.lambdaAuto = automatic;
        r.ruleTolerance = ruleTolerance;
        x->assign(y.size(), std::numeric_limits<T>::quiet_NaN());
        return tvdenoise::denoise(x->data(), r, tvprox::Console{}, o);
    }
};

// ---- the steps read floats and compute in double ---------------------------

struct Data {
    const char* what;
    std::vector<double> y;  // rounded to float by the test
    std::vector<int32_t> extents;
};

std::ostream& operator<<(std::ostream& os, const Data& d) { return os << d.what; }

std::vector<double> logUniform()
{
    // Neighbours of very different magnitudes: most differences formed in
    // float would round.
    tvref::Random rng(22);
    std::vector<double> y(600);
    for (double& v : y) v = std::exp2(-20 * rng.uniform());
    return y;
}

std::vector<double> offsetPhantom()
{
    // Values near 1000 with differences near 1e-4: a difference formed in
    // float would round (float's spacing at 1000 is 6e-5).
    std::vector<double> y = tvref::phantom(30, 20, 0.1, 21);
    for (double& v : y) v = 1000 + 1e-3 * v;
    return y;
}

class SingleSteps : public ::testing::TestWithParam<Data> {};

TEST_P(SingleSteps, RuleAndCertificateAreThoseOfTheSameValuesInDouble)
{
    const Data& d = GetParam();
    const std::vector<float> yf = rounded(d.y);
    const std::vector<double> yd = widened(yf);
    const int rank = static_cast<int>(d.extents.size());
    for (double lambda : {0.01, 0.1, 1.0}) {
        std::vector<double> work(static_cast<size_t>(tvdenoise::rhoSamples(static_cast<int64_t>(yf.size()))));
        const double rf =
            tvdenoise::defaultRho(yf.data(), static_cast<int64_t>(yf.size()), rank, &lambda, 1, work.data());
        const double rd = tvdenoise::defaultRho(yd.data(), static_cast<int64_t>(yd.size()), rank, &lambda, 1);
        EXPECT_TRUE(sameBits(rf, rd)) << "lambda " << lambda << ": " << rf << " vs " << rd;
    }
    EXPECT_TRUE(sameBits(tvdenoise::accurateMean(yf.data(), static_cast<int64_t>(yf.size())),
                         tvdenoise::accurateMean(yd.data(), static_cast<int64_t>(yd.size()))));
    // The noise level of the automatic weight, by patches or by Haar
    // coefficients as the frame's size asks.
    EXPECT_TRUE(sameBits(tvdenoise::estimateNoise(yf.data(), rank, d.extents.data()),
                         tvdenoise::estimateNoise(yd.data(), rank, d.extents.data())));
    EXPECT_EQ(tvdenoise::noiseRisesWithIntensity(yf.data(), rank, d.extents.data()),
              tvdenoise::noiseRisesWithIntensity(yd.data(), rank, d.extents.data()));
    // Weights from well below to well above the least certified one.
    for (double w = 1e-3; w < 1e4; w *= 3.7) {
        const double weights[3] = {w, w, w};
        double mf = -1, md = -2;
        const bool cf = tvdenoise::constantCertified(yf.data(), d.extents.data(), rank, weights, &mf);
        const bool cd = tvdenoise::constantCertified(yd.data(), d.extents.data(), rank, weights, &md);
        EXPECT_EQ(cf, cd) << "weight " << w;
        if (cf && cd) {
            EXPECT_TRUE(sameBits(mf, md)) << "weight " << w;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleSteps,
    ::testing::Values(Data{"image 40x33", tvref::phantom(40, 33, 0.1, 1), {40, 33}},
                      Data{"image near 1000", offsetPhantom(), {30, 20}},
                      Data{"magnitudes from 2^-20 to 1", logUniform(), {30, 20}},
                      Data{"volume 9x7x5", tvref::phantom3d(9, 7, 5, 0.2, 2), {9, 7, 5}},
                      Data{"image 96x80: the noise by patches", tvref::phantom(96, 80, 0.05, 23), {96, 80}},
                      Data{"volume 30x27x6: the noise by patches", tvref::phantom3d(30, 27, 6, 0.1, 24), {30, 27, 6}}));

// ---- the automatic weight --------------------------------------------------

// Single data are searched in single precision (autoLambda.h) on the
// mosaic of a frame of 2^16 elements or more whose noise float resolves
// (denoiseFrames.cpp, searchesInSingle), else in double. The noise level is
// that of the same values in double, bit for bit; the chosen weight was
// measured within 6e-5 of the search's in double on the same values
// (studies/single_search.py, 75 photograph and phantom cases), and is held
// here within 1e-3 of it, the PSNR of the result within 0.001 dB of the
// float solve at the double search's weight; on every team alike.
struct AutoCase {
    const char* what;
    std::vector<double> clean;
    std::vector<int64_t> extents;
    double sigma;
    // Searched in double (a frame below 2^16 elements, or one whose noise
    // float cannot resolve the probe of): the double search's weight, bit
    // for bit.
    bool inDouble;
};

std::ostream& operator<<(std::ostream& os, const AutoCase& c) { return os << c.what; }

class SingleAuto : public ::testing::TestWithParam<AutoCase> {};

TEST_P(SingleAuto, ChoosesTheWeightOfTheSearchInDouble)
{
    const AutoCase& c = GetParam();
    tvref::Random rng(31);
    std::vector<double> noisy = c.clean;
    for (double& v : noisy) v += c.sigma * rng.normal();
    const std::vector<float> yf = rounded(noisy);
    Call call;
    call.extents = c.extents;
    call.lambda = {};
    call.automatic = true;
    call.ruleTolerance = true;
    std::vector<float> xf;
    Outcome of;
    ASSERT_EQ(call.run(yf, &xf, &of), Status::done) << of.message;
    std::vector<double> xd;
    Outcome od;
    ASSERT_EQ(call.run(widened(yf), &xd, &od), Status::done) << od.message;
    const tvdenoise::AutoLambdaReport& f = of.chosen[0];
    const tvdenoise::AutoLambdaReport& d = od.chosen[0];
    EXPECT_TRUE(sameBits(f.sigma, d.sigma));
    EXPECT_NEAR(f.lambda[0] / d.lambda[0], 1.0, 1e-3) << f.lambda[0] << " against " << d.lambda[0];
    if (c.inDouble) {
        EXPECT_TRUE(sameBits(f.lambda[0], d.lambda[0])) << f.lambda[0] << " against " << d.lambda[0];
    } else {
        EXPECT_FALSE(sameBits(f.lambda[0], d.lambda[0])) << "searched in double";
    }
    EXPECT_EQ(f.tried, d.tried);
    // The float result at the double search's weight: what a float call
    // gave while its search ran in double.
    Call fixed = call;
    fixed.automatic = false;
    fixed.lambda = {d.lambda[0]};
    std::vector<float> xOld;
    Outcome oo;
    ASSERT_EQ(fixed.run(yf, &xOld, &oo), Status::done);
    auto psnr = [&](const std::vector<float>& x) {
        double e = 0;
        for (size_t i = 0; i < x.size(); ++i) e += (x[i] - c.clean[i]) * (x[i] - c.clean[i]);
        return 10 * std::log10(static_cast<double>(x.size()) / e);
    };
    EXPECT_NEAR(psnr(xf), psnr(xOld), 1e-3);
    // Every team: the same bits.
    Call team = call;
    team.threads = 3;
    std::vector<float> xt;
    Outcome ot;
    ASSERT_EQ(team.run(yf, &xt, &ot), Status::done);
    EXPECT_TRUE(sameBits(xt, xf));
    EXPECT_TRUE(sameBits(ot.chosen[0].lambda[0], f.lambda[0]));
}

std::vector<double> clean2d(int m, int n, uint64_t seed, double offset = 0)
{
    std::vector<double> y = tvref::phantom(m, n, 0.0, seed);
    for (double& v : y) v += offset;
    return y;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleAuto,
    ::testing::Values(AutoCase{"image 64x56, sigma 0.05: whole, in double", clean2d(64, 56, 41), {64, 56}, 0.05, true},
                      AutoCase{"image 320x256, sigma 0.1: on its mosaic, in single", clean2d(320, 256, 43),
                               {320, 256}, 0.1, false},
                      AutoCase{"image 320x256, sigma 0.02: in single", clean2d(320, 256, 45), {320, 256}, 0.02, false},
                      // sigma / 100 against 2^-14 * 1001: below, so in double.
                      AutoCase{"image 320x256 + 1000, sigma 0.02: in double", clean2d(320, 256, 46, 1000),
                               {320, 256}, 0.02, true},
                      AutoCase{"volume 20x18x16, sigma 0.1: whole, in double", tvref::phantom3d(20, 18, 16, 0.0, 44),
                               {20, 18, 16}, 0.1, true},
                      AutoCase{"volume 48x40x36, sigma 0.2: on its mosaic, in single",
                               tvref::phantom3d(48, 40, 36, 0.0, 47), {48, 40, 36}, 0.2, false}));

// ---- whole calls -----------------------------------------------------------

struct SingleCall {
    const char* what;
    std::vector<double> y;
    Call call;
};

std::ostream& operator<<(std::ostream& os, const SingleCall& c) { return os << c.what; }

Call with(std::vector<int64_t> extents, int frameDim, std::vector<double> rho)
{
    Call c;
    c.extents = std::move(extents);
    c.frameDim = frameDim;
    c.rho = std::move(rho);
    return c;
}

class SingleCalls : public ::testing::TestWithParam<SingleCall> {};

TEST_P(SingleCalls, AreTheFloatSolversBitsOnEveryTeam)
{
    const SingleCall& c = GetParam();
    const std::vector<float> y = rounded(c.y);
    std::vector<float> x1;
    Outcome o1;
    ASSERT_EQ(c.call.run(y, &x1, &o1), Status::done) << o1.message;
    for (int64_t t : {2, 3, 8}) {
        Call ct = c.call;
        ct.threads = t;
        std::vector<float> xt;
        Outcome ot;
        ASSERT_EQ(ct.run(y, &xt, &ot), Status::done);
        EXPECT_TRUE(sameBits(xt, x1)) << t << " threads, schedule " << static_cast<int>(ot.schedule);
        for (size_t k = 0; k < ot.reports.size(); ++k) {
            EXPECT_EQ(ot.reports[k].iterations, o1.reports[k].iterations) << "frame " << k;
        }
    }
    // The same values in double: the same rho per frame, results within
    // float accuracy.
    std::vector<double> xd;
    Outcome od;
    ASSERT_EQ(c.call.run(widened(y), &xd, &od), Status::done);
    for (size_t k = 0; k < od.reports.size(); ++k) {
        EXPECT_TRUE(sameBits(o1.reports[k].rho, od.reports[k].rho)) << "frame " << k;
    }
    double worst = 0;
    for (size_t i = 0; i < xd.size(); ++i) worst = std::fmax(worst, std::fabs(x1[i] - xd[i]));
    EXPECT_LT(worst, 1e-3);
    // A single frame: the float solver called directly, with the call's rho.
    if (c.call.frameDim < 0) {
        const tvprox::Settings s =
            tvprox::uniformSettings(c.call.lambda[0], o1.reports[0].rho, c.call.maxIter, 1e-4, 1e-4, 0);
        std::vector<float> xs = y;
        const std::vector<int64_t>& e = c.call.extents;
        const tvprox::SolveResult r =
            e.size() == 2 ? planarprox::denoise2d(xs.data(), y.data(), static_cast<int32_t>(e[0]),
                                                  static_cast<int32_t>(e[1]), s, tvprox::Console{})
                          : volumeproxpar::denoise3dParallel(xs.data(), y.data(), static_cast<int32_t>(e[0]),
                                                             static_cast<int32_t>(e[1]), static_cast<int32_t>(e[2]),
                                                             s, tvprox::Console{});
        EXPECT_TRUE(sameBits(xs, x1));
        EXPECT_EQ(r.iterations, o1.reports[0].count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleCalls,
    ::testing::Values(SingleCall{"image, the rule's rho", tvref::phantom(40, 33, 0.1, 3), with({40, 33}, -1, {})},
                      SingleCall{"image, rho 2.3", tvref::phantom(17, 24, 0.1, 4), with({17, 24}, -1, {2.3})},
                      SingleCall{"volume, rho 1.1", tvref::phantom3d(11, 9, 7, 0.1, 5), with({11, 9, 7}, -1, {1.1})},
                      SingleCall{"stack of 12 images along 3", tvref::phantom(16, 96, 0.1, 6),
                                 with({16, 8, 12}, 2, {})},
                      SingleCall{"stack of 6 images along 1", tvref::phantom(6, 80, 0.1, 7), with({6, 10, 8}, 0, {})},
                      SingleCall{"stack of 4 volumes along 4", tvref::phantom3d(7, 6, 20, 0.1, 8),
                                 with({7, 6, 5, 4}, 3, {})}));

// ---- magnitudes ------------------------------------------------------------

class SinglePowersOfTwo : public ::testing::TestWithParam<int> {};

TEST_P(SinglePowersOfTwo, OutsideTheWindowScaleTheResultExactly)
{
    const int k = GetParam();
    // Data in [0.1, 0.9] whose largest magnitude lies in [0.5, 1): at 2^k it
    // lies in [2^(k-1), 2^k), scaled when k - 1 < -50 or k - 1 >= 50, and
    // every value stays a normal float down to 2^-120.
    std::vector<double> base = tvref::phantom(16, 12, 0.1, 9);
    double largest = 0;
    for (double v : base) largest = std::fmax(largest, std::fabs(v));
    for (double& v : base) v = 0.5 + 0.4 * v / largest;
    const std::vector<float> y0 = rounded(base);
    Call c = with({16, 12}, -1, {1.5});
    c.epsAbs = 0;  // epsAbs would not scale with the data
    std::vector<float> y = y0;
    for (float& v : y) v = std::ldexp(v, k);
    c.lambda = {std::ldexp(0.1, k)};
    std::vector<float> x;
    Outcome o;
    ASSERT_EQ(c.run(y, &x, &o), Status::done);
    const bool scaled = k - 1 < -50 || k - 1 >= 50;
    EXPECT_EQ(o.reports[0].scaleExponent != 0, scaled) << "2^" << o.reports[0].scaleExponent;
    if (scaled) {
        // Every scaled call solves the data at [0.5, 1): the bits of k = 0.
        Call c0 = c;
        c0.lambda = {0.1};
        std::vector<float> x0;
        Outcome o0;
        ASSERT_EQ(c0.run(y0, &x0, &o0), Status::done);
        for (float& v : x) v = std::ldexp(v, -k);
        EXPECT_TRUE(sameBits(x, x0));
        EXPECT_EQ(o.reports[0].iterations, o0.reports[0].iterations);
    }
}

INSTANTIATE_TEST_SUITE_P(Exponents, SinglePowersOfTwo, ::testing::Values(-120, -80, -50, -49, 50, 51, 80, 120));

// ---- memory ----------------------------------------------------------------

struct MemoryCase {
    const char* what;
    std::vector<int64_t> extents;
    int frameDim;
    int64_t threads;
};

std::ostream& operator<<(std::ostream& os, const MemoryCase& c) { return os << c.what; }

class SingleMemory : public ::testing::TestWithParam<MemoryCase> {};

// The heap a call obtains through malloc: the float call's work arrays and
// buffers take exactly half the bytes of the double call's.
TEST_P(SingleMemory, IsHalfTheDoubleCallsHeap)
{
    const MemoryCase& m = GetParam();
    int64_t n = 1;
    for (int64_t e : m.extents) n *= e;
    std::vector<double> yd(static_cast<size_t>(n));
    tvref::Random rng(7);
    for (double& v : yd) v = 0.5 + 0.1 * rng.normal();
    const std::vector<float> yf = rounded(yd);
    Call c = with(m.extents, m.frameDim, {1.5});
    c.maxIter = 2;
    c.threads = m.threads;
    std::vector<double> xd;
    std::vector<float> xf;
    Outcome o;
    ASSERT_EQ(c.run(yd, &xd, &o), Status::done);  // the team exists before the watch
    size_t bytes[2];
    for (int precision = 0; precision < 2; ++precision) {
        Outcome oc;
        allocwatch::Watch watch(0, false);
        const Status status = precision == 0 ? c.run(yd, &xd, &oc) : c.run(yf, &xf, &oc);
        watch.stop();
        ASSERT_EQ(status, Status::done);
        bytes[precision] = watch.bytes();
    }
    // The output vectors are made before the watch (assign reuses them).
    EXPECT_EQ(2 * bytes[1], bytes[0]) << "float " << bytes[1] << " B, double " << bytes[0] << " B";
    std::printf("%s: double %zu B, float %zu B\n", m.what, bytes[0], bytes[1]);
    EXPECT_GT(bytes[0], static_cast<size_t>(n) * 8 * 4) << "the work arrays were counted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleMemory,
    ::testing::Values(MemoryCase{"image 256x256, one thread", {256, 256}, -1, 1},
                      MemoryCase{"image 256x256, two threads", {256, 256}, -1, 2},
                      MemoryCase{"volume 40x32x24, two threads", {40, 32, 24}, -1, 2},
                      // Frames gathered into buffers; on one thread, as the watch counts
                      // the blocks of one thread at a time.
                      MemoryCase{"stack of 8 images along 1", {8, 128, 128}, 0, 1}));

} // namespace
