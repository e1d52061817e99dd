// Fuzz target of the ADMM solvers: tiny images and volumes (extents 0 to 6,
// at most one of them longer) with any data and any parameters, the parallel solvers on teams of 1 to 4
// threads. Built with AddressSanitizer and LeakSanitizer: the solver must
// stay inside y and out (both exactly sized), leave y as it was, release
// every work array, return a count within its limit, print one dual line per
// iteration run and the primal lines after them, and give a finite result
// for moderate data and parameters.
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
#include "volumeproxpar/denoise3d.h"

namespace {

struct Parameters {
    double lambda;
    double rho;
    int32_t maxIter;
    double epsAbs;
    double epsRel;
    int32_t verbose;
};

// One solver under test: how many extents it takes and how to call it on a
// column-major array with those extents (`out` holds a copy of y on entry).
// The adapter returns the count, or -1 for the solver's out-of-memory result.
struct Solver {
    const char* name;
    int dims;
    int64_t (*solve)(double* out, const double* y, const int32_t* extents, const Parameters& p);
};

int64_t runDenoise2d(double* out, const double* y, const int32_t* e, const Parameters& p)
{
    const uint64_t n = planarprox::denoise2d(out, y, e[0], e[1], p.lambda, p.rho, p.maxIter,
                                             p.epsAbs, p.epsRel, p.verbose);
    return n == planarprox::outOfMemory ? -1 : static_cast<int64_t>(n);
}

int64_t runDenoise2dParallel(double* out, const double* y, const int32_t* e, const Parameters& p)
{
    const int32_t n = planarproxpar::denoise2dParallel(out, y, e[0], e[1], p.lambda, p.rho, p.maxIter,
                                                       p.epsAbs, p.epsRel, p.verbose);
    return n == planarproxpar::outOfMemory ? -1 : n;
}

int64_t runDenoise3dParallel(double* out, const double* y, const int32_t* e, const Parameters& p)
{
    const uint64_t n = volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], p.lambda, p.rho,
                                                        p.maxIter, p.epsAbs, p.epsRel, p.verbose);
    return n == volumeproxpar::outOfMemory ? -1 : static_cast<int64_t>(n);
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

[[noreturn]] void fail(const Solver& s, const char* what, const int32_t* e, const Parameters& p,
                       uint64_t count)
{
    std::fprintf(stderr,
                 "%s fuzz: %s (extents %d %d %d, lambda %.17g, rho %.17g, maxIter %d, "
                 "tol [%.17g %.17g], verbose %d, count %llu)\n",
                 s.name, what, e[0], e[1], s.dims > 2 ? e[2] : 1, p.lambda, p.rho, p.maxIter,
                 p.epsAbs, p.epsRel, p.verbose, static_cast<unsigned long long>(count));
    std::abort();
}

} // namespace

extern "C" int mexPrintf(const char* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    lastWasPrimal = std::strncmp(line, "PriError and Resideual is ", 26) == 0;
    if (std::strncmp(line, "DualError and Resideual is ", 27) == 0) {
        ++dualLines;
    } else if (lastWasPrimal) {
        ++primalLines;
    } else {
        ++otherLines;
    }
    return length;
}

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
    Parameters p;
    p.lambda = reader.value(reader.byte());
    p.rho = reader.value(reader.byte());
    p.epsAbs = reader.value(reader.byte());
    p.epsRel = reader.value(reader.byte());
    if (flags & 1) p.lambda = std::fabs(p.lambda);
    if (flags & 2) p.rho = std::fabs(p.rho);
    if (flags & 4) p.epsAbs = std::fabs(p.epsAbs);
    if (flags & 8) p.epsRel = std::fabs(p.epsRel);
    // Bounded so that a run that never converges still ends quickly.
    p.maxIter = static_cast<int32_t>(reader.byte() % 40) - 8;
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
    const int64_t result = solver.solve(out, y, extents, p);
    const uint64_t iter = static_cast<uint64_t>(result);

    if (result < 0) {
        fail(solver, "reported out of memory for a tiny array", extents, p, iter);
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
    bool sane = isModerate(p.lambda, 0.0, moderate) && isModerate(p.rho, 1e-3, 1e3)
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
