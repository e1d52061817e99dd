// The state an ADMM solve leaves behind and the next solve can start from:
// how a prox step inside an outer algorithm (FISTA, ADMM, primal-dual loops)
// is warm-started from the previous call on a nearby input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvprox {

// The multipliers are the whole state. At a fixed point of the iteration
// every split variable equals x, and the x update then reads
// x = y + (the sum of the multipliers), whatever rho: the multipliers carry
// the subgradients of the weighted total variation, its dual solution,
// which moves little when y changes a little, while x moves with y. A warm
// start therefore takes the multipliers of the previous solve and forms x
// from the new y and them; the split variables follow from x and the
// multipliers in the first line passes. The arrays are the caller's, count
// elements each, u[a] in the layout the solver keeps the multiplier of axis a
// in (2-D: both natural; 3-D: u[0] natural, u[1] swapped, u[2] reversed).
// They are the unscaled multipliers (bounded by the axis weight at a
// solution), so a state stays meaningful when rho changes between calls.
//
// filled false: the solve starts cold (its initial passes) and, when it ends
// with SolveStatus::done after at least one iteration, copies its final
// multipliers here and sets filled. filled true: the solve starts from them
// instead of the initial passes and refreshes them likewise; with maxIter <=
// 0 it returns the start it would have taken, y plus the multipliers. When
// the solve is interrupted or runs out of memory the arrays and the flag are
// left as they were, so the state stays usable.
template <class T>
struct SolverState {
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
