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

#include "mexhost.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "tvReference.h"

namespace {

// Sets the thread team size for the duration of a test, as a user would; the
// module itself never sets it.
class Threads {
public:
    explicit Threads(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(saved); }

private:
    int saved;
};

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

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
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
    mexhost::takeConsole();
    r.iter = static_cast<int64_t>(planarprox::denoise2d(r.out.data(), y.data(), M, N, lambda, rho,
                                                        s.maxIter, s.epsAbs, s.epsRel, verbose));
    r.console = mexhost::takeConsole();
    return r;
}

Result parallel(const std::vector<double>& y, int M, int N, double lambda, double rho, const Setting& s,
             int verbose)
{
    Result r{y, 0, ""};
    mexhost::takeConsole();
    r.iter = planarproxpar::denoise2dParallel(r.out.data(), y.data(), M, N, lambda, rho, s.maxIter,
                                              s.epsAbs, s.epsRel, verbose);
    r.console = mexhost::takeConsole();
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
                                {9, 9, 0.05, 1.0},  {64, 45, 0.08, 1.0}};

INSTANTIATE_TEST_SUITE_P(Table, SameAsSerial,
                         ::testing::Combine(::testing::ValuesIn(imageCases), ::testing::Values(1, 2, 3, 8)));

TEST(Denoise2dParallel, EmptyImagesGiveTheirCounts)
{
    for (int threads : {1, 3}) {
        const Threads team(threads);
        // 0 x 0: the dual tolerance is 0 and the strict test never passes.
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 0, 0.1, 1.0, 9, 1e-3, 1e-3, 0), 9);
        // One extent 0 and epsAbs > 0: both tests pass in the first iteration.
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 6, 0.1, 1.0, 9, 1e-3, 1e-3, 0), 0);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 6, 0, 0.1, 1.0, 9, 1e-3, 0.0, 0), 0);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 6, 0, 0.1, 1.0, 9, 0.0, 1e-3, 0), 9);
        EXPECT_EQ(planarproxpar::denoise2dParallel(nullptr, nullptr, 0, 0, 0.1, 1.0, -2, 1e-3, 1e-3, 0), 0);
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
    double diff, mult, residual, split, xx;
    planarproxpar::dualSums2d(s.x.data(), s.xPrev.data(), s.u1.data(), s.u2.data(), M, N, &diff, &mult);
    planarproxpar::primalSums2d(s.z1.data(), s.z2.data(), s.x.data(), M, N, &residual, &split, &xx);

    const std::vector<std::vector<int>> flat = staticBlocks(count);  // dual test: index k
    const std::vector<std::vector<int>> byBlock = staticBlocks(M);   // primal test: blocks of N
    const struct {
        const char* name;
        double total;
        const std::vector<double>& terms;
        const std::vector<std::vector<int>>& blocks;
        int termsPerIndex;
    } sums[] = {{"diff", diff, diffTerms, flat, 1},
                {"mult", mult, multTerms, flat, 1},
                {"residual", residual, residualTerms, byBlock, N},
                {"split", split, splitTerms, byBlock, N},
                {"x", xx, xTerms, byBlock, N}};
    for (const auto& sum : sums) {
        const double serialSum = sequential(sum.terms);
        if (threads == 1) {
            EXPECT_EQ(std::memcmp(&sum.total, &serialSum, 8), 0) << sum.name << ": " << sum.total << " vs " << serialSum;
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

// ---------------------------------------------------------------------------
// Stopping tests: comparison senses, empty sums, NaN and the printed values.

TEST(StoppingTests2dParallel, EqualityFailsTheDualTestAndPassesThePrimalTest)
{
    const Threads team(3);
    using planarproxpar::dualConverged2d;
    using planarproxpar::primalConverged2d;
    // One pixel: dual residual |1| * (1 * c) equals tolerance (1 * c) * 1.
    const double x[1] = {1.0}, xPrev[1] = {0.0}, zero[1] = {0.0}, z1[1] = {1.0};
    EXPECT_FALSE(dualConverged2d(x, xPrev, zero, zero, 1, 1, 1.0, 1.0, 0.0, 0));
    EXPECT_TRUE(dualConverged2d(x, xPrev, zero, zero, 1, 1, 1.0, 1.0000001, 0.0, 0));
    // Primal: residual sqrt(1) equals tolerance 0 + max(sqrt(1), 0) * 1.
    EXPECT_TRUE(primalConverged2d(z1, zero, zero, 1, 1, 0.0, 1.0, 0));
    EXPECT_FALSE(primalConverged2d(z1, zero, zero, 1, 1, 0.0, 0.9999999, 0));
}

TEST(StoppingTests2dParallel, EmptyAndNaN)
{
    const Threads team(3);
    using planarproxpar::dualConverged2d;
    using planarproxpar::primalConverged2d;
    EXPECT_FALSE(dualConverged2d(nullptr, nullptr, nullptr, nullptr, 0, 0, 1.0, 1.0, 1.0, 0));
    EXPECT_TRUE(primalConverged2d(nullptr, nullptr, nullptr, 0, 0, 1.0, 1.0, 0));
    EXPECT_TRUE(dualConverged2d(nullptr, nullptr, nullptr, nullptr, 0, 4, 1.0, 1e-9, 0.0, 0));
    EXPECT_FALSE(dualConverged2d(nullptr, nullptr, nullptr, nullptr, 4, 0, 1.0, 0.0, 1.0, 0));
    const double x[4] = {0.0, 0.0, std::nan(""), 0.0}, zero[4] = {0.0, 0.0, 0.0, 0.0};
    EXPECT_FALSE(dualConverged2d(x, zero, zero, zero, 2, 2, 1.0, 1e9, 1e9, 0));
    EXPECT_FALSE(primalConverged2d(zero, zero, x, 2, 2, 1e9, 1e9, 0));
}

TEST(StoppingTests2dParallel, TransposedSplitEqualToXGivesZeroPrimalResidual)
{
    const Threads team(2);
    const int M = 3, N = 5;
    std::vector<double> x(M * N), z2(M * N);
    for (int c = 0; c < N; ++c) {
        for (int r = 0; r < M; ++r) {
            x[r + c * M] = 1.0 + r * 0.37 - c * 1.91;
            z2[r * N + c] = x[r + c * M];
        }
    }
    mexhost::takeConsole();
    // With zero tolerances the test passes only for a residual of exactly 0.
    EXPECT_TRUE(planarproxpar::primalConverged2d(x.data(), z2.data(), x.data(), M, N, 0.0, 0.0, 1));
    EXPECT_EQ(mexhost::takeConsole(), "PriError and Resideual is 0.000000 0.000000\n");
}

TEST(StoppingTests2dParallel, PrintsSinglePrecisionValues)
{
    const Threads team(2);
    // A residual of 2^24 + 1 is printed as 2^24.
    const double z1[1] = {16777217.0}, zero[1] = {0.0}, one[1] = {1.0};
    mexhost::takeConsole();
    planarproxpar::primalConverged2d(z1, zero, zero, 1, 1, 0.0, 0.0, 1);
    EXPECT_EQ(mexhost::takeConsole(), "PriError and Resideual is 0.000000 16777216.000000\n");
    // A tolerance near 1234567.891 shows the digits of its float, 1234567.875.
    planarproxpar::dualConverged2d(one, one, zero, zero, 1, 1, 1.0, 1234567.891 / 1.414213562373095, 0.0, 1);
    EXPECT_EQ(mexhost::takeConsole(), "DualError and Resideual is 1234567.875000 0.000000\n");
    planarproxpar::dualConverged2d(one, one, zero, zero, 1, 1, 1.0, 1.0, 0.0, 0);
    EXPECT_EQ(mexhost::takeConsole(), "");
}

} // namespace
