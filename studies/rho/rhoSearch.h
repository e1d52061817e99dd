// The rho study's measurements: the certified optimum of a case, and the
// iterations a rho needs to reach each target gap.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "rhoCases.h"

namespace rhostudy {

// Runs the solver of the case's dimension (planarprox in 2-D, volumeproxpar
// in 3-D) for at most k iterations with the given tolerances (0: exactly k)
// and returns its array; *iterOut receives the count it returned.
std::vector<double> solve(const Case& c, double rho, int k, double epsAbs = 0.0, double epsRel = 0.0,
                          int* iterOut = nullptr);

double objectiveOf(const Case& c, const std::vector<double>& x);

// P* and its certificate: the smallest objective of long runs at the rule's
// rho and four times it, checked by the independent dual lower bound
// (tests/cpp/support) to c.certify relative, or as close as 16000 iterations
// get.
void reference(Case& c);

// Iterations a rho needs for each target. A count marked as a bound means
// "more than k[t]": the target was not met within the iterations searched;
// k[t] = -1: the target was not searched (beyond c.lastTarget).
struct Counts {
    int k[targetCount] = {};
    bool bound[targetCount] = {};
    int runs = 0;         // solver calls made
    long iterations = 0;  // iterations they ran in all
    double minGap = HUGE_VAL;
};

// The counts of one rho: every target up to c.lastTarget, searched up to
// `limit` iterations; a target whose last k above it is refineFrom[t] or
// more is reported as a bound without narrowing.
Counts searchCounts(const Case& c, double rho, int limit, const int* refineFrom);

// Bracket width at which a count is taken as found: exact up to 128
// iterations, to within 1/128 above (the count reported is the upper end).
int precision(int hi);

// The count, or -1 for a bound or a target not searched.
int exactCount(const Counts& n, size_t t);

// Everything one run of the study measured.
struct Study {
    Options options;
    std::vector<Case> cases;
    std::vector<std::vector<Counts>> counts;  // per case, per rho of c.rhos
    std::vector<StopCase> stopCases;
    double seconds = 0.0;
};

// Builds the cases, finds every reference and every count, o.threads solver
// runs at once. done, when given, is called after each large volume (they run
// one after another, for an hour or so in all), so that a long run shows its
// results as they come.
using CaseDone = std::function<void(const Case&, const std::vector<Counts>&)>;
Study runStudy(const Options& o, const CaseDone& done = nullptr);

} // namespace rhostudy
