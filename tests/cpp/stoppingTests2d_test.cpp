// The 2-D stopping tests, serial and parallel, held to one table of cases:
// comparison senses, empty sums, NaN and the printed values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/execution.h"
#include "common/stoppingSums.h"
#include "testSupport.h"

namespace {

using tvtest::CapturedConsole;

// Each solver's sums as the suite calls them, decided by the one stopping
// unit with the image's geometry; the parallel sums on a team of three
// threads, so that one-pixel and empty images leave threads idle.
template <class Sums, int teamSize>
struct Tests {
    static constexpr int threads = teamSize;
    static bool dual(const double* x, const double* xPrev, const double* u1, const double* u2, int M, int N,
                     double rho, double epsAbs, double epsRel, int verbose, const tvprox::Console& c)
    {
        return tvprox::dualDecision(tvprox::planarStopping(M, N), Sums::dual(x, xPrev, u1, u2, M, N), rho, epsAbs,
                                    epsRel, verbose, c);
    }
    static bool primal(const double* z1, const double* z2, const double* x, int M, int N, double epsAbs,
                       double epsRel, int verbose, const tvprox::Console& c)
    {
        return tvprox::primalDecision(tvprox::planarStopping(M, N), Sums::primal(z1, z2, x, M, N), epsAbs, epsRel,
                                      verbose, c);
    }
};

// The sums of planarprox (one thread) and of planarproxpar (a team).
template <class Exec>
struct PlanarSums {
    template <class... A>
    static tvprox::DualSums dual(A... a) { return tvprox::planarDualSums<Exec>(a...); }
    template <class... A>
    static tvprox::PrimalSums primal(A... a) { return tvprox::planarPrimalSums<Exec>(a...); }
};
using Serial = Tests<PlanarSums<tvprox::OneThread>, 1>;
using Parallel = Tests<PlanarSums<tvprox::Team>, 3>;

template <class Impl>
class StoppingTests2d : public ::testing::Test {
protected:
    tvtest::Threads team{Impl::threads};
    CapturedConsole captured;
    tvprox::Console console = captured.console();
    bool dual(const double* x, const double* xPrev, const double* u1, const double* u2, int M, int N, double rho,
              double epsAbs, double epsRel, int verbose = 0)
    {
        return Impl::dual(x, xPrev, u1, u2, M, N, rho, epsAbs, epsRel, verbose, console);
    }
    bool primal(const double* z1, const double* z2, const double* x, int M, int N, double epsAbs, double epsRel,
                int verbose = 0)
    {
        return Impl::primal(z1, z2, x, M, N, epsAbs, epsRel, verbose, console);
    }
    std::string take()
    {
        std::string s;
        s.swap(captured.text);
        return s;
    }
};

using Implementations = ::testing::Types<Serial, Parallel>;
TYPED_TEST_SUITE(StoppingTests2d, Implementations);

TYPED_TEST(StoppingTests2d, EqualityFailsTheDualTestAndPassesThePrimalTest)
{
    // One pixel: dual residual |1| * (1 * c) equals tolerance (1 * c) * 1.
    const double x[1] = {1.0}, xPrev[1] = {0.0}, zero[1] = {0.0}, z1[1] = {1.0};
    EXPECT_FALSE(this->dual(x, xPrev, zero, zero, 1, 1, 1.0, 1.0, 0.0));
    EXPECT_TRUE(this->dual(x, xPrev, zero, zero, 1, 1, 1.0, 1.0000001, 0.0));
    // Primal: residual sqrt(1) equals tolerance 0 + max(sqrt(1), 0) * 1.
    EXPECT_TRUE(this->primal(z1, zero, zero, 1, 1, 0.0, 1.0));
    EXPECT_FALSE(this->primal(z1, zero, zero, 1, 1, 0.0, 0.9999999));
}

TYPED_TEST(StoppingTests2d, UseTheConstantOneUlpBelowSqrtTwo)
{
    // The residuals hold sqrt(2) times 1 and the tolerances the constant
    // times 1: with the nearest double to sqrt(2) they would be equal and
    // each test decide the other way.
    const double nearestSqrtTwo = 1.4142135623730951;
    const double one[1] = {1.0}, zero[1] = {0.0}, u1[1] = {nearestSqrtTwo};
    // Dual: residual 1 * (1 * c) against tolerance sqrt(u1^2) * 1.
    EXPECT_TRUE(this->dual(one, zero, u1, zero, 1, 1, 1.0, 0.0, 1.0));
    // Primal: residual sqrt((0 - 1)^2 + (0 - 1)^2) against max(0, sqrt(1) * c) * 1.
    EXPECT_FALSE(this->primal(zero, zero, one, 1, 1, 0.0, 1.0));
}

TYPED_TEST(StoppingTests2d, EmptyAndNaN)
{
    EXPECT_FALSE(this->dual(nullptr, nullptr, nullptr, nullptr, 0, 0, 1.0, 1.0, 1.0));
    EXPECT_TRUE(this->primal(nullptr, nullptr, nullptr, 0, 0, 1.0, 1.0));
    EXPECT_TRUE(this->dual(nullptr, nullptr, nullptr, nullptr, 0, 4, 1.0, 1e-9, 0.0));
    EXPECT_FALSE(this->dual(nullptr, nullptr, nullptr, nullptr, 4, 0, 1.0, 0.0, 1.0));
    const double zero[4] = {0.0, 0.0, 0.0, 0.0};
    const double first[2] = {std::nan(""), 0.0}, third[4] = {0.0, 0.0, std::nan(""), 0.0};
    EXPECT_FALSE(this->dual(first, zero, zero, zero, 2, 1, 1.0, 1e9, 1e9));
    EXPECT_FALSE(this->primal(zero, zero, first, 2, 1, 1e9, 1e9));
    EXPECT_FALSE(this->dual(third, zero, zero, zero, 2, 2, 1.0, 1e9, 1e9));
    EXPECT_FALSE(this->primal(zero, zero, third, 2, 2, 1e9, 1e9));
}

TYPED_TEST(StoppingTests2d, TransposedSplitEqualToXGivesZeroPrimalResidual)
{
    const int M = 3, N = 5;
    std::vector<double> x(M * N), z2(M * N);
    for (int c = 0; c < N; ++c) {
        for (int r = 0; r < M; ++r) {
            x[r + c * M] = 1.0 + r * 0.37 - c * 1.91;
            z2[r * N + c] = x[r + c * M];
        }
    }
    // With zero tolerances the test passes only for a residual of exactly 0.
    EXPECT_TRUE(this->primal(x.data(), z2.data(), x.data(), M, N, 0.0, 0.0, 1));
    EXPECT_EQ(this->take(), "PriError and Resideual is 0.000000 0.000000\n");
}

TYPED_TEST(StoppingTests2d, PrintsSinglePrecisionValuesOnlyWhenVerbose)
{
    // A residual of 2^24 + 1 is printed as 2^24.
    const double z1[1] = {16777217.0}, zero[1] = {0.0}, one[1] = {1.0};
    this->primal(z1, zero, zero, 1, 1, 0.0, 0.0, 1);
    EXPECT_EQ(this->take(), "PriError and Resideual is 0.000000 16777216.000000\n");
    // A tolerance near 1234567.891 shows the digits of its float, 1234567.875.
    this->dual(one, one, zero, zero, 1, 1, 1.0, 1234567.891 / 1.414213562373095, 0.0, 1);
    EXPECT_EQ(this->take(), "DualError and Resideual is 1234567.875000 0.000000\n");
    for (int verbose : {0, -3}) {
        this->dual(one, one, zero, zero, 1, 1, 1.0, 1.0, 0.0, verbose);
        this->primal(z1, zero, zero, 1, 1, 0.0, 0.0, verbose);
        EXPECT_EQ(this->take(), "") << "verbose " << verbose;
    }
}

} // namespace
