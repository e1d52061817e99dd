// Exact 1-D total-variation denoising of many independent lines in one call:
// the same results as tvProx1d, line by line and bit for bit, computed several
// lines at a time in the lanes of the widest vector unit the CPU has.
//
// One reservation, which tvProx1d shares with itself across builds: where
// two NaNs of different bit patterns (payload or sign) meet in one addition,
// IEEE 754 leaves open which of them the sum carries, and compilers order
// the operands of + as they like. An output is then NaN in the same element,
// but its payload or sign may differ. A line with NaNs of one pattern only
// (and no infinities or overflow, whose NaN is the processor's default one)
// and a weight that is not NaN gives the same bits.
#pragma once

#include <cstdint>

#include "kernel/lineStop.h"
#include "kernel/tvProx1d.h"

namespace tvprox::kernel {

// The instruction sets the batched kernel can run on, narrowest first, as
// X(id, Unit): the one list that the enum, kernelIsas, the names, the
// availability, the default order and the dispatch (tvProx1dBatch.cpp) are
// made from. `scalar` is tvProx1d itself, one line after another; the others
// run one line per vector lane (AVX2: 4 doubles or 8 floats; AVX-512 with its
// F and DQ subsets: 8 doubles or 16 floats), each in a unit of its own,
// kernel/tvProx1dBatch<Unit>.cpp, which provides the functions lineBatch.h
// declares for it.
#define TVPROX_KERNEL_ISAS(X) \
    X(scalar, Scalar)         \
    X(avx2, Avx2)             \
    X(avx512, Avx512)

#define TVPROX_KERNEL_ISA_ENUM(id, Unit) id,
enum class KernelIsa : int32_t { TVPROX_KERNEL_ISAS(TVPROX_KERNEL_ISA_ENUM) };
#undef TVPROX_KERNEL_ISA_ENUM

// Every instruction set, in the list's order (for the tests, the fuzz
// targets and the benchmarks, which iterate over it).
#define TVPROX_KERNEL_ISA_ITEM(id, Unit) KernelIsa::id,
inline constexpr KernelIsa kernelIsas[] = {TVPROX_KERNEL_ISAS(TVPROX_KERNEL_ISA_ITEM)};
#undef TVPROX_KERNEL_ISA_ITEM
inline constexpr int32_t kernelIsaCount = static_cast<int32_t>(sizeof kernelIsas / sizeof kernelIsas[0]);

// The instruction set the calls without an explicit one use: the last of the
// list (the widest) that both this build (x86-64 with GCC or clang; elsewhere
// only scalar) and the running CPU support. Found at the first call and kept
// for the life of the process (thread-safe).
KernelIsa kernelIsaDefault();

// Makes the calls without an explicit instruction set use `isa` (when
// available) in the whole process, until resetKernelIsaDefault: how the
// benchmarks time the solvers with the scalar kernel. Results never depend
// on it.
void setKernelIsaDefault(KernelIsa isa);
void resetKernelIsaDefault();

// Whether this build and this CPU can run `isa` (scalar always can; a value
// outside the list cannot). Probed once per process.
bool kernelIsaAvailable(KernelIsa isa);

// The id of the list ("scalar", "avx2", "avx512"); "?" outside it.
const char* kernelIsaName(KernelIsa isa);

// How many double lines one vector of `isa` holds (twice as many floats): 1
// for scalar, the vector's lanes for the others (a unit may step two vectors
// of lanes in turn); 0 for a set this build cannot compile or a value outside
// the list.
int32_t kernelIsaLanes(KernelIsa isa);

// lineCount lines of n samples each, one after another: line l is solved from
// in[l*n .. l*n+n-1] into out[l*n .. l*n+n-1], exactly as tvProx1d(in + l*n,
// out + l*n, n, lambda) would. Nothing is touched when n <= 0 or
// lineCount <= 0. `in` and `out` must not overlap. Each line reads only its
// own input samples and writes only its own outputs, but unlike tvProx1d an
// output element may be written more than once (a lane stores a run in a few
// whole vectors and overwrites the excess later), and the lines are processed
// in no fixed order; only the final contents are specified. Reentrant; no heap
// allocation (about 2 KB of stack per call). A batch of one line is solved by
// tvProx1d itself. With a stop, as tvProx1d takes it: a call that finds it
// raised returns at once, and a long scan asks it; every line a stopped call
// leaves is partly written or not at all.
//
// T is double or float (tvProx1dBatch.cpp instantiates both). Each float
// line is solved exactly as tvProx1d<float> solves it, bit for bit, twice as
// many lines per vector as in double. A float line longer than 2^24 samples
// (where a float no longer counts a segment's length exactly) is handed to
// tvProx1d's float scan within the same call.
template <class T>
void tvProx1dLines(const T* in, T* out, int32_t n, int32_t lineCount, WeightOf<T> lambda, LineStop* stop = nullptr);

// The same over lists of lines of any lengths: line l is solved from in[l]
// into out[l] with n[l] samples (lines with n[l] <= 0 are skipped). No output
// line may overlap another output line or any input line.
template <class T>
void tvProx1dLineList(const T* const* in, T* const* out, const int32_t* n, int32_t lineCount, WeightOf<T> lambda,
                      LineStop* stop = nullptr);

// Both forms on a given instruction set, for the tests and the benchmarks.
// An instruction set that kernelIsaAvailable denies runs as scalar.
template <class T>
void tvProx1dLines(KernelIsa isa, const T* in, T* out, int32_t n, int32_t lineCount, WeightOf<T> lambda,
                   LineStop* stop = nullptr);
template <class T>
void tvProx1dLineList(KernelIsa isa, const T* const* in, T* const* out, const int32_t* n, int32_t lineCount,
                      WeightOf<T> lambda, LineStop* stop = nullptr);

} // namespace tvprox::kernel
