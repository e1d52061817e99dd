// Benchmarks of the kernel and the solvers, measured against this machine's
// own limits in the same run: a memory-copy reference for the kernel and a
// STREAM-style bandwidth reference for the solvers. Ends with a results table
// and a table of the performance targets (markdown). The rooms register
// their benchmarks through bench::Room (registry.h).
#include <benchmark/benchmark.h>

#include "comparatorBench.h"
#include "kernelBatchBench.h"
#include "profileBench.h"
#include "registry.h"
#include "report.h"
#include "teamBench.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::registerRooms();
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printResults(reporter.results());
    bench::printTargets(reporter.results());
    bench::printProfile();
    bench::printTeamTable();
    kernelbatchbench::printSummary();
    bench::printComparison(reporter.results());
    benchmark::Shutdown();
    return 0;
}
