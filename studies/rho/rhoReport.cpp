// The rho study's report: markdown on stdout, and the counts as CSV.
#include "rhoReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rhoRule.h"

namespace rhostudy {

namespace {

// A target that was not searched holds k = -1 together with bound = true (searchCounts sets both),
// so the sign is tested before the bound. Otherwise it would print as "> -1". A search that ended
// at 5000 without meeting the target prints "> 5000".
std::string countText(const Counts& n, size_t t)
{
    if (n.k[t] < 0) {
        return "-";
    }
    return (n.bound[t] ? "> " : "") + std::to_string(n.k[t]);
}

// Three significant digits unless a caller passes its own format, which must take exactly one
// double.
std::string number(double v, const char* format = "%.3g")
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// k stays -1 when no rho of the grid has an exact count for the target; rho then means nothing, so
// callers test k first.
struct Best {
    int k = -1;
    double rho = 0.0;
};

// The smallest count of the grid (the rule's rho, the last one searched, is
// not part of it).
Best bestOf(const Case& c, const std::vector<Counts>& counts, size_t t)
{
    Best b;
    for (size_t r = 0; r + 1 < c.rhos.size(); ++r) {
        // A bound comes back from exactCount as -1 and is passed over: "not met within n" cannot
        // compete with a count.
        const int k = exactCount(counts[r], t);
        // The strict comparison keeps the first rho in list order on a tie: counts 12, 9, 9 give
        // the second rho.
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
    // The rule's rho is not part of the grid, so the ratio can fall below 1: the rule's 18 against
    // a best of 20 gives 0.90, while 30 against 24 gives 1.25.
    return static_cast<double>(ruleK) / b.k;
}

std::string ratioText(double ratio)
{
    if (ratio == 0.0) {
        return "-";
    }
    return ratio == HUGE_VAL ? "inf" : number(ratio, "%.2f");
}

void printIntro(const Options& o)
{
    std::printf("# rho study\n\n");
    // The limits in this text are written out or worked out here, not read from the cases. With
    // cap 5000 it names 5000 and min(5000, 1000) = 1000. The 1/128, the "rho 2 to 8" and the "four
    // times" repeat precision and runCase in rhoSearch.cpp, so a change there has to be made here
    // too.
    std::printf("Iterations k until (P(x_k) - P*)/P* <= target, where x_k is the solver's array after exactly "
                "k iterations (tolerances [0 0], maxIter k) and P* a certified optimum. Rule: %s, delta = "
                "median |y[m+1] - y[m]| in storage order. Counts above 128 are to within 1/128. \"> n\": not "
                "met within n iterations (searched up to %d for rho 2 to 8 and the rule's rho, %d for the "
                "large volumes, elsewhere up to four times the best count of those).\n\n",
                ruleText().c_str(), o.cap, std::min(o.cap, 1000));
    std::printf("Arrays: 2-D %s, 3-D %s; scenes stretched to [0, 1], then Gaussian noise of the given sigma; "
                "8-bit data: the same arrays times 255. Large volumes (searched to 1e-4): the benchmark's "
                "phantom (tests' phantom3d, seed 7, not stretched) and the textured scene at 64^3 and 128^3, rho 1 "
                "to 8.\n\n",
                o.quick ? "96x96" : "128x128", o.quick ? "24x24x24" : "32x32x32");

}

// Per case, the best rho of the grid against the rule, and the worst ratios.
void printSummary(const Study& s)
{
    const Options& o = s.options;
    const std::vector<Case>& cases = s.cases;
    const std::vector<std::vector<Counts>>& counts = s.counts;
    std::printf("## Summary: best rho of the grid against the rule\n\n");
    std::printf("Each target: best rho: its count / the rule's count (ratio).\n\n");
    std::printf("| dims | scene | sigma | data | lambda | lambda/delta | rule rho | 1e-2 | 1e-3 | 1e-4 | 1e-6 |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    // First index: 0 for data in [0, 1], 1 for 8-bit data with lambda unscaled. The excess starts
    // at 0 and only grows, so a rule that beats the grid everywhere shows +0, not a negative
    // number.
    double worst[2][targetCount] = {};
    int excess[2][targetCount] = {};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The scaled255 cases ran a few rhos only, so a best of the grid would mean little for
        // them; printScaleCheck reports them. Skipping them here also leaves rawLambda255 as the
        // one view behind v = 1.
        if (c.twinOf >= 0) {
            continue;
        }
        const int v = c.view == View::unit ? 0 : 1;
        std::printf("| %d-D | %s | %g | %s | %g | %.3g | %.3g |", static_cast<int>(c.ext.size()), c.image.c_str(),
                    c.sigma, c.view == View::unit ? "[0, 1]" : "8-bit, lambda unscaled", c.lambda,
                    c.lambda / c.delta, c.ruleRho);
        for (size_t t = 0; t < targetCount; ++t) {
            const Best b = bestOf(c, counts[i], t);
            // The rule's rho is the last one of each case, so its counts are at the back.
            const int ruleK = exactCount(counts[i].back(), t);
            const double ratio = ratioOf(ruleK, b);
            // HUGE_VAL survives std::max, so one case in which the rule missed a target that some
            // grid rho met turns the whole column's worst ratio into "inf".
            worst[v][t] = std::max(worst[v][t], ratio);
            if (b.k >= 0) {
                // Without an exact count for the rule the true excess is unknown, and the case's
                // whole cap stands in for it. No exact excess of the same case can be larger,
                // since counts end at the cap.
                excess[v][t] = std::max(excess[v][t], ruleK < 0 ? c.cap : ruleK - b.k);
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

}

// The 8-bit data with lambda x 255 against the same data in [0, 1].
void printScaleCheck(const Study& s)
{
    const std::vector<Case>& cases = s.cases;
    const std::vector<std::vector<Counts>>& counts = s.counts;
    std::printf("## Data in [0, 255] with lambda x 255 against the same data in [0, 1]\n\n");
    int checked = 0, equal = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.twinOf < 0) {
            continue;
        }
        // twinOf still points at the right case after the run, because runStudy sorts a separate
        // list of indices and leaves the cases in the order makeCases gave them.
        const size_t u = static_cast<size_t>(c.twinOf);
        for (size_t r = 0; r < c.rhos.size(); ++r) {
            // The [0, 1] case ran the same rho: rho 4 of the grid, or its rule's.
            const auto at = std::find(cases[u].rhos.begin(), cases[u].rhos.end(), c.rhos[r]);
            // The rule's rho is paired by position, last with last, and not by value: each case
            // has its own, computed from its own data, and the two need not agree to the last bit.
            // Grid rhos are looked up by exact value.
            const size_t ur = r + 1 < c.rhos.size() && at != cases[u].rhos.end()
                                  ? static_cast<size_t>(at - cases[u].rhos.begin())
                                  : cases[u].rhos.size() - 1;
            for (size_t t = 0; t < targetCount; ++t) {
                const int a = exactCount(counts[i][r], t), b = exactCount(counts[u][ur], t);
                ++checked;
                // Both counts must be exact; a bound on either side lists the pair as differing.
                // The tolerance is the search's own resolution at the larger count: 1280 and 1290
                // agree, as 1290 / 128 = 10 in integers, while 1279 and 1290 do not. Below 256 it
                // is one iteration.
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

}

// The counts and gaps the solvers' own stopping test returned.
void printStoppingTest(const Study& s)
{
    const std::vector<Case>& cases = s.cases;
    const std::vector<StopCase>& stopCases = s.stopCases;
    // Counts and gaps are kept apart because each is sorted on its own below; the median count and
    // the median gap of a row may therefore belong to different cases.
    struct Stops {
        std::vector<int> count;
        std::vector<double> gap;
    } stopsRule, stopsRho1;
    for (const Case& c : cases) {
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
    // Pointers, so that the sort works on the two sets in place and the address tells which label
    // the row gets.
    for (Stops* st : {&stopsRule, &stopsRho1}) {
        std::sort(st->count.begin(), st->count.end());
        std::sort(st->gap.begin(), st->gap.end());
        // For an even number of cases this is the upper of the two middle values: with four, index
        // 2, the third smallest. No average is taken, so the count shown is one that really
        // occurred.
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

}

void printRun(const Study& s)
{
    const Options& o = s.options;
    const std::vector<Case>& cases = s.cases;
    const std::vector<std::vector<Counts>>& counts = s.counts;
    // minGap starts at HUGE_VAL so that the first gap replaces it, and it may end below zero: P*
    // is the best objective found, and a search can land slightly lower.
    double certMax = 0.0, minGap = HUGE_VAL;
    long runs = 0, iterations = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        certMax = std::max(certMax, cases[i].certGap);
        for (const Counts& n : counts[i]) {
            // These are the distinct runs GapCurve made for the searches, of the 8-bit check cases
            // too. The runs behind the references and the stopping tests are not in the totals.
            runs += n.runs;
            iterations += n.iterations;
            minGap = std::min(minGap, n.minGap);
        }
    }
    std::printf("## Run\n\n");
    std::printf("Largest certified gap of a reference %.1e; smallest gap met in the searches %.1e (a negative "
                "value beyond the certified gap would mean a wrong P*). %zu cases, %ld solver runs, %ld "
                "iterations, %.0f s with %d threads.\n\n",
                certMax, minGap, cases.size(), runs, iterations, s.seconds, o.threads);

}

} // namespace

// counts needs one entry for each of c.rhos in the same order, the rule's last; the row label,
// bestOf and the final ratio row all rely on that.
void printCaseTable(const Case& c, const std::vector<Counts>& counts, FILE* f)
{
    std::fprintf(f, "### %s\n\n", caseName(c).c_str());
    std::fprintf(f, "delta %.4g, lambda/delta %.4g, rule rho %.3g. P* %.15g, certified by the dual bound to "
                "%.1e relative (runs of %d, bound of %d iterations). Stopping test at [1e-4 1e-4]: count %d "
                "with the rule's rho (gap there %.1e), %d with rho 1 (gap %.1e).\n\n",
                c.delta, c.lambda / c.delta, c.ruleRho, c.pStar, c.certGap, c.refIterations, c.refDualIterations,
                c.stopIter, c.stopGap, c.stopIterRho1, c.stopGapRho1);
    std::fprintf(f, "| rho | 1e-2 | 1e-3 | 1e-4 | 1e-6 |\n|---|---|---|---|---|\n");
    for (size_t r = 0; r < c.rhos.size(); ++r) {
        std::fprintf(f, "| %s%s |", r + 1 < c.rhos.size() ? "" : "rule ", number(c.rhos[r]).c_str());
        for (size_t t = 0; t < targetCount; ++t) {
            std::fprintf(f, " %s |", countText(counts[r], t).c_str());
        }
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "| best rho |");
    for (size_t t = 0; t < targetCount; ++t) {
        const Best b = bestOf(c, counts, t);
        std::fprintf(f, " %s |", b.k < 0 ? "-" : number(b.rho).c_str());
    }
    std::fprintf(f, "\n| rule / best |");
    for (size_t t = 0; t < targetCount; ++t) {
        const Best b = bestOf(c, counts, t);
        std::fprintf(f, " %s |", ratioText(ratioOf(exactCount(counts.back(), t), b)).c_str());
    }
    std::fprintf(f, "\n\n");
}

void printReport(const Study& s)
{
    printIntro(s.options);
    printSummary(s);
    printScaleCheck(s);
    printStoppingTest(s);
    printRun(s);
    std::printf("## Every case\n\n");
    for (size_t i = 0; i < s.cases.size(); ++i) {
        // The check cases have no table of their own here, but writeCsv does write them.
        if (s.cases[i].twinOf < 0) {
            printCaseTable(s.cases[i], s.counts[i], stdout);
        }
    }
}

// One row for each case, rho and target. An existing file at path is replaced.
bool writeCsv(const Study& s, const char* path)
{
    const std::vector<Case>& cases = s.cases;
    const std::vector<std::vector<Counts>>& counts = s.counts;
    FILE* f = std::fopen(path, "w");
    if (!f) {
        return false;
    }
    std::fprintf(f, "dims,image,sigma,view,lambda,delta,rho,is_rule,target,k,bound\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const char* view = c.view == View::unit ? "unit" : c.view == View::rawLambda255 ? "raw255" : "scaled255";
        for (size_t r = 0; r < c.rhos.size(); ++r) {
            for (size_t t = 0; t < targetCount; ++t) {
                // The 17 digits let lambda, delta and rho be read back as the same doubles. A
                // reader must look at bound before using k: with bound 1, k is a limit that was
                // not enough, or -1 for a target that was not searched. The order of the values
                // must follow the header line above.
                std::fprintf(f, "%d,%s,%g,%s,%.17g,%.17g,%.17g,%d,%g,%d,%d\n", static_cast<int>(c.ext.size()),
                             c.image.c_str(), c.sigma, view, c.lambda, c.delta, c.rhos[r], r + 1 == c.rhos.size(),
                             targets[t], counts[i][r].k[t], counts[i][r].bound[t]);
            }
        }
    }
    std::fclose(f);
    return true;
}

} // namespace rhostudy
