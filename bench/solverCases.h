// The solvers under test: an adapter for each, the traffic of its phases, its
// documented work arrays and the sizes it is timed at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "benchHooks.h"
#include "common/console.h"
#include "common/solveResult.h"

namespace bench {

// Full-size arrays a phase reads and writes per iteration, each element once;
// their sum is the traffic an iteration must move.
struct Phase {
    const char* name;
    int reads;
    int writes;
};

struct SolverSize {
    std::vector<int32_t> extents;
    int32_t iterations;  // iterations timed per run
};

using SolveFn = tvprox::SolveResult (*)(double* out, const double* y, const int32_t* extents,
                                        const tvprox::Settings& s, const tvprox::Console& console);
using SolveFloatFn = tvprox::SolveResult (*)(float* out, const float* y, const int32_t* extents,
                                             const tvprox::Settings& s, const tvprox::Console& console);

// One solver under test. Adding a solver is one more entry of solverCases()
// (its adapter, its phases' traffic, its documented work arrays, its sizes)
// and its library in bench/CMakeLists.txt; a threaded one is timed at 1, 2, 4
// and all threads against the bandwidth reference at the same thread count,
// with its parallel efficiency.
struct SolverCase {
    const char* name;
    bool threaded;              // timed at 1, 2, 4 and all threads
    std::vector<Phase> phases;  // per iteration, the dual test never met (no primal test)
    int fullArrays;             // work arrays of the element count
    int lineArrays;             // work arrays of the longest extent
    std::vector<SolverSize> sizes;
    SolverSize pollSize;        // where the interrupt poll's cost is measured
    int pollThreads;
    SolveFn solve;
    SolveFloatFn solveFloat = nullptr;  // the single-precision entry point, where there is one
};

const std::vector<SolverCase>& solverCases();
const SolverCase* findSolverCase(const std::string& name);

// The parameters of every timed run. The absolute tolerance is negative, so
// that the dual test is never met: every run does maxIter iterations, the
// primal test never runs, and a run whose kernel only copies (whose iterates
// stop moving, which a 3-D test with tolerances 0 accepts) still does the
// same work per iteration as a real one.
constexpr double solverLambda = 0.1;
constexpr double solverRho = 1.0;
constexpr double neverMetTolerance = -1.0;
tvprox::Settings solverSettings(int32_t maxIter);

int64_t elementCount(const std::vector<int32_t>& ext);
int bytesPerElement(const SolverCase& sc);
// Bytes of the work arrays the solver documents for these extents.
uint64_t arrayBytes(const SolverCase& sc, const std::vector<int32_t>& ext);
std::string sizeText(const std::vector<int32_t>& ext);
std::vector<int> threadCounts(const SolverCase& sc);
int allThreads();

// The lines a serial solver hands tvProx1d in the last of sz.iterations
// iterations, recorded through the wrapped kernel (benchHooks.h), each with
// its weight; the last size asked for is kept. The kernel rows of the
// solvers time tvProx1d on them; another kernel can be timed on the same.
const benchhooks::RecordedLines& lastIterationLines(const SolverCase& sc, const SolverSize& sz);

// Benchmark names, shared by the registration and the targets.
std::string solverName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads);
std::string solverMemoryName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads);
// The same solver timed with the batched kernel forced to its scalar path.
std::string solverScalarKernelName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads);
std::string linesName(const SolverCase& sc, const std::vector<int32_t>& ext);
// A call with maxIter = 0 (allocation, first touch, initial passes, final average).
std::string solverNoIterationName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads);
// The single-precision solver per iteration.
std::string solverFloatName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads);
// The interrupt poll's cost at sc.pollSize and sc.pollThreads.
std::string pollName(const SolverCase& sc);

} // namespace bench
