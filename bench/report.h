// What the run measured, and the two tables printed after the usual console
// report: the results, and the targets (targets.h).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Measured {
    double ns;  // real time per benchmark iteration, fastest repetition
    std::map<std::string, double> counters;
    // ns per sample when the benchmark counts its samples, else per one of
    // `elements`.
    double nsPer(double elements) const;
};

// The fastest repetition (or the only run) of every benchmark that ran.
class Results {
public:
    const Measured* find(const std::string& name) const;
    void keep(const std::string& name, const Measured& m, bool fromAggregate);

private:
    std::map<std::string, Measured> byName;
    std::map<std::string, bool> aggregated;
};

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

std::string fixed(double v, int decimals);

} // namespace bench
