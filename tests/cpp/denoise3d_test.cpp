// The parallel 3-D solver and its stopping tests: thread-count independence,
// the iteration count, empty and thin volumes, optimality against independent
// references, and the tests' verdicts and lines on hand-built states.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "kernel/tvProx1d.h"
#include "planarprox/denoise2d.h"
#include "tvReference.h"
#include "testSupport.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "uniformSolvers.h"

using tvprox::kernel::tvProx1d;

namespace {

using volumeproxpar::denoise3dParallel;
using volumeproxpar::dualConverged3d;
using volumeproxpar::primalConverged3d;

// Negative tolerances can never be met by the non-negative residuals of a
// non-empty volume: such a run always goes on to maxIter.
const double never = -1.0;

struct Extents {
    int d1, d2, d3;
    int count() const { return d1 * d2 * d3; }
    int nat(int i, int j, int k) const { return i + j * d1 + k * d1 * d2; }
    int swp(int i, int j, int k) const { return j + i * d2 + k * d1 * d2; }
    int rev(int i, int j, int k) const { return k + j * d3 + i * d2 * d3; }
};

std::ostream& operator<<(std::ostream& os, const Extents& e)
{
    return os << e.d1 << " x " << e.d2 << " x " << e.d3;
}

using tvtest::Threads;
using tvtest::sameBits;

// The size of the team that a parallel region gets now.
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

struct SolveResult {
    std::vector<double> out;
    int32_t iter;
    std::string console;
};

SolveResult solve(const std::vector<double>& y, Extents e, double lambda, double rho, int maxIter,
                  double epsAbs, double epsRel, int verbose = 0)
{
    SolveResult r;
    // Anything but y: the solver must not read out before writing it.
    r.out.assign(y.size(), std::numeric_limits<double>::quiet_NaN());
    tvtest::takeDefaultConsole();
    const tvprox::SolveResult result = denoise3dParallel(r.out.data(), y.data(), e.d1, e.d2, e.d3, lambda, rho,
                                                         maxIter, epsAbs, epsRel, verbose);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    r.console = tvtest::takeDefaultConsole();
    return r;
}

// The exact 1-D solution of every line along one axis of a natural-layout
// volume, gathered and scattered here independently of the solver's layouts.
template <class T>
std::vector<T> linePass(const std::vector<T>& in, Extents e, int axis, T weight)
{
    const int extent[3] = {e.d1, e.d2, e.d3};
    const int stride[3] = {1, e.d1, e.d1 * e.d2};
    const int n = extent[axis];
    std::vector<T> result(in.size()), line(n), solved(n);
    for (int m = 0; m < e.count(); ++m) {
        if ((m / stride[axis]) % n != 0) {
            continue;  // not the first element of its line
        }
        for (int t = 0; t < n; ++t) line[t] = in[m + t * stride[axis]];
        tvProx1d(line.data(), solved.data(), n, weight);
        for (int t = 0; t < n; ++t) result[m + t * stride[axis]] = solved[t];
    }
    return result;
}

// The solver's arithmetic redone serially with every array in the natural
// layout: out after `iterations` iterations whose stopping tests never pass.
// In float the scalars are formed in double and rounded once, as the
// solver's header says.
template <class T>
std::vector<T> straightforward(const std::vector<T>& y, Extents e, double lambda, double rhoD, int iterations)
{
    const size_t n = y.size();
    const T rho = static_cast<T>(rhoD);
    const T rho3 = static_cast<T>(rhoD * 3.0);
    const T invRho = static_cast<T>(1.0 / rhoD);
    const T xScale = static_cast<T>(1.0 / (rhoD * 3.0 + 1.0));
    const T initWeight = static_cast<T>(lambda * 3.0);
    std::vector<T> z1 = linePass(y, e, 0, initWeight);
    std::vector<T> z2 = linePass(y, e, 1, initWeight);
    std::vector<T> z3 = linePass(y, e, 2, initWeight);
    std::vector<T> x(n), u1(n, T(0)), u2(n, T(0)), u3(n, T(0)), in(n);
    for (size_t m = 0; m < n; ++m) {
        z1[m] = ((z3[m] + z2[m]) + z1[m]) / T(3.0);
        x[m] = (rho3 * z1[m] + y[m]) * xScale;
    }
    const T splitWeight = static_cast<T>((1.0 / rhoD) * lambda);
    for (int it = 0; it < iterations; ++it) {
        for (size_t m = 0; m < n; ++m) in[m] = x[m] - invRho * u1[m];
        z1 = linePass(in, e, 0, splitWeight);
        for (size_t m = 0; m < n; ++m) in[m] = x[m] - invRho * u2[m];
        z2 = linePass(in, e, 1, splitWeight);
        for (size_t m = 0; m < n; ++m) in[m] = x[m] - invRho * u3[m];
        z3 = linePass(in, e, 2, splitWeight);
        for (size_t m = 0; m < n; ++m) {
            x[m] = ((((y[m] + u1[m]) + u2[m]) + u3[m]) + ((z2[m] + z1[m]) + z3[m]) * rho) * xScale;
            u1[m] = (z1[m] - x[m]) * rho + u1[m];
            u2[m] = (z2[m] - x[m]) * rho + u2[m];
            u3[m] = (z3[m] - x[m]) * rho + u3[m];
        }
    }
    std::vector<T> out(n);
    for (size_t m = 0; m < n; ++m) out[m] = ((z2[m] + z3[m]) + z1[m]) / T(3.0);
    return out;
}

TEST(Denoise3d, NoIterationGivesTheMeanOfTheInitialPasses)
{
    for (Extents e : {Extents{7, 5, 9}, Extents{1, 6, 4}, Extents{4, 3, 1}}) {
        // Ordinary data, and data at the ends of the double range, where only
        // the grouping of the mean gives these bits.
        std::vector<double> huge(e.count()), tiny(e.count());
        for (int m = 0; m < e.count(); ++m) {
            huge[m] = (m % 3 == 0 ? -1.0 : 1.0) * std::numeric_limits<double>::max();
            tiny[m] = static_cast<double>(m % 4) * std::numeric_limits<double>::denorm_min();
        }
        for (const std::vector<double>& y : {tvref::phantom3d(e.d1, e.d2, e.d3, 0.1, 3), huge, tiny}) {
            const double lambda = y == tiny ? 0.0 : 0.15;
            const std::vector<double> expected = straightforward(y, e, lambda, 2.0, 0);
            for (int maxIter : {0, -1, INT32_MIN}) {
                const SolveResult run = solve(y, e, lambda, 2.0, maxIter, 1e-3, 1e-3, 1);
                EXPECT_EQ(run.iter, 0) << e;
                EXPECT_EQ(run.console, "") << e;
                EXPECT_TRUE(sameBits(run.out, expected)) << e << ", maxIter " << maxIter;
            }
        }
    }
}

TEST(Denoise3d, IterationsFollowTheNaturalLayoutComputationToTheBit)
{
    // The permuted layouts change where values are stored, never a result.
    // On one thread the solver's tiled walks span whole extents, so extents
    // beyond the largest tile (32) and not multiples of any tile size show
    // every tile edge.
    const Threads one(1);
    for (Extents e : {Extents{7, 5, 9}, Extents{1, 6, 4}, Extents{5, 1, 3}, Extents{3, 4, 1}, Extents{35, 37, 33}}) {
        const std::vector<double> y = tvref::phantom3d(e.d1, e.d2, e.d3, 0.1, 4);
        for (int maxIter : {1, 2, 5}) {
            const SolveResult run = solve(y, e, 0.12, 0.8, maxIter, never, never);
            EXPECT_EQ(run.iter, maxIter);
            EXPECT_TRUE(sameBits(run.out, straightforward(y, e, 0.12, 0.8, maxIter)))
                << e << ", maxIter " << maxIter;
        }
    }
}

// Every element is written by one thread from values no other index of the
// same loop writes, so any number of threads gives the same bits.
class Denoise3dThreads : public ::testing::TestWithParam<Extents> {};

TEST_P(Denoise3dThreads, ResultsAreBitIdenticalForAnyThreadCount)
{
    const Extents e = GetParam();
    const std::vector<double> y = tvref::phantom3d(e.d1, e.d2, e.d3, 0.15, 11);
    struct Setting { int maxIter; double eps; };
    // A few fixed iteration counts show the iterates after each of them; the
    // converging run also shows that the stopping decisions agree.
    for (Setting s : {Setting{1, never}, Setting{2, never}, Setting{7, never}, Setting{500, 1e-4}}) {
        SolveResult reference;
        {
            Threads one(1);
            reference = solve(y, e, 0.1, 1.3, s.maxIter, s.eps, s.eps);
        }
        for (int threads : {2, 3, 8}) {
            Threads team(threads);
            ASSERT_EQ(teamSize(), threads);
            const SolveResult run = solve(y, e, 0.1, 1.3, s.maxIter, s.eps, s.eps);
            EXPECT_EQ(run.iter, reference.iter) << e << ", " << threads << " threads, maxIter " << s.maxIter;
            EXPECT_TRUE(sameBits(run.out, reference.out))
                << e << ", " << threads << " threads, maxIter " << s.maxIter;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OddUnequalExtents, Denoise3dThreads,
                         ::testing::Values(Extents{7, 5, 9}, Extents{1, 6, 4}, Extents{5, 1, 3},
                                           Extents{3, 7, 1}, Extents{9, 2, 5},
                                           // Large enough for every team here to build its
                                           // batches in per-thread windows of work.
                                           Extents{33, 18, 15}));

TEST(Denoise3d, CountTellsTheIterationInWhichBothTestsPassed)
{
    const Extents e{6, 5, 7};
    const std::vector<double> y = tvref::phantom3d(e.d1, e.d2, e.d3, 0.1, 5);
    // Loose tolerances pass at once: count 0, not 1.
    EXPECT_EQ(solve(y, e, 0.1, 1.0, 50, 1e6, 1e6).iter, 0);
    // Tolerances that cannot be met: count maxIter.
    EXPECT_EQ(solve(y, e, 0.1, 1.0, 7, never, never).iter, 7);
    // Converging in iteration k: k again with maxIter = k + 1, and maxIter itself with maxIter = k.
    const SolveResult full = solve(y, e, 0.1, 1.0, 10000, 1e-4, 1e-4);
    const int32_t k = full.iter;
    ASSERT_GT(k, 2);
    ASSERT_LT(k, 10000);
    const SolveResult last = solve(y, e, 0.1, 1.0, static_cast<int>(k) + 1, 1e-4, 1e-4);
    EXPECT_EQ(last.iter, k);
    EXPECT_TRUE(sameBits(last.out, full.out));
    EXPECT_EQ(solve(y, e, 0.1, 1.0, static_cast<int>(k), 1e-4, 1e-4).iter, k);
}

TEST(Denoise3d, EmptyVolumesPassBothTestsAtOnce)
{
    // Residuals and tolerances are all 0, and both tests accept equality.
    for (Extents e : {Extents{0, 3, 4}, Extents{3, 0, 4}, Extents{3, 4, 0}, Extents{0, 0, 0}}) {
        for (double eps : {1e-3, 0.0}) {
            const SolveResult run = solve({}, e, 0.1, 1.0, 9, eps, eps, 1);
            EXPECT_EQ(run.iter, 0) << e << ", eps " << eps;
            EXPECT_EQ(run.console, "DualError and Resideual is 0.000000 0.000000\n"
                                   "PriError and Resideual is 0.000000 0.000000\n") << e;
        }
        EXPECT_EQ(solve({}, e, 0.1, 1.0, 0, 1e-3, 1e-3).iter, 0) << e;
    }
}

// A volume constant along one axis (an extent of 1 being the simplest case)
// has a minimiser constant along that axis, whose slices minimise the 2-D
// problem on the other two axes: the serial 2-D solver is the reference.
struct FlatCase {
    Extents e;
    int flatAxis;
};

std::ostream& operator<<(std::ostream& os, const FlatCase& c)
{
    return os << c.e << ", constant along dimension " << c.flatAxis + 1;
}

class Denoise3dFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(Denoise3dFlat, AgreesWithThe2dSolverOnTheOtherAxes)
{
    const FlatCase c = GetParam();
    const int extent[3] = {c.e.d1, c.e.d2, c.e.d3};
    const int M = extent[c.flatAxis == 0 ? 1 : 0];
    const int N = extent[c.flatAxis == 2 ? 1 : 2];
    const std::vector<double> image = tvref::phantom(M, N, 0.15, 23);
    // The image pixel that each element of the volume repeats.
    std::vector<int> pixel(c.e.count());
    for (int k = 0; k < c.e.d3; ++k) {
        for (int j = 0; j < c.e.d2; ++j) {
            for (int i = 0; i < c.e.d1; ++i) {
                const int idx[3] = {i, j, k};
                pixel[c.e.nat(i, j, k)] = idx[c.flatAxis == 0 ? 1 : 0] + idx[c.flatAxis == 2 ? 1 : 2] * M;
            }
        }
    }
    std::vector<double> y(c.e.count());
    for (int m = 0; m < c.e.count(); ++m) y[m] = image[pixel[m]];
    const double lambda = 0.1;
    std::vector<double> flat = image;
    const tvprox::SolveResult iter2d = planarprox::denoise2d(flat.data(), image.data(), M, N, lambda, 1.0,
                                                             200000, 1e-10, 1e-10, 0);
    ASSERT_TRUE(iter2d.ok());
    ASSERT_LT(iter2d.iterations, 200000);
    const SolveResult run = solve(y, c.e, lambda, 1.0, 200000, 1e-10, 1e-10);
    ASSERT_LT(run.iter, 200000);
    double worst = 0.0;
    for (int m = 0; m < c.e.count(); ++m) worst = std::max(worst, std::fabs(run.out[m] - flat[pixel[m]]));
    EXPECT_LT(worst, 1e-6) << c;
}

INSTANTIATE_TEST_SUITE_P(ThinAndFlatVolumes, Denoise3dFlat,
                         ::testing::Values(FlatCase{{1, 6, 4}, 0}, FlatCase{{6, 1, 5}, 1},
                                           FlatCase{{5, 4, 1}, 2}, FlatCase{{6, 5, 4}, 2},
                                           FlatCase{{3, 5, 6}, 0}));

// Single precision: the same template core on floats, the float kernel, and
// double stopping sums.
std::vector<float> toFloat(const std::vector<double>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

bool sameFloatBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

struct FloatRun {
    std::vector<float> out;
    int32_t iter;
};

FloatRun solveFloat(const std::vector<float>& y, Extents e, double lambda, double rho, int maxIter, double eps)
{
    FloatRun r;
    r.out.assign(y.size(), std::numeric_limits<float>::quiet_NaN());
    const tvprox::Console silent{nullptr, nullptr, nullptr};
    const tvprox::SolveResult result = denoise3dParallel(r.out.data(), y.data(), e.d1, e.d2, e.d3,
                                                         tvprox::uniformSettings(lambda, rho, maxIter, eps, eps, 0),
                                                         silent);
    EXPECT_TRUE(result.ok());
    r.iter = result.iterations;
    return r;
}

class Denoise3dFloat : public ::testing::TestWithParam<Extents> {};

TEST_P(Denoise3dFloat, FollowsTheNaturalLayoutFloatComputationToTheBit)
{
    const Extents e = GetParam();
    const std::vector<float> y = toFloat(tvref::phantom3d(e.d1, e.d2, e.d3, 0.1, 41));
    const Threads one(1);
    // With rho = 1.1 the scalars rounded once from double differ from those
    // formed in float (rho*3, 1/rho, 1/(3 rho + 1)): a float path forming
    // them in float does not give these bits.
    for (int maxIter : {0, 1, 4}) {
        const FloatRun run = solveFloat(y, e, 0.12, 1.1, maxIter, never);
        EXPECT_EQ(run.iter, maxIter);
        EXPECT_TRUE(sameFloatBits(run.out, straightforward(y, e, 0.12, 1.1, maxIter))) << e << ", maxIter " << maxIter;
    }
}

TEST_P(Denoise3dFloat, ResultsAreBitIdenticalForAnyThreadCount)
{
    const Extents e = GetParam();
    const std::vector<float> y = toFloat(tvref::phantom3d(e.d1, e.d2, e.d3, 0.15, 43));
    struct Setting { int maxIter; double eps; };
    for (Setting s : {Setting{3, never}, Setting{400, 1e-4}}) {
        FloatRun reference;
        {
            Threads one(1);
            reference = solveFloat(y, e, 0.1, 1.3, s.maxIter, s.eps);
        }
        for (int threads : {2, 3, 8}) {
            Threads team(threads);
            const FloatRun run = solveFloat(y, e, 0.1, 1.3, s.maxIter, s.eps);
            EXPECT_EQ(run.iter, reference.iter) << e << ", " << threads << " threads";
            EXPECT_TRUE(sameFloatBits(run.out, reference.out)) << e << ", " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OddUnequalExtents, Denoise3dFloat,
                         ::testing::Values(Extents{7, 5, 9}, Extents{1, 6, 4}, Extents{3, 7, 1},
                                           Extents{33, 18, 15}));

// Solved to a tight tolerance, the float solve lands close to the minimum:
// its objective is within a small relative gap of the double solve's (about
// 1e-6 to 8e-6 on these cases, where the float iterates' rounding stops the
// progress; a wrong weight or scale in the float path gives 1e-3 and more).
TEST(Denoise3dFloat, ObjectiveWithinFloatAccuracyOfTheDoubleSolve)
{
    struct Case { Extents e; double sigma; double lambda; uint64_t seed; };
    for (Case c : {Case{{12, 10, 9}, 0.1, 0.1, 51}, Case{{20, 7, 16}, 0.2, 0.15, 52},
                   Case{{9, 16, 11}, 0.05, 0.03, 53}}) {
        const std::vector<double> y = tvref::phantom3d(c.e.d1, c.e.d2, c.e.d3, c.sigma, c.seed);
        const std::vector<int> extents = {c.e.d1, c.e.d2, c.e.d3};
        const SolveResult exact = solve(y, c.e, c.lambda, 1.0, 20000, 1e-9, 1e-9);
        ASSERT_LT(exact.iter, 20000);
        const FloatRun single = solveFloat(toFloat(y), c.e, c.lambda, 1.0, 20000, 1e-6);
        ASSERT_LT(single.iter, 20000) << c.e;
        const double best = tvref::objective(exact.out, y, extents, c.lambda);
        const double reached
            = tvref::objective(std::vector<double>(single.out.begin(), single.out.end()), y, extents, c.lambda);
        const double start = tvref::objective(y, y, extents, c.lambda);
        ASSERT_LT(best, 0.9 * start) << "the case must need denoising";
        EXPECT_LT(std::fabs(reached - best), 2e-5 * best) << c.e;
    }
}

// The gap between the solver's objective and an independent dual lower bound
// of the 3-D problem: a near-minimiser, better the tighter the tolerances.
class Denoise3dOptimality : public ::testing::TestWithParam<Extents> {};

TEST_P(Denoise3dOptimality, GapToDualBoundShrinksWithTolerance)
{
    const Extents e = GetParam();
    const double lambda = 0.08;
    const std::vector<double> y = tvref::phantom3d(e.d1, e.d2, e.d3, 0.15, 31);
    const std::vector<int> extents = {e.d1, e.d2, e.d3};
    const double bound = tvref::dualLowerBound(y, extents, lambda, 20000);
    std::vector<double> gaps;
    for (double tol : {1e-2, 1e-4, 1e-7}) {
        const SolveResult run = solve(y, e, lambda, 1.0, 100000, tol, tol);
        const double gap = tvref::objective(run.out, y, extents, lambda) - bound;
        EXPECT_GE(gap, -1e-9) << "a primal value below a dual bound means a broken bound";
        gaps.push_back(gap);
    }
    const double scale = tvref::objective(y, y, extents, lambda);
    EXPECT_LT(gaps.back(), 1e-6 * scale) << e;
    EXPECT_LT(gaps.back(), gaps.front()) << e;
}

INSTANTIATE_TEST_SUITE_P(SmallVolumes, Denoise3dOptimality,
                         ::testing::Values(Extents{5, 4, 6}, Extents{7, 3, 5}, Extents{2, 9, 3}));

TEST(Denoise3d, VerboseLines)
{
    const Extents e{5, 4, 3};
    const std::vector<double> y = tvref::phantom3d(e.d1, e.d2, e.d3, 0.1, 2);
    // Never passing the dual test: one dual line per iteration, no primal line.
    const SolveResult dualFails = solve(y, e, 0.1, 1.0, 5, never, never, 1);
    EXPECT_EQ(tvtest::countOf(dualFails.console, "DualError and Resideual is "), 5u);
    EXPECT_EQ(tvtest::countOf(dualFails.console, "PriError"), 0u);
    const std::regex line("DualError and Resideual is -?[0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6}\n");
    EXPECT_EQ(std::regex_replace(dualFails.console, line, ""), "");
    // Passing at once: one dual line, then one primal line.
    const SolveResult once = solve(y, e, 0.1, 1.0, 5, 1e6, 1e6, 7);
    EXPECT_EQ(once.iter, 0);
    EXPECT_TRUE(std::regex_match(once.console,
        std::regex("DualError and Resideual is [0-9.]+ [0-9.]+\nPriError and Resideual is [0-9.]+ [0-9.]+\n")))
        << once.console;
    EXPECT_EQ(solve(y, e, 0.1, 1.0, 5, never, never, 0).console, "");
    EXPECT_EQ(solve(y, e, 0.1, 1.0, 5, never, never, -3).console, "");
}

// A hand-built state of the three layouts, all zero unless a case sets it.
struct State {
    explicit State(Extents e)
        : e(e), x(e.count()), xPrev(e.count()), u1(e.count()), u2(e.count()), u3(e.count()),
          z1(e.count()), z2(e.count()), z3(e.count()) {}
    bool dual(double rho, double epsAbs, double epsRel, int verbose = 0) const
    {
        return dualConverged3d(x.data(), xPrev.data(), u1.data(), u2.data(), u3.data(), e.d1, e.d2, e.d3, rho,
                               epsAbs, epsRel, verbose);
    }
    bool primal(double epsAbs, double epsRel, int verbose = 0) const
    {
        return primalConverged3d(z1.data(), z2.data(), z3.data(), x.data(), e.d1, e.d2, e.d3, epsAbs, epsRel,
                                 verbose);
    }
    Extents e;
    std::vector<double> x, xPrev, u1, u2, u3, z1, z2, z3;
};

const double sqrtThree = 1.732050807568877;  // the tests' constant, one ulp below the nearest double
const double belowOne = std::nextafter(1.0, 0.0);

struct StopCase {
    const char* what;
    void (*build)(State&);
    bool dual;  // which test; the primal test takes no rho
    double rho, epsAbs, epsRel;
    bool passes;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.what; }

class StoppingTests3d : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppingTests3d, Verdict)
{
    const StopCase c = GetParam();
    State s(Extents{1, 1, 1});
    c.build(s);
    const bool passed = c.dual ? s.dual(c.rho, c.epsAbs, c.epsRel) : s.primal(c.epsAbs, c.epsRel);
    EXPECT_EQ(passed, c.passes);
}

// One element: the layouts coincide and every sum has one term, so each
// residual and tolerance below is exact.
INSTANTIATE_TEST_SUITE_P(OneElement, StoppingTests3d, ::testing::Values(
    // Dual residual 1 * (1 * c) against (1 * c) * epsAbs, or against |u| * epsRel with |u| = c.
    StopCase{"dual residual equal to the absolute tolerance passes", [](State& s) { s.x[0] = 1; }, true, 1, 1, 0, true},
    StopCase{"dual residual just above the absolute tolerance fails", [](State& s) { s.x[0] = 1; }, true, 1, belowOne, 0, false},
    StopCase{"dual residual equal to the relative tolerance of u1 passes", [](State& s) { s.x[0] = 1; s.u1[0] = sqrtThree; }, true, 1, 0, 1, true},
    StopCase{"dual residual equal to the relative tolerance of u2 passes", [](State& s) { s.x[0] = 1; s.u2[0] = sqrtThree; }, true, 1, 0, 1, true},
    StopCase{"dual residual equal to the relative tolerance of u3 passes", [](State& s) { s.x[0] = 1; s.u3[0] = sqrtThree; }, true, 1, 0, 1, true},
    StopCase{"dual residual just above the relative tolerance fails", [](State& s) { s.x[0] = 1; s.u3[0] = sqrtThree; }, true, 1, 0, belowOne, false},
    StopCase{"dual residual scales with rho", [](State& s) { s.x[0] = 1; s.xPrev[0] = 0.5; }, true, 2, 1, 0, true},
    StopCase{"dual test with a NaN fails", [](State& s) { s.x[0] = std::nan(""); }, true, 1, 1e9, 1e9, false},
    // Primal residual |z - x| against max(|z|, c * |x|) * epsRel or c * epsAbs.
    StopCase{"primal residual of z1 equal to the relative tolerance passes", [](State& s) { s.z1[0] = 1; }, false, 0, 0, 1, true},
    StopCase{"primal residual of z2 equal to the relative tolerance passes", [](State& s) { s.z2[0] = 1; }, false, 0, 0, 1, true},
    StopCase{"primal residual of z3 equal to the relative tolerance passes", [](State& s) { s.z3[0] = 1; }, false, 0, 0, 1, true},
    StopCase{"primal residual of z3 just above the relative tolerance fails", [](State& s) { s.z3[0] = 1; }, false, 0, 0, belowOne, false},
    StopCase{"primal residual sqrt(3) exceeds c * epsAbs by one ulp", [](State& s) { s.z1[0] = s.z2[0] = s.z3[0] = 1; }, false, 0, 1, 0, false},
    StopCase{"primal tolerance takes c * |x| when larger", [](State& s) { s.x[0] = 1; }, false, 0, 0, 2, true},
    StopCase{"primal residual sqrt(3) exceeds c * |x|", [](State& s) { s.x[0] = 1; }, false, 0, 0, 1, false},
    StopCase{"primal test with a NaN fails", [](State& s) { s.x[0] = std::nan(""); }, false, 0, 1e9, 1e9, false},
    StopCase{"all-zero state passes the dual test with zero tolerances", [](State&) {}, true, 1, 0, 0, true},
    StopCase{"all-zero state passes the primal test with zero tolerances", [](State&) {}, false, 0, 0, 0, true}));

TEST(StoppingTests3dLayouts, SplitVariablesHoldingXGiveZeroPrimalResidual)
{
    for (Extents e : {Extents{3, 5, 4}, Extents{1, 6, 4}, Extents{7, 1, 2}, Extents{2, 3, 1}}) {
        State s(e);
        for (int k = 0; k < e.d3; ++k) {
            for (int j = 0; j < e.d2; ++j) {
                for (int i = 0; i < e.d1; ++i) {
                    const double v = 1.0 + i * 0.37 - j * 1.91 + k * 0.53;
                    s.x[e.nat(i, j, k)] = s.z1[e.nat(i, j, k)] = v;
                    s.z2[e.swp(i, j, k)] = v;
                    s.z3[e.rev(i, j, k)] = v;
                }
            }
        }
        for (int threads : {1, 3}) {
            Threads team(threads);
            tvtest::takeDefaultConsole();
            // With zero tolerances the test passes only for a residual of exactly 0.
            EXPECT_TRUE(s.primal(0.0, 0.0, 1)) << e;
            EXPECT_EQ(tvtest::takeDefaultConsole(), "PriError and Resideual is 0.000000 0.000000\n") << e;
        }
    }
}

TEST(StoppingTests3dLayouts, EmptyAndZeroStatesPassWithZeroTolerances)
{
    for (Extents e : {Extents{0, 3, 4}, Extents{3, 0, 4}, Extents{3, 4, 0}, Extents{2, 3, 4}}) {
        const State s(e);
        EXPECT_TRUE(s.dual(1.0, 0.0, 0.0)) << e;
        EXPECT_TRUE(s.primal(0.0, 0.0)) << e;
    }
}

TEST(StoppingTests3dLines, ExactLines)
{
    // 2 x 2 x 2: the size term is sqrt(8).
    State s(Extents{2, 2, 2});
    s.x[3] = 2.0;                    // |x - xPrev| = 2, residual 2 * (0.5 * c) = c
    s.u1[0] = 3.0;                   // |(u1, u2, u3)| = 13
    s.u2[5] = 4.0;
    s.u3[7] = 12.0;
    tvtest::takeDefaultConsole();
    s.dual(0.5, 0.5, 1.0, 1);        // tolerance (sqrt(8) * c) * 0.5 + 13
    EXPECT_EQ(tvtest::takeDefaultConsole(), "DualError and Resideual is 15.449490 1.732051\n");
    State p(Extents{2, 2, 2});
    p.z1[0] = 1.0;                   // residual sqrt(1 + 4 + 4) = 3, |(z1, z2, z3)| = 3
    p.z2[5] = 2.0;
    p.z3[6] = 2.0;
    p.primal(0.25, 0.5, 1);          // tolerance (sqrt(8) * c) * 0.25 + 3 * 0.5
    EXPECT_EQ(tvtest::takeDefaultConsole(), "PriError and Resideual is 2.724745 3.000000\n");
    // Single-precision values: 2^24 + 1 prints as 2^24, and a tolerance near
    // 1234567.891 shows the digits of its float, 1234567.875.
    State one(Extents{1, 1, 1});
    one.z1[0] = 16777217.0;
    one.primal(0.0, 0.0, 1);
    EXPECT_EQ(tvtest::takeDefaultConsole(), "PriError and Resideual is 0.000000 16777216.000000\n");
    one.dual(1.0, 1234567.891 / sqrtThree, 0.0, 1);
    EXPECT_EQ(tvtest::takeDefaultConsole(), "DualError and Resideual is 1234567.875000 0.000000\n");
    // verbose <= 0 prints nothing.
    one.dual(1.0, 1.0, 1.0, 0);
    one.primal(1.0, 1.0, -5);
    EXPECT_EQ(tvtest::takeDefaultConsole(), "");
}

// On a dense random state, each test's decision flips where an independent
// computation of residual / tolerance says it should, at every thread count.
TEST(StoppingTests3dSums, DecisionsFollowTheSumsAtEveryThreadCount)
{
    const Extents e{7, 5, 9};
    State s(e);
    tvref::Random rng(41);
    for (std::vector<double>* a : {&s.x, &s.xPrev, &s.u1, &s.u2, &s.u3, &s.z1, &s.z2, &s.z3}) {
        for (double& v : *a) v = rng.normal();
    }
    long double diff = 0, mult = 0, resid = 0, split = 0, xx = 0;
    for (int k = 0; k < e.d3; ++k) {
        for (int j = 0; j < e.d2; ++j) {
            for (int i = 0; i < e.d1; ++i) {
                const int a = e.nat(i, j, k), b = e.swp(i, j, k), c = e.rev(i, j, k);
                const long double v = s.x[a];
                diff += (v - s.xPrev[a]) * (v - s.xPrev[a]);
                // Every multiplier in its own layout; the dual sums do not care.
                mult += (long double)s.u1[a] * s.u1[a] + (long double)s.u2[b] * s.u2[b]
                        + (long double)s.u3[c] * s.u3[c];
                resid += (s.z1[a] - v) * (s.z1[a] - v) + (s.z2[b] - v) * (s.z2[b] - v)
                         + (s.z3[c] - v) * (s.z3[c] - v);
                split += (long double)s.z1[a] * s.z1[a] + (long double)s.z2[b] * s.z2[b]
                         + (long double)s.z3[c] * s.z3[c];
                xx += v * v;
            }
        }
    }
    const double rho = 0.7;
    const double dualRatio = static_cast<double>(std::sqrt(diff) * rho * sqrtThree / std::sqrt(mult));
    const double relTerm = static_cast<double>(std::max(std::sqrt(split), std::sqrt(xx) * sqrtThree));
    const double primalRatio = static_cast<double>(std::sqrt(resid)) / relTerm;
    for (int threads : {1, 2, 3, 8}) {
        Threads team(threads);
        EXPECT_TRUE(s.dual(rho, 0.0, dualRatio * (1 + 1e-12))) << threads << " threads";
        EXPECT_FALSE(s.dual(rho, 0.0, dualRatio * (1 - 1e-12))) << threads << " threads";
        EXPECT_TRUE(s.primal(0.0, primalRatio * (1 + 1e-12))) << threads << " threads";
        EXPECT_FALSE(s.primal(0.0, primalRatio * (1 - 1e-12))) << threads << " threads";
    }
}

} // namespace
