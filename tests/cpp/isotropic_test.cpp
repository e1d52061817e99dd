// The isotropic and colour solvers (isotropic/isoTv.h) against an independent
// reference: a slow accelerated primal-dual solver written here from the
// mathematics in the natural layout, whose dual point certifies, by the
// plain formula P(x) - D(p), how far the solver's output is from the optimum.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "allocWatch.h"
#include "isotropic/isoTv.h"
#include "tvdenoise/team.h"

namespace {

using isotropic::IsoResult;
using isotropic::IsoSettings;
using isotropic::IsoState;

struct Case {
    const char* name;
    int32_t n[3];
    int32_t axes;
    int32_t channels;
    double lambda[3];
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name << " " << c.n[0] << "x" << c.n[1] << "x" << c.n[2] << " axes " << c.axes << " channels "
              << c.channels << " lambda " << c.lambda[0] << "," << c.lambda[1] << "," << c.lambda[2];
}

int64_t countOf(const Case& c) { return int64_t(c.n[0]) * c.n[1] * (c.axes == 3 ? c.n[2] : 1); }

std::vector<double> noisyPhantom(const Case& c, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    const int64_t n = countOf(c);
    std::vector<double> y(n * c.channels);
    for (int32_t ch = 0; ch < c.channels; ++ch) {
        for (int64_t i = 0; i < n; ++i) {
            const int64_t i0 = i % c.n[0], i1 = (i / c.n[0]) % c.n[1];
            const double disc = (i0 - c.n[0] / 2.0) * (i0 - c.n[0] / 2.0) + (i1 - c.n[1] / 2.0) * (i1 - c.n[1] / 2.0);
            y[ch * n + i] = (disc < c.n[0] * c.n[1] / 6.0 ? 1.0 + 0.5 * ch : 0.2 * ch) + noise(gen);
        }
    }
    return y;
}

// The reference, in the natural layout: element (i0, i1, i2) of channel c.
struct Reference {
    const Case& c;
    int64_t n0, n1, n2, count;
    explicit Reference(const Case& cs)
        : c(cs), n0(cs.n[0]), n1(cs.n[1]), n2(cs.axes == 3 ? cs.n[2] : 1), count(n0 * n1 * n2) {}
    int64_t at(int64_t i0, int64_t i1, int64_t i2, int32_t ch) const { return i0 + n0 * (i1 + n1 * (i2 + n2 * ch)); }
    // The dual vector's component (axis a, channel ch) at a pixel.
    int64_t dualAt(int32_t a, int64_t i0, int64_t i1, int64_t i2, int32_t ch) const
    {
        return a * count * c.channels + at(i0, i1, i2, ch);
    }
    int64_t ext(int32_t a) const { return a == 0 ? n0 : a == 1 ? n1 : n2; }

    // K x: lambda_a times the forward difference, 0 where the next pixel is outside.
    std::vector<double> grad(const std::vector<double>& x) const
    {
        std::vector<double> g(count * c.channels * c.axes, 0.0);
        for (int32_t ch = 0; ch < c.channels; ++ch)
            for (int64_t k = 0; k < n2; ++k)
                for (int64_t j = 0; j < n1; ++j)
                    for (int64_t i = 0; i < n0; ++i) {
                        const int64_t idx[3] = {i, j, k};
                        for (int32_t a = 0; a < c.axes; ++a) {
                            if (idx[a] + 1 < ext(a)) {
                                int64_t nx[3] = {i, j, k};
                                ++nx[a];
                                g[dualAt(a, i, j, k, ch)] =
                                    c.lambda[a] * (x[at(nx[0], nx[1], nx[2], ch)] - x[at(i, j, k, ch)]);
                            }
                        }
                    }
        return g;
    }
    // K^T p, the adjoint, written from <K x, p> = <x, K^T p>.
    std::vector<double> gradAdjoint(const std::vector<double>& p) const
    {
        std::vector<double> r(count * c.channels, 0.0);
        for (int32_t ch = 0; ch < c.channels; ++ch)
            for (int64_t k = 0; k < n2; ++k)
                for (int64_t j = 0; j < n1; ++j)
                    for (int64_t i = 0; i < n0; ++i) {
                        const int64_t idx[3] = {i, j, k};
                        for (int32_t a = 0; a < c.axes; ++a) {
                            if (idx[a] + 1 < ext(a)) {
                                int64_t nx[3] = {i, j, k};
                                ++nx[a];
                                const double w = c.lambda[a] * p[dualAt(a, i, j, k, ch)];
                                r[at(nx[0], nx[1], nx[2], ch)] += w;
                                r[at(i, j, k, ch)] -= w;
                            }
                        }
                    }
        return r;
    }
    // Projection of every pixel's vector (all axes, all channels) onto the unit ball.
    void project(std::vector<double>& p) const
    {
        for (int64_t i = 0; i < count; ++i) {
            double s = 0.0;
            for (int32_t a = 0; a < c.axes; ++a)
                for (int32_t ch = 0; ch < c.channels; ++ch) s += p[a * count * c.channels + ch * count + i] * p[a * count * c.channels + ch * count + i];
            if (s > 1.0) {
                const double f = 1.0 / std::sqrt(s);
                for (int32_t a = 0; a < c.axes; ++a)
                    for (int32_t ch = 0; ch < c.channels; ++ch) p[a * count * c.channels + ch * count + i] *= f;
            }
        }
    }
    double primal(const std::vector<double>& x, const std::vector<double>& y) const
    {
        const std::vector<double> g = grad(x);
        double fit = 0.0, tv = 0.0;
        for (size_t i = 0; i < x.size(); ++i) fit += 0.5 * (x[i] - y[i]) * (x[i] - y[i]);
        for (int64_t i = 0; i < count; ++i) {
            double s = 0.0;
            for (int64_t b = 0; b < c.axes * c.channels; ++b) s += g[b * count + i] * g[b * count + i];
            tv += std::sqrt(s);
        }
        return fit + tv;
    }
    double dual(const std::vector<double>& p, const std::vector<double>& y) const
    {
        const std::vector<double> kt = gradAdjoint(p);
        double yy = 0.0, rr = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            yy += y[i] * y[i];
            rr += (y[i] - kt[i]) * (y[i] - kt[i]);
        }
        return 0.5 * yy - 0.5 * rr;
    }
    // Chambolle and Pock's accelerated primal-dual method (their algorithm 2,
    // gamma = 1) run to a relative gap of 1e-11 or its iteration budget.
    std::vector<double> solve(const std::vector<double>& y, double& dualValue) const
    {
        double l2 = 0.0;
        for (int32_t a = 0; a < c.axes; ++a) l2 += 4.0 * c.lambda[a] * c.lambda[a];
        double tau = 1.0 / std::sqrt(l2), sigma = 1.0 / (tau * l2);
        std::vector<double> x = y, xbar = y, p(count * c.channels * c.axes, 0.0);
        for (int it = 1; it <= 200000; ++it) {
            const std::vector<double> g = grad(xbar);
            for (size_t i = 0; i < p.size(); ++i) p[i] += sigma * g[i];
            project(p);
            const std::vector<double> kt = gradAdjoint(p);
            const double theta = 1.0 / std::sqrt(1.0 + 2.0 * tau);
            for (size_t i = 0; i < x.size(); ++i) {
                const double xn = (x[i] - tau * kt[i] + tau * y[i]) / (1.0 + tau);
                xbar[i] = xn + theta * (xn - x[i]);
                x[i] = xn;
            }
            tau *= theta;
            sigma /= theta;
            if (it % 200 == 0) {
                std::vector<double> xp(y.size());
                for (size_t i = 0; i < y.size(); ++i) xp[i] = y[i] - kt[i];
                dualValue = dual(p, y);
                if (primal(xp, y) - dualValue <= 1e-11 * primal(xp, y)) {
                    return xp;
                }
            }
        }
        return x;
    }
};

IsoSettings settings(const Case& c, double gapRel, int32_t maxIter = 100000)
{
    return IsoSettings{{c.lambda[0], c.lambda[1], c.lambda[2]}, maxIter, gapRel, 5, 0};
}

template <class T>
IsoResult run(const Case& c, const std::vector<double>& y64, const IsoSettings& s, std::vector<T>& out,
              IsoState<T>* state = nullptr, const tvprox::Console& console = tvprox::Console{})
{
    const std::vector<T> y(y64.begin(), y64.end());
    out.assign(y.size(), T(0));
    return isotropic::denoiseIso(out.data(), y.data(), c.n, c.axes, c.channels, s, console, state);
}

const Case cases[] = {
    {"image", {23, 17, 1}, 2, 1, {0.4, 0.4, 0}},
    {"imageSpacings", {16, 21, 1}, 2, 1, {0.5, 0.2, 0}},
    {"oneRow", {1, 30, 1}, 2, 1, {0.3, 0.3, 0}},
    {"colourImage", {14, 19, 1}, 2, 3, {0.35, 0.35, 0}},
    {"volume", {9, 8, 7}, 3, 1, {0.3, 0.3, 0.3}},
    {"volumeSpacings", {7, 9, 6}, 3, 1, {0.3, 0.3, 0.6}},
    {"colourVolume", {6, 7, 5}, 3, 2, {0.25, 0.25, 0.25}},
};

class IsoReference : public ::testing::TestWithParam<Case> {};

// The output is within the claimed gap of the optimum, checked with the
// reference's own dual point: P(x) - D(p_ref) >= P(x) - P*.
TEST_P(IsoReference, OutputIsWithinItsCertifiedGap)
{
    const Case& c = GetParam();
    const std::vector<double> y = noisyPhantom(c, 7);
    const Reference ref(c);
    double dRef = 0.0;
    const std::vector<double> xRef = ref.solve(y, dRef);
    const double pRef = ref.primal(xRef, y);
    ASSERT_LE(pRef - dRef, 1e-10 * pRef) << c;

    for (double gapRel : {1e-4, 1e-8}) {
        std::vector<double> x, w(countOf(c) * c.channels * c.axes);
        IsoState<double> st{w.data(), false};
        const IsoResult r = run(c, y, settings(c, gapRel), x, &st);
        ASSERT_TRUE(r.ok()) << c;
        const double pX = ref.primal(x, y);
        EXPECT_NEAR(r.objective, pX, 1e-12 * pX) << c;
        EXPECT_LE(r.gap, gapRel * r.objective) << c;
        // The gap reported is P(x) - D(p) of the solver's own dual point
        // (the state holds w = lambda_a p), by the plain formulas.
        std::vector<double> pSolver = w;
        for (int32_t a = 0; a < c.axes; ++a)
            for (int64_t i = 0; i < countOf(c) * c.channels; ++i) pSolver[a * countOf(c) * c.channels + i] /= c.lambda[a];
        EXPECT_NEAR(r.gap, pX - ref.dual(pSolver, y), 1e-11 * pX) << c << " gapRel " << gapRel;
        EXPECT_LE(pX - dRef, gapRel * pX + (pRef - dRef) + 1e-13 * pX) << c << " gapRel " << gapRel;
        double dist2 = 0.0;
        for (size_t i = 0; i < x.size(); ++i) dist2 += (x[i] - xRef[i]) * (x[i] - xRef[i]);
        // Strong convexity: 0.5 |x - x*|^2 <= P(x) - P*.
        EXPECT_LE(0.5 * dist2, 2.0 * (pX - dRef) + 1e-14) << c;
    }

    // Float: the same certificate, up to the rounding of float iterates.
    std::vector<float> xf;
    const IsoResult rf = run(c, y, settings(c, 1e-4), xf);
    ASSERT_TRUE(rf.ok()) << c;
    const std::vector<double> xfd(xf.begin(), xf.end());
    const double pF = ref.primal(xfd, y);
    EXPECT_LE(pF - dRef, 1e-4 * pF + 1e-5 * pF) << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoReference, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Large enough for the passes to run on the team (isoTv.cpp's teamElements).
const Case teamCases[] = {
    {"image", {157, 131, 1}, 2, 1, {0.3, 0.3, 0}},
    {"colourImage", {97, 83, 1}, 2, 3, {0.3, 0.2, 0}},
    {"volume", {41, 37, 35}, 3, 1, {0.3, 0.3, 0.3}},
    {"colourVolume", {33, 29, 27}, 3, 2, {0.3, 0.3, 0.5}},
    // Two planes of 500 lines: on two or more threads every block holds at
    // most a plane, so all its primal steps and a gap test's sums come after
    // the barriers.
    {"thinBlocks", {40, 500, 2}, 3, 1, {0.3, 0.3, 0.3}},
};

class IsoTeams : public ::testing::TestWithParam<Case> {};

// Same bits at every team size: the iterates, the count, the gap.
TEST_P(IsoTeams, TeamSizesGiveTheSameBits)
{
    const Case& c = GetParam();
    const std::vector<double> y = noisyPhantom(c, 11);
    const int before = omp_get_max_threads();
    std::vector<double> x1;
    std::vector<float> f1;
    omp_set_num_threads(1);
    const IsoResult r1 = run(c, y, settings(c, 1e-4), x1);
    const IsoResult q1 = run(c, y, settings(c, 1e-4), f1);
    ASSERT_GT(r1.iterations, 20) << c;
    for (int team : {2, 3, tvdenoise::maxTeam()}) {
        const int t = tvdenoise::clampTeam(team);
        omp_set_num_threads(t);
        std::vector<double> x;
        std::vector<float> f;
        const IsoResult r = run(c, y, settings(c, 1e-4), x);
        const IsoResult q = run(c, y, settings(c, 1e-4), f);
        EXPECT_EQ(r.iterations, r1.iterations) << c << " team " << t;
        EXPECT_EQ(q.iterations, q1.iterations) << c << " team " << t;
        EXPECT_EQ(std::memcmp(&r.gap, &r1.gap, sizeof(double)), 0) << c << " team " << t;
        EXPECT_EQ(std::memcmp(x.data(), x1.data(), x.size() * sizeof(double)), 0) << c << " team " << t;
        EXPECT_EQ(std::memcmp(f.data(), f1.data(), f.size() * sizeof(float)), 0) << c << " team " << t;
    }
    omp_set_num_threads(before);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoTeams, ::testing::ValuesIn(teamCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Colour TV on channels that are all equal is isotropic TV of one channel
// with the weight over sqrt(channels); an edge shared by the channels is
// shrunk along its vector of heights.
TEST(IsoColour, EqualChannelsAndSharedEdge)
{
    const Case one{"one", {12, 13, 1}, 2, 1, {0.3 / std::sqrt(3.0), 0.3 / std::sqrt(3.0), 0}};
    const Case three{"three", {12, 13, 1}, 2, 3, {0.3, 0.3, 0}};
    const std::vector<double> y1 = noisyPhantom(one, 3);
    std::vector<double> y3;
    for (int ch = 0; ch < 3; ++ch) y3.insert(y3.end(), y1.begin(), y1.end());
    std::vector<double> x1, x3;
    ASSERT_TRUE(run(one, y1, settings(one, 1e-12), x1).ok());
    ASSERT_TRUE(run(three, y3, settings(three, 1e-12), x3).ok());
    for (int ch = 0; ch < 3; ++ch)
        for (size_t i = 0; i < y1.size(); ++i) ASSERT_NEAR(x3[ch * y1.size() + i], x1[i], 1e-5) << ch << " " << i;


    // A step between the halves of a 12 x 12 image, heights h = (0.2, 1, 1)
    // over the channels. Per channel each half moves by lambda / w (w = 6
    // columns a side), the step becoming h_c - 2 lambda / w; colour TV shrinks
    // the step's vector along itself, to h_c (1 - 2 lambda / (w |h|)), so the
    // faint channel keeps its edge where the others have one.
    const double h[3] = {0.2, 1.0, 1.0}, lambda = 0.45, w = 6.0;
    const double hn = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const Case colour{"colour", {12, 12, 1}, 2, 3, {lambda, lambda, 0}};
    const Case perChannel{"perChannel", {12, 12, 1}, 2, 1, {lambda, lambda, 0}};
    std::vector<double> step(144 * 3);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 144; ++i) step[ch * 144 + i] = i / 12 >= 6 ? h[ch] : 0.0;
    std::vector<double> xc, xp;
    ASSERT_TRUE(run(colour, step, settings(colour, 1e-12), xc).ok());
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> one(step.begin() + ch * 144, step.begin() + (ch + 1) * 144);
        ASSERT_TRUE(run(perChannel, one, settings(perChannel, 1e-12), xp).ok());
        EXPECT_NEAR(xp[143] - xp[0], h[ch] - 2 * lambda / w, 1e-5) << "channel " << ch;
        EXPECT_NEAR(xc[ch * 144 + 143] - xc[ch * 144], h[ch] * (1 - 2 * lambda / (w * hn)), 1e-5) << "channel " << ch;
    }
}

// A warm start from the state of a solve of the same y takes a fraction of
// the cold start's iterations; on a nearby y it takes fewer iterations than a cold start; maxIter 0
// returns y - K^T p, p = w / lambda from the state.
TEST(IsoWarmStart, StateCarriesTheDual)
{
    const Case c{"warm", {31, 27, 1}, 2, 1, {0.3, 0.3, 0}};
    const std::vector<double> y = noisyPhantom(c, 5);
    std::vector<double> p(countOf(c) * 2), x, xw;
    IsoState<double> st{p.data(), false};
    const IsoResult cold = run(c, y, settings(c, 1e-6), x, &st);
    ASSERT_TRUE(cold.ok());
    ASSERT_TRUE(st.filled);
    const std::vector<double> pCold = p;
    const IsoResult again = run(c, y, settings(c, 1e-6), xw, &st);
    EXPECT_LT(again.iterations, cold.iterations / 3) << again.iterations << " cold " << cold.iterations;

    std::vector<double> yNear = y;
    for (size_t i = 0; i < y.size(); ++i) yNear[i] += 0.003 * std::sin(0.1 * double(i));
    std::copy(pCold.begin(), pCold.end(), p.begin());
    const IsoResult warm = run(c, yNear, settings(c, 1e-6), xw, &st);
    const IsoResult coldNear = run(c, yNear, settings(c, 1e-6), x);
    EXPECT_LT(warm.iterations, coldNear.iterations * 3 / 4) << warm.iterations << " vs " << coldNear.iterations;

    std::copy(pCold.begin(), pCold.end(), p.begin());
    const Reference ref(c);
    // The state holds w = lambda p.
    std::vector<double> pUnit = pCold;
    for (double& v : pUnit) v /= 0.3;
    const std::vector<double> kt = ref.gradAdjoint(pUnit);
    const IsoResult none = run(c, yNear, settings(c, 1e-6, 0), xw, &st);
    EXPECT_EQ(none.iterations, 0);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(xw[i], yNear[i] - kt[i], 1e-12) << i;
    EXPECT_EQ(p, pCold);
}

// The interrupt poll stops the run after the iterations completed, and the
// state is left as it was.
TEST(IsoInterrupt, StopsAndKeepsTheState)
{
    const Case c{"stop", {20, 20, 5}, 3, 1, {0.3, 0.3, 0.3}};
    const std::vector<double> y = noisyPhantom(c, 2);
    struct Count {
        int polls = 0;
    } count;
    tvprox::Console console;
    console.context = &count;
    console.interruptRequested = [](void* ctx) { return ++static_cast<Count*>(ctx)->polls >= 4; };
    std::vector<double> p(countOf(c) * 3, 0.0), x;
    IsoState<double> st{p.data(), false};
    const IsoResult r = run(c, y, settings(c, 1e-12), x, &st, console);
    EXPECT_EQ(r.status, tvprox::SolveStatus::interrupted);
    EXPECT_EQ(r.iterations, 4);
    EXPECT_FALSE(st.filled);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](double v) { return v == 0.0; }));
}

// Edge cases: a constant image is its own minimiser, with a gap of 0 at the
// first test; zero weights return y; the iteration budget is honoured and its
// last iterate's gap reported.
TEST(IsoEdges, ConstantZeroWeightAndBudget)
{
    const Case c{"edge", {10, 9, 1}, 2, 1, {0.3, 0.3, 0}};
    std::vector<double> flat(90, 0.7), x;
    IsoResult r = run(c, flat, settings(c, 1e-12), x);
    EXPECT_EQ(r.iterations, 4);
    EXPECT_EQ(x, flat);
    EXPECT_EQ(r.gap, 0.0);
    const std::vector<double> y = noisyPhantom(c, 1);
    const Case zero{"zero", {10, 9, 1}, 2, 1, {0, 0, 0}};
    r = run(zero, y, settings(zero, 1e-12), x);
    EXPECT_EQ(x, y);
    r = run(c, y, settings(c, 1e-15, 7), x);
    EXPECT_EQ(r.iterations, 7);
    EXPECT_GT(r.gap, 0.0);
    const Reference ref(c);
    EXPECT_NEAR(r.objective, ref.primal(x, y), 1e-12 * r.objective);

    // Weights near float's smallest numbers (sigma lambda would overflow
    // float within a few iterations) and a warm start whose 1 / lambda
    // overflows float: finite results, within a rounding of y.
    struct Tiny {
        double lambda[2];
        bool warm;
    };
    for (const Tiny& t : {Tiny{{1e-42, 1e-42}, false}, Tiny{{0.4, 9e-306}, true}, Tiny{{1e-30, 1e-30}, true}}) {
        const Case tiny{"tiny", {10, 9, 1}, 2, 1, {t.lambda[0], t.lambda[1], 0}};
        std::vector<float> xf, pf(2 * 90, 0.5f);
        IsoState<float> st{pf.data(), t.warm};
        ASSERT_TRUE(run(tiny, y, settings(tiny, 1e-6, 200), xf, &st).ok());
        for (size_t i = 0; i < xf.size(); ++i) {
            ASSERT_TRUE(std::isfinite(xf[i])) << "lambda " << t.lambda[0] << " " << t.lambda[1] << " at " << i;
            if (t.lambda[0] < 1e-20) ASSERT_NEAR(xf[i], y[i], 1e-6) << "lambda " << t.lambda[0] << " at " << i;
        }
    }
}

// Every allocation of a solve failing in turn: nothing runs, every block is
// released, the state is untouched.
TEST(IsoAllocation, EachFailureIsReportedAndReleased)
{
    const Case c{"alloc", {12, 10, 4}, 3, 2, {0.3, 0.3, 0.3}};
    const std::vector<double> y = noisyPhantom(c, 9);
    std::vector<double> p(countOf(c) * 6, 0.25), x(y.size());
    const std::vector<double> pBefore = p;
    IsoState<double> st{p.data(), true};
    int total = 0;
    {
        allocwatch::Watch count(0, false);
        ASSERT_TRUE(isotropic::denoiseIso(x.data(), y.data(), c.n, c.axes, c.channels, settings(c, 1e-3),
                                          tvprox::Console{}, nullptr)
                        .ok());
        total = count.allocations();
    }
    ASSERT_GT(total, 0);
    for (int k = 1; k <= total; ++k) {
        allocwatch::Watch watch(k, false);
        const IsoResult r = isotropic::denoiseIso(x.data(), y.data(), c.n, c.axes, c.channels, settings(c, 1e-3),
                                                  tvprox::Console{}, &st);
        watch.stop();
        EXPECT_EQ(r.status, tvprox::SolveStatus::outOfMemory) << "allocation " << k;
        EXPECT_EQ(watch.outstanding(), 0u) << "allocation " << k;
        EXPECT_EQ(p, pBefore) << "allocation " << k;
    }
}

} // namespace
