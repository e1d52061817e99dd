// Link-time hooks of the benchmark: a count of the bytes the solvers obtain
// from malloc/calloc, and a recorder of the lines they hand to the kernel.
#pragma once

#include <cstdint>
#include <vector>

namespace benchhooks {

// Counting of the solver's own heap blocks (malloc, calloc, free are wrapped
// with -Wl,--wrap). Between startCounting and stopCounting every block
// obtained is tracked with its requested size; peakBytes is the largest sum of
// live tracked bytes seen, blocks the number obtained.
struct AllocationCount {
    uint64_t peakBytes;
    uint64_t blocks;
};
void startCounting();
AllocationCount stopCounting();

// Lines handed to tvProx1d (wrapped as well). While recording, every call is
// numbered from 0; the calls numbered from `first` on are copied, with their
// weights, into the recorder. Single-threaded callers only.
struct RecordedLines {
    std::vector<double> samples;      // the input lines, one after another
    std::vector<int32_t> lengths;     // length of each line
    std::vector<double> weights;      // the weight it was solved with
    uint64_t calls = 0;               // calls seen while recording
};
void startRecording(uint64_t first, RecordedLines* into);
void stopRecording();

// While set, every call of tvProx1d through the wrapper only copies its
// input line to its output line, so that a solver's run shows what its
// memory phases cost without the kernel's arithmetic. Safe from any thread.
void replaceKernelByCopy(bool on);

// The kernel itself, bypassing the recorder.
void realKernel(const double* in, double* out, int32_t n, double lambda);

} // namespace benchhooks
