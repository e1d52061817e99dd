// The state an ADMM solve leaves behind and the next solve can start from:
// how a prox step inside an outer algorithm (FISTA, ADMM, primal-dual loops)
// is warm-started from the previous call on a nearby input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvprox {

// Every solver iteration starts from x and the multipliers alone (the line
// passes read x - u/rho; the split variables are recomputed), so these are
// the whole state. The arrays are the caller's, count elements each: x in the
// natural layout, u[a] in the layout the solver keeps the multiplier of axis
// a in (2-D: both natural; 3-D: u[0] natural, u[1] swapped, u[2] reversed).
// The multipliers are the unscaled ones (bounded by the axis weight at a
// solution), so a state stays meaningful when rho changes between calls.
//
// filled false: the solve starts cold (its initial passes) and, when it ends
// with SolveStatus::done after at least one iteration, copies its final x and
// multipliers here and sets filled. filled true: the solve starts from the
// arrays instead of the initial passes and refreshes them likewise; with
// maxIter <= 0 it returns the state's x. When the solve is interrupted or runs
// out of memory the arrays and the flag are left as they were, so the state
// stays usable.
template <class T>
struct SolverState {
    T* x = nullptr;
    T* u[3] = {nullptr, nullptr, nullptr};
    bool filled = false;
};

// Copies count elements between a solver's array and a state array.
template <class T>
inline void copyState(T* to, const T* from, int32_t count)
{
    if (count > 0) {
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(T));
    }
}

} // namespace tvprox
