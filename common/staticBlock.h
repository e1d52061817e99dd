// The calling thread's share of a statically scheduled loop, for the parallel
// solvers' loops that walk their own block in cache-sized tiles.
#pragma once

#include <cstdint>

// The block of the indices 0 .. extent - 1 that the static schedule gives the
// calling thread of the team: [*first, *end). The runtime itself hands out the
// indices of an (empty) statically scheduled loop of the same extent, so the
// block is exactly the one of any other such loop, and a tiled loop over it
// covers its own block and nothing else. Call it inside a parallel region, as
// every thread of the team would reach a loop. Has no barrier: the caller
// ends its loop with one.
inline void staticBlock(int32_t extent, int32_t* first, int32_t* end)
{
    int32_t lo = extent;
    int32_t hi = extent;
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < extent; ++i) {
        if (lo == extent) {
            lo = i;
        }
        hi = i + 1;
    }
    *first = lo;
    *end = hi;
}

inline int32_t minOf(int32_t a, int32_t b)
{
    return a < b ? a : b;
}
