// Where the solvers' console lines go, how a long run learns that the user
// wants it stopped, and where the values of its stopping tests can be read.
// The solvers know nothing of any host: the MEX gateways hand them a console
// that prints with mexPrintf and polls the host's interrupt flag, the Python
// binding one that writes to sys.stdout, and the tests and the benchmarks
// their own.
#pragma once

namespace tvprox {

// The two stopping tests of every solver.
enum class StoppingTest : int {
    dual = 0,
    primal = 1,
};

struct Console {
    // Receives each console line whole, newline included. Called on the
    // solver's calling thread only, never inside a parallel region. Null:
    // the lines are dropped.
    void (*write)(void* context, const char* text) = nullptr;
    // Polled once per iteration on the calling thread, between the solver's
    // parallel regions (tvdenoise's frames also poll it from their own
    // region, on its thread 0, which is the calling thread). True stops the
    // run (the solver releases its work arrays and reports
    // SolveStatus::interrupted). Null: never interrupted.
    bool (*interruptRequested)(void* context) = nullptr;
    void* context = nullptr;
    // Receives the residual and the tolerance of every stopping test as the
    // test decides, whatever `verbose` says: the doubles the test compares,
    // before the rounding of its console line. Called where the test prints,
    // on the solver's calling thread. Null: not reported.
    void (*testDecided)(void* context, StoppingTest test, double residual, double tolerance) = nullptr;
    // True: the solvers also ask the interrupt poll inside the scan of a long
    // line (from the 1-D kernel, every few thousand steps of one line, on the
    // calling thread only; see kernel/lineStop.h), so that a call stops
    // within a fraction of a second even inside one long line. A line pass
    // stopped there is discarded and the solve reports
    // SolveStatus::interrupted after the iterations it completed. False (the
    // modules' consoles): polled once per iteration only.
    bool pollsInsideLines = false;
};

// The console of the entry points that take none: standard output and no
// interrupt, unless a program installs its own with setDefaultConsole
// (not thread-safe; set it before any solver runs).
const Console& defaultConsole();
void setDefaultConsole(const Console& console);

// Formats one line as printf does and hands it to console.write.
void printLine(const Console& console, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Hands one test's residual and tolerance to console.testDecided.
inline void reportTest(const Console& console, StoppingTest test, double residual, double tolerance)
{
    if (console.testDecided != nullptr) {
        console.testDecided(console.context, test, residual, tolerance);
    }
}

// True when the console's interrupt poll says so.
inline bool interruptRequested(const Console& console)
{
    return console.interruptRequested != nullptr && console.interruptRequested(console.context);
}

// The poll a solver hands the kernel for a console that pollsInsideLines:
// interruptRequested of the Console that `console` points to.
inline bool interruptRequestedOf(void* console)
{
    return interruptRequested(*static_cast<const Console*>(console));
}

} // namespace tvprox
