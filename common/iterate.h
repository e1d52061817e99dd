// The iteration loop every solver shares: the count, the stopping decision
// and the interrupt poll, written once.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/console.h"
#include "common/solveResult.h"

namespace tvprox {

// Runs iterate() and then converged() with iter = 0, 1, 2, ... until
// converged() says yes (the result is that iter), or maxIter iterations have
// run (the result is maxIter; 0 when maxIter <= 0). After each iteration
// that leaves another to run, the console's interrupt poll is asked once, on
// the calling thread; a yes ends the loop with SolveStatus::interrupted and
// the number of iterations completed. An iterate() that returns a bool ends
// the loop the same way when it returns false.
template <class Iterate, class Converged>
SolveResult runIterations(int32_t maxIter, const Console& console, Iterate&& iterate, Converged&& converged)
{
    int32_t iter = 0;
    while (iter < maxIter) {
        if constexpr (std::is_same_v<decltype(iterate()), bool>) {
            // An iterate() that says false was stopped inside (a line pass
            // that the console's poll interrupted): its iterate is discarded.
            if (!iterate()) {
                return {SolveStatus::interrupted, iter};
            }
        } else {
            iterate();
        }
        if (converged()) {
            break;
        }
        ++iter;
        if (iter < maxIter && interruptRequested(console)) {
            return {SolveStatus::interrupted, iter};
        }
    }
    return {SolveStatus::done, iter};
}

} // namespace tvprox
