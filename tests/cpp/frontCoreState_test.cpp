// Warm starts and the automatic weight through the front-end core: a
// caller's state, the chosen weights and the SURE values tried are in the
// data's units, so data multiplied by 2^k far outside the unscaled window
// gives them multiplied by 2^k (SURE by 2^2k) bit for bit, with the same
// counts and rho; and a frame that starts from a filled state takes the warm
// rho when the call gives none, a cold frame the rule's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"

namespace {

using tvdenoise::AutoLambdaReport;
using tvdenoise::Outcome;
using tvdenoise::Status;

const double nan = std::numeric_limits<double>::quiet_NaN();

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return tvtest::sameBits(a, b);
}

// Two regions and uniform noise, largest magnitude in [0.5, 1), column-major;
// seed 0 the clean scene's frames alike, others a nearby draw.
std::vector<double> scene(size_t n, size_t rows, uint64_t seed)
{
    tvref::Random rng(seed + 1);
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) {
        const bool inside = (i % rows) * 2 < rows;
        y[i] = (inside ? 0.7 : 0.2) + 0.08 * (2 * rng.uniform() - 1);
    }
    return y;
}

template <class T>
std::vector<T> scaled(const std::vector<double>& y, int k)
{
    std::vector<T> s(y.size());
    for (size_t i = 0; i < y.size(); ++i) s[i] = static_cast<T>(std::ldexp(y[i], k));
    return s;
}

template <class T>
std::vector<T> unscaled(std::vector<T> v, int k)
{
    for (T& x : v) x = std::ldexp(x, -k);
    return v;
}

// A caller keeping a state across calls of the core, in either precision.
template <class T>
struct Caller {
    std::vector<int64_t> extents;
    int frameDim = -1;
    std::vector<double> lambda;  // with lambdaAuto: proportions (none: alike)
    bool lambdaAuto = false;
    std::vector<double> rho = {};
    double epsAbs = 1e-4;
    bool keepsState = true;
    std::vector<T> state;
    std::vector<uint8_t> filled;

    Status call(const std::vector<T>& y, std::vector<T>* x, Outcome* o)
    {
        tvdenoise::RequestOf<T> r;
        r.y = y.data();
        r.extents = extents.data();
        r.dims = static_cast<int>(extents.size());
        r.frameDim = frameDim;
        r.lambda = lambda.data();
        r.lambdaCount = static_cast<int>(lambda.size());
        r.lambdaAuto = lambdaAuto;
        r.rho = rho.data();
        r.rhoCount = static_cast<int64_t>(rho.size());
        r.epsAbs = epsAbs;
        r.threads = 2;
        if (keepsState) {
            Outcome shape;
            EXPECT_EQ(tvdenoise::check(r, &shape), Status::done) << shape.message;
            state.resize(static_cast<size_t>(tvdenoise::stateValues(shape.frames)));
            filled.resize(static_cast<size_t>(shape.frames.count));
            r.state = state.data();
            r.stateCount = static_cast<int64_t>(state.size());
            r.stateFilled = filled.data();
        }
        x->assign(y.size(), static_cast<T>(nan));
        return tvdenoise::denoise(x->data(), r, tvprox::Console{}, o);
    }
};

struct ScaleCase {
    const char* what;
    std::vector<int64_t> extents;
    int frameDim;
    bool lambdaAuto;
    bool warm;   // a second call on nearby data starts from the first's state
    bool single;
    int k;       // the data multiplied by 2^k
};
std::ostream& operator<<(std::ostream& os, const ScaleCase& c) { return os << c.what; }

class ScaledData : public ::testing::TestWithParam<ScaleCase> {};

// The same calls on y and on 2^k y: results, states and the automatic
// weight's report scale exactly, counts and rho are the same, and the scaled
// frames report the power of two they were solved at.
template <class T>
void expectScaledCallsAlike(const ScaleCase& c)
{
    size_t n = 1;
    for (int64_t e : c.extents) n *= static_cast<size_t>(e);
    const size_t rows = static_cast<size_t>(c.extents[0]);
    const std::vector<double> first = scene(n, rows, 1), second = scene(n, rows, 2);
    auto caller = [&](int k) {
        Caller<T> who;
        who.extents = c.extents;
        who.frameDim = c.frameDim;
        who.lambdaAuto = c.lambdaAuto;
        who.lambda = c.lambdaAuto ? std::vector<double>{} : std::vector<double>{std::ldexp(0.05, k)};
        who.epsAbs = std::ldexp(1e-4, k);
        who.keepsState = c.warm;
        return who;
    };
    Caller<T> base = caller(0), big = caller(c.k);
    const int calls = c.warm ? 2 : 1;
    for (int step = 0; step < calls; ++step) {
        const std::vector<double>& y = step == 0 ? first : second;
        std::vector<T> x0, x;
        Outcome o0, o;
        ASSERT_EQ(base.call(scaled<T>(y, 0), &x0, &o0), Status::done) << o0.message;
        ASSERT_EQ(big.call(scaled<T>(y, c.k), &x, &o), Status::done) << o.message;
        const std::string when = step == 0 ? "first call" : "warm call";
        EXPECT_TRUE(sameBits(unscaled(x, c.k), x0)) << when << ": the result";
        if (c.warm) {
            EXPECT_TRUE(sameBits(unscaled(big.state, c.k), base.state)) << when << ": the state left behind";
            EXPECT_EQ(big.filled, base.filled) << when;
        }
        ASSERT_EQ(o.reports.size(), o0.reports.size());
        for (size_t f = 0; f < o.reports.size(); ++f) {
            const tvdenoise::FrameReport &r = o.reports[f], &r0 = o0.reports[f];
            EXPECT_EQ(r.iterations, r0.iterations) << when << ", frame " << f;
            EXPECT_GT(r0.iterations, 1) << when << ", frame " << f << ": the case must run the solver";
            EXPECT_TRUE(tvtest::sameBits(r.rho, r0.rho)) << when << ", frame " << f << ": rho " << r.rho << ", " << r0.rho;
            EXPECT_EQ(r0.scaleExponent, 0) << when << ", frame " << f;
            EXPECT_NE(r.scaleExponent, 0) << when << ", frame " << f << ": 2^" << c.k << " is outside the window";
            EXPECT_FALSE(r.certified);
        }
        ASSERT_EQ(o.chosen.size(), c.lambdaAuto ? o.reports.size() : 0);
        for (size_t f = 0; f < o.chosen.size(); ++f) {
            const AutoLambdaReport &a = o.chosen[f], &a0 = o0.chosen[f];
            const std::string frame = when + ", frame " + std::to_string(f);
            EXPECT_TRUE(tvtest::sameBits(a.sigma, std::ldexp(a0.sigma, c.k))) << frame << ": sigma " << a.sigma;
            EXPECT_TRUE(tvtest::sameBits(a.lambda[0], std::ldexp(a0.lambda[0], c.k))) << frame << ": lambda";
            EXPECT_TRUE(tvtest::sameBits(a.factor, a0.factor)) << frame;
            EXPECT_TRUE(tvtest::sameBits(a.rho, a0.rho)) << frame;
            ASSERT_EQ(a.tried, a0.tried) << frame;
            ASSERT_GE(a.tried, 3) << frame;
            for (int i = 0; i < a.tried; ++i) {
                EXPECT_TRUE(tvtest::sameBits(a.factorTried[i], a0.factorTried[i])) << frame << ", factor " << i;
                EXPECT_TRUE(tvtest::sameBits(a.sureTried[i], std::ldexp(a0.sureTried[i], 2 * c.k)))
                    << frame << ": SURE " << i << " is " << a.sureTried[i] << ", at scale 1 " << a0.sureTried[i]
                    << " (times 2^" << 2 * c.k << " expected)";
                EXPECT_TRUE(tvtest::sameBits(a.dfTried[i], a0.dfTried[i])) << frame << ", df " << i;
            }
        }
    }
}

TEST_P(ScaledData, GiveStatesAndReportsInTheDatasUnits)
{
    const ScaleCase& c = GetParam();
    if (c.single) {
        expectScaledCallsAlike<float>(c);
    } else {
        expectScaledCallsAlike<double>(c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledData,
    ::testing::Values(ScaleCase{"warm image, 2^120", {40, 36}, -1, false, true, false, 120},
                      ScaleCase{"warm image, 2^-120", {40, 36}, -1, false, true, false, -120},
                      ScaleCase{"warm volume, 2^120", {12, 10, 8}, -1, false, true, false, 120},
                      ScaleCase{"warm stack of images gathered along dimension 1, 2^-120", {3, 30, 24}, 0, false, true,
                                false, -120},
                      ScaleCase{"automatic weight, 2^110", {40, 36}, -1, true, false, false, 110},
                      ScaleCase{"automatic weight, 2^-110", {40, 36}, -1, true, false, false, -110},
                      ScaleCase{"automatic weight on a volume, 2^110", {16, 14, 10}, -1, true, false, false, 110},
                      ScaleCase{"automatic weight, warm, 2^110", {40, 36}, -1, true, true, false, 110},
                      ScaleCase{"single, warm image, 2^60", {40, 36}, -1, false, true, true, 60},
                      ScaleCase{"single, automatic weight, 2^-60", {40, 36}, -1, true, false, true, -60}));

// The rho of each frame when the call gives none: the warm rho for a frame
// that starts from a filled state, the rule's for a cold one (whatever the
// other frames do); a given rho in both.
struct WarmRhoCase {
    const char* what;
    std::vector<int64_t> extents;
    int frameDim;
    bool lambdaAuto;
    std::vector<double> rho;         // given, or none
    std::vector<uint8_t> keepFilled;  // which frames keep their flag for the second call
};
std::ostream& operator<<(std::ostream& os, const WarmRhoCase& c) { return os << c.what; }

class WarmRho : public ::testing::TestWithParam<WarmRhoCase> {};

TEST_P(WarmRho, IsTheWarmOneForFramesStartingFromAState)
{
    const WarmRhoCase& c = GetParam();
    size_t n = 1;
    for (int64_t e : c.extents) n *= static_cast<size_t>(e);
    const std::vector<double> first = scene(n, static_cast<size_t>(c.extents[0]), 3);
    const std::vector<double> second = scene(n, static_cast<size_t>(c.extents[0]), 4);
    Caller<double> who;
    who.extents = c.extents;
    who.frameDim = c.frameDim;
    who.lambdaAuto = c.lambdaAuto;
    who.lambda = c.lambdaAuto ? std::vector<double>{} : std::vector<double>{0.05};
    who.rho = c.rho;
    // Each frame's rule value, from a call that keeps no state.
    Caller<double> cold = who;
    cold.keepsState = false;
    std::vector<double> x;
    Outcome rule, o;
    ASSERT_EQ(cold.call(second, &x, &rule), Status::done) << rule.message;
    ASSERT_EQ(who.call(first, &x, &o), Status::done) << o.message;
    for (size_t f = 0; f < o.reports.size(); ++f) {
        EXPECT_EQ(who.filled[f], 1) << "frame " << f << " was solved";
        if (!c.rho.empty()) {
            EXPECT_EQ(o.reports[f].rho, c.rho[0]) << "frame " << f << ", first call";
        }
        who.filled[f] = c.keepFilled[f];
    }
    ASSERT_EQ(who.call(second, &x, &o), Status::done) << o.message;
    ASSERT_EQ(o.reports.size(), c.keepFilled.size());
    for (size_t f = 0; f < o.reports.size(); ++f) {
        const double expected = !c.rho.empty()     ? c.rho[0]
                                : c.keepFilled[f] ? tvdenoise::defaultWarmRho
                                                  : rule.reports[f].rho;
        EXPECT_EQ(o.reports[f].rho, expected) << "frame " << f << (c.keepFilled[f] ? ", warm" : ", cold")
                                              << "; the rule gives " << rule.reports[f].rho;
        if (c.lambdaAuto) {
            EXPECT_EQ(o.chosen[f].rho, expected) << "frame " << f << ": the chosen weight's report";
        }
    }
    // The rule's values are not the warm one, or the case shows nothing.
    for (size_t f = 0; f < rule.reports.size() && c.rho.empty(); ++f) {
        EXPECT_NE(rule.reports[f].rho, tvdenoise::defaultWarmRho) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarmRho,
    ::testing::Values(WarmRhoCase{"image, warm", {40, 36}, -1, false, {}, {1}},
                      WarmRhoCase{"image, flag cleared: cold", {40, 36}, -1, false, {}, {0}},
                      WarmRhoCase{"volume, warm", {12, 10, 8}, -1, false, {}, {1}},
                      WarmRhoCase{"stack, frame 2 warm, frames 1 and 3 cold", {30, 24, 3}, 2, false, {}, {0, 1, 0}},
                      WarmRhoCase{"automatic weight, warm", {40, 36}, -1, true, {}, {1}},
                      WarmRhoCase{"image, warm, rho given", {40, 36}, -1, false, {1.5}, {1}}));

} // namespace
