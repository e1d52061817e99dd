// The summary of a run: the fastest repetition of every benchmark, the
// results table and the targets table, in markdown.
#include "report.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "registry.h"
#include "solverCases.h"
#include "targets.h"

namespace bench {

namespace {

// Collects timings while the benchmarks run, then prints markdown tables from them. The reporter
// hands each batch of runs to the console reporter for the usual output and stores their times in
// nanoseconds under the benchmark's registered name. After the run, the results table looks up
// each row's benchmark, its reference and its one-thread run by that name, so the names in the
// rows must match the registered ones exactly. The targets table instead takes its lines from
// measure() and formats them with the helpers here.
double nsPerUnit(benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kNanosecond: return 1.0;
    case benchmark::kMicrosecond: return 1e3;
    case benchmark::kMillisecond: return 1e6;
    case benchmark::kSecond: return 1e9;
    }
    return 1.0;
}

std::string mib(double bytes)
{
    return fixed(bytes / 1048576.0, 2) + " MiB";
}

std::string cpuModel()
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("model name", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

// Three decimals, or two significant digits for what three decimals would
// show as 0; whole numbers where the bound is exact.
std::string figure(double v, bool exact)
{
    // For example, 1.23456 prints as 1.235 and 0.00042 as 0.00042, while an exact 3 prints as 3.
    // The absolute value keeps negative figures on the same path.
    if (exact || v == 0.0 || std::fabs(v) >= 0.01) {
        return fixed(v, exact ? 0 : 3);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2g", v);
    return buf;
}

const char* boundText(Bound b)
{
    switch (b) {
    case Bound::atMost: return "<=";
    case Bound::atLeast: return ">=";
    case Bound::exactly: return "=";
    }
    return "?";
}

bool met(Bound b, double measured, double limit)
{
    switch (b) {
    case Bound::atMost: return measured <= limit;
    case Bound::atLeast: return measured >= limit;
    case Bound::exactly: return measured == limit;
    }
    return false;
}

} // namespace

// Colour codes are used only when standard output is a terminal, so redirected output stays plain
// text.
SummaryReporter::SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

// Keeps, for each benchmark, the "min" aggregate of its repetitions, or its
// only run when it ran once.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // A run that reported an error is not stored, so its time cannot enter a table.
        if (run.error_occurred) {
            continue;
        }
        const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
        const bool single = run.run_type == Run::RT_Iteration;
        if (!best && !single) {
            continue;
        }
        Measured m;
        // The adjusted time is per iteration in the run's own unit: 12.5 from a microsecond
        // benchmark is stored as 12500 ns.
        m.ns = run.GetAdjustedRealTime() * nsPerUnit(run.time_unit);
        for (const auto& c : run.counters) {
            m.counters[c.first] = c.second.value;
        }
        // function_name is the name given at registration, without suffixes such as /real_time,
        // which is what lets the rows find it. The last argument lets the minimum replace single
        // repetitions kept before it.
        kept.keep(run.run_name.function_name, m, best);
    }
}

void printResults(const Results& results)
{
    std::printf("\n## Results\n\nMachine: %s, %d cores. Fastest of the repetitions; every ratio "
                "compares two figures of this run.\n\n",
                cpuModel().c_str(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    for (const SolverCase& sc : solverCases()) {
        std::printf("%s moves %d bytes per element and iteration:", sc.name, bytesPerElement(sc));
        for (size_t i = 0; i < sc.phases.size(); ++i) {
            const Phase& p = sc.phases[i];
            // A phase that reads three arrays and writes one shows 4 * 8 = 32 bytes.
            std::printf("%s %s %d", i ? " +" : "", p.name,
                        (p.reads + p.writes) * static_cast<int>(sizeof(double)));
        }
        std::printf(" (arrays read and written once each, %d bytes per element).\n",
                    static_cast<int>(sizeof(double)));
    }
    std::printf("\n| case | size | threads | ns/elem | GB/s | reference | ratio | peak memory "
                "(measured / documented) | parallel efficiency |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows()) {
        const Measured* m = results.find(row.bench);
        if (!m) {
            continue;
        }
        // Without a "ratio" counter a poll row is treated like an ordinary one. With it,
        // "polledNs" and "unpolledNs" must be set too, because at() throws on a missing key.
        const bool poll = row.kind == RowKind::poll && m->counters.count("ratio");
        const double ns = poll ? m->counters.at("polledNs") : m->nsPer(row.elements);
        std::string reference = "", ratio = "", peak = "", efficiency = "";
        if (poll) {
            reference = row.referenceLabel + " " + fixed(m->counters.at("unpolledNs"), 3) + " ns";
            ratio = fixed(m->counters.at("ratio"), 3);
        } else if (!row.reference.empty()) {
            if (const Measured* ref = results.find(row.reference)) {
                // The reference's time for moving the bytes this row counts.
                const double refNs = ref->nsPer(row.elements) * (row.bytesPerElem / row.referenceBytesPerElem);
                reference = row.referenceLabel + " " + fixed(refNs, 3) + " ns";
                // If the reference takes 0.5 ns per element for 16 bytes and the row counts 32,
                // refNs is 1.0, and a row at 1.5 ns gets 1.50. Above 1 means slower than the
                // reference.
                ratio = fixed(ns / refNs, 2);
            }
        }
        if (row.documentedPeak >= 0 && m->counters.count("peakBytes")) {
            peak = mib(m->counters.at("peakBytes")) + " / " + mib(row.documentedPeak);
        }
        if (!row.serialBench.empty()) {
            if (const Measured* one = results.find(row.serialBench)) {
                // One-thread time over threads times this row's time: 800 ns alone and 250 ns on 4
                // threads give 800 / 1000 = 0.80.
                efficiency = fixed(one->ns / (row.threads * m->ns), 2);
            }
        }
        // Bytes per nanosecond equal 10^9 bytes per second, so no conversion is needed.
        const double gbs = row.bytesPerElem / ns;
        std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s |\n", row.label.c_str(), row.size.c_str(),
                    row.threads, fixed(ns, 3).c_str(), fixed(gbs, 1).c_str(), reference.c_str(), ratio.c_str(),
                    peak.c_str(), efficiency.c_str());
    }
}

void printTargets(const Results& results)
{
    std::printf("\n## Targets\n\n| target | case | measured | limit | met |\n|---|---|---|---|---|\n");
    for (const Target& t : targets()) {
        // Targets for a machine this one does not match get no line, rather than a failed one.
        if (!machineHas(t.machine)) {
            continue;
        }
        const bool exact = t.bound == Bound::exactly;
        const std::string unit = *t.unit ? std::string(" ") + t.unit : "";
        for (const TargetLine& line : measure(t, results)) {
            const std::string limit = std::string(boundText(t.bound)) + " " + figure(line.limit, exact) + unit;
            // A negative figure marks a line without a measurement: its note takes the figure's
            // place and the last column stays blank.
            if (line.measured < 0) {
                std::printf("| %s | %s | %s | %s | |\n", t.goal, line.what.c_str(), line.note.c_str(),
                            limit.c_str());
                continue;
            }
            // The verdict compares unrounded values, so 1.0004 against at most 1 prints as 1.000
            // and still says NO.
            std::printf("| %s | %s | %s%s | %s | %s |\n", t.goal, line.what.c_str(),
                        figure(line.measured, exact).c_str(), unit.c_str(), limit.c_str(),
                        met(t.bound, line.measured, line.limit) ? "yes" : "NO");
        }
    }
}

} // namespace bench
