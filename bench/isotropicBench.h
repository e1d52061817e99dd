// The isotropic solver's room (isotropicBench.cpp): its time to a certified
// relative duality gap of 1e-4 against the comparator's isotropic form to a
// relative objective gap of 1e-4. What the targets read.
#pragma once

#include <cstdint>
#include <vector>

#include "results.h"

namespace bench {

// One size and team: the two times (the fastest of interleaved runs) and
// their ratio (-1 where the comparator did not reach the gap).
struct IsotropicLine {
    std::vector<int32_t> extents;
    int threads;
    double oursMs, fgpMs, ratio;
};

std::vector<IsotropicLine> isotropicLines(const Results& r);

} // namespace bench
