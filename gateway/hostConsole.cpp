// mexPrintf and the host's interrupt request, as a solver console.
#include "hostConsole.h"

#include <csignal>

#include "mex.h"

// How each host tells a MEX function that the user pressed Ctrl-C. Neither
// is part of the documented MEX interface, so both are looked up weakly: the
// symbol of the host that loaded the module is there, the other is null.
// - Octave: the interpreter's signal handler raises octave_signal_caught and
//   octave_interrupt_state; the interpreter acts on them only when control
//   returns to it.
// - MATLAB: utIsInterruptPending() of its libut (also what the stand-in host
//   of the tests provides, so that tests can trigger an interrupt).
// Compilers without weak symbols (MSVC, for MATLAB on Windows) call MATLAB's
// function directly; that build links libut.
extern "C" {
#if defined(_MSC_VER)
bool utIsInterruptPending(void);
#else
bool utIsInterruptPending(void) __attribute__((weak));
extern sig_atomic_t octave_interrupt_state __attribute__((weak));
extern volatile sig_atomic_t octave_signal_caught __attribute__((weak));
#endif
}

namespace gateway {

namespace {

void writeWithMexPrintf(void*, const char* text)
{
    mexPrintf("%s", text);
}

bool hostInterruptPending(void*)
{
#if defined(_MSC_VER)
    return utIsInterruptPending();
#else
    if (&octave_interrupt_state != nullptr && &octave_signal_caught != nullptr) {
        // Only SIGINT raises the interrupt state; other signals merely set
        // octave_signal_caught and are left for the interpreter.
        if (octave_interrupt_state > 0) {
            // Consumed here: the module raises its own error instead of the
            // interpreter raising a second one when the call returns.
            octave_interrupt_state = 0;
            octave_signal_caught = 0;
            return true;
        }
        return false;
    }
    return utIsInterruptPending != nullptr && utIsInterruptPending();
#endif
}

} // namespace

const tvprox::Console& hostConsole()
{
    static const tvprox::Console console{writeWithMexPrintf, hostInterruptPending, nullptr};
    return console;
}

} // namespace gateway
