// Fuzz target of the ADMM solvers: tiny images and volumes (extents 0 to 6,
// at most one of them longer) with any data and any parameters, the parallel solvers on teams of 1 to 4
// threads. Built with AddressSanitizer and LeakSanitizer: the solver must
// stay inside y and out (both exactly sized), leave y as it was, release
// every work array, return a count within its limit, print one dual line per
// iteration run and the primal lines after them, and give a finite result
// for moderate data and parameters. Now and then the console's interrupt
// poll stops the run after a few iterations: it must then report the
// iterations completed and release everything.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <omp.h>

#include "common/console.h"
#include "fuzzInput.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;

// One solver under test: how many extents it takes and how to call it on a
// column-major array with those extents (`out` holds a copy of y on entry).
struct Solver {
    const char* name;
    int dims;
    SolveResult (*solve)(double* out, const double* y, const int32_t* extents, const Settings& s,
                         const Console& console);
};

SolveResult runDenoise2d(double* out, const double* y, const int32_t* e, const Settings& s, const Console& c)
{
    return planarprox::denoise2d(out, y, e[0], e[1], s, c);
}

SolveResult runDenoise2dParallel(double* out, const double* y, const int32_t* e, const Settings& s,
                                 const Console& c)
{
    return planarproxpar::denoise2dParallel(out, y, e[0], e[1], s, c);
}

SolveResult runDenoise3dParallel(double* out, const double* y, const int32_t* e, const Settings& s,
                                 const Console& c)
{
    return volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], s, c);
}

// Every solver of the library, one row each; the fuzzer's first byte picks
// the row (a new solver needs an adapter above, a row here and its library
// in tests/fuzz/CMakeLists.txt).
const Solver solvers[] = {
    {"planarprox::denoise2d", 2, runDenoise2d},
    {"planarproxpar::denoise2dParallel", 2, runDenoise2dParallel},
    {"volumeproxpar::denoise3dParallel", 3, runDenoise3dParallel},
};

// The console, as the solvers see it: lines are classified, not kept.
int dualLines = 0;
int primalLines = 0;
int otherLines = 0;
bool lastWasPrimal = false;

const double moderate = 1e6;

bool isModerate(double v, double low, double high)
{
    return std::isfinite(v) && v >= low && v <= high;
}

[[noreturn]] void fail(const Solver& s, const char* what, const int32_t* e, const Settings& p,
                       uint64_t count)
{
    std::fprintf(stderr,
                 "%s fuzz: %s (extents %d %d %d, lambda %.17g, rho %.17g, maxIter %d, "
                 "tol [%.17g %.17g], verbose %d, count %llu)\n",
                 s.name, what, e[0], e[1], s.dims > 2 ? e[2] : 1, p.lambda[0], p.rho, p.maxIter,
                 p.epsAbs, p.epsRel, p.verbose, static_cast<unsigned long long>(count));
    std::abort();
}

// The interrupt poll: true at its interruptAt-th call (0: never).
int interruptAt = 0;
int polls = 0;

bool poll(void*)
{
    return ++polls == interruptAt;
}

void classifyLine(void*, const char* line)
{
    lastWasPrimal = std::strncmp(line, "PriError and Resideual is ", 26) == 0;
    if (std::strncmp(line, "DualError and Resideual is ", 27) == 0) {
        ++dualLines;
    } else if (lastWasPrimal) {
        ++primalLines;
    } else {
        ++otherLines;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader reader(data, size);
    const Solver& solver = solvers[reader.byte() % (sizeof solvers / sizeof solvers[0])];
    int32_t extents[3] = {1, 1, 1};
    int32_t count = 1;
    // Mostly 0 to 6; now and then one longer extent, so that the serial
    // solver's row blocks (16 rows) and bands (512 rows) have edges to cross.
    static const int32_t longer[] = {15, 16, 17, 33, 511, 512, 513};
    bool longerTaken = false;
    for (int a = 0; a < solver.dims; ++a) {
        const uint8_t b = reader.byte();
        if (b >= 240 && !longerTaken) {
            extents[a] = longer[b % 7];
            longerTaken = true;
        } else {
            extents[a] = b % 7;
        }
        count *= extents[a];
    }
    const unsigned flags = reader.byte();
    Settings p;
    p.lambda[0] = p.lambda[1] = p.lambda[2] = reader.value(reader.byte());
    p.rho = reader.value(reader.byte());
    p.epsAbs = reader.value(reader.byte());
    p.epsRel = reader.value(reader.byte());
    if (flags & 1) p.lambda[0] = p.lambda[1] = p.lambda[2] = std::fabs(p.lambda[0]);
    if (flags & 2) p.rho = std::fabs(p.rho);
    if (flags & 4) p.epsAbs = std::fabs(p.epsAbs);
    if (flags & 8) p.epsRel = std::fabs(p.epsRel);
    // Bounded so that a run that never converges still ends quickly.
    p.maxIter = static_cast<int32_t>(reader.byte() % 40) - 8;
    interruptAt = (flags & 16) ? 1 + reader.byte() % 8 : 0;
    polls = 0;
    const int32_t verboseValues[] = {0, 1, -1, INT32_MIN, INT32_MAX};
    p.verbose = verboseValues[reader.byte() % 5];
    const unsigned dataMask = reader.byte();
    std::vector<double> image(static_cast<size_t>(count));
    for (double& v : image) {
        v = reader.value(dataMask);
    }
    // The team size decides how the lines are divided; the serial solver
    // ignores it.
    omp_set_num_threads(1 + reader.byte() % 4);

    const size_t bytes = static_cast<size_t>(count) * sizeof(double);
    double* y = static_cast<double*>(std::malloc(bytes));
    double* out = static_cast<double*>(std::malloc(bytes));
    if (count > 0) {
        std::memcpy(y, image.data(), bytes);
        std::memcpy(out, image.data(), bytes);
    }
    dualLines = primalLines = otherLines = 0;
    lastWasPrimal = false;
    const Console console{classifyLine, poll, nullptr};
    const SolveResult result = solver.solve(out, y, extents, p, console);
    const uint64_t iter = static_cast<uint64_t>(result.iterations);

    if (result.status == tvprox::SolveStatus::outOfMemory) {
        fail(solver, "reported out of memory for a tiny array", extents, p, iter);
    }
    if (result.status == tvprox::SolveStatus::interrupted) {
        // Polled once after each iteration that leaves another to run.
        if (interruptAt == 0 || polls != interruptAt || result.iterations != interruptAt
            || result.iterations >= p.maxIter) {
            fail(solver, "interrupted at the wrong iteration", extents, p, iter);
        }
        if (count > 0 && std::memcmp(y, image.data(), bytes) != 0) {
            fail(solver, "y was changed", extents, p, iter);
        }
        std::free(y);
        std::free(out);
        return 0;
    }
    if (interruptAt > 0 && polls >= interruptAt) {
        fail(solver, "an interrupt request was not obeyed", extents, p, iter);
    }
    if (p.maxIter <= 0 ? iter != 0 : iter > static_cast<uint64_t>(p.maxIter)) {
        fail(solver, "count outside 0 .. maxIter", extents, p, iter);
    }
    if (count > 0 && std::memcmp(y, image.data(), bytes) != 0) {
        fail(solver, "y was changed", extents, p, iter);
    }
    if (otherLines != 0 || (p.verbose <= 0 && dualLines + primalLines != 0)) {
        fail(solver, "unexpected console lines", extents, p, iter);
    }
    if (p.verbose > 0 && p.maxIter > 0) {
        // Converged in iteration iter (< maxIter): iter + 1 dual tests ran and
        // the last line is the primal test that passed.
        const bool converged = iter < static_cast<uint64_t>(p.maxIter);
        const int expectedDual = converged ? static_cast<int>(iter) + 1 : p.maxIter;
        if (dualLines != expectedDual || primalLines > dualLines || (converged && !lastWasPrimal)) {
            fail(solver, "console lines do not match the count", extents, p, iter);
        }
    }
    bool sane = isModerate(p.lambda[0], 0.0, moderate) && isModerate(p.rho, 1e-3, 1e3)
                && std::isfinite(p.epsAbs) && std::isfinite(p.epsRel);
    for (int32_t k = 0; k < count && sane; ++k) {
        sane = isModerate(image[k], -moderate, moderate);
    }
    for (int32_t k = 0; k < count && sane; ++k) {
        if (!std::isfinite(out[k])) {
            fail(solver, "non-finite result for moderate data and parameters", extents, p, iter);
        }
    }

    std::free(y);
    std::free(out);
    return 0;
}
