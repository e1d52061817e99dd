// How a solver's phases are spread: on the calling thread alone, or over an
// OpenMP team. A solver body written once over one of these policies runs as
// the serial or as the parallel solver, with the same iterates; the policy
// also fixes how the stopping sums are formed (one running sum, or one per
// thread added by a reduction), which is the only place where the two differ
// in value.
#pragma once

#include <cstdint>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "common/tiles.h"

namespace tvprox {

// Everything on the calling thread: a region is a plain call, a thread's
// block of a loop is the whole range, barriers are nothing, and a sum is one
// running sum in index order. Uses no OpenMP construct, so a solver built on
// it needs no OpenMP runtime and may itself run inside another's region (the
// front-end's frames call the serial solvers one frame per thread).
struct OneThread {
    template <class Body>
    static void region(Body&& body)
    {
        body();
    }

    static Range block(int32_t extent) { return Range{0, extent}; }

    static void barrier() {}

    // The threads of the region, and the calling thread's number in it.
    static int threads() { return 1; }
    static int thread() { return 0; }

    // span(sums, range) adds the terms of the indices of range, in increasing
    // order, to sums that start at zero; here one range, 0 .. extent - 1.
    template <class Sums, class Span>
    static Sums sumRanges(int32_t extent, Span&& span)
    {
        Sums total;
        span(total, Range{0, extent});
        return total;
    }

};

// An OpenMP team of the runtime's current default size: a region is a
// parallel region, a thread's block is its block of a statically scheduled
// loop (common/tiles.h), a barrier is the team's. Call region() from outside
// any region; block() and barrier() inside one, reached by every thread.
struct Team {
    template <class Body>
    static void region(Body&& body)
    {
#pragma omp parallel
        body();
    }

    static Range block(int32_t extent) { return staticBlock(extent); }

    static void barrier()
    {
#pragma omp barrier
    }

#if defined(_OPENMP)
    static int threads() { return omp_get_num_threads(); }
    static int thread() { return omp_get_thread_num(); }
#endif

    // The same in its own parallel region: every thread hands span its
    // block of a statically scheduled loop over 0 .. extent - 1 and partial
    // sums that start at zero, and the partials are added to the zero totals
    // by the reduction, in the order the threads arrive (so the totals can
    // differ in their last bits between runs of more than one thread). With
    // one thread they are OneThread's sums.
    template <class Sums, class Span>
    static Sums sumRanges(int32_t extent, Span&& span)
    {
        Sums total;
#pragma omp declare reduction(addSums : Sums : omp_out += omp_in)
#pragma omp parallel reduction(addSums : total)
        span(total, staticBlock(extent));
        return total;
    }
};

// Sums over Exec's ranges of 0 .. extent - 1: terms(sums, i) adds the terms
// of index i, each range's indices in increasing order.
template <class Exec, class Sums, class Terms>
Sums sumTerms(int32_t extent, Terms&& terms)
{
    return Exec::template sumRanges<Sums>(extent, [&](Sums& s, Range r) {
        for (int32_t i = r.first; i < r.end; ++i) {
            terms(s, i);
        }
    });
}

} // namespace tvprox
