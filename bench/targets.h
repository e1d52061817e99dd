// The performance targets, all in one table, and how each is measured from
// the benchmarks of one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results.h"

namespace bench {

enum class Bound { atMost, atLeast, exactly };

// Where a target applies; the report leaves out the others: `any`, or,
// as static_cast<Machine>(i), a machine whose widest instruction set the
// kernel runs on is kernelIsas[i] (no set is named here).
enum class Machine : int32_t { any = -1 };

enum class Measure {
    // ns per sample of the kernel rows of the signal named by `subject`, of
    // line length size[0].
    kernelNsPerSample,
    // The serial solver `subject` at `size`, one core: time per element and
    // iteration over (axes x the kernel alone on one iteration's lines +
    // the triad's time for the iteration's traffic).
    solverOverKernelAndTraffic,
    // The threaded solver `subject` at `size` on all cores: time per element
    // and iteration over the all-core triad's time for the same traffic.
    solverOverTriadBound,
    // The threaded solver `subject` at `size`: 1-thread time / (2 x 2-thread time).
    twoThreadEfficiency,
    // Heap the solver obtains in one call, for every solver and size, against
    // the work arrays it documents (the limit of each line).
    peakMemory,
    // Heap the kernel obtains, largest over the kernel rows that ran.
    kernelHeap,
    // Time per element (or sample) with the interrupt poll a function
    // answering false, over the same with a null poll, for every solver.
    pollCost,
    // Time per element of benchmark `bench` over that of benchmark
    // `reference`, or the inverse (a speedup). Either may come from a room
    // added later: while it is missing, the report says which one is.
    ratio,
    speedup,
    // tvdenoise's time to the relative objective gap `gap` over the FGP
    // comparator's, at every size and team of the comparator's room.
    againstComparator,
    // The same for tvdenoise's computation in single precision (float32).
    singleAgainstComparator,
    // The isotropic solver's time to a certified relative gap of `gap` over
    // the comparator's isotropic form, at every size and team of its room.
    isotropicAgainstComparator,
    // A tvdenoise call with maxIter = 0 over one iteration of the same call,
    // at every size and team of the fixed-cost rows.
    fixedCost,
};

struct Target {
    const char* goal;  // in words, for the report
    Measure measure;
    Bound bound;
    double limit;  // ignored by peakMemory, whose limit is each case's own
    const char* unit;
    Machine machine;
    const char* subject;          // a solver case or kernel signal name; nullptr: every one
    std::vector<int32_t> size;    // a solver's extents or a line length; empty: every size
    const char* bench;            // ratio and speedup: the benchmarks compared
    const char* reference;
    double gap;                   // againstComparator: the relative objective gap
};

const std::vector<Target>& targets();

// One line of the targets table: what was compared, the measured value, the
// limit it must meet. measured < 0 with a note: the benchmarks it needs are
// not part of this binary.
struct TargetLine {
    std::string what;
    double measured;
    double limit;
    std::string note;
};

std::vector<TargetLine> measure(const Target& t, const Results& results);

bool machineHas(Machine m);

} // namespace bench
