// The batched kernel's entry points: the table of instruction sets made from
// TVPROX_KERNEL_ISAS, the choice among them at run time, and the scalar
// path, which is tvProx1d line after line.
#include "kernel/tvProx1dBatch.h"

#include <atomic>
#include <cstddef>

#include "kernel/lineBatch.h"
#include "kernel/tvProx1d.h"

namespace tvprox::kernel {
namespace lanes {

// Constant true, so row 0 of the table passes the probe on every CPU and there is at least one set
// to fall back on.
bool cpuHasScalar()
{
    return true;
}

int32_t lanesScalar()
{
    return 1;
}

namespace {

// Solves the batch's lines in index order, each to its end before the next begins; a line of zero
// or negative length goes through tvProx1d, which returns without touching it.
template <class T>
void solveScalar(const LineBatch<T>& batch, T lambda)
{
    for (int32_t l = 0; l < batch.count; ++l) {
        const T* in;
        T* out;
        const int32_t n = lineAt(batch, l, &in, &out);
        tvProx1d(in, out, n, lambda, batch.stop);
        // tvProx1d returns nothing, so the flag is the only sign that a line was given up. Without
        // this test the loop would go on to the remaining lines, and those shorter than the
        // cadence would be solved in full.
        if (batch.stop != nullptr && batch.stop->raised()) {
            return;
        }
    }
}

} // namespace

void solveLinesScalar(const LineBatch<double>& batch, double lambda)
{
    solveScalar(batch, lambda);
}

void solveLinesScalar(const LineBatch<float>& batch, float lambda)
{
    solveScalar(batch, lambda);
}

} // namespace lanes

namespace {

// One row per instruction set, in the list's order (row i is KernelIsa i).
struct IsaRow {
    KernelIsa isa;
    const char* name;
    bool (*cpuHas)();
    int32_t (*lanes)();
    // The types of these two pointers pick the overload: the row macro names solveLines<Unit>
    // twice, and each field takes the one whose signature matches.
    void (*solveDouble)(const lanes::LineBatch<double>&, double);
    void (*solveFloat)(const lanes::LineBatch<float>&, float);
};

#define TVPROX_KERNEL_ISA_ROW(id, Unit) \
    {KernelIsa::id, #id, lanes::cpuHas##Unit, lanes::lanes##Unit, lanes::solveLines##Unit, lanes::solveLines##Unit},
const IsaRow isaTable[] = {TVPROX_KERNEL_ISAS(TVPROX_KERNEL_ISA_ROW)};
#undef TVPROX_KERNEL_ISA_ROW

// rowOf and the probe index the table by enumerator value up to kernelIsaCount, so a missing row
// would mean reading past its end.
static_assert(sizeof isaTable / sizeof isaTable[0] == static_cast<std::size_t>(kernelIsaCount),
              "one row per instruction set");

const IsaRow* rowOf(KernelIsa isa)
{
    const int32_t i = static_cast<int32_t>(isa);
    // Any integer can be cast to KernelIsa, so the range is tested before indexing: with three
    // sets, 0 to 2 give a row, while -1 and 3 give null.
    return i >= 0 && i < kernelIsaCount ? &isaTable[i] : nullptr;
}

// What this CPU runs, probed at the first call (a function-local static:
// thread-safe, filled once), and the widest of it.
struct Probe {
    bool available[sizeof isaTable / sizeof isaTable[0]];
    KernelIsa widest;
};

const Probe& probe()
{
    static const Probe p = [] {
        Probe q{};
        q.widest = KernelIsa::scalar;
        // The list runs from narrowest to widest, so the last available row wins: with scalar and
        // avx2 available but not avx512, widest ends as avx2.
        for (int32_t i = 0; i < kernelIsaCount; ++i) {
            q.available[i] = isaTable[i].cpuHas();
            if (q.available[i]) {
                q.widest = isaTable[i].isa;
            }
        }
        return q;
    }();
    return p;
}

// -1: no choice made by setKernelIsaDefault.
std::atomic<int32_t> chosenIsa{-1};

// The scalar row is tvProx1d itself; so is a batch of one line, which gains
// nothing from lanes.
template <class T>
void solve(KernelIsa isa, const lanes::LineBatch<T>& batch, T lambda)
{
    // Reads the flag without polling; a pass already stopped starts no further batch.
    if (batch.count <= 0 || (batch.stop != nullptr && batch.stop->raised())) {
        return;
    }
    // The vector units require at least two lines and a CPU that has their instructions; a batch
    // of one, or a set that is unavailable or outside the list, takes row 0 instead.
    const IsaRow& row = batch.count > 1 && kernelIsaAvailable(isa) ? isaTable[static_cast<int32_t>(isa)]
                                                                   : isaTable[0];
    // Must be a compile-time choice: LineBatch<float> does not convert to LineBatch<double>, so
    // the branch for the other precision would not compile.
    if constexpr (sizeof(T) == sizeof(double)) {
        row.solveDouble(batch, lambda);
    } else {
        row.solveFloat(batch, lambda);
    }
}

template <class T>
lanes::LineBatch<T> equalLines(const T* in, T* out, int32_t n, int32_t lineCount, LineStop* stop)
{
    // A non-positive n becomes a count of 0, which solve returns on before any line address is
    // formed. The null lists make lineAt use the offset form.
    return lanes::LineBatch<T>{in, out, n, nullptr, nullptr, nullptr, n > 0 ? lineCount : 0, stop};
}

template <class T>
lanes::LineBatch<T> listedLines(const T* const* in, T* const* out, const int32_t* n, int32_t lineCount,
                                  LineStop* stop)
{
    // lineAt tells the two forms apart by inList alone, so the null bases and zero length are
    // never used when the list is non-null.
    return lanes::LineBatch<T>{nullptr, nullptr, 0, in, out, n, lineCount, stop};
}

} // namespace

bool kernelIsaAvailable(KernelIsa isa)
{
    // The row test comes first and guards the array index.
    return rowOf(isa) != nullptr && probe().available[static_cast<int32_t>(isa)];
}

void setKernelIsaDefault(KernelIsa isa)
{
    // Stored without a check: kernelIsaDefault tests availability whenever it reads the choice.
    // Relaxed order is enough, since no other data is published through this value.
    chosenIsa.store(static_cast<int32_t>(isa), std::memory_order_relaxed);
}

void resetKernelIsaDefault()
{
    chosenIsa.store(-1, std::memory_order_relaxed);
}

KernelIsa kernelIsaDefault()
{
    // Loaded once, so the value tested is the value returned even if another thread changes the
    // choice in between.
    const int32_t chosen = chosenIsa.load(std::memory_order_relaxed);
    if (chosen >= 0 && kernelIsaAvailable(static_cast<KernelIsa>(chosen))) {
        return static_cast<KernelIsa>(chosen);
    }
    return probe().widest;
}

const char* kernelIsaName(KernelIsa isa)
{
    const IsaRow* row = rowOf(isa);
    return row ? row->name : "?";
}

int32_t kernelIsaLanes(KernelIsa isa)
{
    const IsaRow* row = rowOf(isa);
    return row ? row->lanes() : 0;
}

template <class T>
void tvProx1dLines(KernelIsa isa, const T* in, T* out, int32_t n, int32_t lineCount, WeightOf<T> lambda,
                   LineStop* stop)
{
    // solve deduces T from both the batch and the weight; they agree because lambda was already
    // converted to T on entry.
    solve(isa, equalLines(in, out, n, lineCount, stop), lambda);
}

template <class T>
void tvProx1dLines(const T* in, T* out, int32_t n, int32_t lineCount, WeightOf<T> lambda, LineStop* stop)
{
    solve(kernelIsaDefault(), equalLines(in, out, n, lineCount, stop), lambda);
}

template <class T>
void tvProx1dLineList(KernelIsa isa, const T* const* in, T* const* out, const int32_t* n, int32_t lineCount,
                      WeightOf<T> lambda, LineStop* stop)
{
    solve(isa, listedLines(in, out, n, lineCount, stop), lambda);
}

template <class T>
void tvProx1dLineList(const T* const* in, T* const* out, const int32_t* n, int32_t lineCount, WeightOf<T> lambda,
                      LineStop* stop)
{
    solve(kernelIsaDefault(), listedLines(in, out, n, lineCount, stop), lambda);
}

// The four entry points in both precisions.
#define TVPROX_KERNEL_ENTRIES(T)                                                                          \
    template void tvProx1dLines<T>(KernelIsa, const T*, T*, int32_t, int32_t, T, LineStop*);            \
    template void tvProx1dLines<T>(const T*, T*, int32_t, int32_t, T, LineStop*);                       \
    template void tvProx1dLineList<T>(KernelIsa, const T* const*, T* const*, const int32_t*, int32_t, T, \
                                      LineStop*);                                                         \
    template void tvProx1dLineList<T>(const T* const*, T* const*, const int32_t*, int32_t, T, LineStop*);
TVPROX_KERNEL_ENTRIES(double)
TVPROX_KERNEL_ENTRIES(float)
#undef TVPROX_KERNEL_ENTRIES

} // namespace tvprox::kernel
