// The rho study's measurements: certified optima and iteration counts.
#include "rhoSearch.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench/fgpComparator.h"
#include "planarprox/denoise2d.h"
#include "tests/cpp/support/tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "tests/cpp/support/uniformSolvers.h"

namespace rhostudy {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

std::vector<double> solve(const Case& c, double rho, int k, double epsAbs, double epsRel, int* iterOut)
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


// The runs are lengthened until the bound certifies P* or they reach 16000
// iterations (ADMM's last digits come faster with the larger rho); the bound
// is lengthened too whenever longer runs gained less than half of the
// remaining gap, a sign that the bound is the side that lags.
namespace {

// A large volume's P*: the smaller objective of 300 iterations at four times
// the rule's rho and of the double-precision FGP comparator, run in steps of
// 500 until its dual value certifies it to c.certify or 4000 iterations.
void referenceByComparator(Case& c)
{
    std::vector<int32_t> ext(c.ext.begin(), c.ext.end());
    double pBest = objectiveOf(c, solve(c, 4.0 * c.ruleRho, 300));
    fgp::Fgp<double> dual(c.y, ext, c.lambda);
    std::vector<double> x(c.y.size());
    double dBest = -HUGE_VAL;
    int k = 0;
    while (k < 4000) {
        dual.iterate(500);
        k += 500;
        dual.primal(x.data());
        pBest = std::min(pBest, objectiveOf(c, x));
        dBest = std::max(dBest, dual.dualValue());
        if (pBest - dBest <= c.certify * pBest) {
            break;
        }
    }
    c.refIterations = 300;
    c.refDualIterations = k;
    c.pStar = pBest;
    c.certGap = (pBest - dBest) / pBest;
}

} // namespace

void reference(Case& c)
{
    if (c.large) {
        referenceByComparator(c);
        return;
    }
    int runLength = 500, dualLength = 4000;
    double pBest = HUGE_VAL;
    for (double rho : {c.ruleRho, 4.0 * c.ruleRho}) {
        pBest = std::min(pBest, objectiveOf(c, solve(c, rho, runLength)));
    }
    double dBest = tvref::dualLowerBound(c.y, c.ext, c.lambda, dualLength);
    while (pBest - dBest > c.certify * pBest && runLength < 16000) {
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

namespace {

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

} // namespace

int precision(int hi)
{
    return std::max(1, hi / 128);
}

int exactCount(const Counts& n, size_t t)
{
    return n.bound[t] ? -1 : n.k[t];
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
        if (gap.at(k) <= targets[c.lastTarget] || k >= limit) {
            break;
        }
    }
    for (size_t t = c.lastTarget + 1; t < targetCount; ++t) {
        counts.k[t] = -1;
        counts.bound[t] = true;
    }
    for (size_t t = 0; t <= c.lastTarget; ++t) {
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

namespace {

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

// One case: the reference and the stopping tests, then one task per rho.
// First the rule's rho and rho 2 to 8, searched in full up to the cap; then
// the rest of the grid, searched only as far as it could compete: up to four
// times the best count of the first set at the tightest target, and refined
// only for the targets whose count could be below four times the best of the
// first set (the others are reported as bounds). A count below four times
// the first set's best is therefore exact wherever it lies, and so is the
// best of the grid.
void runCase(Case& c, std::vector<Counts>& counts)
{
    const int noRefineLimit[targetCount] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    reference(c);
    const std::vector<double> x = solve(c, c.ruleRho, c.cap, 1e-4, 1e-4, &c.stopIter);
    c.stopGap = (objectiveOf(c, x) - c.pStar) / c.pStar;
    c.stopGapRho1 = (objectiveOf(c, solve(c, 1.0, c.cap, 1e-4, 1e-4, &c.stopIterRho1)) - c.pStar) / c.pStar;
    counts.resize(c.rhos.size());
    std::vector<size_t> inner, outer;
    for (size_t r = 0; r < c.rhos.size(); ++r) {
        const bool isInner = r + 1 == c.rhos.size() || (c.rhos[r] >= 2.0 && c.rhos[r] <= 8.0);
        (isInner ? inner : outer).push_back(r);
    }
    for (size_t r : inner) {
#pragma omp task firstprivate(r) shared(c, counts)
        counts[r] = searchCounts(c, c.rhos[r], c.cap, noRefineLimit);
    }
#pragma omp taskwait
    // Four times the best count of the first set, per target.
    std::array<int, targetCount> reach;
    for (size_t t = 0; t < targetCount; ++t) {
        reach[t] = c.cap;
        for (size_t r : inner) {
            const int k = exactCount(counts[r], t);
            if (k >= 0) {
                reach[t] = std::min(reach[t], std::max(4 * k, 4));
            }
        }
    }
    for (size_t r : outer) {
#pragma omp task firstprivate(r, reach) shared(c, counts)
        counts[r] = searchCounts(c, c.rhos[r], reach[c.lastTarget], reach.data());
    }
#pragma omp taskwait
}

} // namespace

Study runStudy(const Options& o, const CaseDone& done)
{
    const Clock::time_point t0 = Clock::now();
    // Every solver call runs on one thread, o.threads of them at once (the 3-D
    // solver's result does not depend on its team's size).
    omp_set_max_active_levels(1);
    std::vector<Case> cases = makeCases(o);
    // Largest arrays first, so that the last work items are short ones.
    std::vector<size_t> bySize(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        bySize[i] = i;
    }
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](size_t a, size_t b) { return cases[a].y.size() > cases[b].y.size(); });

    std::vector<std::vector<Counts>> counts(cases.size());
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
            if (!cases[i].large) {
#pragma omp task firstprivate(i)
                runCase(cases[i], counts[i]);
            }
        }
    }
    // The large volumes one after another, each solver run on all o.threads
    // (a task region of one thread runs them in turn).
    omp_set_num_threads(o.threads);
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].large) {
#pragma omp parallel num_threads(1)
#pragma omp single
            runCase(cases[i], counts[i]);
            if (done) {
                done(cases[i], counts[i]);
            }
        }
    }
    Study study;
    study.options = o;
    study.cases = std::move(cases);
    study.counts = std::move(counts);
    study.stopCases = std::move(stopCases);
    study.seconds = secondsSince(t0);
    return study;
}

} // namespace rhostudy
