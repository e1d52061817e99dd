// The front-end core (tvdenoise/denoise.h and its parts): the rho rule
// against a sort-based reference, the team clamp, the constant-minimiser
// certificate against an independent dual bound and the exact 1-D kernel,
// scaling by powers of two bit for bit, empty and one-element inputs, the
// refusals, the reproducers of the reliability sweep, and the frame
// schedule's boundaries.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/tvProx1d.h"
#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/autoLambda.h"
#include "tvdenoise/certificate.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/solvers.h"
#include "tvdenoise/team.h"
#include "plainFrames.h"

using tvprox::kernel::tvProx1d;

namespace tvdenoise {
// A status prints as its reason name in failure messages.
void PrintTo(Status status, std::ostream* os) { *os << reasonName(status); }
} // namespace tvdenoise

namespace {

using tvdenoise::Frames;
using tvdenoise::Request;
using tvdenoise::Outcome;
using tvdenoise::Progress;
using tvdenoise::ProgressSink;
using tvdenoise::Schedule;
using tvdenoise::Status;
using tvtest::sameBits;

// Plays three parts: bad input, a mark in the expected field that the reference must supply the
// value, and the filling of output arrays, where an element still NaN was never written.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Each call builds its own generator from the seed, so a test's data do not depend on which tests
// ran before it.
std::vector<double> uniform(size_t n, uint64_t seed)
{
    tvref::Random rng(seed);
    std::vector<double> v(n);
    for (double& x : v) x = rng.uniform();
    return v;
}

// The test image of the large-weight cases: mod((1:192) * 0.618, 1) as 16 x 12.
std::vector<double> sweepImage()
{
    std::vector<double> y(192);
    // The sequence counts from 1, hence i + 1: the values start 0.618, 0.236, 0.854. Since 0.618
    // is 309/500, they are multiples of 0.002 up to rounding, and none of the 192 is zero.
    for (int i = 0; i < 192; ++i) y[static_cast<size_t>(i)] = std::fmod((i + 1) * 0.618, 1.0);
    return y;
}

// ---- the rho rule ----------------------------------------------------------

// The rule written out plainly: every step-th difference, sorted, the middle
// one or the mean of the middle two.
double referenceRho(const std::vector<double>& y, int rank, const std::vector<double>& lambda)
{
    const double upper = rank == 3 ? 2.0 : 4.0;
    // The cast to a signed type comes before the subtraction, so empty data give -1, which the
    // next test catches, and not a huge unsigned count.
    const int64_t pairs = static_cast<int64_t>(y.size()) - 1;
    if (pairs <= 0) return upper;
    // The step is pairs / 2^20 rounded up, which keeps the sample at 2^20 or fewer. With 2^20 + 3
    // pairs it is 2, with 3 * 2^20 pairs it is 3.
    const int64_t step = pairs > (1 << 20) ? (pairs + (1 << 20) - 1) / (1 << 20) : 1;
    std::vector<double> d;
    for (int64_t i = 0; i < pairs; i += step) d.push_back(std::fabs(y[static_cast<size_t>(i + 1)] - y[static_cast<size_t>(i)]));
    std::sort(d.begin(), d.end());
    const size_t m = d.size();
    const double delta = m % 2 ? d[m / 2] : (d[m / 2 - 1] + d[m / 2]) / 2;
    double sum = 0;
    for (double w : lambda) sum += w;
    // Per-axis weights enter only through their mean: 0.02, 0.03 and 0.01 count as 0.02. The list
    // must not be empty, or this divides by zero.
    const double w = sum / static_cast<double>(lambda.size());
    // Constant data make delta zero. A positive weight then gives infinity, which the clamp brings
    // down to the upper bound, and a zero weight gives 0 / 0, a NaN that is handled below.
    double rho = 5 * w / delta;
    if (rank == 3) {
        // Volumes: 5 r up to 4, then 4 / r down to 2 beyond r = 1 (r = w / delta).
        const double falling = 4 * delta / w > 2 ? 4 * delta / w : 2;
        // The smaller of the rising and the falling branch wins. At r = 0.75 that is 3.75 against
        // 5.33, so 3.75; at r = 1.25 it is 6.25 against 3.2, so 3.2. If rho is NaN the comparison
        // is false and falling, at least 2, is taken.
        rho = rho < falling ? rho : falling;
    }
    // This must stand before the clamp: both comparisons there are false for a NaN, which would
    // then be returned as it is.
    if (std::isnan(rho)) return upper;
    return rho > 4 ? 4 : rho < 0.5 ? 0.5 : rho;
}

struct RhoCase {
    const char* what;
    std::vector<double> y;
    int rank;
    std::vector<double> lambda;
    // A case with NaN in its data must state its value here, because the reference sorts the
    // differences and a NaN has no place in that order.
    double expected;  // NaN: the reference's value
};
// GoogleTest prints a parameter through this operator, so a failure shows the name of the case;
// without it the raw bytes of the struct would appear.
std::ostream& operator<<(std::ostream& os, const RhoCase& c) { return os << c.what; }

class RhoRule : public ::testing::TestWithParam<RhoCase> {};

TEST_P(RhoRule, IsTheMeasuredRule)
{
    const RhoCase& c = GetParam();
    const double rho = tvdenoise::defaultRho(c.y.data(), static_cast<int64_t>(c.y.size()), c.rank, c.lambda.data(),
                                             static_cast<int>(c.lambda.size()));
    const double expected = std::isnan(c.expected) ? referenceRho(c.y, c.rank, c.lambda) : c.expected;
    // The comparison is exact, without a tolerance. The reference therefore has to round as the
    // core does, and regrouping its arithmetic, say into 5 * (w / delta), could change the last
    // bit and fail the test.
    EXPECT_EQ(rho, expected);
}

// The vector is taken by value, so the caller's data stay as they were.
std::vector<double> scaled(std::vector<double> v, double s)
{
    for (double& x : v) x *= s;
    return v;
}

// Data whose differences the median's selection by bits finds hard: few
// distinct values (8-bit levels), runs of one value, a constant step, long
// flat stretches with rare jumps, magnitudes spread over many octaves and
// subnormal ones; n of them (n - 1 differences, so odd n gives an even count).
std::vector<double> levels(size_t n, uint64_t seed, int distinct)
{
    std::vector<double> v = uniform(n, seed);
    for (double& x : v) x = std::floor(x * distinct) / 255;
    return v;
}
std::vector<double> ramp(size_t n, double step)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i) * step;
    return v;
}
std::vector<double> flatWithJumps(size_t n, uint64_t seed, double share)
{
    std::vector<double> v = uniform(n, seed), y(n, 0.0);
    for (size_t i = 1; i < n; ++i) y[i] = v[i] < share ? v[i] : y[i - 1];
    return y;
}
// Differences alternately in [0.01, 0.015) and [0.5, 0.75): with an even
// count the middle pair lies in two octaves, the upper one the smallest of
// its own.
std::vector<double> twoOctaves(size_t n, uint64_t seed)
{
    std::vector<double> v = uniform(n, seed), y(n, 0.0);
    for (size_t i = 1; i < n; ++i) y[i] = y[i - 1] + (i % 2 ? 0.01 + 0.005 * v[i] : -(0.5 + 0.25 * v[i]));
    return y;
}
std::vector<double> octaves(size_t n, uint64_t seed, int lowest)
{
    std::vector<double> v = uniform(n, seed);
    tvref::Random rng(seed + 1);
    for (double& x : v) x = std::ldexp(x, -static_cast<int>(rng.uniform() * lowest));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RhoRule,
    ::testing::Values(
        // An odd count of differences: the middle one; [0 1 3 6 10]: 1 2 3 4 -> even.
        RhoCase{"odd count", {0, 1, 3, 6}, 2, {1}, 5.0 / 2},            // median of 1 2 3 is 2
        RhoCase{"even count: mean of the middle two", {0, 1, 3, 6, 10}, 2, {0.5}, 5 * 0.5 / 2.5},
        RhoCase{"clamped to 4 for images", scaled(uniform(400, 1), 0.01), 2, {0.1}, 4.0},
        RhoCase{"volumes, lambda far above delta: 2", scaled(uniform(400, 1), 0.01), 3, {0.1}, 2.0},
        // {0 1 3 6}: delta 2. Volumes: r = 0.75 rises as 5 r; 0.875 is clamped to
        // 4; 1.25 falls as 4 / r; images keep 4 there.
        RhoCase{"volumes, r = 0.75: 5 r", {0, 1, 3, 6}, 3, {1.5}, 3.75},
        RhoCase{"volumes, r = 0.875: clamped to 4", {0, 1, 3, 6}, 3, {1.75}, 4.0},
        RhoCase{"volumes, r = 1.25: 4 / r", {0, 1, 3, 6}, 3, {2.5}, 3.2},
        RhoCase{"images, r = 1.25: 4", {0, 1, 3, 6}, 2, {2.5}, 4.0},
        RhoCase{"clamped to 0.5 below", scaled(uniform(400, 2), 100), 2, {0.1}, 0.5},
        RhoCase{"no differences: the upper bound", {}, 2, {0.1}, 4.0},
        RhoCase{"one element: the upper bound", {3}, 3, {0.1}, 2.0},
        RhoCase{"constant: the upper bound", std::vector<double>(50, 0.25), 2, {0.1}, 4.0},
        RhoCase{"zero weight on constant data", std::vector<double>(50, 0.25), 2, {0}, 4.0},
        // r = 0 / 0 and NaN weights: the limit for large r, which is 2 for volumes.
        RhoCase{"volumes, zero weight on constant data: 2", std::vector<double>(50, 0.25), 3, {0}, 2.0},
        RhoCase{"NaN weight: the upper bound", uniform(64, 12), 2, {nan}, 4.0},
        RhoCase{"volumes, NaN weight: 2", uniform(64, 12), 3, {nan}, 2.0},
        RhoCase{"volumes, a NaN among per-axis weights: 2", uniform(64, 12), 3, {0.1, nan, 0.1}, 2.0},
        RhoCase{"zero weight on noisy data: the lower bound", uniform(64, 13), 2, {0}, 0.5},
        RhoCase{"volumes, zero weight on noisy data: the lower bound", uniform(64, 13), 3, {0}, 0.5},
        RhoCase{"NaN data: the upper bound", {0, 0.1, nan, 0.3}, 2, {0.1}, 4.0},
        RhoCase{"volumes, NaN data: 2", {0, 0.1, nan, 0.3}, 3, {0.1}, 2.0},
        RhoCase{"the mean of per-axis weights", uniform(999, 3), 3, {0.02, 0.03, 0.01}, nan},
        RhoCase{"noisy image", uniform(4096, 4), 2, {0.05}, nan},
        // 2^20 + 3 differences: every second one is taken.
        RhoCase{"sampled evenly beyond 2^20 differences", uniform((size_t(1) << 20) + 4, 5), 2, {0.2}, nan},
        RhoCase{"sampled, three per step", uniform(3 * (size_t(1) << 20) + 1, 6), 3, {0.1}, nan},
        RhoCase{"8-bit levels, odd count of differences", levels(40000, 7, 256), 2, {0.1}, nan},
        RhoCase{"8-bit levels, even count", levels(40001, 8, 256), 2, {0.1}, nan},
        RhoCase{"four levels: the middle pair in one value", levels(30001, 9, 4), 2, {0.1}, nan},
        RhoCase{"a constant step: every difference alike", ramp(9001, 0.01), 2, {0.1}, nan},
        RhoCase{"flat with rare jumps: the median 0", flatWithJumps(20001, 10, 0.2), 2, {0.1}, nan},
        RhoCase{"flat with jumps at half the elements", flatWithJumps(20000, 11, 0.55), 3, {0.1}, nan},
        RhoCase{"the middle pair in two octaves", twoOctaves(10001, 16), 2, {0.1}, nan},
        RhoCase{"magnitudes over 60 octaves", octaves(50001, 12, 60), 2, {1e-9}, nan},
        RhoCase{"subnormal differences", scaled(uniform(30001, 13), 0x1p-1060), 2, {0x1p-1065}, nan},
        RhoCase{"an infinite difference among them", [] {
                    std::vector<double> v = uniform(5001, 14);
                    v[77] = inf;
                    return v;
                }(), 2, {0.1}, nan}));

// A caller's own differences (tvprox.dask.denoise_volume gathers them) are
// magnitudes; values with the sign bit set still give the median of the
// values as they are.
TEST(RhoRule, DifferencesWithTheSignBitSetGiveTheirMedian)
{
    for (const double negative : {-0.0, -0.25}) {
        std::vector<double> d = uniform(6001, 15);
        d[123] = negative;
        std::vector<double> sorted = d;
        std::sort(sorted.begin(), sorted.end());
        const double lambda = 0.1;
        const double expected = tvdenoise::ruleRho(lambda, (sorted[2999] + sorted[3000]) / 2, 2);
        EXPECT_EQ(tvdenoise::rhoOfDifferences(d.data(), 6000, 2, &lambda, 1), expected) << negative;
    }
}

// A plain TEST under the same name as the parameterised suite. GoogleTest lists this one as
// RhoRule and the others as Cases/RhoRule, so a filter has to name both.
TEST(RhoRule, SampleCountIsAtMostTwoToThe20)
{
    EXPECT_EQ(tvdenoise::rhoSamples(0), 0);
    EXPECT_EQ(tvdenoise::rhoSamples(1), 0);
    EXPECT_EQ(tvdenoise::rhoSamples(2), 1);
    EXPECT_EQ(tvdenoise::rhoSamples((int64_t(1) << 20) + 1), int64_t(1) << 20);
    // The argument counts elements, not differences: 2^20 + 2 elements have 2^20 + 1 differences,
    // one too many for step 1. At step 2 they leave 2^19 + 1 samples, about half of what one
    // element fewer gives.
    EXPECT_EQ(tvdenoise::rhoSamples((int64_t(1) << 20) + 2), (int64_t(1) << 19) + 1);
    EXPECT_LE(tvdenoise::rhoSamples(int64_t(1) << 40), int64_t(1) << 20);
}

// ---- the team --------------------------------------------------------------

TEST(Team, EveryRequestIsClampedToTheProcessorsOfTheProcess)
{
    const int bound = tvdenoise::maxTeam();
    ASSERT_GE(bound, 1);
    const struct {
        int64_t requested;
        int expected;
    } cases[] = {{-5, 1},
                 {0, 1},
                 {1, 1},
                 {bound, bound},
                 {int64_t(bound) + 1, bound},
                 {100000, bound},
                 {int64_t(1) << 40, bound},
                 {std::numeric_limits<int64_t>::max(), bound}};
    for (const auto& c : cases) {
        EXPECT_EQ(tvdenoise::clampTeam(c.requested), c.expected) << "requested " << c.requested;
    }
    // Without a request: one thread per 2^17 elements of work, and from 2^18
    // elements of work at least the idle processors, within the runtime's
    // team and the bound.
    const int64_t most = std::min(omp_get_max_threads(), bound);
    const struct {
        int64_t elements, frames;
        int idle;
        int64_t expected;
    } defaults[] = {{0, 1, 0, 1},
                    {1000, 1, 0, 1},
                    {(1 << 18) - 1, 1, 0, 1},
                    {1 << 18, 1, 0, 2},
                    {1 << 20, 1, 0, 8},
                    {64 * 64, 100, 0, 3},
                    {0, 1000, 0, 1},
                    {1 << 17, int64_t(1) << 40, 0, most},
                    {std::numeric_limits<int64_t>::max(), 2, 0, most},
                    // a busy machine's small image is never widened by idle cores
                    {64 * 64, 1, 64, 1},
                    {(1 << 18) - 1, 1, 64, 1},
                    // from 2^18 elements of work the idle processors count
                    {1 << 18, 1, 6, 6},
                    {512 * 512, 1, 64, most},
                    {1 << 20, 1, 3, 8},
                    {1 << 20, 1, 12, 12},
                    {64 * 64, 100, 5, 5},
                    {1 << 18, 1, -3, 2}};
    for (const auto& c : defaults) {
        EXPECT_EQ(tvdenoise::defaultTeam(c.elements, c.frames, c.idle), std::min(c.expected, most))
            << c.elements << " elements x " << c.frames << " frames, " << c.idle << " idle";
    }
    // Measured: the rule alone below 2^18 elements, between it and the most
    // from there, whatever the machine is doing.
    const int idle = tvdenoise::idleProcessors();
    EXPECT_GE(idle, 0);
    EXPECT_LE(idle, bound);
    for (const auto& c : defaults) {
        const int team = tvdenoise::defaultTeam(c.elements, c.frames);
        EXPECT_GE(team, tvdenoise::defaultTeam(c.elements, c.frames, 0)) << c.elements << " x " << c.frames;
        EXPECT_LE(team, tvdenoise::defaultTeam(c.elements, c.frames, bound)) << c.elements << " x " << c.frames;
    }
    EXPECT_TRUE(tvdenoise::teamCanStart(bound));
}

TEST(Team, ACallAskingForMoreThreadsThanProcessorsRunsOnTheBound)
{
    const std::vector<double> y = uniform(64 * 64, 7);
    const int64_t extents[2] = {64, 64};
    const double lambda = 0.1;
    Request r;
    r.y = y.data();
    r.extents = extents;
    r.dims = 2;
    r.lambda = &lambda;
    r.lambdaCount = 1;
    // Few iterations are enough, since only the size of the team and the caller's setting are
    // checked here, not the result.
    r.maxIter = 3;
    const int before = omp_get_max_threads();
    // One request that is merely too large, the largest int, and one beyond the range of int.
    for (int64_t threads : {int64_t(100000), int64_t(2147483647), int64_t(1) << 40}) {
        r.threads = threads;
        std::vector<double> x(y.size());
        Outcome o;
        ASSERT_EQ(tvdenoise::denoise(x.data(), r, tvprox::Console{}, &o), Status::done) << o.message;
        EXPECT_EQ(o.team, tvdenoise::maxTeam());
        EXPECT_EQ(omp_get_max_threads(), before) << "the caller's team is restored";
    }
}

// ---- the certificate -------------------------------------------------------

// The least uniform weight that certifies y (bisection over the weights at
// which constantCertified answers true; it is monotone in lambda).
double leastCertifying(const std::vector<double>& y, const std::vector<int32_t>& extents,
                       const std::vector<double>& ratios)
{
    // hi is doubled until it certifies and then stays an end that does, while lo is either 0 or a
    // weight that was refused. The data must be certifiable at some weight that the doubling
    // reaches; otherwise the loop does not end.
    double lo = 0, hi = 1;
    double mean;
    auto certifies = [&](double s) {
        // Room for three axes, so there may be at most three ratios; an axis without a ratio keeps
        // weight 0. There should be one ratio per extent.
        double w[3] = {0, 0, 0};
        for (size_t a = 0; a < ratios.size(); ++a) w[a] = s * ratios[a];
        return tvdenoise::constantCertified(y.data(), extents.data(), static_cast<int>(extents.size()), w, &mean);
    };
    while (!certifies(hi)) hi *= 2;
    // Sixty halvings shrink the interval by 2^60, beyond the 53 bits of a double, so hi ends next
    // to the point where the answer changes.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (certifies(mid) ? hi : lo) = mid;
    }
    // Only hi is known to certify; lo may be a refused weight, and a caller that relies on a
    // certified one would fail with it.
    return hi;
}

struct CertificateCase {
    const char* what;
    std::vector<int32_t> extents;
    std::vector<double> ratios;  // the weights' ratios per axis
    uint64_t seed;
    bool halves = false;         // a step of 1 across the middle of axis 0
    std::vector<double> y = {};  // the data, when not drawn from the seed
};
std::ostream& operator<<(std::ostream& os, const CertificateCase& c) { return os << c.what; }

class Certificate : public ::testing::TestWithParam<CertificateCase> {};

// At the least weight that the certificate accepts, the mean must be the
// minimiser: its objective may not exceed an independent dual lower bound
// (by more than the bound's own gap), which a wrong path or a wrong axis
// weight would break.
TEST_P(Certificate, AcceptsOnlyWeightsWhoseMinimiserIsTheMean)
{
    const CertificateCase& c = GetParam();
    size_t n = 1;
    for (int32_t e : c.extents) n *= static_cast<size_t>(e);
    std::vector<double> y = c.y.empty() ? uniform(n, c.seed) : c.y;
    ASSERT_EQ(y.size(), n);
    if (c.halves) {
        for (size_t i = 0; i < n; ++i) {
            y[i] = 0.1 * y[i] + (static_cast<int32_t>(i % static_cast<size_t>(c.extents[0])) >= c.extents[0] / 2);
        }
    }
    const double s = leastCertifying(y, c.extents, c.ratios);
    std::vector<double> lambdas;
    for (double r : c.ratios) lambdas.push_back(s * r);
    double mean = 0;
    for (double v : y) mean += v;
    mean /= static_cast<double>(n);
    const std::vector<double> x(n, mean);
    const std::vector<int> extents(c.extents.begin(), c.extents.end());
    const double primal = tvref::objective(x, y, extents, lambdas);
    const double dual = tvref::dualLowerBound(y, extents, lambdas, 20000);
    EXPECT_LE(primal - dual, 1e-6 * primal) << "weight " << s << ": primal " << primal << ", dual " << dual;
}

INSTANTIATE_TEST_SUITE_P(
    Grids, Certificate,
    ::testing::Values(CertificateCase{"line", {17, 1}, {1, 1}, 1},
                      CertificateCase{"image", {6, 5}, {1, 1}, 2},
                      CertificateCase{"image, weights 1 : 3", {5, 7}, {1, 3}, 3},
                      CertificateCase{"image, weights 4 : 1", {7, 4}, {4, 1}, 4},
                      CertificateCase{"volume", {4, 3, 5}, {1, 1, 1}, 5},
                      CertificateCase{"volume, weights 1 : 2 : 0.5", {3, 4, 3}, {1, 2, 0.5}, 6},
                      // The steps across the middle need the small weight of
                      // axis 0; a path along axis 1 crosses it between rows.
                      CertificateCase{"two halves, weights 1 : 10", {6, 8}, {1, 10}, 7, true},
                      CertificateCase{"two halves of a volume, weights 1 : 10 : 10", {4, 3, 3}, {1, 10, 10}, 8,
                                      true},
                      // Volumes whose snake must run back along the second
                      // axis on every odd plane to stay a path: a path that
                      // jumps back to the plane's first row would "prove"
                      // their mean at weights where the minimiser is not
                      // constant (1 x 2 x 2 at 1 : 1e-3 : 2.5 has +-0.999).
                      CertificateCase{"1 x 2 x 2, y(1,:,1) = [0 2], y(1,:,2) = [-2 0], weights 1 : 1e-3 : 2.5",
                                      {1, 2, 2}, {1, 1e-3, 2.5}, 0, false, {0, 2, -2, 0}},
                      CertificateCase{"that volume along axes 1 and 3, weights 1e-3 : 1 : 2.5", {2, 1, 2},
                                      {1e-3, 1, 2.5}, 0, false, {0, 2, -2, 0}},
                      CertificateCase{"that volume along axes 2 and 1, weights 1e-3 : 2.5 : 1", {2, 2, 1},
                                      {1e-3, 2.5, 1}, 0, false, {0, 2, -2, 0}},
                      CertificateCase{"that volume repeated three times along axis 1", {3, 2, 2}, {1, 1e-3, 2.5}, 0,
                                      false, {0, 0, 0, 2, 2, 2, -2, -2, -2, 0, 0, 0}}));

// Small arrays whose answer is known: each case says whether the weights
// certify the mean, and the truth is checked independently (the objective at
// the mean against the dual lower bound), so a case cannot pin a wrong
// answer. The certified ones have a proof along one order of the axes only
// (the image [1 -1; 1 -1] at 1e-3 : 1.5 along its rows, not its columns), so
// every order must be tried; the refused one has a minimiser that is not
// constant, which a path that does not turn back on odd planes would miss.
struct VerdictCase {
    const char* what;
    std::vector<int32_t> extents;
    std::vector<double> y;
    std::vector<double> weights;
    bool certified;
};
std::ostream& operator<<(std::ostream& os, const VerdictCase& c) { return os << c.what; }

class CertificateVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CertificateVerdict, ProvesTheMeanWhereOnePathDoesAndNowhereElse)
{
    const VerdictCase& c = GetParam();
    const std::vector<int> extents(c.extents.begin(), c.extents.end());
    double mean = 0;
    for (double v : c.y) mean += v;
    mean /= static_cast<double>(c.y.size());
    const double primal = tvref::objective(std::vector<double>(c.y.size(), mean), c.y, extents, c.weights);
    const double dual = tvref::dualLowerBound(c.y, extents, c.weights, 20000);
    if (c.certified) {
        ASSERT_LE(primal - dual, 1e-9 * primal) << "the case's mean is not its minimiser";
    } else {
        ASSERT_GT(primal - dual, 1e-3 * primal) << "the case's minimiser is constant";
    }
    double certifiedMean = -1;
    const bool certified = tvdenoise::constantCertified(c.y.data(), c.extents.data(),
                                                        static_cast<int>(c.extents.size()), c.weights.data(),
                                                        &certifiedMean);
    EXPECT_EQ(certified, c.certified) << "objective at the mean " << primal << ", dual bound " << dual;
    if (certified && c.certified) {
        EXPECT_EQ(certifiedMean, mean);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Known, CertificateVerdict,
    ::testing::Values(
        VerdictCase{"[1 -1; 1 -1], weights 1e-3 : 1.5: along the rows only", {2, 2}, {1, 1, -1, -1}, {1e-3, 1.5}, true},
        VerdictCase{"[1 1; -1 -1], weights 1.5 : 1e-3: along the columns only", {2, 2}, {1, -1, 1, -1}, {1.5, 1e-3},
                    true},
        VerdictCase{"[1 -1; 1 -1] in axes 2 and 3, weights 1 : 1e-3 : 1.5: along axis 3 first", {1, 2, 2},
                    {1, 1, -1, -1}, {1, 1e-3, 1.5}, true},
        VerdictCase{"[1 -1; 1 -1] in axes 3 and 1, weights 1.5 : 1 : 1e-3: along axis 1 first", {2, 1, 2},
                    {1, -1, 1, -1}, {1.5, 1, 1e-3}, true},
        VerdictCase{"1 x 2 x 2, y(1,:,1) = [0 2], y(1,:,2) = [-2 0], weights 1 : 1e-3 : 2.5", {1, 2, 2}, {0, 2, -2, 0},
                    {1, 1e-3, 2.5}, false},
        VerdictCase{"2 x 2 x 1 of the same, weights 1e-3 : 2.5 : 1", {2, 2, 1}, {0, 2, -2, 0}, {1e-3, 2.5, 1}, false},
        // The range of a certified frame is at most 4 times its largest
        // weight (certificate.cpp skips the sums beyond it): a line whose
        // partial sums reach 0.999 of the weight with a range 3.996 times it,
        // and the same a little larger, which no path certifies.
        VerdictCase{"line [1 -2 2 -1] * 0.999, weight 1: range 3.996 times the weight", {4, 1},
                    {0.999, -1.998, 1.998, -0.999}, {1, 1}, true},
        VerdictCase{"line [1 -2 2 -1] * 1.05, weight 1", {4, 1}, {1.05, -2.1, 2.1, -1.05}, {1, 1}, false}));

// The room left for rounding: the certificate's bound on the error of its
// partial sums (certificate.cpp: with u = 2^-53, M = max |y|, R = max |y_i -
// y_0|, A = sum |y_i - m|, delta = 4 u |m| + 2 n u^2 M + (n + 2) u R, twice
// n delta + (n + 1) u A (1 + u)). On a line of mean 1e8 the rounding of the
// sums is far above the last place of the weight; a weight above the computed
// partial sums by less than that room proves nothing, one above it by more
// does.
TEST(Certificate, LeavesTheWholeRoomForRoundingOfLargeMeans)
{
    const int64_t n = 100000;
    tvref::Random rng(21);
    std::vector<double> y(static_cast<size_t>(n));
    for (double& v : y) v = 1e8 + rng.normal();
    const double mean = tvdenoise::accurateMean(y.data(), n);
    const double u = std::ldexp(1.0, -53);
    double largest = 0, range = 0, absolute = 0;
    for (double v : y) {
        largest = std::max(largest, std::fabs(v));
        range = std::max(range, std::fabs(v - y[0]));
        absolute += std::fabs(v - mean);
    }
    const double count = static_cast<double>(n);
    const double delta = 4 * u * std::fabs(mean) + 2 * count * u * u * largest + (count + 2) * u * range;
    const double room = 2 * (count * delta + (count + 1) * u * absolute * (1 + u));
    // The partial sums as the path forms them, before the last element.
    double sum = 0, bound = 0;
    for (int64_t t = 0; t + 1 < n; ++t) {
        sum += y[static_cast<size_t>(t)] - mean;
        bound = std::max(bound, std::fabs(sum));
    }
    ASSERT_GT(room, 1e6 * bound * u) << "the room must matter at this weight";
    const int32_t extents[2] = {static_cast<int32_t>(n), 1};
    for (double part : {0.75, 1.25}) {
        const double lambda = bound + part * room;
        const double weights[2] = {lambda, lambda};
        double m = 0;
        EXPECT_EQ(tvdenoise::constantCertified1d(y.data(), n, lambda, &m), part > 1)
            << "line, bound " << bound << " + " << part << " x the room " << room;
        EXPECT_EQ(tvdenoise::constantCertified(y.data(), extents, 2, weights, &m), part > 1)
            << "image of one column, bound " << bound << " + " << part << " x the room " << room;
    }
}

// On a line the bound is exact: the kernel's result is the mean at the least
// certified weight, and not constant a little below it.
TEST(Certificate, OnALineIsTheExactBound)
{
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        const std::vector<double> y = uniform(40, seed);
        double mean = 0, bound = 0, sum = 0;
        for (double v : y) mean += v;
        mean /= 40;
        // The bound is the largest absolute partial sum of y - mean. The loop leaves out the last
        // element because the full sum is zero up to rounding. For [0 1] the mean is 0.5 and the
        // only partial sum is -0.5, so the bound is 0.5, the weight that the next test expects.
        for (size_t k = 0; k + 1 < y.size(); ++k) {
            sum += y[k] - mean;
            bound = std::max(bound, std::fabs(sum));
        }
        double certifiedMean;
        EXPECT_TRUE(tvdenoise::constantCertified1d(y.data(), 40, bound * (1 + 1e-9), &certifiedMean));
        EXPECT_NEAR(certifiedMean, mean, 1e-15);
        // The margins on the two sides, 1e-9 above and 1e-6 below, keep the rounding of the
        // partial sums from deciding the answer.
        EXPECT_FALSE(tvdenoise::constantCertified1d(y.data(), 40, bound * (1 - 1e-6), &certifiedMean));
        std::vector<double> x(40);
        // The kernel is called directly and serves as an independent witness. The weight is lower
        // by a whole thousandth, so that the departure from a constant is large enough to measure.
        tvProx1d(y.data(), x.data(), 40, bound * (1 - 1e-3));
        EXPECT_GT(*std::max_element(x.begin(), x.end()) - *std::min_element(x.begin(), x.end()), 1e-6)
            << "below the bound the minimiser is not constant";
    }
}

// The sweep's prox1d call: [0 1] at lambda 1e16, whose exact answer is
// [0.5 0.5] (the kernel alone gives [0 0]); and the least weight, 0.5.
TEST(Certificate, TheSweepsLineOfTwo)
{
    const double y[2] = {0, 1};
    // Starts at a value that cannot be the answer, so the check for 0.5 also proves that the mean
    // was written.
    double mean = -1;
    ASSERT_TRUE(tvdenoise::constantCertified1d(y, 2, 1e16, &mean));
    EXPECT_EQ(mean, 0.5);
    EXPECT_TRUE(tvdenoise::constantCertified1d(y, 2, 0.5 + 1e-12, &mean));
    EXPECT_FALSE(tvdenoise::constantCertified1d(y, 2, 0.5 - 1e-12, &mean));
}

TEST(Certificate, RefusesNaNAndKeepsConstantsExact)
{
    double mean;
    const std::vector<double> withNan = {0.1, nan, 0.3};
    // The weight is large enough to certify ordinary data of this size, so only the NaN can be the
    // reason for the refusal.
    EXPECT_FALSE(tvdenoise::constantCertified1d(withNan.data(), 3, 1e300, &mean));
    const std::vector<double> constant(1000, 0.3);
    const int32_t extents[2] = {40, 25};
    // Constant data are their own minimiser even at weight zero. The mean must come back as
    // exactly 0.3, although adding 0.3 a thousand times and dividing can miss it in the last bits.
    const double lambda[2] = {0, 0};
    ASSERT_TRUE(tvdenoise::constantCertified(constant.data(), extents, 2, lambda, &mean));
    EXPECT_EQ(mean, 0.3);
    const double nanWeights[2] = {nan, nan};
    // The same data passed with zero weights above, so the refusal comes from the weights alone. A
    // bound tested the wrong way round could let NaN through, as comparisons with it are false.
    EXPECT_FALSE(tvdenoise::constantCertified(constant.data(), extents, 2, nanWeights, &mean));
}

// ---- whole calls: the sweep's reproducers ------------------------------------

struct Call {
    std::vector<double> y;
    std::vector<int64_t> extents;
    int frameDim = -1;
    std::vector<double> lambda = {0.1};
    std::vector<double> rho = {};
    int32_t maxIter = 500;
    double epsAbs = 1e-4, epsRel = 1e-4;
    int64_t threads = 1;
    double tau = 1.0;
    bool lambdaAuto = false;
    double sigma = nan;
    // A warm-start state of stateCount values (-1: none) and its flags.
    mutable std::vector<double> state = {};
    mutable std::vector<uint8_t> filled = {};
    int64_t stateCount = -1;
    bool withFlags = true;
    const char* tv = nullptr;

    Status run(std::vector<double>* x, Outcome* o) const
    {
        Request r;
        r.tv = tv;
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
        r.tau = tau;
        r.lambdaAuto = lambdaAuto;
        r.sigma = sigma;
        if (stateCount >= 0) {
            state.resize(static_cast<size_t>(stateCount) + 1);  // never empty: a state pointer is not null
            r.state = state.data();
            r.stateCount = stateCount;
            filled.resize(64);
            r.stateFilled = withFlags ? filled.data() : nullptr;
        }
        x->assign(y.size(), nan);
        return tvdenoise::denoise(x->data(), r, tvprox::Console{}, o);
    }
};

struct LargeWeight {
    const char* what;
    double lambda;
};
std::ostream& operator<<(std::ostream& os, const LargeWeight& c) { return os << c.what; }

class LargeWeights : public ::testing::TestWithParam<LargeWeight> {};

TEST_P(LargeWeights, GiveTheMeanExactly)
{
    Call c;
    c.y = sweepImage();
    c.extents = {16, 12};
    c.lambda = {GetParam().lambda};
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(c.run(&x, &o), Status::done) << o.message;
    const double mean = tvdenoise::accurateMean(c.y.data(), 192);
    // Pins the mean by a known value as well. The next check compares the output with accurateMean
    // itself, so without this line an error shared by the two would pass.
    EXPECT_NEAR(mean, 0.496375, 1e-6);
    EXPECT_TRUE(sameBits(x, std::vector<double>(192, mean)));
    EXPECT_TRUE(o.reports[0].certified);
    EXPECT_TRUE(o.reports[0].converged);
    // No iterations together with converged means that the certificate gave the answer and the
    // solver was not run.
    EXPECT_EQ(o.reports[0].iterations, 0);
}

// As a double, the largest uint64 rounds to 2^64. Infinity is a valid weight here, while the
// refusals below include -Inf. The weight 40 checks that the shortcut also serves moderate values,
// not just extreme ones.
INSTANTIATE_TEST_SUITE_P(Sweep, LargeWeights,
                         ::testing::Values(LargeWeight{"1e19", 1e19}, LargeWeight{"1e25", 1e25},
                                           LargeWeight{"intmax uint64", 18446744073709551615.0},
                                           LargeWeight{"Inf", inf}, LargeWeight{"just above the bound", 40}));

// The counterpart to the cases above: a certificate that accepted every weight would pass them all
// and fail here.
TEST(LargeWeights, SmallOnesStillRunTheSolver)
{
    Call c;
    c.y = sweepImage();
    c.extents = {16, 12};
    c.lambda = {0.1};
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(c.run(&x, &o), Status::done);
    EXPECT_FALSE(o.reports[0].certified);
    EXPECT_GT(o.reports[0].iterations, 1);
}

// Data and weights (and the absolute tolerance) multiplied by 2^k give the
// result multiplied by 2^k, bit for bit, with the same count; data whose
// magnitude lies outside [2^-100, 2^100) is scaled.
class PowersOfTwo : public ::testing::TestWithParam<int> {};

TEST_P(PowersOfTwo, ScaleTheResultExactly)
{
    const int k = GetParam();
    Call base;
    base.y = sweepImage();
    base.extents = {16, 12};
    // Both runs use the same team, since c is copied from base, so the scaling is the only
    // difference between them.
    base.threads = 2;
    std::vector<double> x0;
    Outcome o0;
    ASSERT_EQ(base.run(&x0, &o0), Status::done);
    Call c = base;
    // ldexp changes just the exponent. The smallest value of the image is about 0.002, so even at
    // k = -1000 the data stay above the subnormal range and lose no bits.
    for (double& v : c.y) v = std::ldexp(v, k);
    c.lambda = {std::ldexp(0.1, k)};
    // The absolute tolerance is in the units of the data and has to follow them; left alone, it
    // would stop the iteration at another count. The relative tolerance has no unit and stays.
    c.epsAbs = std::ldexp(1e-4, k);
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(c.run(&x, &o), Status::done);
    for (double& v : x) v = std::ldexp(v, -k);
    EXPECT_TRUE(sameBits(x, x0));
    EXPECT_EQ(o.reports[0].iterations, o0.reports[0].iterations);
    // The rule depends on weight over difference, where the factor 2^k cancels, so rho must come
    // out the same.
    EXPECT_EQ(o.reports[0].rho, o0.reports[0].rho);
    EXPECT_EQ(o.reports[0].scaleExponent != 0, k <= -101 || k >= 100) << "scale 2^" << o.reports[0].scaleExponent;
}

// Of these exponents, 0 and 60 are expected to run unscaled and the others to be scaled, in both
// directions.
INSTANTIATE_TEST_SUITE_P(Exponents, PowersOfTwo, ::testing::Values(-1000, -600, -498, -150, 0, 60, 150, 498, 600, 1000));

TEST(Magnitudes, SubnormalDataGiveItsMean)
{
    Call c;
    c.y = sweepImage();
    // The products lie below 2.2e-308, the smallest normal double, and so carry fewer bits. The
    // weight stays at 0.1, enormous beside such data, which is why the mean is the answer.
    for (double& v : c.y) v *= 1e-310;
    c.extents = {16, 12};
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(c.run(&x, &o), Status::done);
    double mean = 0;
    for (double v : sweepImage()) mean += v;
    // The average is formed at ordinary magnitude and multiplied last, so only this final step
    // rounds to a subnormal. The tolerance below, 1e-12 of the mean, is about ten of the smallest
    // steps a double can take there.
    mean = mean / 192 * 1e-310;
    for (double v : x) {
        EXPECT_NEAR(v, mean, 1e-12 * mean);
    }
    EXPECT_TRUE(o.reports[0].certified);
    EXPECT_NE(o.reports[0].scaleExponent, 0);
}

// Empty and one-element inputs: no error, converged. An empty frame runs no
// iteration; a one-element frame is left to its solver, as in the modules;
// the rule's rho where none was given.
struct Small {
    const char* what;
    std::vector<int64_t> extents;
    int frameDim;
    // The number of reports expected, which is not tied to the number of elements: 8 x 7 x 0 has
    // no frames at all, while 0 x 7 x 3 has three frames with nothing in them.
    size_t frames;
};
std::ostream& operator<<(std::ostream& os, const Small& c) { return os << c.what; }

class SmallInputs : public ::testing::TestWithParam<Small> {};

TEST_P(SmallInputs, ReturnAsTheModulesDoAndSayConverged)
{
    const Small& s = GetParam();
    Call c;
    c.extents = s.extents;
    c.frameDim = s.frameDim;
    size_t n = 1;
    for (int64_t e : s.extents) n *= static_cast<size_t>(e);
    c.y.assign(n, 0.7);
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(c.run(&x, &o), Status::done) << o.message;
    ASSERT_EQ(o.reports.size(), s.frames);
    const double rule = o.frames.rank == 3 ? 2.0 : 4.0;
    // The solvers alone, as the modules run them.
    tvprox::Settings settings = tvprox::uniformSettings(0.1, rule, 500, 1e-4, 1e-4, 0);
    std::vector<double> solved(n, nan);
    std::vector<tvdenoise::FrameReport> reports(s.frames);
    ASSERT_EQ(tvtest::plainFrames(solved.data(), c.y.data(), o.frames, settings, Schedule::oneAfterAnother,
                                       tvprox::Console{}, reports.data()),
              tvprox::SolveStatus::done);
    EXPECT_TRUE(sameBits(x, solved));
    for (size_t k = 0; k < s.frames; ++k) {
        const tvdenoise::FrameReport& r = o.reports[k];
        EXPECT_TRUE(r.converged);
        EXPECT_EQ(r.iterations, o.frames.elements() == 0 ? 0 : reports[k].iterations);
        EXPECT_FALSE(r.certified);
        EXPECT_EQ(r.rho, rule);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallInputs,
                         ::testing::Values(Small{"1 x 1", {1, 1}, -1, 1},
                                           Small{"0 x 0", {0, 0}, -1, 1},
                                           Small{"0 x 5", {0, 5}, -1, 1},
                                           Small{"3 x 0 x 4", {3, 0, 4}, -1, 1},
                                           Small{"empty stack 8 x 7 x 0", {8, 7, 0}, 2, 0},
                                           Small{"stack of empty frames", {0, 7, 3}, 2, 3},
                                           Small{"stack of 1 x 1 frames", {1, 1, 3}, 2, 3},
                                           Small{"1 x 1 x 1", {1, 1, 1}, -1, 1}));

// Every value that the modules refuse, and what only a front-end can get
// wrong, refused by the core with its reason.
struct Refusal {
    const char* what;
    std::vector<int64_t> extents;
    int frameDim;
    std::vector<double> lambda;
    std::vector<double> rho;
    Status expected;
    // What else the call gives: tau, the automatic weight (lambda then holds
    // its proportions) and sigma, a state of so many values (-1: none) with
    // or without its flags.
    double tau = 1.0;
    bool lambdaAuto = false;
    double sigma = nan;
    int64_t stateCount = -1;
    bool withFlags = true;
};
std::ostream& operator<<(std::ostream& os, const Refusal& c) { return os << c.what; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, ComeBeforeAnyWork)
{
    const Refusal& b = GetParam();
    Call c;
    c.extents = b.extents;
    c.frameDim = b.frameDim;
    size_t n = 1;
    for (int64_t e : b.extents) n *= static_cast<size_t>(e);
    c.y = uniform(n, 9);
    c.lambda = b.lambda;
    c.rho = b.rho;
    c.tau = b.tau;
    c.lambdaAuto = b.lambdaAuto;
    c.sigma = b.sigma;
    c.stateCount = b.stateCount;
    c.withFlags = b.withFlags;
    std::vector<double> x;
    Outcome o;
    EXPECT_EQ(c.run(&x, &o), b.expected) << tvdenoise::reasonName(o.status) << ": " << o.message;
    EXPECT_EQ(o.status, b.expected);
    EXPECT_FALSE(o.message.empty());
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return std::isnan(v); })) << "out was written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(Refusal{"rho 0", {6, 5}, -1, {0.1}, {0.0}, Status::invalidRho},
                      Refusal{"rho -0", {6, 5}, -1, {0.1}, {-0.0}, Status::invalidRho},
                      Refusal{"rho -1", {6, 5}, -1, {0.1}, {-1.0}, Status::invalidRho},
                      Refusal{"rho NaN", {6, 5}, -1, {0.1}, {nan}, Status::invalidRho},
                      Refusal{"rho Inf", {6, 5}, -1, {0.1}, {inf}, Status::invalidRho},
                      Refusal{"rho -Inf", {6, 5}, -1, {0.1}, {-inf}, Status::invalidRho},
                      Refusal{"rho 5e-324, whose reciprocal overflows", {6, 5}, -1, {0.1}, {5e-324},
                              Status::invalidRho},
                      Refusal{"rho 5e-309, whose reciprocal overflows", {6, 5}, -1, {0.1}, {5e-309},
                              Status::invalidRho},
                      // The front-ends' range: beyond it runs report garbage as converged.
                      Refusal{"rho 1e-300", {6, 5}, -1, {0.1}, {1e-300}, Status::invalidRho},
                      Refusal{"rho just below 2^-20", {6, 5}, -1, {0.1}, {std::nextafter(0x1p-20, 0.0)},
                              Status::invalidRho},
                      Refusal{"rho just above 2^20", {6, 5}, -1, {0.1}, {std::nextafter(0x1p20, inf)},
                              Status::invalidRho},
                      Refusal{"rho 1e300", {6, 5}, -1, {0.1}, {1e300}, Status::invalidRho},
                      Refusal{"per-frame rho with a NaN", {6, 5, 4}, 2, {0.1}, {1, 1, nan, 1}, Status::invalidRho},
                      Refusal{"per-frame rho with a 1e-10", {6, 5, 4}, 2, {0.1}, {1, 1, 1e-10, 1},
                              Status::invalidRho},
                      Refusal{"per-frame rho with a 0", {6, 5, 4}, 2, {0.1}, {1, 0, 1, 1}, Status::invalidRho},
                      Refusal{"per-frame rho, one too few", {6, 5, 4}, 2, {0.1}, {1, 1, 1}, Status::rhoLength},
                      Refusal{"two rho for one image", {6, 5}, -1, {0.1}, {1, 2}, Status::rhoLength},
                      Refusal{"lambda -1", {6, 5}, -1, {-1}, {}, Status::invalidLambda},
                      Refusal{"lambda -Inf on one axis", {6, 5, 4}, -1, {0.1, -inf, 0.1}, {}, Status::invalidLambda},
                      Refusal{"three weights for an image", {6, 5}, -1, {0.1, 0.1, 0.1}, {}, Status::lambdaLength},
                      Refusal{"no weight", {6, 5}, -1, {}, {}, Status::invalidLambda},
                      Refusal{"a 4-D array without frames", {2, 2, 2, 2}, -1, {0.1}, {}, Status::invalidDimensions},
                      Refusal{"frames of one axis", {6, 5}, 0, {0.1}, {}, Status::invalidFrames},
                      // The front-ends check these first, so only the core's
                      // own table sees them.
                      Refusal{"tau 0", {6, 5}, -1, {0.1}, {}, Status::invalidTau, 0.0},
                      Refusal{"tau -0", {6, 5}, -1, {0.1}, {}, Status::invalidTau, -0.0},
                      Refusal{"tau -1", {6, 5}, -1, {0.1}, {}, Status::invalidTau, -1.0},
                      Refusal{"tau NaN", {6, 5}, -1, {0.1}, {}, Status::invalidTau, nan},
                      Refusal{"tau Inf", {6, 5}, -1, {0.1}, {}, Status::invalidTau, inf},
                      Refusal{"tau -Inf", {6, 5}, -1, {0.1}, {}, Status::invalidTau, -inf},
                      Refusal{"tau 0 with the automatic weight", {6, 5}, -1, {}, {}, Status::invalidTau, 0.0, true},
                      Refusal{"automatic weight, sigma -1", {6, 5}, -1, {}, {}, Status::invalidSigma, 1.0, true, -1.0},
                      Refusal{"automatic weight, sigma Inf", {6, 5}, -1, {}, {}, Status::invalidSigma, 1.0, true, inf},
                      Refusal{"automatic weight, a proportion 0", {6, 5}, -1, {1, 0}, {}, Status::invalidLambda, 1.0,
                              true},
                      Refusal{"automatic weight, a proportion NaN", {6, 5}, -1, {nan}, {}, Status::invalidLambda, 1.0,
                              true},
                      Refusal{"automatic weight, a proportion Inf", {6, 5}, -1, {1, inf}, {}, Status::invalidLambda,
                              1.0, true},
                      Refusal{"automatic weight, three proportions for an image", {6, 5}, -1, {1, 1, 1}, {},
                              Status::lambdaLength, 1.0, true},
                      Refusal{"a state one value short", {6, 5}, -1, {0.1}, {}, Status::invalidState, 1.0, false, nan,
                              59},
                      Refusal{"a state one value long", {6, 5}, -1, {0.1}, {}, Status::invalidState, 1.0, false, nan,
                              61},
                      Refusal{"a state of one frame for a stack of four", {6, 5, 4}, 2, {0.1}, {},
                              Status::invalidState, 1.0, false, nan, 60},
                      Refusal{"a state without its flags", {6, 5}, -1, {0.1}, {}, Status::invalidState, 1.0, false,
                              nan, 60, false}));

TEST(Refusals, AModelWithoutASolverForTheRank)
{
    for (const char* tv : {"none", ""}) {
        Call c;
        c.y = uniform(30, 10);
        c.extents = {6, 5};
        c.tv = tv;
        std::vector<double> x;
        Outcome o;
        EXPECT_EQ(c.run(&x, &o), Status::invalidTv) << "tv '" << tv << "'";
        EXPECT_NE(o.message.find(tv), std::string::npos) << o.message;
    }
}

// Every line of the solver list (tvdenoise/solvers.h) as the front-end runs
// it: the frame's result is the line's solve on one thread, the stopping
// tests follow the line's geometry, the state holds the line's arrays.
TEST(SolverTable, EveryLineIsWhatTheFrontEndRuns)
{
    for (int i = 0; i < tvdenoise::solverCount; ++i) {
        const tvdenoise::SolverInfo& line = tvdenoise::solverInfo(static_cast<tvdenoise::SolverId>(i));
        SCOPED_TRACE(std::string(line.model) + ", rank " + std::to_string(line.rank));
        ASSERT_EQ(tvdenoise::findSolver(line.model, line.rank), &line);
        Call c;
        c.extents = line.rank == 2 ? std::vector<int64_t>{7, 5} : std::vector<int64_t>{4, 3, 5};
        c.y = uniform(c.extents.size() == 2 ? 35 : 60, 21);
        c.tv = line.model;
        c.lambda = {0.05};
        c.rho = {1.5};
        c.maxIter = 3;
        c.epsAbs = 1e-3;
        c.epsRel = 0;
        std::vector<double> x;
        Outcome o;
        ASSERT_EQ(c.run(&x, &o), Status::done) << o.message;
        EXPECT_EQ(o.solver, &line);
        const int32_t extents[3] = {static_cast<int32_t>(c.extents[0]), static_cast<int32_t>(c.extents[1]),
                                    line.rank == 3 ? static_cast<int32_t>(c.extents[2]) : 1};
        std::vector<double> direct = c.y;
        const tvprox::Settings s{{0.05, 0.05, 0.05}, 1.5, 3, 1e-3, 0, 0};
        const tvprox::SolveResult result =
            tvdenoise::solveWith(line.id, direct.data(), c.y.data(), extents, s, tvprox::Console{},
                                 static_cast<tvprox::SolverState<double>*>(nullptr), 1);
        EXPECT_EQ(result.iterations, o.reports[0].count);
        EXPECT_TRUE(sameBits(x, direct));
        const tvprox::StoppingGeometry g = tvdenoise::stoppingGeometry(line.id, extents);
        EXPECT_EQ(o.reports[0].dualTolerance, (g.sizeTerm * g.constant) * 1e-3);
        EXPECT_EQ(tvdenoise::stateValues(o.frames, &line),
                  line.stateArrays * static_cast<int64_t>(c.y.size()));
    }
}

TEST(Refusals, TheEndsOfTheRhoRangeRun)
{
    for (double rho : {tvdenoise::smallestRho, tvdenoise::largestRho}) {
        Call c;
        c.y = uniform(30, 10);
        c.extents = {6, 5};
        c.rho = {rho};
        c.maxIter = 2;
        std::vector<double> x;
        Outcome o;
        EXPECT_EQ(c.run(&x, &o), Status::done) << "rho " << rho << ": " << o.message;
    }
}

// A stack's frames each take the rule's rho from their own data, whatever
// the frame dimension (and so whether a frame is contiguous).
TEST(PerFrameRho, IsEachFramesOwnRule)
{
    const std::vector<double> y = uniform(6 * 5 * 4, 11);
    for (int frameDim : {0, 1, 2}) {
        Call c;
        c.y = y;
        c.extents = {6, 5, 4};
        c.frameDim = frameDim;
        // The rho is reported even when no iteration is allowed, so the test needs no solving.
        c.maxIter = 0;
        std::vector<double> x;
        Outcome o;
        ASSERT_EQ(c.run(&x, &o), Status::done);
        const Frames& f = o.frames;
        for (int64_t k = 0; k < f.count; ++k) {
            // Frame k gathered in its own column-major order.
            std::vector<double> frame;
            // An element's place is i + k * inner + o2 * inner * count. For frames along dimension
            // 1 of 6 x 5 x 4, inner is 6 and count 5, so frame k takes runs of 6 starting at 6k,
            // 30 apart, four of them. Along dimension 0 inner is 1 and the frame is spread over
            // the array; along dimension 2 it is one block of 30. The order matters because the
            // rule takes differences of neighbours.
            for (int64_t o2 = 0; o2 < f.elements() / f.inner; ++o2)
                for (int64_t i = 0; i < f.inner; ++i)
                    frame.push_back(y[static_cast<size_t>(i + k * f.inner + o2 * f.inner * f.count)]);
            EXPECT_EQ(o.reports[static_cast<size_t>(k)].rho, referenceRho(frame, 2, {0.1, 0.1}))
                << "frame " << k << " along " << frameDim;
        }
    }
}

// ---- the frames' schedule ---------------------------------------------------

// The rule's boundaries: a frame of fewer than 2^18 elements, at least a
// quarter as many frames as threads, the 2 GiB of work arrays of the frames
// solved at once, two frames and two threads.
struct ScheduleCase {
    const char* what;
    int rank;
    int32_t extents[3];
    int64_t count;
    int threads;
    Schedule expected;
    size_t elementBytes = sizeof(double);
};
std::ostream& operator<<(std::ostream& os, const ScheduleCase& c) { return os << c.what; }

class ScheduleRule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleRule, SharesOutTheFramesAsMeasured)
{
    const ScheduleCase& c = GetParam();
    Frames f{};
    f.rank = c.rank;
    for (int a = 0; a < 3; ++a) f.extents[a] = c.extents[a];
    f.count = c.count;
    f.inner = f.elements();
    f.stacked = true;
    EXPECT_EQ(tvdenoise::chooseSchedule(f, c.threads, c.elementBytes), c.expected);
}

// Short names that keep each row of the table below on one line.
const Schedule one = Schedule::oneAfterAnother;
const Schedule per = Schedule::framePerThread;

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ScheduleRule,
    ::testing::Values(
        ScheduleCase{"one frame", 2, {64, 64, 1}, 1, 8, one},
        ScheduleCase{"one thread", 2, {64, 64, 1}, 100, 1, one},
        ScheduleCase{"two small frames, two threads", 2, {64, 64, 1}, 2, 2, per},
        ScheduleCase{"small frame just below 2^18, few frames", 2, {512, 511, 1}, 2, 16, per},
        ScheduleCase{"frame of 2^18, a quarter of the threads", 2, {512, 512, 1}, 4, 16, per},
        ScheduleCase{"frame of 2^18, just under a quarter", 2, {512, 512, 1}, 3, 16, one},
        ScheduleCase{"frame of 2^18, 2 frames on 8 threads", 2, {512, 512, 1}, 2, 8, per},
        ScheduleCase{"frame of 2^18, 2 frames on 9 threads", 2, {512, 512, 1}, 2, 9, one},
        ScheduleCase{"large frames, as many as the threads", 2, {1024, 1024, 1}, 8, 8, per},
        ScheduleCase{"large volumes, 4 on 15 threads", 3, {64, 64, 64}, 4, 15, per},
        ScheduleCase{"large volumes, 3 on 15 threads", 3, {64, 64, 64}, 3, 15, one},
        // 2 GiB: concurrent * arrays * elements * 8 bytes; 7 arrays per image.
        ScheduleCase{"work arrays at 2 GiB", 2, {4096, 4681, 1}, 2, 2, per},
        ScheduleCase{"work arrays beyond 2 GiB", 2, {4096, 4682, 1}, 2, 2, one},
        // 10 arrays per volume: 128^3 volumes on 12 threads hold 1.9 GiB, on 13 2.03.
        ScheduleCase{"volumes within 2 GiB over 12 threads", 3, {128, 128, 128}, 100, 12, per},
        ScheduleCase{"volumes beyond 2 GiB over 13 threads", 3, {128, 128, 128}, 100, 13, one},
        // Single precision: the limit counts bytes, 4 per element.
        ScheduleCase{"float work arrays at 2 GiB", 2, {4096, 9362, 1}, 2, 2, per, 4},
        ScheduleCase{"float work arrays beyond 2 GiB", 2, {4096, 9363, 1}, 2, 2, one, 4},
        ScheduleCase{"float volumes within 2 GiB over 25 threads", 3, {128, 128, 128}, 100, 25, per, 4},
        ScheduleCase{"float volumes beyond 2 GiB over 26 threads", 3, {128, 128, 128}, 100, 26, one, 4}));


// The progress reports: what a front-end's bar or one-line report shows.
// They follow the iterations and the frames, say when the automatic
// weight's search runs, come from the calling thread, and change nothing of
// the result.
struct ProgressLog {
    std::vector<Progress> seen;
    std::vector<bool> onCaller;
    static void report(void* self, const Progress& p)
    {
        auto* log = static_cast<ProgressLog*>(self);
        log->seen.push_back(p);
        log->onCaller.push_back(omp_get_thread_num() == 0 && omp_get_level() == 0);
    }
};

TEST(Progress, FollowsTheIterationsTheSearchAndTheFrames)
{
    const std::vector<double> image = uniform(40 * 36, 31);
    struct Case {
        const char* what;
        std::vector<int64_t> extents;
        int frameDim;
        bool automatic;
        int64_t threads;
    };
    for (const Case& c : {Case{"one image, given weight", {40, 36}, -1, false, 2},
                          Case{"one image, automatic weight", {40, 36}, -1, true, 1},
                          Case{"frames one after another", {40, 12, 3}, 2, false, 1},
                          Case{"frames one per thread", {12, 10, 12}, 2, false, 3}}) {
        SCOPED_TRACE(c.what);
        const std::vector<double> y(image.begin(), image.begin() + c.extents[0] * c.extents[1] *
                                                                    (c.extents.size() > 2 ? c.extents[2] : 1));
        const double lambda = 0.1;
        Request r;
        r.y = y.data();
        r.extents = c.extents.data();
        r.dims = static_cast<int>(c.extents.size());
        r.frameDim = c.frameDim;
        r.lambda = c.automatic ? nullptr : &lambda;
        r.lambdaCount = c.automatic ? 0 : 1;
        r.lambdaAuto = c.automatic;
        r.threads = c.threads;
        std::vector<double> plain(y.size()), watched(y.size());
        Outcome o, ow;
        ASSERT_EQ(tvdenoise::denoise(plain.data(), r, tvprox::Console{}, &o), Status::done) << o.message;
        ProgressLog log;
        r.progress = ProgressSink{ProgressLog::report, &log};
        ASSERT_EQ(tvdenoise::denoise(watched.data(), r, tvprox::Console{}, &ow), Status::done) << ow.message;
        EXPECT_TRUE(sameBits(plain, watched)) << "the reports change nothing";
        ASSERT_FALSE(log.seen.empty());
        const int64_t frames = o.frames.count;
        EXPECT_EQ(log.seen.back().framesDone, frames);
        EXPECT_EQ(log.seen.back().iteration, o.reports.back().iterations);
        for (size_t i = 0; i < log.seen.size(); ++i) {
            EXPECT_TRUE(log.onCaller[i]) << "report " << i << " not on the calling thread";
            EXPECT_EQ(log.seen[i].frames, frames);
            if (i > 0) {
                EXPECT_GE(log.seen[i].framesDone, log.seen[i - 1].framesDone) << i;
            }
        }
        const bool perThread = ow.schedule == Schedule::framePerThread;
        // Frames one per thread need a team of two or more (the team is
        // clamped to the processors the process may run on).
        if (c.threads == 3 && tvdenoise::maxTeam() >= 2) {
            EXPECT_TRUE(perThread) << "team " << ow.team;
        }
        if (!perThread) {
            // After every iteration of each frame: the final solve counts
            // 1, 2, ... up to the frame's iterations, then the frame is done.
            for (int64_t k = 0; k < frames; ++k) {
                int32_t last = 0;
                for (const Progress& p : log.seen) {
                    if (p.frame == k && !p.search && p.framesDone == k) {
                        EXPECT_EQ(p.iteration, last + 1);
                        last = p.iteration;
                    }
                }
                EXPECT_EQ(last + 1, o.reports[static_cast<size_t>(k)].iterations) << "frame " << k;
            }
        }
        const auto searching = std::count_if(log.seen.begin(), log.seen.end(), [](const Progress& p) { return p.search; });
        if (c.automatic) {
            // The search's trial solves come first, then the final solve.
            EXPECT_GT(searching, 0);
            EXPECT_TRUE(log.seen.front().search);
            const auto firstFinal = std::find_if(log.seen.begin(), log.seen.end(), [](const Progress& p) { return !p.search; });
            EXPECT_TRUE(std::none_of(firstFinal, log.seen.end(), [](const Progress& p) { return p.search; }));
        } else {
            EXPECT_EQ(searching, 0);
        }
    }
}

} // namespace

// ---- the stopping rule of calls without tolerances -------------------------

namespace {

// A noisy piecewise-constant frame of `extents` (two or three), in [0, 1].
std::vector<double> noisyBlocks(const std::vector<int64_t>& extents, uint64_t seed)
{
    int64_t n = 1;
    for (int64_t e : extents) n *= e;
    std::vector<double> y(static_cast<size_t>(n));
    tvref::Random rng(seed);
    const int64_t M = extents[0], N = extents[1];
    for (int64_t i = 0; i < n; ++i) {
        const int64_t r = i % M, c = (i / M) % N, p = i / (M * N);
        const double clean = (r < M / 2) != (c < N / 3) ? 0.8 : (p % 2 == 0 ? 0.2 : 0.4);
        y[static_cast<size_t>(i)] = clean + 0.35 * (rng.uniform() - 0.5);
    }
    return y;
}

struct RuleCase {
    const char* what;
    std::vector<int64_t> extents;
    bool automatic;
    double sigma;  // with automatic: NaN to estimate
    int64_t threads;
};
std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.what; }

Status runRule(const RuleCase& c, const std::vector<double>& y, int k, bool rule, std::vector<double>* x,
               Outcome* o)
{
    Request r;
    r.y = y.data();
    r.extents = c.extents.data();
    r.dims = static_cast<int>(c.extents.size());
    const double weight = std::ldexp(0.1, k);
    r.lambda = c.automatic ? nullptr : &weight;
    r.lambdaCount = c.automatic ? 0 : 1;
    r.lambdaAuto = c.automatic;
    r.sigma = std::isnan(c.sigma) ? c.sigma : std::ldexp(c.sigma, k);
    r.ruleTolerance = rule;
    r.epsAbs = std::ldexp(1e-4, k);
    r.threads = c.threads;
    x->assign(y.size(), nan);
    return tvdenoise::denoise(x->data(), r, tvprox::Console{}, o);
}

class StopRuleScale : public ::testing::TestWithParam<RuleCase> {};

// Data multiplied by a power of two c, with the weight (or sigma) alike and
// no tolerance: the result is c times the result bit for bit, with the same
// count, rho and, for the automatic weight, c times the weight: the
// stopping rule and the search measure in the data's own scale. Exponents
// inside and outside the range that the core scales back. With the
// automatic weight and given tolerances ([1e-4 1e-4] times c, as before),
// the weight is c times too.
TEST_P(StopRuleScale, MultiplyingTheDataLeavesTheCount)
{
    const RuleCase& c = GetParam();
    const std::vector<double> y0 = noisyBlocks(c.extents, 11);
    for (bool rule : {true, false}) {
        if (!rule && !c.automatic) continue;
        std::vector<double> x0;
        Outcome o0;
        ASSERT_EQ(runRule(c, y0, 0, rule, &x0, &o0), Status::done) << o0.message;
        EXPECT_GT(o0.reports[0].iterations, 1);
        for (int k : {-160, -7, 1, 3, 40, 160}) {
            std::vector<double> y = y0;
            for (double& v : y) v = std::ldexp(v, k);
            std::vector<double> x;
            Outcome o;
            ASSERT_EQ(runRule(c, y, k, rule, &x, &o), Status::done) << o.message;
            for (double& v : x) v = std::ldexp(v, -k);
            EXPECT_TRUE(sameBits(x, x0)) << "2^" << k << (rule ? ", the rule" : ", tol given");
            EXPECT_EQ(o.reports[0].iterations, o0.reports[0].iterations) << "2^" << k;
            EXPECT_EQ(o.reports[0].rho, o0.reports[0].rho) << "2^" << k;
            if (c.automatic) {
                for (int a = 0; a < 3; ++a) {
                    EXPECT_EQ(o.chosen[0].lambda[a], std::ldexp(o0.chosen[0].lambda[a], k))
                        << "2^" << k << " axis " << a;
                }
                EXPECT_EQ(o.chosen[0].tried, o0.chosen[0].tried) << "2^" << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopRuleScale,
    ::testing::Values(RuleCase{"image, a weight", {40, 32}, false, nan, 1},
                      RuleCase{"image, a weight, two threads", {40, 32}, false, nan, 2},
                      RuleCase{"image, automatic", {40, 32}, true, nan, 1},
                      RuleCase{"image, automatic with sigma", {40, 32}, true, 0.1, 1},
                      RuleCase{"image, automatic on its sample", {256, 256}, true, nan, 2},
                      RuleCase{"volume, a weight", {12, 10, 8}, false, nan, 2},
                      RuleCase{"volume, automatic", {12, 10, 8}, true, nan, 1}));

// The rule's tolerances: a per-element RMS of a share of the mean weight
// whatever the shape; no scale, no change.
TEST(StopRule, Tolerances)
{
    struct Row {
        const char* what;
        std::vector<int32_t> extents;
        double weight;
        double epsAbs, epsRel;
    };
    const double share = 1.0 / 4096;  // the measured share, written out
    const double keep = 7;            // left as it was
    const Row rows[] = {
        {"square image", {64, 64}, 0.5, share * 0.5, 0},
        {"wide image", {16, 64}, 0.5, share * 0.5 * std::sqrt(16.0 * 64) / 64, 0},
        {"tall image", {64, 16}, 3, share * 3 * std::sqrt(16.0 * 64) / 64, 0},
        {"volume", {8, 4, 2}, 2, share * 2, 0},
        {"tiny weight", {8, 8}, 1e-300, share * 1e-300, 0},
        {"weight 0", {8, 8}, 0, keep, keep},
        {"NaN weight", {8, 8}, nan, keep, keep},
        {"infinite weight", {8, 8}, inf, keep, keep},
    };
    for (const Row& row : rows) {
        double epsAbs = keep, epsRel = keep;
        tvdenoise::ruleTolerances(row.extents.data(), static_cast<int>(row.extents.size()), row.weight, &epsAbs,
                                  &epsRel);
        EXPECT_DOUBLE_EQ(epsAbs, row.epsAbs) << row.what;
        EXPECT_EQ(epsRel, row.epsRel) << row.what;
    }
}

// An 8-bit image and the same image in [0, 1] (a scale that is not a power
// of two) take the same count, and results 255 apart to rounding; and a
// call with tolerances keeps them (today's count), also in a warm start.
TEST(StopRule, UnitsOfTheDataAndGivenTolerances)
{
    const std::vector<int64_t> extents = {48, 40};
    std::vector<double> unit = noisyBlocks(extents, 5);
    std::vector<double> bytes(unit.size());
    for (size_t i = 0; i < unit.size(); ++i) {
        bytes[i] = std::round(255 * std::clamp(unit[i], 0.0, 1.0));
        unit[i] = bytes[i] / 255;
    }
    const RuleCase c{"8-bit", extents, true, nan, 1};
    std::vector<double> xu, xb;
    Outcome ou, ob;
    ASSERT_EQ(runRule(c, unit, 0, true, &xu, &ou), Status::done);
    ASSERT_EQ(runRule(c, bytes, 0, true, &xb, &ob), Status::done);
    EXPECT_EQ(ou.reports[0].iterations, ob.reports[0].iterations);
    double worst = 0;
    for (size_t i = 0; i < xu.size(); ++i) worst = std::max(worst, std::fabs(xb[i] / 255 - xu[i]));
    EXPECT_LT(worst, 1e-9);
    EXPECT_NEAR(ob.chosen[0].lambda[0] / 255, ou.chosen[0].lambda[0], 1e-9);

    // Given tolerances: the old default's count, whether the rule was asked or not.
    const RuleCase fixed{"weight", extents, false, nan, 1};
    std::vector<double> x1, x2;
    Outcome o1, o2;
    ASSERT_EQ(runRule(fixed, unit, 0, false, &x1, &o1), Status::done);
    Call old;
    old.y = unit;
    old.extents = extents;
    old.lambda = {0.1};
    ASSERT_EQ(old.run(&x2, &o2), Status::done);
    EXPECT_TRUE(sameBits(x1, x2));
    EXPECT_EQ(o1.reports[0].iterations, o2.reports[0].iterations);
}

} // namespace

// ---- the automatic weight's sample of a large frame -------------------------

// The mosaic: 4^rank tiles, each half of a quarter of the frame along every
// axis, centred in each quarter; every mosaic element is the frame's element
// at the tile's offset (a frame whose values name their position shows it).
TEST(SearchSample, TilesCentredInEachQuarter)
{
    struct Row {
        const char* what;
        std::vector<int32_t> extents;
        bool sampled;
        int32_t tile[3];
        int32_t start[3][4];
    };
    const Row rows[] = {
        {"512 x 512", {512, 512}, true, {64, 64, 1}, {{32, 160, 288, 416}, {32, 160, 288, 416}, {0, 0, 0, 0}}},
        {"256 x 256, the smallest", {256, 256}, true, {32, 32, 1},
         {{16, 80, 144, 208}, {16, 80, 144, 208}, {0, 0, 0, 0}}},
        {"255 x 257, below 2^16", {255, 257}, false, {31, 32, 1},
         {{16, 79, 142, 205}, {16, 80, 144, 208}, {0, 0, 0, 0}}},
        {"odd extents", {301, 1000}, true, {37, 125, 1}, {{19, 94, 169, 244}, {62, 312, 562, 812}, {0, 0, 0, 0}}},
        {"volume 40 x 40 x 41", {40, 40, 41}, true, {5, 5, 5}, {{2, 12, 22, 32}, {2, 12, 22, 32}, {2, 12, 22, 32}}},
        {"volume below 2^16", {40, 40, 40}, false, {5, 5, 5}, {{2, 12, 22, 32}, {2, 12, 22, 32}, {2, 12, 22, 32}}},
    };
    for (const Row& row : rows) {
        const int rank = static_cast<int>(row.extents.size());
        tvdenoise::SearchSample s;
        EXPECT_EQ(tvdenoise::searchSample(rank, row.extents.data(), &s), row.sampled) << row.what;
        int64_t elements = 1;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(s.tile[a], row.tile[a]) << row.what << " axis " << a;
            EXPECT_EQ(s.extents[a], a < rank ? 4 * row.tile[a] : 1) << row.what << " axis " << a;
            for (int h = 0; h < 4; ++h) {
                EXPECT_EQ(s.start[a][h], row.start[a][h]) << row.what << " axis " << a << " half " << h;
            }
            elements *= s.extents[a];
        }
        EXPECT_EQ(s.elements, elements) << row.what;
        if (!row.sampled) continue;
        const int64_t d1 = row.extents[0], d2 = row.extents[1], d3 = rank == 3 ? row.extents[2] : 1;
        std::vector<double> y(static_cast<size_t>(d1 * d2 * d3));
        for (int64_t i = 0; i < static_cast<int64_t>(y.size()); ++i) y[static_cast<size_t>(i)] = static_cast<double>(i);
        std::vector<double> mosaic(static_cast<size_t>(s.elements), -1);
        tvdenoise::gatherSample(y.data(), rank, row.extents.data(), s, mosaic.data());
        int64_t wrong = 0, o = 0;
        for (int k = 0; k < s.extents[2]; ++k) {
            for (int j = 0; j < s.extents[1]; ++j) {
                for (int i = 0; i < s.extents[0]; ++i, ++o) {
                    const int64_t pi = row.start[0][i / row.tile[0]] + i % row.tile[0];
                    const int64_t pj = row.start[1][j / row.tile[1]] + j % row.tile[1];
                    const int64_t pk = rank == 3 ? row.start[2][k / row.tile[2]] + k % row.tile[2] : 0;
                    wrong += mosaic[static_cast<size_t>(o)] != static_cast<double>(pi + d1 * (pj + d2 * pk));
                }
            }
        }
        EXPECT_EQ(wrong, 0) << row.what;
    }
}
