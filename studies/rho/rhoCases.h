// The rho study's cases: the scenes, the noise and lambda grid, the data
// views (unit range, 8-bit), the rho grid, and the study's options.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rhostudy {

// The relative objective gaps every case is searched for, loosest first.
extern const std::vector<double> targets;
constexpr size_t targetCount = 4;

// Data in [0, 1]; or the same data times 255 with lambda passed unchanged (a
// weight 255 times weaker relative to the data: what passing a [0, 1] lambda
// with 8-bit data amounts to); or times 255 with lambda times 255 (the same
// problem in 8-bit units, what an 8-bit user passes for the same result),
// run at a few rhos only, to check that its counts equal the [0, 1] ones.
enum class View { unit, rawLambda255, scaled255 };

const char* viewName(View v);

struct Case {
    std::vector<int> ext;
    std::string image;
    double sigma;     // noise, in the units of the [0, 1] data
    View view;
    double lambda;    // as passed to the solver
    double delta;     // the rule's data scale of y
    std::vector<double> y;
    double ruleRho;
    std::vector<double> rhos;  // searched: the grid then the rule's rho (a check: 4 and the rule's)
    int twinOf = -1;           // a scaled255 case: index of its [0, 1] case
    // The tightest target searched (an index into targets): the large volumes
    // stop at 1e-4, where a count of rho 2 runs into the hundreds.
    size_t lastTarget = targetCount - 1;
    int cap = 0;               // most iterations searched for one rho
    // A large volume: its runs one after another on all threads, its optimum
    // certified by the double-precision FGP comparator's dual value
    // (bench/fgpComparator.h), which unlike the tests' serial bound runs on
    // all cores.
    bool large = false;
    double certify = 0.0;      // the reference's certified relative gap to reach
    // Reference objective and its certificate.
    double pStar = 0.0, certGap = 0.0;
    int refIterations = 0, refDualIterations = 0;
    // The solver's own stopping test at [1e-4 1e-4]: returned count and gap,
    // with the rule's rho and with rho = 1.
    int stopIter = 0, stopIterRho1 = 0;
    double stopGap = 0.0, stopGapRho1 = 0.0;
};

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

struct Options {
    bool quick = false;
    bool large = true;   // the 64^3 and 128^3 volumes
    bool small = true;   // everything else
    int cap = 5000;
    int threads = 8;  // solver runs at once, each on one thread
    double certify = 1e-9;
    const char* csv = nullptr;
};

Options parse(int argc, char** argv);

// The powers of two the study compares.
std::vector<double> rhoGrid();

std::vector<Case> makeCases(const Options& o);
std::vector<StopCase> makeStopCases(const Options& o);

std::string extentName(const std::vector<int>& ext);
std::string caseName(const Case& c);

} // namespace rhostudy
