// The batched kernel's benchmarks (kernelBatchBench.cpp): they register
// themselves; this prints their summary after the run.
#pragma once

namespace kernelbatchbench {

// The batched kernel against the scalar one, per instruction set and case,
// and the speed targets (markdown), from the fastest repetition of each.
void printSummary();

} // namespace kernelbatchbench
