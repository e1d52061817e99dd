// Where the solvers' console lines go, and how a long run learns that the user
// wants it stopped. The solvers know nothing of any host: the MEX gateways
// hand them a console that prints with mexPrintf and polls the host's
// interrupt flag, the Python binding one that writes to sys.stdout, and the
// tests and the benchmarks their own.
#pragma once

namespace tvprox {

struct Console {
    // Receives each console line whole, newline included. Called on the
    // solver's calling thread only, never inside a parallel region. Null:
    // the lines are dropped.
    void (*write)(void* context, const char* text) = nullptr;
    // Polled once per iteration on the calling thread, between parallel
    // regions. True stops the run (the solver releases its work arrays and
    // reports SolveStatus::interrupted). Null: never interrupted.
    bool (*interruptRequested)(void* context) = nullptr;
    void* context = nullptr;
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

// True when the console's interrupt poll says so.
inline bool interruptRequested(const Console& console)
{
    return console.interruptRequested != nullptr && console.interruptRequested(console.context);
}

} // namespace tvprox
