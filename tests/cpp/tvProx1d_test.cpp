// The 1-D kernel: worked examples with exact results, NaN propagation, the
// arguments it must not touch, and the optimality conditions on random lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/tvProx1d.h"
#include "tvReference.h"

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
    tvProx1d(nullptr, nullptr, 0, 1.0);
    tvProx1d(nullptr, nullptr, -5, 1.0);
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

} // namespace
