// What a run measured: the fastest repetition of every benchmark, by name,
// which the reporter fills and the tables (report.h, targets.h) read.
#pragma once

#include <map>
#include <string>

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

// v with the given number of decimals.
std::string fixed(double v, int decimals);

} // namespace bench
