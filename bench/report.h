// The reporter that keeps what the run measured (results.h), and the two
// tables printed after the usual console report: the results, and the
// targets (targets.h).
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "results.h"

namespace bench {

// Prints the usual console report and keeps the results.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    const Results& results() const { return kept; }

private:
    Results kept;
};

// The results table (bench::rows() whose benchmark ran) in markdown.
void printResults(const Results& results);
// The targets table (bench::targets()) in markdown.
void printTargets(const Results& results);

} // namespace bench
