// The serial 2-D solver and its stopping tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "kernel/tvProx1d.h"
#include "planarprox/denoise2d.h"
#include "testSupport.h"
#include "tvReference.h"
#include "uniformSolvers.h"

using tvprox::kernel::tvProx1d;

namespace {

using planarprox::denoise2d;
using tvtest::countOf;
using tvtest::sameBits;

struct SolveResult {
    std::vector<double> out;
    int32_t iter;
    std::string console;
};

SolveResult solve(const std::vector<double>& y, int M, int N, double lambda, double rho, int maxIter,
          double epsAbs, double epsRel, int verbose = 0)
{
    SolveResult r;
    r.out = y;  // the solver works on a copy of y
    tvtest::takeDefaultConsole();
    const tvprox::SolveResult result
        = denoise2d(r.out.data(), y.data(), M, N, lambda, rho, maxIter, epsAbs, epsRel, verbose);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    r.console = tvtest::takeDefaultConsole();
    return r;
}

TEST(Denoise2d, NoIterationGivesTheAverageOfDataAndInitialRowPass)
{
    const int M = 7, N = 5;
    const double lambda = 0.15;
    // Ordinary data, and data at the ends of the double range, where only
    // the grouping (a + b) * 0.5 gives these bits (a * 0.5 + b * 0.5 keeps
    // realmax finite and rounds subnormals differently).
    std::vector<double> huge(M * N), tiny(M * N);
    for (int p = 0; p < M * N; ++p) {
        huge[p] = (p % 3 == 0 ? -1.0 : 1.0) * std::numeric_limits<double>::max();
        tiny[p] = static_cast<double>(p % 4) * std::numeric_limits<double>::denorm_min();
    }
    for (const std::vector<double>& y : {tvref::phantom(M, N, 0.1, 3), huge, tiny}) {
        const double weight = y == tiny ? 0.0 : lambda;
        // The initial passes, rebuilt from the kernel alone.
        std::vector<double> x(M * N), z2(M * N), line(N), rowOut(N);
        for (int c = 0; c < N; ++c) {
            tvProx1d(&y[c * M], &x[c * M], M, weight);
        }
        for (int r = 0; r < M; ++r) {
            for (int k = 0; k < N; ++k) line[k] = x[r + k * M];
            tvProx1d(line.data(), rowOut.data(), N, weight);
            for (int k = 0; k < N; ++k) z2[r + k * M] = rowOut[k];
        }
        for (int maxIter : {0, -1, -1000}) {
            const SolveResult run = solve(y, M, N, weight, 2.0, maxIter, 1e-3, 1e-3, 1);
            EXPECT_EQ(run.iter, 0);
            EXPECT_EQ(run.console, "");
            for (int p = 0; p < M * N; ++p) {
                ASSERT_TRUE(sameBits(run.out[p], (y[p] + z2[p]) * 0.5)) << "maxIter " << maxIter << " at " << p;
            }
        }
    }
}

TEST(Denoise2d, CountTellsTheIterationInWhichBothTestsPassed)
{
    const int M = 12, N = 9;
    const std::vector<double> y = tvref::phantom(M, N, 0.1, 5);
    // Loose tolerances pass at once: count 0, not 1.
    EXPECT_EQ(solve(y, M, N, 0.1, 1.0, 50, 1e6, 1e6).iter, 0);
    // Zero tolerances never pass the strict dual test: count maxIter.
    EXPECT_EQ(solve(y, M, N, 0.1, 1.0, 7, 0.0, 0.0).iter, 7);
    // Converging in iteration k: k again with maxIter = k + 1, and maxIter itself with maxIter = k.
    const int32_t k = solve(y, M, N, 0.1, 1.0, 10000, 1e-4, 1e-4).iter;
    ASSERT_GT(k, 2u);
    ASSERT_LT(k, 10000);
    const SolveResult last = solve(y, M, N, 0.1, 1.0, static_cast<int>(k) + 1, 1e-4, 1e-4);
    EXPECT_EQ(last.iter, k);
    EXPECT_EQ(solve(y, M, N, 0.1, 1.0, static_cast<int>(k), 1e-4, 1e-4).iter, k);
    // Stopping in iteration k returns the same image as the long run.
    const SolveResult full = solve(y, M, N, 0.1, 1.0, 10000, 1e-4, 1e-4);
    for (int p = 0; p < M * N; ++p) {
        ASSERT_TRUE(sameBits(full.out[p], last.out[p]));
    }
}

// The solver against its phases written out plainly from the kernel: one row
// gathered at a time, every pixel visited column by column. The solver gathers
// rows by blocks through z2 and visits pixels by bands of rows; sizes on both
// sides of a block edge (16 rows), beyond one band (512 rows) and thin images
// check that this changes no bit.
struct PhaseCase {
    int M, N, maxIter;
};

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.M << " x " << c.N << ", maxIter " << c.maxIter;
}

class Denoise2dPhases : public ::testing::TestWithParam<PhaseCase> {};

// The scalars of a call are formed in double and rounded to T once; each
// phase then runs in T with the kernel of T.
template <class T>
void matchPlainPhases(const PhaseCase c, double lambdaD, double rhoD)
{
    const int M = c.M, N = c.N, count = M * N;
    const std::vector<double> yD = tvref::phantom(M, N, 0.1, 29 + M + N);
    const std::vector<T> y(yD.begin(), yD.end());
    const T lambda = T(lambdaD), rho = T(rhoD), invRho = T(1.0 / rhoD), twoRho = T(rhoD * 2.0),
            xScale = T(1.0 / (rhoD * 2.0 + 1.0)), weight = T(1.0 / rhoD * lambdaD);
    std::vector<T> z1(y), x(count), z2(count), u1(count, T(0)), u2(count, T(0));
    std::vector<T> line(std::max(M, N)), solved(std::max(M, N));
    auto rowPass = [&](const std::vector<T>& from, const std::vector<T>* mult, T w) {
        for (int r = 0; r < M; ++r) {
            for (int k = 0; k < N; ++k) {
                line[k] = mult ? from[r + k * M] - invRho * (*mult)[r + k * M] : from[r + k * M];
            }
            tvProx1d(line.data(), solved.data(), N, w);
            std::copy(solved.begin(), solved.begin() + N, z2.begin() + r * N);
        }
    };
    for (int col = 0; col < N; ++col) {
        tvProx1d(&y[col * M], &x[col * M], M, lambda);
    }
    rowPass(x, nullptr, lambda);
    for (int p = 0; p < count; ++p) {
        x[p] = (twoRho * z2[(p % M) * N + p / M] + y[p]) * xScale;
    }
    // The dual test of every iteration, from sums taken in storage order in
    // double: its residual, and (with epsAbs = 0 and epsRel = -1, which never
    // passes) its tolerance -sqrt(multiplier sum).
    std::vector<double> dualResidual, dualTolerance;
    for (int it = 0; it < c.maxIter; ++it) {
        for (int col = 0; col < N; ++col) {
            for (int k = 0; k < M; ++k) {
                line[k] = x[k + col * M] - invRho * u1[k + col * M];
            }
            tvProx1d(line.data(), &z1[col * M], M, weight);
        }
        rowPass(x, &u2, weight);
        double diff = 0.0, mult = 0.0;
        for (int p = 0; p < count; ++p) {
            const T z2v = z2[(p % M) * N + p / M];
            const T xOld = x[p];
            x[p] = (((u1[p] + y[p]) + u2[p]) + rho * (z1[p] + z2v)) * xScale;
            u1[p] = (z1[p] - x[p]) * rho + u1[p];
            u2[p] = (z2v - x[p]) * rho + u2[p];
            const double d = static_cast<double>(x[p]) - static_cast<double>(xOld);
            diff += d * d;
            mult += (static_cast<double>(u2[p]) * u2[p] + static_cast<double>(u1[p]) * u1[p]);
        }
        dualResidual.push_back(std::sqrt(diff) * (rhoD * 1.414213562373095));
        dualTolerance.push_back(std::sqrt(mult) * -1.0 + (std::max(M, N) * 1.414213562373095) * 0.0);
    }
    std::vector<T> out(y);
    struct Reports {
        std::vector<double> residual, tolerance;
    } reports;
    tvprox::Console console;
    console.context = &reports;
    console.testDecided = [](void* r, tvprox::StoppingTest test, double residual, double tolerance) {
        if (test == tvprox::StoppingTest::dual) {
            static_cast<Reports*>(r)->residual.push_back(residual);
            static_cast<Reports*>(r)->tolerance.push_back(tolerance);
        }
    };
    const tvprox::SolveResult run = denoise2d(out.data(), y.data(), M, N,
                                              tvprox::uniformSettings(lambdaD, rhoD, c.maxIter, 0.0, -1.0, 0),
                                              console);
    EXPECT_EQ(run.iterations, std::max(c.maxIter, 0));
    ASSERT_EQ(reports.residual.size(), dualResidual.size());
    for (size_t it = 0; it < dualResidual.size(); ++it) {
        EXPECT_TRUE(sameBits(reports.residual[it], dualResidual[it]))
            << "dual residual, iteration " << it << ": " << reports.residual[it] << " vs " << dualResidual[it];
        EXPECT_TRUE(sameBits(reports.tolerance[it], dualTolerance[it]))
            << "dual tolerance, iteration " << it << ": " << reports.tolerance[it] << " vs " << dualTolerance[it];
    }
    for (int p = 0; p < count; ++p) {
        const T expected = (z1[p] + z2[(p % M) * N + p / M]) * T(0.5);
        ASSERT_EQ(std::memcmp(&out[p], &expected, sizeof(T)), 0)
            << sizeof(T) << "-byte elements, " << M << " x " << N << " after " << c.maxIter << " iterations, pixel "
            << p << ": " << out[p] << " vs " << expected;
    }
}

TEST_P(Denoise2dPhases, MatchPlainPhasesBitForBit)
{
    matchPlainPhases<double>(GetParam(), 0.12, 1.7);
    // In float, 1/(2 rho + 1) rounded once differs from the float arithmetic
    // at rho = 1.7, and 1/rho * lambda at rho = 2.3.
    matchPlainPhases<float>(GetParam(), 0.12, 1.7);
    matchPlainPhases<float>(GetParam(), 0.12, 2.3);
}

INSTANTIATE_TEST_SUITE_P(BlockEdges, Denoise2dPhases,
                         ::testing::Values(PhaseCase{7, 5, 3}, PhaseCase{16, 3, 4}, PhaseCase{17, 33, 3},
                                           PhaseCase{33, 17, 3}, PhaseCase{48, 21, 2}, PhaseCase{40, 1, 3},
                                           PhaseCase{1, 40, 3}, PhaseCase{35, 16, 0},
                                           PhaseCase{530, 3, 2},
                                           // rows of z2 one cache line longer, rows gathered in
                                           // per-thread windows of xPrev
                                           PhaseCase{40, 32, 3}, PhaseCase{20, 48, 2}));

TEST(Denoise2d, EmptyImages)
{
    // 0 x 0: the dual tolerance is 0 and the strict test never passes.
    EXPECT_EQ(solve({}, 0, 0, 0.1, 1.0, 9, 1e-3, 1e-3).iter, 9);
    // One extent 0 and epsAbs > 0: both tests pass in the first iteration.
    EXPECT_EQ(solve({}, 0, 6, 0.1, 1.0, 9, 1e-3, 1e-3).iter, 0);
    EXPECT_EQ(solve({}, 6, 0, 0.1, 1.0, 9, 1e-3, 0.0).iter, 0);
    EXPECT_EQ(solve({}, 6, 0, 0.1, 1.0, 9, 0.0, 1e-3).iter, 9);
}

TEST(Denoise2d, ZeroWeightReturnsTheData)
{
    for (auto [M, N] : {std::pair{5, 8}, {1, 6}, {6, 1}}) {
        const std::vector<double> y = tvref::phantom(M, N, 0.3, 11);
        const SolveResult run = solve(y, M, N, 0.0, 1.0, 100, 1e-9, 1e-9);
        for (int p = 0; p < M * N; ++p) {
            EXPECT_NEAR(run.out[p], y[p], 1e-12);
        }
    }
}

// Gap between the solver's objective and an independent dual bound: the
// result must be a near-minimiser, better the tighter the tolerances.
struct GapCase {
    int M, N;
    double lambda, rho;
};

class Denoise2dOptimality : public ::testing::TestWithParam<GapCase> {};

TEST_P(Denoise2dOptimality, GapToDualBoundShrinksWithTolerance)
{
    const GapCase c = GetParam();
    const std::vector<double> y = tvref::phantom(c.M, c.N, 0.15, 17 + c.M);
    const std::vector<int> extents = {c.M, c.N};
    const double bound = tvref::dualLowerBound(y, extents, c.lambda, 20000);
    std::vector<double> gaps;
    for (double tol : {1e-2, 1e-4, 1e-7}) {
        const SolveResult run = solve(y, c.M, c.N, c.lambda, c.rho, 100000, tol, tol);
        const double gap = tvref::objective(run.out, y, extents, c.lambda) - bound;
        EXPECT_GE(gap, -1e-9) << "a primal value below a dual bound means a broken bound";
        gaps.push_back(gap);
    }
    const double scale = tvref::objective(y, y, extents, c.lambda);
    EXPECT_LT(gaps.back(), 1e-6 * scale) << "M " << c.M << " N " << c.N;
    EXPECT_LT(gaps.back(), gaps.front());
}

INSTANTIATE_TEST_SUITE_P(SmallImages, Denoise2dOptimality,
                         ::testing::Values(GapCase{10, 10, 0.1, 1.0}, GapCase{13, 6, 0.05, 0.5},
                                           GapCase{4, 15, 0.2, 2.0}, GapCase{1, 20, 0.1, 1.0},
                                           GapCase{20, 1, 0.1, 1.0}));

// Single precision against double on the phantoms, both run to a tight
// tolerance: the objectives, evaluated in double, agree to float accuracy.
class Denoise2dFloat : public ::testing::TestWithParam<GapCase> {};

TEST_P(Denoise2dFloat, ObjectiveWithinFloatAccuracyOfDouble)
{
    const GapCase c = GetParam();
    const std::vector<double> y = tvref::phantom(c.M, c.N, 0.1, 41 + c.M * 3 + c.N);
    const std::vector<int> extents = {c.M, c.N};
    const tvprox::Settings s = tvprox::uniformSettings(c.lambda, c.rho, 3000, 1e-6, 1e-6, 0);
    std::vector<double> outD(y);
    const std::vector<float> yF(y.begin(), y.end());
    std::vector<float> outF(yF);
    ASSERT_TRUE(denoise2d(outD.data(), y.data(), c.M, c.N, s, tvprox::defaultConsole()).ok());
    ASSERT_TRUE(denoise2d(outF.data(), yF.data(), c.M, c.N, s, tvprox::defaultConsole()).ok());
    const double fD = tvref::objective(outD, y, extents, c.lambda);
    const double fF = tvref::objective(std::vector<double>(outF.begin(), outF.end()), y, extents, c.lambda);
    EXPECT_LT(std::abs(fF - fD), 1e-6 * fD) << c.M << " x " << c.N << ": " << fF << " vs " << fD;
    // And the float result is a float rounding away, not a different image.
    double worst = 0.0;
    for (size_t p = 0; p < y.size(); ++p) {
        worst = std::max(worst, std::abs(static_cast<double>(outF[p]) - outD[p]));
    }
    EXPECT_LT(worst, 1e-4) << c.M << " x " << c.N;
}

INSTANTIATE_TEST_SUITE_P(Phantoms, Denoise2dFloat,
                         ::testing::Values(GapCase{64, 64, 0.1, 1.0}, GapCase{120, 45, 0.05, 0.7},
                                           GapCase{37, 130, 0.2, 2.0}, GapCase{1, 200, 0.1, 1.0}));

TEST(Denoise2d, VerboseLines)
{
    const int M = 6, N = 4;
    const std::vector<double> y = tvref::phantom(M, N, 0.1, 2);
    // Never passing the dual test: one dual line per iteration, no primal line.
    const SolveResult never = solve(y, M, N, 0.1, 1.0, 5, 0.0, 0.0, 1);
    EXPECT_EQ(countOf(never.console, "DualError and Resideual is "), 5u);
    EXPECT_EQ(countOf(never.console, "PriError"), 0u);
    const std::regex line("(DualError|PriError) and Resideual is -?[0-9]+\\.[0-9]{6} -?[0-9]+\\.[0-9]{6}\n");
    const std::string rest = std::regex_replace(never.console, line, "");
    EXPECT_EQ(rest, "");
    // Passing at once: one dual line, then one primal line.
    const SolveResult once = solve(y, M, N, 0.1, 1.0, 5, 1e6, 1e6, 7);
    EXPECT_EQ(once.iter, 0);
    EXPECT_TRUE(std::regex_match(once.console,
        std::regex("DualError and Resideual is [0-9.]+ [0-9.]+\nPriError and Resideual is [0-9.]+ [0-9.]+\n")))
        << once.console;
    EXPECT_EQ(solve(y, M, N, 0.1, 1.0, 5, 0.0, 0.0, 0).console, "");
    EXPECT_EQ(solve(y, M, N, 0.1, 1.0, 5, 0.0, 0.0, -3).console, "");
}

} // namespace
