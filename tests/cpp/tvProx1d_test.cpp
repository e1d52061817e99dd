// The 1-D kernel: worked examples with exact results, NaN propagation, the
// arguments it must not touch, the optimality conditions on random lines,
// the step-by-step scan's bits on smooth monotone lines, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/lineStop.h"
#include "kernel/tvProx1d.h"
#include "kernel/tvProx1dBatch.h"
#include "plainScan.h"
#include "tvReference.h"

using tvprox::kernel::tvProx1dLines;
using tvprox::kernel::tvProx1d;
using tvprox::kernel::KernelIsa;
using tvprox::kernel::kernelIsas;
using tvprox::kernel::kernelIsaName;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

struct Example {
    std::vector<double> in;
    double lambda;
    std::vector<double> expected;  // NaN entries must come out NaN
};

std::ostream& operator<<(std::ostream& os, const Example& e)
{
    os << "in = (";
    for (size_t i = 0; i < e.in.size(); ++i) {
        os << (i ? ", " : "") << e.in[i];
    }
    return os << "), lambda = " << e.lambda;
}

class KernelExample : public ::testing::TestWithParam<Example> {};

TEST_P(KernelExample, GivesTheExactResult)
{
    const Example& e = GetParam();
    const int n = static_cast<int>(e.in.size());
    // One guard element on each side catches writes outside out[0..n-1].
    std::vector<double> out(n + 2, -777.0);
    tvProx1d(e.in.data(), out.data() + 1, n, e.lambda);
    EXPECT_EQ(out.front(), -777.0);
    EXPECT_EQ(out.back(), -777.0);
    for (int j = 0; j < n; ++j) {
        if (std::isnan(e.expected[j])) {
            EXPECT_TRUE(std::isnan(out[j + 1])) << "at " << j;
        } else {
            EXPECT_EQ(out[j + 1], e.expected[j]) << "at " << j;
        }
    }
}

// The float kernel on the same lines: where the data, the weight and the
// result are floats, every operation on the way is exact in float as it is
// in double (dyadic values of a few bits), so it gives the same result.
bool isFloat(double v)
{
    return std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v;
}

TEST_P(KernelExample, FloatKernelGivesTheSameResult)
{
    const Example& e = GetParam();
    bool floats = isFloat(e.lambda);
    for (size_t j = 0; j < e.in.size(); ++j) {
        floats = floats && isFloat(e.in[j]) && isFloat(e.expected[j]);
    }
    if (!floats || std::fabs(e.lambda) > 1e10) {
        GTEST_SKIP() << "values that are not floats, or rounding that differs with the precision";
    }
    const int n = static_cast<int>(e.in.size());
    const std::vector<float> in(e.in.begin(), e.in.end());
    std::vector<float> out(n + 2, -777.0f);
    tvProx1d(in.data(), out.data() + 1, n, static_cast<float>(e.lambda));
    EXPECT_EQ(out.front(), -777.0f);
    EXPECT_EQ(out.back(), -777.0f);
    for (int j = 0; j < n; ++j) {
        if (std::isnan(e.expected[j])) {
            EXPECT_TRUE(std::isnan(out[j + 1])) << "at " << j;
        } else {
            EXPECT_EQ(out[j + 1], static_cast<float>(e.expected[j])) << "at " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, KernelExample,
    ::testing::Values(
        Example{{3.5}, 1.0, {3.5}},
        Example{{0.1}, 1e20, {0.0}},  // (0.1 - 1e20) + 1e20 rounds to 0
        Example{{5, -5}, 10, {0, 0}},
        Example{{5, -5}, 1, {4, -4}},
        Example{{0, 2}, 0.5, {0.5, 1.5}},
        Example{{0, 2}, 1, {1, 1}},
        Example{{1, 2, 3, 10, 11, 2}, 1, {2, 2, 3, 9.5, 9.5, 3}},
        Example{{0, 10, 0, 1, -3}, 0.5, {0.5, 9, 0.5, 0.5, -2.5}},
        Example{{0, 0, 4, 0, 0}, 1, {0.5, 0.5, 2, 0.5, 0.5}},
        Example{{0, 0, 4, 0, 0}, 0.5, {0.25, 0.25, 3, 0.25, 0.25}},
        Example{{1, 2, 3, 4}, 0.5, {1.5, 2, 3, 3.5}},
        Example{{1, 2, 3, 4}, 1, {2, 2, 3, 3}},
        Example{{4, 3, 2, 1}, 0.5, {3.5, 3, 2, 1.5}},
        Example{{1, -1, 1, -1}, 0.25, {0.75, -0.5, 0.5, -0.75}},
        Example{{1, -1, 1, -1}, 0.5, {0.5, 0, 0, -0.5}},
        Example{{1, -1, 1, -1}, 1, {0, 0, 0, 0}},
        Example{{0, 1, 0, 1, 0, 1}, 0.25, {0.25, 0.5, 0.5, 0.5, 0.5, 0.75}},
        // Jumps found at the end of the line, restarting at or before the last sample.
        Example{{0, 0, 1}, 0.5, {0.25, 0.25, 0.5}},
        Example{{0, 2, 0}, 0.5, {0.5, 1, 0.5}},
        Example{{0, 1, 1}, 0.5, {0.5, 0.75, 0.75}},
        Example{{1, 0, 0}, 0.5, {0.5, 0.25, 0.25}},
        Example{{2.5, -1, 7, 0.25}, 0, {2.5, -1, 7, 0.25}},
        // Exact ties: a sum landing on -lambda or +lambda never jumps but
        // always clamps, and a zero end residual settles; each other choice
        // changes these results in the last bits.
        Example{{2, 3, 1, 1, 3}, 1, {2, 2, 2, 2, 2}},
        Example{{3, 1, 1, 3}, 1, {2, 2, 2, 2}},
        Example{{2, 0, 1, 2, 0, 0}, 1, {1, 1, 1, 1, 0.5, 0.5}},
        // Its mirror image: highSum lands on -lambda exactly and the clamp
        // must still move highBreak (`<=`); without it the line comes out
        // as -1 followed by five -0.99999999999999989.
        Example{{-2, 0, -1, -2, 0, 0}, 1, {-1, -1, -1, -1, -0.5, -0.5}},
        Example{{-0.5, 1, 1, 1.5, -0.5}, 1, {0.49999999999999994, 0.49999999999999994, 0.49999999999999994,
                                              0.49999999999999994, 0.49999999999999994}},
        Example{{-2, -0.5, -1, 0, 0.5}, 1, {-1, -0.75, -0.75, -0.24999999999999994, -0.24999999999999994}},
        // NaN: the open segment and everything after it become NaN.
        Example{{0, 10, 0, nan, 1, -3}, 0.5, {0.5, 9, nan, nan, nan, nan}},
        Example{{1, nan, 3, 4}, 0.5, {nan, nan, nan, nan}},
        Example{{1, 2, 3}, nan, {nan, nan, nan}},
        Example{{1, 2, 3}, std::numeric_limits<double>::infinity(), {nan, nan, nan}}));

TEST(Kernel, NonPositiveLengthTouchesNothing)
{
    // Null pointers would crash on any access.
    tvProx1d<double>(nullptr, nullptr, 0, 1.0);
    tvProx1d<double>(nullptr, nullptr, -5, 1.0);
    double out[2] = {-1.0, -2.0};
    const double in[2] = {3.0, 4.0};
    tvProx1d(in, out, 0, 1.0);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], -2.0);
}

TEST(Kernel, NegativeWeightStaysInBounds)
{
    const std::vector<double> in = {1, 5, -2, 8, 3, 3, -4};
    std::vector<double> out(in.size() + 2, -777.0);
    tvProx1d(in.data(), out.data() + 1, static_cast<int>(in.size()), -0.75);
    EXPECT_EQ(out.front(), -777.0);
    EXPECT_EQ(out.back(), -777.0);
}

TEST(Kernel, ConstantLineStaysConstant)
{
    for (int n : {1, 2, 7, 100}) {
        const std::vector<double> in(n, 0.3);
        std::vector<double> out(n);
        tvProx1d(in.data(), out.data(), n, 5.0);
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(out[j], out[0]) << "n = " << n;
            EXPECT_NEAR(out[j], 0.3, 1e-13) << "n = " << n;
        }
    }
}

// Random lines of many kinds must all meet the optimality conditions.
struct RandomCase {
    int n;
    double lambda;
    int kind;  // 0: noise, 1: piecewise constant plus noise, 2: ramp, 3: small integers (ties)
};

class KernelOptimality : public ::testing::TestWithParam<RandomCase> {};

TEST_P(KernelOptimality, MeetsTheCumulativeResidualConditions)
{
    const RandomCase c = GetParam();
    tvref::Random rng(static_cast<uint64_t>(c.n) * 977 + static_cast<uint64_t>(c.kind) * 31
                      + static_cast<uint64_t>(c.lambda * 1000));
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> in(c.n);
        double level = 0.0;
        for (int i = 0; i < c.n; ++i) {
            switch (c.kind) {
            case 0: in[i] = rng.normal(); break;
            case 1:
                if (rng.uniform() < 0.05) level = 4.0 * rng.uniform() - 2.0;
                in[i] = level + 0.1 * rng.normal();
                break;
            case 2: in[i] = 0.01 * i + 0.001 * rng.normal(); break;
            default: in[i] = std::floor(5.0 * rng.uniform()); break;
            }
        }
        std::vector<double> out(c.n);
        tvProx1d(in.data(), out.data(), c.n, c.lambda);
        const std::string failure = tvref::checkCharacterisation(in.data(), out.data(), c.n, c.lambda);
        ASSERT_EQ(failure, "") << "n = " << c.n << ", lambda = " << c.lambda << ", kind = " << c.kind
                               << ", trial = " << trial;
    }
}

std::vector<RandomCase> randomCases()
{
    std::vector<RandomCase> cases;
    for (int n : {2, 3, 5, 17, 256, 2000}) {
        for (double lambda : {0.0, 0.01, 0.3, 1.0, 25.0}) {
            for (int kind = 0; kind < 4; ++kind) {
                cases.push_back({n, lambda, kind});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RandomLines, KernelOptimality, ::testing::ValuesIn(randomCases()));

// The float kernel against the double kernel on the same lines (floats, so
// both see the same data). A segment's value is built by up to L rounded
// updates of a bound (L its length), each off by at most eps_f times the
// size of the values involved, at most R + lambda (R the largest |sample|);
// the decisions that rounding can flip are near-ties, where the two outcomes
// differ by no more than the perturbation. So the difference is bounded by
// a multiple of L * eps_f * (R + lambda) in the worst case; on data of every
// kind below it stays under 2 * eps_f * (R + lambda) (measured, lines up to
// 10^5 samples, longest segments in the thousands). The test allows
// eps_f * (R + lambda) * (4 + L / 4), L the longest segment of the double
// result.
struct PrecisionCase {
    int n;
    double lambda;
    int kind;  // 0: noise, 1: piecewise constant, 2: ramp, 3: offset 1000 plus noise, 4: small integers
};

class FloatKernel : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(FloatKernel, AgreesWithTheDoubleKernelToFloatAccuracy)
{
    const PrecisionCase c = GetParam();
    const double eps = std::numeric_limits<float>::epsilon();
    tvref::Random rng(static_cast<uint64_t>(c.n) * 131 + static_cast<uint64_t>(c.kind) * 7
                      + static_cast<uint64_t>(c.lambda * 100));
    const float lambda = static_cast<float>(c.lambda);
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<float> in(c.n);
        double level = 0.0;
        for (int i = 0; i < c.n; ++i) {
            double v;
            switch (c.kind) {
            case 0: v = rng.normal(); break;
            case 1:
                if (rng.uniform() < 0.02) level = 4.0 * rng.uniform() - 2.0;
                v = level + 0.1 * rng.normal();
                break;
            case 2: v = 0.001 * i + 0.01 * rng.normal(); break;
            case 3: v = 1000.0 + rng.normal(); break;
            default: v = std::floor(5.0 * rng.uniform()); break;
            }
            in[i] = static_cast<float>(v);
        }
        const std::vector<double> in64(in.begin(), in.end());
        std::vector<double> want(c.n);
        std::vector<float> got(c.n);
        tvProx1d(in64.data(), want.data(), c.n, static_cast<double>(lambda));
        tvProx1d(in.data(), got.data(), c.n, lambda);
        double range = 0.0;
        for (double v : in64) {
            range = std::fmax(range, std::fabs(v));
        }
        int longest = 1;
        for (int i = 1, run = 1; i < c.n; ++i) {
            run = want[i] == want[i - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        const double bound = eps * (range + lambda) * (4.0 + longest / 4.0);
        for (int i = 0; i < c.n; ++i) {
            ASSERT_LE(std::fabs(static_cast<double>(got[i]) - want[i]), bound)
                << "n = " << c.n << ", lambda = " << c.lambda << ", kind = " << c.kind << ", trial = " << trial
                << ", at " << i << " (longest segment " << longest << ")";
        }
    }
}

std::vector<PrecisionCase> precisionCases()
{
    std::vector<PrecisionCase> cases;
    for (int n : {10, 1000, 20000}) {
        for (double lambda : {0.01, 0.1, 1.0, 10.0}) {
            for (int kind = 0; kind < 5; ++kind) {
                cases.push_back({n, lambda, kind});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, FloatKernel, ::testing::ValuesIn(precisionCases()));

// Smooth monotone lines, where the kernel settles the segments of a monotone
// stretch from bounds on its sums instead of scanning the stretch again for
// each: every bit must be the step-by-step scan's. The table mixes the
// shapes (ramps, curves whose slope changes, ramps with flat parts or a
// turn, ramps with every other sample nudged), both directions, slopes from
// steep to so gentle that float sums round back to their bound, offsets far
// from zero and a sample of negative zero, weights from small to large.
struct MonotoneCase {
    const char* shape;
    double slope;   // per sample; negative: falling
    double offset;
    double lambda;
    int32_t n;
    bool single;
};

std::ostream& operator<<(std::ostream& os, const MonotoneCase& c)
{
    return os << c.shape << ", slope " << c.slope << ", offset " << c.offset << ", lambda " << c.lambda
              << ", n " << c.n << (c.single ? ", float" : ", double");
}

double monotoneSample(const MonotoneCase& c, int32_t k)
{
    const double x = k;
    const std::string shape = c.shape;
    if (shape == "ramp") {
        return c.offset + c.slope * x;
    }
    if (shape == "square") {
        return c.offset + c.slope * x * x / c.n;
    }
    if (shape == "root") {
        return c.offset + c.slope * std::sqrt(x * c.n);
    }
    if (shape == "flats") {
        // a ramp that stops for 50 samples every 700
        return c.offset + c.slope * (x - std::min(std::fmod(x, 700.0), 50.0));
    }
    if (shape == "turn") {
        return c.offset + c.slope * (k < c.n / 2 ? x : c.n - x);
    }
    if (shape == "nudged") {
        return c.offset + c.slope * x + (k % 2 ? 0.5 * c.slope : 0.0);
    }
    // "zero": a ramp through zero, its zero sample negative zero
    return k == c.n / 2 ? -0.0 : c.offset + c.slope * (x - c.n / 2);
}

std::vector<MonotoneCase> monotoneCases()
{
    std::vector<MonotoneCase> cases;
    for (const char* shape : {"ramp", "square", "root", "flats", "turn", "nudged", "zero"}) {
        for (double slope : {1e-2, -1e-4, 1e-6, -1e-9}) {
            for (bool single : {false, true}) {
                cases.push_back({shape, slope, 0.0, 1.0, 20000, single});
            }
        }
        cases.push_back({shape, 1e-5, 1e6, 0.01, 50000, false});
        cases.push_back({shape, -1e-5, -3e3, 0.01, 50000, true});
        cases.push_back({shape, 1e-3, 0.5, 30.0, 20000, false});
        cases.push_back({shape, 1e-7, 1.0, 1e-3, 20000, true});
    }
    return cases;
}

class MonotoneLine : public ::testing::TestWithParam<MonotoneCase> {};

template <class T>
void expectPlainScanBits(const MonotoneCase& c)
{
    std::vector<T> y(static_cast<size_t>(c.n));
    for (int32_t k = 0; k < c.n; ++k) {
        y[static_cast<size_t>(k)] = static_cast<T>(monotoneSample(c, k));
    }
    std::vector<T> got(y.size()), want(y.size());
    tvProx1d(y.data(), got.data(), c.n, static_cast<T>(c.lambda));
    tvref::plainScan(y.data(), want.data(), c.n, static_cast<T>(c.lambda));
    for (size_t k = 0; k < y.size(); ++k) {
        ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(T)), 0)
            << "output " << k << ": " << got[k] << " where the step-by-step scan gives " << want[k];
    }
}

TEST_P(MonotoneLine, GivesTheStepByStepScansBits)
{
    if (GetParam().single) {
        expectPlainScanBits<float>(GetParam());
    } else {
        expectPlainScanBits<double>(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, MonotoneLine, ::testing::ValuesIn(monotoneCases()));

// A line whose scan takes far more steps than it has samples (a ramp with
// every other sample lowered by two steps is scanned again over about
// 2*sqrt(n) samples per segment), outputs preset to a marker.
struct LongScan {
    std::vector<double> y, out;
    explicit LongScan(int32_t n) : y(static_cast<size_t>(n)), out(static_cast<size_t>(n), -7.0)
    {
        for (int32_t k = 0; k < n; ++k) {
            y[static_cast<size_t>(k)] = (k - (k % 2 ? 2.0 : 0.0)) / n;
        }
    }
    int32_t n() const { return static_cast<int32_t>(y.size()); }
    bool allWritten() const
    {
        return std::find(out.begin(), out.end(), -7.0) == out.end();
    }
};

// Counts the polls and answers yes from the `yesFrom`-th on.
struct CountingPoll {
    int calls = 0;
    int yesFrom = 1;
    static bool poll(void* self)
    {
        CountingPoll* p = static_cast<CountingPoll*>(self);
        return ++p->calls >= p->yesFrom;
    }
};

TEST(KernelStop, APollThatSaysYesEndsTheScanInsideTheLine)
{
    LongScan line(50000);
    CountingPoll answer;
    tvprox::kernel::LineStop stop(CountingPoll::poll, &answer);
    tvProx1d(line.y.data(), line.out.data(), line.n(), 1.0, &stop);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(stop.raised());
    EXPECT_FALSE(line.allWritten()) << "the scan went on to the end of the line";
}

TEST(KernelStop, ANoGivesTheSameBitsAndShortLinesAreNeverAsked)
{
    LongScan line(50000);
    CountingPoll never;
    never.yesFrom = 1 << 30;
    tvprox::kernel::LineStop stop(CountingPoll::poll, &never);
    tvProx1d(line.y.data(), line.out.data(), line.n(), 1.0, &stop);
    EXPECT_GT(never.calls, 1);
    std::vector<double> want(line.y.size());
    tvref::plainScan(line.y.data(), want.data(), line.n(), 1.0);
    EXPECT_EQ(std::memcmp(line.out.data(), want.data(), want.size() * sizeof(double)), 0);

    // A line shorter than the cadence is never asked, even by a stop that
    // would say yes at once.
    CountingPoll yes;
    tvprox::kernel::LineStop eager(CountingPoll::poll, &yes);
    LongScan shortLine(tvprox::kernel::LineStop::cadence / 4);
    tvProx1d(shortLine.y.data(), shortLine.out.data(), shortLine.n(), 0.01, &eager);
    EXPECT_EQ(yes.calls, 0);
    EXPECT_TRUE(shortLine.allWritten());
}

TEST(KernelStop, OnlyTheThreadThatMadeTheStopPolls)
{
    LongScan line(50000);
    CountingPoll yes;
    tvprox::kernel::LineStop stop(CountingPoll::poll, &yes);
    std::thread other([&] { tvProx1d(line.y.data(), line.out.data(), line.n(), 1.0, &stop); });
    other.join();
    EXPECT_EQ(yes.calls, 0);
    EXPECT_TRUE(line.allWritten());
    // Raised, the flag stops a scan on any thread.
    LongScan again(50000);
    stop.raise();
    std::thread seeing([&] { tvProx1d(again.y.data(), again.out.data(), again.n(), 1.0, &stop); });
    seeing.join();
    EXPECT_FALSE(again.allWritten());
}

// The batched kernel on every instruction set: a raised stop returns at
// once, and a poll that says yes ends a batch with a long line inside it.
TEST(KernelStop, TheBatchedKernelStopsOnEveryInstructionSet)
{
    for (KernelIsa isa : kernelIsas) {
        SCOPED_TRACE(kernelIsaName(isa));
        LongScan lines(8 * 30000);
        tvprox::kernel::LineStop raised;
        raised.raise();
        tvProx1dLines(isa, lines.y.data(), lines.out.data(), 30000, 8, 1.0, &raised);
        EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), -7.0), static_cast<long>(lines.out.size()));

        CountingPoll yes;
        tvprox::kernel::LineStop stop(CountingPoll::poll, &yes);
        tvProx1dLines(isa, lines.y.data(), lines.out.data(), 30000, 8, 1.0, &stop);
        EXPECT_EQ(yes.calls, 1);
        EXPECT_FALSE(lines.allWritten());
    }
}

} // namespace
