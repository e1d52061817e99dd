// Fuzz target of the isotropic and colour solver (isotropic/isoTv.h): tiny
// images and volumes (extents 0 to 6, now and then one longer) of 1 to 3
// channels, float or double, any data, any weights, gaps, budgets and test
// intervals, a cold start or a warm one from any state, teams of 1 to 4.
// Built with AddressSanitizer and LeakSanitizer: the solver must stay inside
// y, out and the state (all exactly sized), leave y as it was, release every
// work array, return a count within its limit, print one line per gap test
// (verbose), fill the state when it ran, and for moderate data and weights
// give a finite result whose reported gap meets its bound when it says it
// converged. Now and then the interrupt poll stops the run after a few
// iterations: it must report the iterations completed and leave the state
// as it was.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "fuzzInput.h"
#include "isotropic/isoTv.h"

namespace {

using isotropic::IsoResult;
using isotropic::IsoSettings;
using isotropic::IsoState;

int testLines = 0;
int otherLines = 0;
int interruptAt = 0;
int polls = 0;

bool poll(void*)
{
    return ++polls == interruptAt;
}

void classifyLine(void*, const char* line)
{
    if (std::strncmp(line, "  iteration ", 12) == 0) {
        ++testLines;
    } else {
        ++otherLines;
    }
}

struct Call {
    int32_t n[3];
    int32_t axes;
    int32_t channels;
    IsoSettings s;
    bool single;
    bool warm;
};

[[noreturn]] void fail(const char* what, const Call& c, int32_t count)
{
    std::fprintf(stderr,
                 "isotropic fuzz: %s (%s, extents %d %d %d, axes %d, channels %d, lambda %.17g %.17g %.17g, "
                 "maxIter %d, gapRel %.17g, checkEvery %d, verbose %d, team %d, %s start, count %d)\n",
                 what, c.single ? "float" : "double", c.n[0], c.n[1], c.n[2], c.axes, c.channels, c.s.lambda[0],
                 c.s.lambda[1], c.s.lambda[2], c.s.maxIter, c.s.gapRel, c.s.checkEvery, c.s.verbose, c.s.threads,
                 c.warm ? "warm" : "cold", count);
    std::abort();
}

bool isModerate(double v, double low, double high)
{
    return std::isfinite(v) && v >= low && v <= high;
}

// The gap tests of a run whose last iteration (0-based) is `last`: every
// `every`-th iteration and the budget's last.
int expectedTests(int32_t last, int32_t every, int32_t maxIter)
{
    int tests = 0;
    for (int32_t j = 0; j <= last; ++j) {
        tests += (j + 1) % every == 0 || j + 1 == maxIter;
    }
    return tests;
}

template <class T>
void run(const Call& c, const std::vector<double>& data, const std::vector<double>& stateValues)
{
    const int64_t count = static_cast<int64_t>(c.n[0]) * c.n[1] * (c.axes == 3 ? c.n[2] : 1) * c.channels;
    const size_t bytes = static_cast<size_t>(count) * sizeof(T);
    const size_t stateBytes = bytes * static_cast<size_t>(c.axes);
    // Exactly sized blocks, so that the sanitizer sees any step outside them.
    T* y = static_cast<T*>(std::malloc(bytes + 1));
    T* out = static_cast<T*>(std::malloc(bytes + 1));
    T* p = static_cast<T*>(std::malloc(stateBytes + 1));
    for (int64_t k = 0; k < count; ++k) {
        y[k] = static_cast<T>(data[static_cast<size_t>(k)]);
    }
    for (int64_t k = 0; k < count * c.axes; ++k) {
        p[k] = static_cast<T>(stateValues[static_cast<size_t>(k)]);
    }
    const std::vector<T> yBefore(y, y + count), pBefore(p, p + count * c.axes);
    IsoState<T> state{p, c.warm};
    testLines = otherLines = 0;
    polls = 0;
    tvprox::Console console;
    console.write = classifyLine;
    console.interruptRequested = poll;
    const IsoResult r = isotropic::denoiseIso(out, y, c.n, c.axes, c.channels, c.s, console, &state);
    const bool yKept = count == 0 || std::memcmp(y, yBefore.data(), bytes) == 0;
    const bool stateKept = count == 0 || std::memcmp(p, pBefore.data(), stateBytes) == 0;

    if (r.status == tvprox::SolveStatus::outOfMemory) {
        fail("reported out of memory for a tiny array", c, r.iterations);
    }
    if (!yKept) {
        fail("y was changed", c, r.iterations);
    }
    if (r.status == tvprox::SolveStatus::interrupted) {
        // Polled once after each iteration that leaves another to run.
        if (interruptAt == 0 || polls != interruptAt || r.iterations != interruptAt || r.iterations >= c.s.maxIter) {
            fail("interrupted at the wrong iteration", c, r.iterations);
        }
        if (!stateKept || state.filled != c.warm) {
            fail("an interrupted run changed the state", c, r.iterations);
        }
    } else {
        if (interruptAt > 0 && polls >= interruptAt) {
            fail("an interrupt request was not obeyed", c, r.iterations);
        }
        if (r.iterations < 0 || r.iterations > (c.s.maxIter > 0 ? c.s.maxIter : 0)) {
            fail("count outside 0 .. maxIter", c, r.iterations);
        }
        // Iterations run where some axis with two planes has a weight
        // (4 sum lambda_a^2 > 0, as the solver forms it) and the budget
        // allows; the last tested is r.iterations when the run converged
        // (below the budget), the budget's last otherwise.
        double l2 = 0.0;
        for (int a = 0; a < c.axes; ++a) {
            const double la = c.n[a] > 1 ? c.s.lambda[a] : 0.0;
            l2 += la * la;
        }
        const bool ran = count > 0 && c.s.maxIter > 0 && 4.0 * l2 > 0.0;
        const int32_t every = c.s.checkEvery > 0 ? c.s.checkEvery : 1;
        const bool converged = r.iterations < c.s.maxIter;
        if (otherLines != 0) {
            fail("unexpected console lines", c, r.iterations);
        }
        if (ran) {
            const int tests = expectedTests(converged ? r.iterations : c.s.maxIter - 1, every, c.s.maxIter);
            if (testLines != (c.s.verbose > 0 ? tests : 0)) {
                fail("console lines do not match the gap tests", c, r.iterations);
            }
            if (!state.filled) {
                fail("a run left the state empty", c, r.iterations);
            }
        } else if (testLines != 0) {
            fail("console lines without a run", c, r.iterations);
        }
        bool sane = isModerate(c.s.gapRel, 0.0, 1.0);
        for (int a = 0; a < c.axes; ++a) {
            sane = sane && isModerate(c.s.lambda[a], 0.0, 1e3);
        }
        for (int64_t k = 0; k < count && sane; ++k) {
            sane = isModerate(data[static_cast<size_t>(k)], -1e3, 1e3);
        }
        for (int64_t k = 0; k < count * c.axes && sane && c.warm; ++k) {
            sane = isModerate(stateValues[static_cast<size_t>(k)], -1e3, 1e3);
        }
        if (sane) {
            for (int64_t k = 0; k < count; ++k) {
                if (!std::isfinite(static_cast<double>(out[k]))) {
                    fail("non-finite result for moderate data and weights", c, r.iterations);
                }
            }
            if (ran && converged && !(r.gap <= c.s.gapRel * r.objective)) {
                fail("converged with a gap above its bound", c, r.iterations);
            }
        }
    }
    std::free(y);
    std::free(out);
    std::free(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader reader(data, size);
    Call c{};
    const unsigned shape = reader.byte();
    c.axes = 2 + (shape & 1);
    c.channels = 1 + (shape >> 1) % 3;
    c.single = (shape >> 3) & 1;
    c.n[2] = 1;
    // Mostly 0 to 6; now and then one longer extent.
    static const int32_t longer[] = {15, 16, 17, 33, 40};
    bool longerTaken = false;
    for (int a = 0; a < c.axes; ++a) {
        const uint8_t b = reader.byte();
        if (b >= 240 && !longerTaken) {
            c.n[a] = longer[b % 5];
            longerTaken = true;
        } else {
            c.n[a] = b % 7;
        }
    }
    const unsigned flags = reader.byte();
    const unsigned weightMask = reader.byte();
    for (int a = 0; a < 3; ++a) {
        c.s.lambda[a] = reader.value(weightMask);
        if (flags & 1) {
            c.s.lambda[a] = std::fabs(c.s.lambda[a]);
        }
    }
    c.s.gapRel = reader.value(reader.byte());
    if (flags & 2) {
        c.s.gapRel = std::fabs(c.s.gapRel);
    }
    // Bounded so that a run that never converges still ends quickly.
    c.s.maxIter = static_cast<int32_t>(reader.byte() % 40) - 8;
    c.s.checkEvery = static_cast<int32_t>(reader.byte() % 14) - 1;
    const int32_t verboseValues[] = {0, 1, -1, INT32_MIN, INT32_MAX};
    c.s.verbose = verboseValues[reader.byte() % 5];
    c.s.threads = 1 + reader.byte() % 4;
    interruptAt = (flags & 4) ? 1 + reader.byte() % 8 : 0;
    c.warm = (flags & 8) != 0;
    const int64_t count = static_cast<int64_t>(c.n[0]) * c.n[1] * (c.axes == 3 ? c.n[2] : 1) * c.channels;
    const unsigned dataMask = reader.byte();
    std::vector<double> values(static_cast<size_t>(count));
    for (double& v : values) {
        v = reader.value(dataMask);
    }
    const unsigned stateMask = reader.byte();
    std::vector<double> stateValues(static_cast<size_t>(count * c.axes));
    for (double& v : stateValues) {
        v = reader.value(stateMask);
    }
    if (c.single) {
        run<float>(c, values, stateValues);
    } else {
        run<double>(c, values, stateValues);
    }
    return 0;
}
