// The one stopping decision (common/stopping): the geometry of images and
// volumes, the tolerances to the bit, the comparison senses, the report of
// each test and its console line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/stopping.h"
#include "common/stoppingSums.h"
#include "testSupport.h"

namespace {

using tvprox::DualSums;
using tvprox::PrimalSums;
using tvprox::StoppingGeometry;

// One table row: the geometry the library built, followed by the values it must hold. A row stores
// its result because the library call runs while the table is being built, so the test body only
// compares.
struct GeometryCase {
    const char* name;
    StoppingGeometry got;
    double constant;
    // For an image this is the larger extent (7 by 3 gives 7); for a volume it is the square root
    // of the element count (4 * 4 * 4 = 64 gives 8). An extent of zero makes a volume's term 0.
    double sizeTerm;
    // True where a dual residual equal to its tolerance must fail. The rows expect this for images
    // and not for volumes.
    bool strictDual;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in
// messages, not a dump of its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, ConstantSizeTermAndSense)
{
    const GeometryCase& g = GetParam();
    // Compared as bit patterns, because an error of one unit in the last place would change
    // decisions that fall exactly on the tolerance.
    EXPECT_TRUE(tvtest::sameBits(g.got.constant, g.constant));
    EXPECT_TRUE(tvtest::sameBits(g.got.sizeTerm, g.sizeTerm)) << g.got.sizeTerm << " vs " << g.sizeTerm;
    EXPECT_EQ(g.got.strictDual, g.strictDual);
}

// The constants are the stored decimals, one unit in the last place below
// the nearest doubles to the roots; the volume's size term is formed in
// doubles, so extents whose product overflows 32 bits still give it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    ::testing::Values(GeometryCase{"tall", tvprox::planarStopping(7, 3), 1.414213562373095, 7.0, true},
                      GeometryCase{"wide", tvprox::planarStopping(3, 9), 1.414213562373095, 9.0, true},
                      GeometryCase{"empty", tvprox::planarStopping(0, 0), 1.414213562373095, 0.0, true},
                      GeometryCase{"cube", tvprox::volumeStopping(4, 4, 4), 1.732050807568877, 8.0, false},
                      GeometryCase{"huge", tvprox::volumeStopping(3000, 2000, 1500), 1.732050807568877,
                                   std::sqrt(9e9), false},
                      GeometryCase{"flat", tvprox::volumeStopping(5, 0, 7), 1.732050807568877, 0.0, false}),
    [](const ::testing::TestParamInfo<GeometryCase>& i) { return std::string(i.param.name); });

TEST(StoppingConstants, AreOneUlpBelowTheNearestRoots)
{
    // nextafter steps to the adjacent double in the direction of 2.0, so equality proves a gap of
    // exactly one representable value. Rounding the stored constant to the nearest double would
    // break this test.
    EXPECT_EQ(std::nextafter(tvprox::stoppingSqrtTwo, 2.0), 1.4142135623730951);
    EXPECT_EQ(std::nextafter(tvprox::stoppingSqrtThree, 2.0), 1.7320508075688772);
}

// One element's dual terms: the iterates are widened to double before the
// difference and the squares, so float iterates lose nothing a float
// subtraction or product would round away. 1.0f - 1e-8f is 1.0f in float;
// (1 + 2^-20)^2 needs 41 bits. The expected sums are formed here from the
// widened values, the multipliers' squares added u2 first.
struct DualTermsCase {
    const char* name;
    float x, xPrev, u1, u2;
};

void PrintTo(const DualTermsCase& c, std::ostream* os) { *os << c.name; }

class DualTerms : public ::testing::TestWithParam<DualTermsCase> {};

TEST_P(DualTerms, AreFormedInDoubleFromTheWidenedIterates)
{
    const DualTermsCase& c = GetParam();
    const double d = static_cast<double>(c.x) - static_cast<double>(c.xPrev);
    const double v1 = c.u1, v2 = c.u2;
    const double start = 0.25;  // the terms add to what the sums hold
    DualSums f{start, start};
    tvprox::addDualTerms(f, c.x, c.xPrev, c.u1, c.u2);
    EXPECT_TRUE(tvtest::sameBits(f.diff, start + d * d)) << "float: diff " << f.diff << ", expected " << start + d * d;
    EXPECT_TRUE(tvtest::sameBits(f.mult, start + (v2 * v2 + v1 * v1)))
        << "float: mult " << f.mult << ", expected " << start + (v2 * v2 + v1 * v1);
    // The same values as double iterates give the same sums.
    DualSums w{start, start};
    tvprox::addDualTerms(w, static_cast<double>(c.x), static_cast<double>(c.xPrev), v1, v2);
    EXPECT_TRUE(tvtest::sameBits(w.diff, f.diff)) << "double: diff " << w.diff;
    EXPECT_TRUE(tvtest::sameBits(w.mult, f.mult)) << "double: mult " << w.mult;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DualTerms,
    ::testing::Values(DualTermsCase{"differenceBelowFloatsLastPlace", 1.0f, 1e-8f, 0.0f, 0.0f},
                      DualTermsCase{"squaresNeedingMoreThanFloatsBits", 0.0f, 0.0f, 1.00000095f, -3.0000002f},
                      DualTermsCase{"differenceBeyondFloatsRange", 3e38f, -3e38f, 3e38f, 0.0f}),
    [](const ::testing::TestParamInfo<DualTermsCase>& i) { return std::string(i.param.name); });

// The 3-D dual sums form the terms of two elements at once; they must still
// be each element's addDualTerms, added in storage order. The values swing
// over 24 binary orders, so any other order or grouping of the additions
// changes the last bits; odd counts leave one element to the tail.
struct VolumeDualCase {
    const char* name;
    int32_t count;
};

void PrintTo(const VolumeDualCase& c, std::ostream* os) { *os << c.name; }

class VolumeDualSums : public ::testing::TestWithParam<VolumeDualCase> {};

template <class T>
void expectElementOrder(int32_t count)
{
    std::vector<T> a[5];
    for (int v = 0; v < 5; ++v) {
        for (int32_t m = 0; m < count; ++m) {
            const double scale = (m + v) % 3 == 0 ? 4096.0 : 1.0 / 4096.0;
            a[v].push_back(static_cast<T>(scale * (1.0 + 0.1 * ((m * 7 + v * 3) % 11)) * (m % 2 == 0 ? 1 : -1)));
        }
    }
    DualSums expected;
    for (int32_t m = 0; m < count; ++m) {
        tvprox::addDualTerms(expected, a[0][m], a[1][m], a[2][m], a[3][m], a[4][m]);
    }
    const DualSums got = tvprox::volumeDualSums<tvprox::OneThread>(a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                                                                   a[4].data(), count);
    EXPECT_TRUE(tvtest::sameBits(got.diff, expected.diff)) << sizeof(T) << "-byte: diff " << got.diff << ", expected "
                                                           << expected.diff;
    EXPECT_TRUE(tvtest::sameBits(got.mult, expected.mult)) << sizeof(T) << "-byte: mult " << got.mult << ", expected "
                                                           << expected.mult;
}

TEST_P(VolumeDualSums, AreTheElementTermsInStorageOrder)
{
    expectElementOrder<float>(GetParam().count);
    expectElementOrder<double>(GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Counts, VolumeDualSums,
                         ::testing::Values(VolumeDualCase{"empty", 0}, VolumeDualCase{"one", 1},
                                           VolumeDualCase{"two", 2}, VolumeDualCase{"three", 3},
                                           VolumeDualCase{"eightyThree", 83}),
                         [](const ::testing::TestParamInfo<VolumeDualCase>& i) { return std::string(i.param.name); });

// A console that keeps the lines and the last report of each test.
struct Recorder {
    std::string text;
    // Starts at -1, which no square root can give, so a test that was never reported shows up as a
    // mismatch. Slot 0 is the dual test and slot 1 the primal one.
    double residual[2] = {-1.0, -1.0};
    double tolerance[2] = {-1.0, -1.0};
    // The returned console points back at this recorder, which must therefore stay alive and in
    // place for as long as the console is used.
    tvprox::Console console()
    {
        tvprox::Console c;
        c.context = this;
        // A lambda without captures converts to a plain function pointer, so the recorder has to
        // come in through the context argument.
        c.write = [](void* self, const char* line) { static_cast<Recorder*>(self)->text += line; };
        c.testDecided = [](void* self, tvprox::StoppingTest t, double r, double tol) {
            Recorder* rec = static_cast<Recorder*>(self);
            rec->residual[static_cast<int>(t)] = r;
            rec->tolerance[static_cast<int>(t)] = tol;
        };
        return c;
    }
};

struct DecisionCase {
    const char* name;
    StoppingGeometry geometry;
    // The meaning of the three sums depends on the test chosen below. They are squared norms; the
    // square roots are taken during the decision. Dual rows leave sumC at 0.
    double sumA, sumB, sumC;  // dual: diff, mult; primal: residual, split, x
    // Primal rows set rho to 0, since primalDecision takes no rho.
    double rho, epsAbs, epsRel;
    bool dual;                // which test
    bool passes;
    const char* line;         // the console line with verbose = 1
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, ReportsTheComparedValuesPrintsTheirFloatsAndDecides)
{
    const DecisionCase& d = GetParam();
    const StoppingGeometry& g = d.geometry;
    const double c = g.constant;
    // The formulas as each module has always written them.
    double residual, tolerance;
    if (d.dual) {
        // The grouping is part of the expectation: rho * c is formed first, and floating-point
        // products grouped otherwise can differ in the last bit.
        residual = std::sqrt(d.sumA) * (d.rho * c);
        // Addition gives the same double in either order, so the two forms can differ only where a
        // compiler fuses one of the products into the sum. Row imageDual: 3 * 0.1 + (6 * 1.414214)
        // * 0.01 = 0.384853, below the residual 1.5 * 0.707107 = 1.060660, so it fails.
        tolerance = g.strictDual ? std::sqrt(d.sumB) * d.epsRel + (g.sizeTerm * c) * d.epsAbs
                                 : (g.sizeTerm * c) * d.epsAbs + std::sqrt(d.sumB) * d.epsRel;
    } else {
        residual = std::sqrt(d.sumA);
        const double s = std::sqrt(d.sumB), q = std::sqrt(d.sumC) * c;
        // The comparison is false when s is NaN, which selects q; a NaN in q is selected as well
        // and carries into the tolerance. Row imagePrimalXNorm: s = 1 and q = 4, giving 0.008485 +
        // 0.4 = 0.408485.
        tolerance = (g.sizeTerm * c) * d.epsAbs + (s > q ? s : q) * d.epsRel;
    }
    // Both settings must give the same decision and the same report; only the console line may
    // depend on verbose.
    for (int verbose : {1, 0}) {
        // A fresh recorder per pass keeps the line printed with verbose 1 out of the check with
        // verbose 0.
        Recorder rec;
        const tvprox::Console console = rec.console();
        const bool passed = d.dual ? tvprox::dualDecision(g, DualSums{d.sumA, d.sumB}, d.rho, d.epsAbs, d.epsRel,
                                                          verbose, console)
                                   : tvprox::primalDecision(g, PrimalSums{d.sumA, d.sumB, d.sumC}, d.epsAbs,
                                                            d.epsRel, verbose, console);
        EXPECT_EQ(passed, d.passes) << "verbose " << verbose;
        const int t = d.dual ? 0 : 1;
        // NaN is accepted by kind, since two NaNs may differ in sign or payload bits and fail the
        // bit comparison.
        EXPECT_TRUE(tvtest::sameBits(rec.residual[t], residual) || (std::isnan(residual) && std::isnan(rec.residual[t])));
        EXPECT_TRUE(tvtest::sameBits(rec.tolerance[t], tolerance)
                    || (std::isnan(tolerance) && std::isnan(rec.tolerance[t])));
        EXPECT_EQ(rec.text, verbose > 0 ? d.line : "");
    }
}

const StoppingGeometry image = tvprox::planarStopping(4, 6);
const StoppingGeometry volume = tvprox::volumeStopping(2, 3, 4);
// With empty geometries and zero sums, residual and tolerance are both 0, so the comparison sense
// alone decides: the image fails and the volume passes.
const StoppingGeometry emptyImage = tvprox::planarStopping(0, 0);
const StoppingGeometry emptyVolume = tvprox::volumeStopping(0, 0, 0);
const double nan = std::numeric_limits<double>::quiet_NaN();

// The expected lines show the tolerance first and the residual second, the reverse of the order in
// which testDecided receives them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(
        // Equality: residual 1 * (1 * c) against (1 * c) * 1.
        DecisionCase{"imageDualEqualFails", tvprox::planarStopping(1, 1), 1.0, 0.0, 0, 1.0, 1.0, 0.0, true, false,
                     "DualError and Resideual is 1.414214 1.414214\n"},
        DecisionCase{"volumeDualEqualPasses", tvprox::volumeStopping(1, 1, 1), 1.0, 0.0, 0, 1.0, 1.0, 0.0, true,
                     true, "DualError and Resideual is 1.732051 1.732051\n"},
        DecisionCase{"emptyImageDualFails", emptyImage, 0.0, 0.0, 0, 1.0, 1.0, 1.0, true, false,
                     "DualError and Resideual is 0.000000 0.000000\n"},
        DecisionCase{"emptyVolumeDualPasses", emptyVolume, 0.0, 0.0, 0, 1.0, 1.0, 1.0, true, true,
                     "DualError and Resideual is 0.000000 0.000000\n"},
        DecisionCase{"imagePrimalEqualPasses", tvprox::planarStopping(1, 1), 1.0, 1.0, 0.0, 0, 0.0, 1.0, false,
                     true, "PriError and Resideual is 1.000000 1.000000\n"},
        DecisionCase{"volumePrimalEqualPasses", tvprox::volumeStopping(1, 1, 1), 1.0, 1.0, 0.0, 0, 0.0, 1.0, false,
                     true, "PriError and Resideual is 1.000000 1.000000\n"},
        // Both tolerance terms at work, sizes 6 and sqrt(24).
        DecisionCase{"imageDual", image, 2.25, 9.0, 0, 0.5, 1e-2, 1e-1, true, false,
                     "DualError and Resideual is 0.384853 1.060660\n"},
        DecisionCase{"volumeDual", volume, 0.01, 16.0, 0, 2.0, 1e-2, 1e-1, true, true,
                     "DualError and Resideual is 0.484853 0.346410\n"},
        // The x norm is the larger: sqrt(8) * c against sqrt(1).
        DecisionCase{"imagePrimalXNorm", image, 0.04, 1.0, 8.0, 0, 1e-3, 1e-1, false, true,
                     "PriError and Resideual is 0.408485 0.200000\n"},
        DecisionCase{"volumePrimalSplitNorm", volume, 0.25, 100.0, 1.0, 0, 1e-3, 1e-2, false, false,
                     "PriError and Resideual is 0.108485 0.500000\n"},
        // A NaN split norm is never chosen; a NaN residual fails.
        DecisionCase{"primalNaNSplitNorm", image, 0.0, nan, 4.0, 0, 0.0, 1.0, false, true,
                     "PriError and Resideual is 2.828427 0.000000\n"},
        DecisionCase{"dualNaNResidual", volume, nan, 1.0, 0, 1.0, 1e9, 1e9, true, false,
                     "DualError and Resideual is 9485281280.000000 nan\n"},
        // The values are printed as floats: 2^24 + 1 shows as 2^24.
        DecisionCase{"printedAsFloat", image, 16777217.0 * 16777217.0, 0.0, 0.0, 0, 0.0, 0.0, false, false,
                     "PriError and Resideual is 0.000000 16777216.000000\n"}),
    [](const ::testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

} // namespace
