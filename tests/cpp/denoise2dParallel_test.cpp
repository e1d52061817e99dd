// The parallel 2-D solver and its stopping tests, against the serial solver
// and against sums formed independently here, at several thread counts.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "common/execution.h"
#include "common/stoppingSums.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "testSupport.h"
#include "tvReference.h"
#include "uniformSolvers.h"

namespace {

using tvtest::countOf;
using tvtest::sameBits;
using tvtest::Threads;

int teamSize()
{
    int size = 0;
#pragma omp parallel
    {
#pragma omp single
        size = omp_get_num_threads();
    }
    return size;
}

struct Result {
    std::vector<double> out;
    int64_t iter;
    std::string console;
};

struct Setting {
    int maxIter;
    double epsAbs, epsRel;
};

Result serial(const std::vector<double>& y, int M, int N, double lambda, double rho, const Setting& s,
           int verbose)
{
    Result r{y, 0, ""};
    tvtest::takeDefaultConsole();
    const tvprox::SolveResult result = planarprox::denoise2d(r.out.data(), y.data(), M, N, lambda, rho,
                                                             s.maxIter, s.epsAbs, s.epsRel, verbose);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    r.console = tvtest::takeDefaultConsole();
    return r;
}

Result parallel(const std::vector<double>& y, int M, int N, double lambda, double rho, const Setting& s,
             int verbose)
{
    Result r{y, 0, ""};
    tvtest::takeDefaultConsole();
    const tvprox::SolveResult result = planarproxpar::denoise2dParallel(r.out.data(), y.data(), M, N, lambda,
                                                                        rho, s.maxIter, s.epsAbs, s.epsRel,
                                                                        verbose);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    r.console = tvtest::takeDefaultConsole();
    return r;
}

// ---------------------------------------------------------------------------
// Solver: the serial solver's image and count, bit for bit, at any team size.

struct ImageCase {
    int M, N;
    double lambda, rho;
};

std::ostream& operator<<(std::ostream& os, const ImageCase& c)
{
    return os << c.M << "x" << c.N;
}

class SameAsSerial : public ::testing::TestWithParam<std::tuple<ImageCase, int>> {};

TEST_P(SameAsSerial, ImageCountAndLines)
{
    const auto [c, threads] = GetParam();
    const Threads team(threads);
    ASSERT_EQ(teamSize(), threads);
    const std::vector<double> y = tvref::phantom(c.M, c.N, 0.1, 31 + c.M * 7 + c.N);
    // No iteration, a fixed number of iterations (zero tolerances never pass),
    // and runs that stop on the tests.
    const Setting settings[] = {{0, 1e-3, 1e-3}, {-4, 1e-3, 1e-3}, {1, 0.0, 0.0}, {23, 0.0, 0.0},
                                {5000, 1e-4, 1e-4}, {5000, 1e-6, 0.0}};
    for (const Setting& s : settings) {
        const Result a = serial(y, c.M, c.N, c.lambda, c.rho, s, 1);
        const Result b = parallel(y, c.M, c.N, c.lambda, c.rho, s, 1);
        SCOPED_TRACE(::testing::Message() << "maxIter " << s.maxIter << ", tol [" << s.epsAbs << " "
                                          << s.epsRel << "], " << threads << " threads");
        ASSERT_EQ(b.iter, a.iter);
        EXPECT_TRUE(sameBits(b.out, a.out));
        // One dual line per iteration run, the last one followed by a primal line on convergence.
        const int64_t iterationsRun = s.maxIter <= 0 ? 0 : (b.iter < s.maxIter ? b.iter + 1 : b.iter);
        EXPECT_EQ(countOf(b.console, "DualError and Resideual is "), static_cast<size_t>(iterationsRun));
        if (threads == 1) {
            // One thread forms the sums in the serial order: the very same lines.
            EXPECT_EQ(b.console, a.console);
        }
    }
}

const ImageCase imageCases[] = {{24, 17, 0.1, 1.5}, {17, 24, 0.2, 1.0}, {1, 30, 0.1, 1.0},
                                {30, 1, 0.1, 0.7},  {1, 1, 0.1, 1.0},  {2, 3, 0.3, 2.0},
                                {9, 9, 0.05, 1.0},  {64, 45, 0.08, 1.0}, {40, 32, 0.1, 1.0}};

INSTANTIATE_TEST_SUITE_P(Table, SameAsSerial,
                         ::testing::Combine(::testing::ValuesIn(imageCases), ::testing::Values(1, 2, 3, 8)));

// Single precision: the parallel float solve gives the serial float solve's
// image and count, bit for bit, at any team size, as the double ones do.
struct FloatResult {
    std::vector<float> out;
    int64_t iter;
    std::string console;
};

template <class Solver>
FloatResult solveFloat(Solver solver, const std::vector<float>& y, int M, int N, const ImageCase& c,
                       const Setting& s)
{
    FloatResult r{y, 0, ""};
    tvtest::CapturedConsole captured;
    const tvprox::SolveResult result = solver(r.out.data(), y.data(), M, N,
                                              tvprox::uniformSettings(c.lambda, c.rho, s.maxIter, s.epsAbs,
                                                                      s.epsRel, 1),
                                              captured.console(), nullptr);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    r.console = captured.text;
    return r;
}

class FloatSameAsSerial : public ::testing::TestWithParam<std::tuple<ImageCase, int>> {};

TEST_P(FloatSameAsSerial, ImageCountAndLines)
{
    const auto [c, threads] = GetParam();
    const Threads team(threads);
    ASSERT_EQ(teamSize(), threads);
    const std::vector<double> yD = tvref::phantom(c.M, c.N, 0.1, 31 + c.M * 7 + c.N);
    const std::vector<float> y(yD.begin(), yD.end());
    const Setting settings[] = {{0, 1e-3, 1e-3}, {1, 0.0, 0.0}, {23, 0.0, 0.0}, {5000, 1e-4, 1e-4}};
    using Fn = tvprox::SolveResult (*)(float*, const float*, int32_t, int32_t, const tvprox::Settings&,
                                       const tvprox::Console&, tvprox::SolverState<float>*);
    for (const Setting& s : settings) {
        const FloatResult a = solveFloat(static_cast<Fn>(planarprox::denoise2d), y, c.M, c.N, c, s);
        const FloatResult b = solveFloat(static_cast<Fn>(planarproxpar::denoise2dParallel), y, c.M, c.N, c, s);
        SCOPED_TRACE(::testing::Message() << "maxIter " << s.maxIter << ", tol [" << s.epsAbs << " "
                                          << s.epsRel << "], " << threads << " threads");
        ASSERT_EQ(b.iter, a.iter);
        ASSERT_EQ(b.out.size(), a.out.size());
        EXPECT_TRUE(b.out.empty() || std::memcmp(b.out.data(), a.out.data(), b.out.size() * sizeof(float)) == 0);
        if (threads == 1) {
            EXPECT_EQ(b.console, a.console);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FloatSameAsSerial,
                         ::testing::Combine(::testing::ValuesIn(imageCases), ::testing::Values(1, 2, 3, 8)));

TEST(Denoise2dParallel, DataAtTheEndsOfTheRangeGiveTheSerialBits)
{
    // Here the grouping of the final average decides the bits: realmax + realmax
    // overflows, subnormal halves round.
    const int M = 40, N = 37;
    std::vector<double> huge(M * N), tiny(M * N);
    for (int p = 0; p < M * N; ++p) {
        huge[p] = (p % 3 == 0 ? -1.0 : 1.0) * std::numeric_limits<double>::max();
        tiny[p] = static_cast<double>(p % 4) * std::numeric_limits<double>::denorm_min();
    }
    for (int threads : {1, 3}) {
        const Threads team(threads);
        for (const auto& [y, lambda] : {std::pair{huge, 0.1}, std::pair{tiny, 0.0}}) {
            const Result a = serial(y, M, N, lambda, 1.0, {0, 0.0, 0.0}, 0);
            const Result b = parallel(y, M, N, lambda, 1.0, {0, 0.0, 0.0}, 0);
            EXPECT_TRUE(sameBits(b.out, a.out)) << threads << " threads";
        }
    }
}

TEST(Denoise2dParallel, EmptyImagesGiveTheirCounts)
{
    for (int threads : {1, 3}) {
        const Threads team(threads);
        // 0 x 0: the dual tolerance is 0 and the strict test never passes.
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 0, 0.1, 1.0, 9, 1e-3, 1e-3, 0).iterations, 9);
        // One extent 0 and epsAbs > 0: both tests pass in the first iteration.
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 6, 0.1, 1.0, 9, 1e-3, 1e-3, 0).iterations, 0);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 6, 0, 0.1, 1.0, 9, 1e-3, 0.0, 0).iterations, 0);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 6, 0, 0.1, 1.0, 9, 0.0, 1e-3, 0).iterations, 9);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 0, 0.1, 1.0, -2, 1e-3, 1e-3, 0).iterations, 0);
    }
}

TEST(Denoise2dParallel, VerboseLines)
{
    const Threads team(3);
    const int M = 6, N = 4;
    const std::vector<double> y = tvref::phantom(M, N, 0.1, 2);
    // Never passing the dual test: one dual line per iteration, no primal line.
    const Result never = parallel(y, M, N, 0.1, 1.0, {5, 0.0, 0.0}, 1);
    EXPECT_EQ(never.iter, 5);
    EXPECT_EQ(countOf(never.console, "DualError and Resideual is "), 5u);
    EXPECT_EQ(countOf(never.console, "PriError"), 0u);
    // Passing at once: one dual line, then one primal line.
    const Result once = parallel(y, M, N, 0.1, 1.0, {5, 1e6, 1e6}, 7);
    EXPECT_EQ(once.iter, 0);
    EXPECT_EQ(once.console.substr(0, 27), "DualError and Resideual is ");
    EXPECT_EQ(countOf(once.console, "\nPriError and Resideual is "), 1u);
    EXPECT_EQ(countOf(once.console, "\n"), 2u);
    EXPECT_EQ(parallel(y, M, N, 0.1, 1.0, {5, 0.0, 0.0}, 0).console, "");
    EXPECT_EQ(parallel(y, M, N, 0.1, 1.0, {5, 0.0, 0.0}, -3).console, "");
}

// ---------------------------------------------------------------------------
// Stopping sums: formed here from the element terms, in storage order.

// Which storage indices each thread of the team takes in a static loop of the
// given extent, asked of the runtime itself.
std::vector<std::vector<int>> staticBlocks(int extent)
{
    std::vector<std::vector<int>> blocks(static_cast<size_t>(omp_get_max_threads()));
#pragma omp parallel for schedule(static)
    for (int k = 0; k < extent; ++k) {
        blocks[static_cast<size_t>(omp_get_thread_num())].push_back(k);
    }
    return blocks;
}

// The totals a + reduction can give: each thread's partial sum of its terms
// in order, the partials added to 0 in some order of the threads.
bool isReductionOf(double total, const std::vector<double>& terms, const std::vector<std::vector<int>>& blocks,
                   int termsPerIndex)
{
    std::vector<double> partials;
    for (const std::vector<int>& block : blocks) {
        double s = 0.0;
        for (int index : block) {
            for (int t = 0; t < termsPerIndex; ++t) {
                s += terms[static_cast<size_t>(index * termsPerIndex + t)];
            }
        }
        partials.push_back(s);
    }
    std::vector<size_t> order(partials.size());
    std::iota(order.begin(), order.end(), 0);
    do {
        double s = 0.0;
        for (size_t t : order) {
            s += partials[t];
        }
        if (std::memcmp(&s, &total, sizeof s) == 0) {
            return true;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    return false;
}

double sequential(const std::vector<double>& terms)
{
    double s = 0.0;
    for (double t : terms) {
        s += t;
    }
    return s;
}

// |a - b| in units in the last place of b.
double ulpsApart(double a, double b)
{
    return std::fabs(a - b) / (std::nextafter(b, std::numeric_limits<double>::infinity()) - b);
}

struct State {
    int M, N;
    std::vector<double> x, xPrev, u1, u2, z1, z2;
};

State randomState(int M, int N, uint64_t seed)
{
    tvref::Random rng(seed);
    State s{M, N, {}, {}, {}, {}, {}, {}};
    for (std::vector<double>* a : {&s.x, &s.xPrev, &s.u1, &s.u2, &s.z1, &s.z2}) {
        for (int k = 0; k < M * N; ++k) {
            a->push_back(rng.normal() * 3.0 + 0.5);
        }
    }
    return s;
}

class StoppingSums : public ::testing::TestWithParam<std::tuple<std::pair<int, int>, int>> {};

TEST_P(StoppingSums, EqualSerialSumsWithOneThreadAndAreAReductionOfThemWithMore)
{
    const auto [extents, threads] = GetParam();
    const auto [M, N] = extents;
    const Threads team(threads);
    const State s = randomState(M, N, 1000 + M * 31 + N);
    const int count = M * N;

    // Terms in storage order of x, grouped as the serial tests group them.
    std::vector<double> diffTerms, multTerms, residualTerms, splitTerms, xTerms;
    for (int k = 0; k < count; ++k) {
        const double d = s.x[k] - s.xPrev[k];
        diffTerms.push_back(d * d);
        multTerms.push_back(s.u2[k] * s.u2[k] + s.u1[k] * s.u1[k]);
        const double a = s.z1[k], b = s.z2[(k % M) * N + k / M], v = s.x[k];
        residualTerms.push_back((a - v) * (a - v) + (b - v) * (b - v));
        splitTerms.push_back(b * b + a * a);
        xTerms.push_back(v * v);
    }
    const tvprox::DualSums dual
        = tvprox::planarDualSums<tvprox::Team>(s.x.data(), s.xPrev.data(), s.u1.data(), s.u2.data(), M, N);
    const tvprox::PrimalSums primal
        = tvprox::planarPrimalSums<tvprox::Team>(s.z1.data(), s.z2.data(), s.x.data(), M, N);

    const std::vector<std::vector<int>> flat = staticBlocks(count);  // dual test: index k
    const std::vector<std::vector<int>> byBlock = staticBlocks(M);   // primal test: blocks of N
    const struct {
        const char* name;
        double total;
        const std::vector<double>& terms;
        const std::vector<std::vector<int>>& blocks;
        int termsPerIndex;
    } sums[] = {{"diff", dual.diff, diffTerms, flat, 1},
                {"mult", dual.mult, multTerms, flat, 1},
                {"residual", primal.residual, residualTerms, byBlock, N},
                {"split", primal.split, splitTerms, byBlock, N},
                {"x", primal.x, xTerms, byBlock, N}};
    for (const auto& sum : sums) {
        const double serialSum = sequential(sum.terms);
        if (threads == 1) {
            EXPECT_TRUE(tvtest::sameBits(sum.total, serialSum)) << sum.name << ": " << sum.total << " vs " << serialSum;
        }
        // A few hundred terms summed in other groupings: some units in the last place.
        EXPECT_LE(ulpsApart(sum.total, serialSum), 16.0) << sum.name;
        EXPECT_TRUE(isReductionOf(sum.total, sum.terms, sum.blocks, sum.termsPerIndex)) << sum.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, StoppingSums,
                         ::testing::Combine(::testing::Values(std::pair{13, 7}, std::pair{7, 13},
                                                              std::pair{1, 50}, std::pair{50, 1},
                                                              std::pair{23, 19}),
                                            ::testing::Values(1, 2, 3, 8)));

} // namespace
