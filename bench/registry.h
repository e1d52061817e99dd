// What every room of the benchmark shares: the rows of the results table,
// the rooms' registration functions, and the timing helpers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Other work on the machine only ever adds time, so the report uses the
// fastest repetition of each benchmark (ComputeStatistics("min", fastest)).
double fastest(const std::vector<double>& v);

// poll: the reference and the ratio come from the row's own counters
// ("unpolledNs", "ratio"; solverBench.cpp).
enum class RowKind { kernel, solverLines, bandwidth, solver, poll };

// One line of the results table, naming the benchmarks it is computed from.
// A row whose benchmark did not run is left out of the table.
struct Row {
    RowKind kind;
    std::string bench;
    std::string label;
    std::string size;
    int threads;
    double elements;      // per timed unit: samples of a line, elements of an array
    double bytesPerElem;  // counted traffic
    std::string reference;  // the benchmark the ratio column divides by ("": none)
    std::string referenceLabel;  // what it is ("triad", "line copy", ...)
    double referenceBytesPerElem;
    double documentedPeak;  // -1: not applicable
    std::string serialBench;  // the 1-thread run, for the parallel efficiency
};

// The results table in the order the rooms add to it.
std::vector<Row>& rows();

// A room registers its benchmarks and rows from a function handed to a
// static Room object in its own file, e.g.
//   const bench::Room batchedRoom(15, registerBatchedKernelBenchmarks);
// main() calls the functions in increasing order (ties in link order), so a
// new file joins the run without an edit anywhere else. The rooms of today:
// 10 kernel, 30 solvers, 40 interrupt poll; the bandwidth references are
// registered on demand by the rooms that compare with them (bandwidth.h).
struct Room {
    Room(int order, void (*registerBenchmarks)());
};
void registerRooms();

} // namespace bench
