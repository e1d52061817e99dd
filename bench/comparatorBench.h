// The comparator's room (comparatorBench.cpp): tvdenoise's computation
// against the FGP comparator in time to given objective gaps, and the fixed
// cost of a call against one iteration. What the targets and the report read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

namespace bench {

// One size and team: tvdenoise's time to the gap (double or single), the comparator's, and
// their ratio (-1 where the comparator did not reach the gap).
struct ComparatorLine {
    std::vector<int32_t> extents;
    int threads;
    double oursMs, fgpMs, ratio;
};

// Every size and team whose two benchmarks ran, at one of the gaps 1e-2,
// 1e-3, 1e-4: tvdenoise's computation in double, or (single) in single
// precision, against the comparator.
std::vector<ComparatorLine> comparatorLines(const Results& r, double gap, bool single);

// The sizes and teams of the fixed-cost benchmarks, and their names; each
// has the counters callMs, iterationMs and ratio.
std::vector<std::pair<std::vector<int32_t>, int>> fixedCostCases();
std::string fixedCostName(const std::vector<int32_t>& ext, int threads);

// The comparison table, the fixed costs and the certificates of the optima.
void printComparison(const Results& r);

} // namespace bench
