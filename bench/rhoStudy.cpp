// How many ADMM iterations each rho needs to reach given relative objective
// gaps, over a grid of lambda, noise, data scales, dimensions and scenes, and
// how a closed-form rule for rho compares with the best rho of the grid.
// Prints markdown tables (make rho-study).
#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "planarprox/denoise2d.h"
#include "tests/cpp/support/tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ------------------------------------------------------------------ the rule

// The data's scale as the rule sees it: the median of |y[m+1] - y[m]| over
// consecutive elements in storage order (median(abs(diff(y(:)))) in MATLAB).
// On noisy data it is close to the noise level (0.95 sigma for Gaussian
// noise), and edges, texture and the data's range hardly move it.
double differenceScale(const std::vector<double>& y)
{
    if (y.size() < 2) {
        return 0.0;
    }
    std::vector<double> d(y.size() - 1);
    for (size_t m = 0; m + 1 < y.size(); ++m) {
        d[m] = std::fabs(y[m + 1] - y[m]);
    }
    const size_t mid = d.size() / 2;
    std::nth_element(d.begin(), d.begin() + mid, d.end());
    if (d.size() % 2 == 1) {
        return d[mid];
    }
    const double upper = d[mid];
    return 0.5 * (upper + *std::max_element(d.begin(), d.begin() + mid));
}

// The proposed rho: 5 lambda / delta, kept within [0.5, 4] for images and
// [0.5, 2] for volumes. The iterates depend on lambda and the data only
// through lambda / delta (scaling y and lambda together scales every
// iterate), so the rule needs nothing else. delta = 0 (noise-free
// piecewise-constant data) gives the upper bound.
double ruleRho(double lambda, double delta, int dims)
{
    const double upper = dims == 2 ? 4.0 : 2.0;
    if (!(delta > 0.0)) {
        return upper;
    }
    return std::clamp(5.0 * lambda / delta, 0.5, upper);
}

// ------------------------------------------------------------------ scenes

void stretchToUnit(std::vector<double>& v)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double a = *lo, b = *hi;
    for (double& x : v) {
        x = (x - a) / (b - a);
    }
}

// Rectangles in 2-D, two nested boxes and a ball in 3-D, stretched to [0, 1].
std::vector<double> piecewiseConstant(const std::vector<int>& ext)
{
    std::vector<double> v = ext.size() == 2 ? tvref::phantom(ext[0], ext[1], 0.0, 1)
                                            : tvref::phantom3d(ext[0], ext[1], ext[2], 0.0, 1);
    stretchToUnit(v);
    return v;
}

// A smooth sinusoidal pattern, a sum of 24 random Gaussian blobs, and fine
// stripes of period 3 along the second axis over the second half of the
// first axis, stretched to [0, 1].
std::vector<double> textured(const std::vector<int>& ext)
{
    const int d1 = ext[0], d2 = ext[1], d3 = ext.size() > 2 ? ext[2] : 1;
    const double twoPi = 6.283185307179586;
    tvref::Random rng(7);
    struct Blob {
        double c1, c2, c3, width, amplitude;
    };
    std::vector<Blob> blobs(24);
    for (Blob& b : blobs) {
        b.c1 = rng.uniform() * d1;
        b.c2 = rng.uniform() * d2;
        b.c3 = rng.uniform() * d3;
        b.width = 0.03 + 0.09 * rng.uniform();  // a fraction of each extent
        b.amplitude = rng.uniform() < 0.5 ? -0.6 : 0.6;
    }
    std::vector<double> v(static_cast<size_t>(d1) * d2 * d3);
    size_t m = 0;
    for (int k = 0; k < d3; ++k) {
        for (int j = 0; j < d2; ++j) {
            for (int i = 0; i < d1; ++i, ++m) {
                double s = 0.5 * std::sin(twoPi * (i / 19.0 + j / 31.0)) * std::cos(twoPi * (j / 23.0 - k / 17.0));
                for (const Blob& b : blobs) {
                    const double e1 = (i - b.c1) / (b.width * d1), e2 = (j - b.c2) / (b.width * d2);
                    const double e3 = d3 > 1 ? (k - b.c3) / (b.width * d3) : 0.0;
                    s += b.amplitude * std::exp(-0.5 * (e1 * e1 + e2 * e2 + e3 * e3));
                }
                if (2 * i >= d1) {
                    s += 0.3 * ((j % 3) == 0 ? 1.0 : -0.5);
                }
                v[m] = s;
            }
        }
    }
    stretchToUnit(v);
    return v;
}

// ------------------------------------------------------------------ cases

// Data in [0, 1]; or the same data times 255 with lambda passed unchanged (a
// weight 255 times weaker relative to the data: what passing a [0, 1] lambda
// with 8-bit data amounts to); or times 255 with lambda times 255 (the same
// problem in 8-bit units, what an 8-bit user passes for the same result),
// run at a few rhos only, to check that its counts equal the [0, 1] ones.
enum class View { unit, rawLambda255, scaled255 };

const char* viewName(View v)
{
    switch (v) {
    case View::unit: return "[0, 1]";
    case View::rawLambda255: return "[0, 255], lambda unscaled";
    case View::scaled255: return "[0, 255], lambda x 255";
    }
    return "?";
}

const std::vector<double> targets = {1e-2, 1e-3, 1e-4, 1e-6};
constexpr size_t targetCount = 4;

struct Case {
    std::vector<int> ext;
    std::string image;
    double sigma;     // noise, in the units of the [0, 1] data
    View view;
    double lambda;    // as passed to the solver
    double delta;     // differenceScale(y)
    std::vector<double> y;
    double ruleRho;
    std::vector<double> rhos;  // searched: the grid then the rule's rho (a check: 4 and the rule's)
    int twinOf = -1;           // a scaled255 case: index of its [0, 1] case
    // Reference objective and its certificate.
    double pStar = 0.0, certGap = 0.0;
    int refIterations = 0, refDualIterations = 0;
    // The solver's own stopping test at [1e-4 1e-4]: returned count and gap,
    // with the rule's rho and with rho = 1.
    int stopIter = 0, stopIterRho1 = 0;
    double stopGap = 0.0, stopGapRho1 = 0.0;
};

std::string extentName(const std::vector<int>& ext)
{
    std::string s;
    for (size_t a = 0; a < ext.size(); ++a) {
        s += (a ? "x" : "") + std::to_string(ext[a]);
    }
    return s;
}

std::string caseName(const Case& c)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "%d-D %s %s, sigma %g, data %s, lambda %g", static_cast<int>(c.ext.size()),
                  c.image.c_str(), extentName(c.ext).c_str(), c.sigma, viewName(c.view), c.lambda);
    return buf;
}

// Runs the solver (exactly k iterations with tolerances 0) and returns its array.
std::vector<double> solve(const Case& c, double rho, int k, double epsAbs = 0.0, double epsRel = 0.0,
                          int* iterOut = nullptr)
{
    std::vector<double> out = c.y;
    const tvprox::SolveResult r
        = c.ext.size() == 2
              ? planarprox::denoise2d(out.data(), c.y.data(), c.ext[0], c.ext[1], c.lambda, rho, k, epsAbs, epsRel, 0)
              : volumeproxpar::denoise3dParallel(out.data(), c.y.data(), c.ext[0], c.ext[1], c.ext[2], c.lambda,
                                                 rho, k, epsAbs, epsRel, 0);
    const int32_t iter = r.iterations;
    if (!r.ok()) {
        std::fprintf(stderr, "tvprox_rho_study: out of memory\n");
        std::exit(1);
    }
    if (iterOut) {
        *iterOut = static_cast<int>(iter);
    }
    return out;
}

double objectiveOf(const Case& c, const std::vector<double>& x)
{
    return tvref::objective(x, c.y, c.ext, c.lambda);
}

// P*: the smallest objective of runs at rho = rule and 4 rule (ADMM's last
// digits come faster with the larger rho), certified by the dual lower
// bound. The runs are lengthened until the bound certifies P* to `certify`
// relative or they reach 16000 iterations; the bound is lengthened too
// whenever longer runs gained less than half of the remaining gap, a sign
// that the bound is the side that lags.
void reference(Case& c, double certify)
{
    int runLength = 500, dualLength = 4000;
    double pBest = HUGE_VAL;
    for (double rho : {c.ruleRho, 4.0 * c.ruleRho}) {
        pBest = std::min(pBest, objectiveOf(c, solve(c, rho, runLength)));
    }
    double dBest = tvref::dualLowerBound(c.y, c.ext, c.lambda, dualLength);
    while (pBest - dBest > certify * pBest && runLength < 16000) {
        const double before = pBest;
        runLength *= 2;
        for (double rho : {c.ruleRho, 4.0 * c.ruleRho}) {
            pBest = std::min(pBest, objectiveOf(c, solve(c, rho, runLength)));
        }
        if (before - pBest < 0.5 * (before - dBest)) {
            dualLength *= 2;
            dBest = std::max(dBest, tvref::dualLowerBound(c.y, c.ext, c.lambda, dualLength));
        }
    }
    c.refIterations = runLength;
    c.refDualIterations = dualLength;
    c.pStar = pBest;
    c.certGap = (pBest - dBest) / pBest;
}

// ------------------------------------------------------------------ search

// Iterations a rho needs for each target. A count marked as a bound means
// "more than k[t]": the target was not met within the iterations searched.
struct Counts {
    int k[targetCount] = {};
    bool bound[targetCount] = {};
    int runs = 0;         // solver calls made
    long iterations = 0;  // iterations they ran in all
    double minGap = HUGE_VAL;
};

// Relative gap after exactly k iterations. Each k is run once and kept, so
// that the searches for the four targets share their runs.
class GapCurve {
public:
    GapCurve(const Case& c, double rho, Counts& counts) : c_(c), rho_(rho), counts_(counts) {}
    double at(int k)
    {
        const auto it = gaps_.find(k);
        if (it != gaps_.end()) {
            return it->second;
        }
        const double g = (objectiveOf(c_, solve(c_, rho_, k)) - c_.pStar) / c_.pStar;
        ++counts_.runs;
        counts_.iterations += k;
        counts_.minGap = std::min(counts_.minGap, g);
        gaps_[k] = g;
        return g;
    }
    const std::map<int, double>& known() const { return gaps_; }

private:
    const Case& c_;
    double rho_;
    Counts& counts_;
    std::map<int, double> gaps_;
};

// Bracket width at which a count is taken as found: exact up to 128
// iterations, to within 1/128 above (the count reported is the upper end).
int precision(int hi)
{
    return std::max(1, hi / 128);
}

// Doubling k from 1 until the tightest target is met or k reaches `limit`,
// then for each target met a search between the last k above it and the
// first k at or below it, unless that last k is already `refineFrom[t]` or
// more (the count is then reported as a bound). The search is regula falsi
// on the logarithm of the gap (which falls nearly linearly in k once the
// iteration has settled), in the Illinois variant so that both ends of the
// bracket move. The gap is close to, not exactly, monotone in k: the count
// found is a k whose gap meets the target while that of a k at most the
// precision below does not.
Counts searchCounts(const Case& c, double rho, int limit, const int* refineFrom)
{
    Counts counts;
    GapCurve gap(c, rho, counts);
    gap.at(0);
    int last = 0;
    for (int k = 1;; k = std::min(2 * k, limit)) {
        last = k;
        if (gap.at(k) <= targets.back() || k >= limit) {
            break;
        }
    }
    for (size_t t = 0; t < targetCount; ++t) {
        const double logTarget = std::log(targets[t]);
        // The first known k (in increasing k) that meets the target, and the
        // last known k below it that does not.
        int lo = -1, hi = -1;
        auto bracket = [&]() {
            lo = -1;
            hi = -1;
            for (const auto& [k, g] : gap.known()) {
                if (g <= targets[t]) {
                    hi = k;
                    break;
                }
                lo = k;
            }
        };
        bracket();
        if (hi < 0 || lo >= refineFrom[t]) {
            counts.k[t] = hi < 0 ? last : lo;
            counts.bound[t] = true;
            continue;
        }
        // Illinois: an end kept twice in a row has its value halved.
        double loWeight = 1.0, hiWeight = 1.0;
        int lastMoved = 0;  // -1: lo moved last, +1: hi moved last
        while (lo >= 0 && hi - lo > precision(hi)) {
            const double gLo = gap.at(lo), gHi = gap.at(hi);
            int m = lo + (hi - lo) / 2;
            if (gHi > 0.0) {
                const double fLo = (std::log(gLo) - logTarget) * loWeight;
                const double fHi = (std::log(gHi) - logTarget) * hiWeight;
                const double estimate = lo + (hi - lo) * fLo / (fLo - fHi);
                m = std::clamp(static_cast<int>(std::lround(estimate)), lo + 1, hi - 1);
            }
            const int oldLo = lo;
            gap.at(m);
            bracket();
            const int moved = lo != oldLo ? -1 : 1;
            loWeight = moved == 1 && lastMoved == 1 ? loWeight * 0.5 : 1.0;
            hiWeight = moved == -1 && lastMoved == -1 ? hiWeight * 0.5 : 1.0;
            lastMoved = moved;
        }
        counts.k[t] = hi;
    }
    return counts;
}

// ------------------------------------------------------------------ output

// The count, or -1 for a bound.
int exactCount(const Counts& n, size_t t)
{
    return n.bound[t] ? -1 : n.k[t];
}

std::string countText(const Counts& n, size_t t)
{
    return (n.bound[t] ? "> " : "") + std::to_string(n.k[t]);
}

std::string number(double v, const char* format = "%.3g")
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

struct Best {
    int k = -1;
    double rho = 0.0;
};

// The smallest count of the grid (the rule's rho is not part of it).
Best bestOf(const Case& c, const std::vector<Counts>& counts, size_t gridSize, size_t t)
{
    Best b;
    for (size_t r = 0; r < gridSize && r < c.rhos.size(); ++r) {
        const int k = exactCount(counts[r], t);
        if (k >= 0 && (b.k < 0 || k < b.k)) {
            b.k = k;
            b.rho = c.rhos[r];
        }
    }
    return b;
}

// The rule's count over the best count: HUGE_VAL when the rule never met the
// target, 0 when no rho did; two counts of 0 have ratio 1.
double ratioOf(int ruleK, const Best& b)
{
    if (b.k < 0) {
        return 0.0;
    }
    if (ruleK < 0) {
        return HUGE_VAL;
    }
    if (b.k == 0) {
        return ruleK == 0 ? 1.0 : HUGE_VAL;
    }
    return static_cast<double>(ruleK) / b.k;
}

std::string ratioText(double ratio)
{
    if (ratio == 0.0) {
        return "-";
    }
    return ratio == HUGE_VAL ? "inf" : number(ratio, "%.2f");
}

struct Options {
    bool quick = false;
    int cap = 5000;
    int threads = 8;
    double certify = 1e-9;
    const char* csv = nullptr;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--cap" && a + 1 < argc) {
            o.cap = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--threads" && a + 1 < argc) {
            o.threads = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--csv" && a + 1 < argc) {
            o.csv = argv[++a];
        } else {
            std::fprintf(arg == "--help" ? stdout : stderr,
                         "usage: tvprox_rho_study [--quick] [--cap K] [--threads T] [--csv FILE]\n"
                         "  --quick     a subset of the cases, smaller arrays (under a minute)\n"
                         "  --cap K     most iterations tried per rho (default 5000)\n"
                         "  --threads T solver runs at once, each on one thread (default 8)\n"
                         "  --csv FILE  also write every count as comma-separated values\n");
            std::exit(arg == "--help" ? 0 : 2);
        }
    }
    return o;
}

// The powers of two the study compares.
std::vector<double> rhoGrid()
{
    std::vector<double> g;
    for (double rho = 0.25; rho <= 64.0; rho *= 2.0) {
        g.push_back(rho);
    }
    return g;
}

// Every scene and extent at noise 0.1 with five lambdas, in [0, 1] and with
// 8-bit data and an unscaled lambda, and each [0, 1] case again in 8-bit
// units as a check; at noise 0.03 and 0.2 three lambdas in [0, 1].
std::vector<Case> makeCases(const Options& o)
{
    using Extents = std::vector<std::vector<int>>;
    const Extents extents = o.quick ? Extents{{96, 96}, {24, 24, 24}} : Extents{{128, 128}, {32, 32, 32}};
    struct Noise {
        double sigma;
        std::vector<double> lambdas;
        std::vector<View> views;
    };
    const std::vector<View> allViews = {View::unit, View::rawLambda255, View::scaled255};
    const std::vector<Noise> noises =
        o.quick ? std::vector<Noise>{{0.1, {0.05, 0.2}, allViews}}
                : std::vector<Noise>{{0.1, {0.02, 0.05, 0.1, 0.2, 0.5}, allViews},
                                     {0.03, {0.02, 0.1, 0.5}, {View::unit}},
                                     {0.2, {0.02, 0.1, 0.5}, {View::unit}}};
    const std::vector<double> grid = rhoGrid();
    std::vector<Case> cases;
    for (const auto& ext : extents) {
        for (const char* image : {"piecewise-constant", "textured"}) {
            const std::vector<double> clean =
                std::string(image) == "textured" ? textured(ext) : piecewiseConstant(ext);
            for (const Noise& noise : noises) {
                std::vector<double> noisy = clean;
                tvref::Random rng(11 + ext.size());
                for (double& v : noisy) {
                    v += noise.sigma * rng.normal();
                }
                std::map<double, size_t> unitIndex;
                for (View view : noise.views) {
                    for (double lambda : noise.lambdas) {
                        Case c;
                        c.ext = ext;
                        c.image = image;
                        c.sigma = noise.sigma;
                        c.view = view;
                        const double s = view == View::unit ? 1.0 : 255.0;
                        c.lambda = view == View::scaled255 ? 255.0 * lambda : lambda;
                        c.y = noisy;
                        for (double& v : c.y) {
                            v *= s;
                        }
                        c.delta = differenceScale(c.y);
                        c.ruleRho = ruleRho(c.lambda, c.delta, static_cast<int>(ext.size()));
                        if (view == View::scaled255) {
                            c.twinOf = static_cast<int>(unitIndex.at(lambda));
                            c.rhos = c.ruleRho == 4.0 ? std::vector<double>{c.ruleRho}
                                                      : std::vector<double>{4.0, c.ruleRho};
                        } else {
                            c.rhos = grid;
                            c.rhos.push_back(c.ruleRho);
                        }
                        if (view == View::unit) {
                            unitIndex[lambda] = cases.size();
                        }
                        cases.push_back(std::move(c));
                    }
                }
            }
        }
    }
    return cases;
}

// Larger arrays, for the solver's own stopping test only (no reference, no
// search): the count it returns at [1e-4 1e-4] with the rule's rho and with
// rho 1, at noise 0.1 and the lambdas of ordinary use.
struct StopCase {
    std::vector<int> ext;
    std::string image;
    double lambda, ruleRho;
    std::vector<double> y;
    int count = 0, countRho1 = 0;
};

std::vector<StopCase> makeStopCases(const Options& o)
{
    std::vector<StopCase> cases;
    if (o.quick) {
        return cases;
    }
    for (const std::vector<int>& ext : {std::vector<int>{1024, 1024}, std::vector<int>{96, 96, 96}}) {
        for (const char* image : {"piecewise-constant", "textured"}) {
            std::vector<double> y = std::string(image) == "textured" ? textured(ext) : piecewiseConstant(ext);
            tvref::Random rng(5);
            for (double& v : y) {
                v += 0.1 * rng.normal();
            }
            const double delta = differenceScale(y);
            for (double lambda : {0.05, 0.1, 0.2}) {
                cases.push_back({ext, image, lambda, ruleRho(lambda, delta, static_cast<int>(ext.size())), y});
            }
        }
    }
    return cases;
}

int stopCount(const StopCase& c, double rho, int cap)
{
    Case run;
    run.ext = c.ext;
    run.y = c.y;
    run.lambda = c.lambda;
    int count = 0;
    solve(run, rho, cap, 1e-4, 1e-4, &count);
    return count;
}

void printCaseTable(const Case& c, const std::vector<Counts>& counts, size_t gridSize)
{
    std::printf("### %s\n\n", caseName(c).c_str());
    std::printf("delta %.4g, lambda/delta %.4g, rule rho %.3g. P* %.15g, certified by the dual bound to "
                "%.1e relative (runs of %d, bound of %d iterations). Stopping test at [1e-4 1e-4]: count %d "
                "with the rule's rho (gap there %.1e), %d with rho 1 (gap %.1e).\n\n",
                c.delta, c.lambda / c.delta, c.ruleRho, c.pStar, c.certGap, c.refIterations, c.refDualIterations,
                c.stopIter, c.stopGap, c.stopIterRho1, c.stopGapRho1);
    std::printf("| rho | 1e-2 | 1e-3 | 1e-4 | 1e-6 |\n|---|---|---|---|---|\n");
    for (size_t r = 0; r < c.rhos.size(); ++r) {
        std::printf("| %s%s |", r < gridSize ? "" : "rule ", number(c.rhos[r]).c_str());
        for (size_t t = 0; t < targetCount; ++t) {
            std::printf(" %s |", countText(counts[r], t).c_str());
        }
        std::printf("\n");
    }
    std::printf("| best rho |");
    for (size_t t = 0; t < targetCount; ++t) {
        const Best b = bestOf(c, counts, gridSize, t);
        std::printf(" %s |", b.k < 0 ? "-" : number(b.rho).c_str());
    }
    std::printf("\n| rule / best |");
    for (size_t t = 0; t < targetCount; ++t) {
        const Best b = bestOf(c, counts, gridSize, t);
        std::printf(" %s |", ratioText(ratioOf(exactCount(counts.back(), t), b)).c_str());
    }
    std::printf("\n\n");
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    const Clock::time_point t0 = Clock::now();
    // Every solver call runs on one thread, o.threads of them at once (the 3-D
    // solver's result does not depend on its team's size).
    omp_set_max_active_levels(1);
    std::vector<Case> cases = makeCases(o);
    const size_t gridSize = rhoGrid().size();
    // Largest arrays first, so that the last work items are short ones.
    std::vector<size_t> bySize(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        bySize[i] = i;
    }
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](size_t a, size_t b) { return cases[a].y.size() > cases[b].y.size(); });

    // Per case, one task: the reference and the stopping tests, then one task
    // per rho. First the rule's rho and rho 2 to 8, searched in full up to the
    // cap; then the rest of the grid, searched only as far as it could
    // compete: up to four times the best 1e-6 count of the first set, and
    // refined only for the targets whose count could be below four times the
    // best of the first set (the others are reported as bounds). A count
    // below four times the first set's best is therefore exact wherever it
    // lies, and so is the best of the grid.
    std::vector<std::vector<Counts>> counts(cases.size());
    const int noRefineLimit[targetCount] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    auto runCase = [&](size_t i) {
        Case& c = cases[i];
        reference(c, o.certify);
        const std::vector<double> x = solve(c, c.ruleRho, o.cap, 1e-4, 1e-4, &c.stopIter);
        c.stopGap = (objectiveOf(c, x) - c.pStar) / c.pStar;
        c.stopGapRho1 = (objectiveOf(c, solve(c, 1.0, o.cap, 1e-4, 1e-4, &c.stopIterRho1)) - c.pStar) / c.pStar;
        counts[i].resize(c.rhos.size());
        std::vector<size_t> inner, outer;
        for (size_t r = 0; r < c.rhos.size(); ++r) {
            const bool isInner = r + 1 == c.rhos.size() || (c.rhos[r] >= 2.0 && c.rhos[r] <= 8.0);
            (isInner ? inner : outer).push_back(r);
        }
        for (size_t r : inner) {
#pragma omp task firstprivate(r) shared(c, counts)
            counts[i][r] = searchCounts(c, c.rhos[r], o.cap, noRefineLimit);
        }
#pragma omp taskwait
        // Four times the best count of the first set, per target.
        std::array<int, targetCount> reach;
        for (size_t t = 0; t < targetCount; ++t) {
            reach[t] = o.cap;
            for (size_t r : inner) {
                const int k = exactCount(counts[i][r], t);
                if (k >= 0) {
                    reach[t] = std::min(reach[t], std::max(4 * k, 4));
                }
            }
        }
        for (size_t r : outer) {
#pragma omp task firstprivate(r, reach) shared(c, counts)
            counts[i][r] = searchCounts(c, c.rhos[r], reach.back(), reach.data());
        }
#pragma omp taskwait
    };
    std::vector<StopCase> stopCases = makeStopCases(o);
#pragma omp parallel num_threads(o.threads)
#pragma omp single
    {
        for (StopCase& c : stopCases) {
#pragma omp task shared(c)
            {
                c.count = stopCount(c, c.ruleRho, o.cap);
                c.countRho1 = stopCount(c, 1.0, o.cap);
            }
        }
        for (size_t n = 0; n < cases.size(); ++n) {
            const size_t i = bySize[n];
#pragma omp task firstprivate(i)
            runCase(i);
        }
    }
    const double totalSeconds = secondsSince(t0);

    std::printf("# rho study\n\n");
    std::printf("Iterations k until (P(x_k) - P*)/P* <= target, where x_k is the solver's array after exactly "
                "k iterations (tolerances [0 0], maxIter k) and P* a certified optimum. Rule: rho = 5 "
                "lambda/delta within [0.5, 4] (2-D) or [0.5, 2] (3-D), delta = median |y[m+1] - y[m]| in "
                "storage order. Counts above 128 are to within 1/128. \"> n\": not met within n iterations "
                "(searched up to %d for rho 2 to 8 and the rule's rho, elsewhere up to four times the best "
                "count of those).\n\n",
                o.cap);
    std::printf("Arrays: 2-D %s, 3-D %s; scenes stretched to [0, 1], then Gaussian noise of the given sigma; "
                "8-bit data: the same arrays times 255.\n\n",
                extentName(cases.front().ext).c_str(), extentName(cases.back().ext).c_str());

    // ---- summary
    std::printf("## Summary: best rho of the grid against the rule\n\n");
    std::printf("Each target: best rho: its count / the rule's count (ratio).\n\n");
    std::printf("| dims | scene | sigma | data | lambda | lambda/delta | rule rho | 1e-2 | 1e-3 | 1e-4 | 1e-6 |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    double worst[2][targetCount] = {};
    int excess[2][targetCount] = {};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.twinOf >= 0) {
            continue;
        }
        const int v = c.view == View::unit ? 0 : 1;
        std::printf("| %d-D | %s | %g | %s | %g | %.3g | %.3g |", static_cast<int>(c.ext.size()), c.image.c_str(),
                    c.sigma, c.view == View::unit ? "[0, 1]" : "8-bit, lambda unscaled", c.lambda,
                    c.lambda / c.delta, c.ruleRho);
        for (size_t t = 0; t < targetCount; ++t) {
            const Best b = bestOf(c, counts[i], gridSize, t);
            const int ruleK = exactCount(counts[i].back(), t);
            const double ratio = ratioOf(ruleK, b);
            worst[v][t] = std::max(worst[v][t], ratio);
            if (b.k >= 0) {
                excess[v][t] = std::max(excess[v][t], ruleK < 0 ? o.cap : ruleK - b.k);
                std::printf(" %s: %d / %s (%s) |", number(b.rho).c_str(), b.k,
                            countText(counts[i].back(), t).c_str(), ratioText(ratio).c_str());
            } else {
                std::printf(" - / %s |", countText(counts[i].back(), t).c_str());
            }
        }
        std::printf("\n");
    }
    for (int v = 0; v < 2; ++v) {
        std::printf("| worst ratio | | | %s | | | |", v == 0 ? "[0, 1]" : "8-bit, lambda unscaled");
        for (size_t t = 0; t < targetCount; ++t) {
            std::printf(" %s (+%d) |", ratioText(worst[v][t]).c_str(), excess[v][t]);
        }
        std::printf("\n");
    }
    std::printf("\n(+n: the most iterations the rule needed beyond the best.)\n\n");

    // ---- the 8-bit check
    std::printf("## Data in [0, 255] with lambda x 255 against the same data in [0, 1]\n\n");
    int checked = 0, equal = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.twinOf < 0) {
            continue;
        }
        const size_t u = static_cast<size_t>(c.twinOf);
        for (size_t r = 0; r < c.rhos.size(); ++r) {
            // The [0, 1] case ran the same rho: rho 4 of the grid, or its rule's.
            const auto at = std::find(cases[u].rhos.begin(), cases[u].rhos.end(), c.rhos[r]);
            const size_t ur = r + 1 < c.rhos.size() && at != cases[u].rhos.end()
                                  ? static_cast<size_t>(at - cases[u].rhos.begin())
                                  : cases[u].rhos.size() - 1;
            for (size_t t = 0; t < targetCount; ++t) {
                const int a = exactCount(counts[i][r], t), b = exactCount(counts[u][ur], t);
                ++checked;
                if (a >= 0 && b >= 0 && std::abs(a - b) <= precision(std::max(a, b))) {
                    ++equal;
                } else {
                    std::printf("- differs: %s, rho %.3g, target %g: %s against %s\n", caseName(c).c_str(),
                                c.rhos[r], targets[t], countText(counts[i][r], t).c_str(),
                                countText(counts[u][ur], t).c_str());
                }
            }
        }
    }
    std::printf("%d of %d counts (rho 4 and the rule's rho, four targets) equal those of the [0, 1] data "
                "within the counts' precision.\n\n",
                equal, checked);

    // ---- the stopping test
    struct Stops {
        std::vector<int> count;
        std::vector<double> gap;
    } stopsRule, stopsRho1;
    double certMax = 0.0, minGap = HUGE_VAL;
    long runs = 0, iterations = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        certMax = std::max(certMax, c.certGap);
        for (const Counts& n : counts[i]) {
            runs += n.runs;
            iterations += n.iterations;
            minGap = std::min(minGap, n.minGap);
        }
        if (c.view == View::unit) {
            stopsRule.count.push_back(c.stopIter);
            stopsRule.gap.push_back(c.stopGap);
            stopsRho1.count.push_back(c.stopIterRho1);
            stopsRho1.gap.push_back(c.stopGapRho1);
        }
    }
    std::printf("## The solver's own stopping test at [1e-4 1e-4] (data in [0, 1])\n\n");
    std::printf("The count returned (the 0-based iteration in which both tests passed) and the relative gap "
                "of the array returned, over the %zu cases.\n\n",
                stopsRule.count.size());
    std::printf("| rho | median count | largest count | median gap | largest gap |\n|---|---|---|---|---|\n");
    for (Stops* st : {&stopsRule, &stopsRho1}) {
        std::sort(st->count.begin(), st->count.end());
        std::sort(st->gap.begin(), st->gap.end());
        const size_t mid = st->count.size() / 2;
        std::printf("| %s | %d | %d | %.1e | %.1e |\n", st == &stopsRule ? "rule" : "1", st->count[mid],
                    st->count.back(), st->gap[mid], st->gap.back());
    }
    std::printf("\n");
    if (!stopCases.empty()) {
        std::printf("Larger arrays, noise 0.1 (count only):\n\n| array | scene | lambda | rule rho | count, rule's rho "
                    "| count, rho 1 |\n|---|---|---|---|---|---|\n");
        for (const StopCase& c : stopCases) {
            std::printf("| %s | %s | %g | %.3g | %d | %d |\n", extentName(c.ext).c_str(), c.image.c_str(), c.lambda,
                        c.ruleRho, c.count, c.countRho1);
        }
        std::printf("\n");
    }

    std::printf("## Run\n\n");
    std::printf("Largest certified gap of a reference %.1e; smallest gap met in the searches %.1e (a negative "
                "value beyond the certified gap would mean a wrong P*). %zu cases, %ld solver runs, %ld "
                "iterations, %.0f s with %d threads.\n\n",
                certMax, minGap, cases.size(), runs, iterations, totalSeconds, o.threads);

    // ---- per-case tables
    std::printf("## Every case\n\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].twinOf < 0) {
            printCaseTable(cases[i], counts[i], gridSize);
        }
    }

    if (o.csv) {
        FILE* f = std::fopen(o.csv, "w");
        if (!f) {
            std::fprintf(stderr, "tvprox_rho_study: cannot write %s\n", o.csv);
            return 1;
        }
        std::fprintf(f, "dims,image,sigma,view,lambda,delta,rho,is_rule,target,k,bound\n");
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const char* view = c.view == View::unit ? "unit" : c.view == View::rawLambda255 ? "raw255" : "scaled255";
            for (size_t r = 0; r < c.rhos.size(); ++r) {
                for (size_t t = 0; t < targetCount; ++t) {
                    std::fprintf(f, "%d,%s,%g,%s,%.17g,%.17g,%.17g,%d,%g,%d,%d\n", static_cast<int>(c.ext.size()),
                                 c.image.c_str(), c.sigma, view, c.lambda, c.delta, c.rhos[r], r + 1 == c.rhos.size(),
                                 targets[t], counts[i][r].k[t], counts[i][r].bound[t]);
                }
            }
        }
        std::fclose(f);
    }
    return 0;
}
