// The table of performance targets and the measurement behind each line.
#include "targets.h"

#include <algorithm>
#include <cmath>

#include "bandwidth.h"
#include "kernel/tvProx1dBatch.h"
#include "comparatorBench.h"
#include "isotropicBench.h"
#include "kernelBench.h"
#include "registry.h"
#include "results.h"
#include "solverCases.h"

using tvprox::kernel::kernelIsas;
using tvprox::kernel::kernelIsaCount;
using tvprox::kernel::kernelIsaAvailable;

namespace bench {

// Every target of the project's performance work, with its limit. A solver
// with the batched kernel and with the scalar one are compared by the names
// of their benchmarks (solverName, solverScalarKernelName).
const std::vector<Target>& targets()
{
    // Built on the first call and shared after that. The rows are filled by position in the order
    // of Target's fields, so a field added anywhere but at the end shifts every row. Rows that
    // stop before the last field get a gap of 0, which is harmless because their measures never
    // read it.
    static const std::vector<Target> table = {
        {"tvProx1d on piecewise-constant lines of 10^6 samples, one core", Measure::kernelNsPerSample,
         Bound::atMost, 3.0, "ns/sample", Machine::any, "pwconst", {1000000}, nullptr, nullptr},
        // The batched kernel against tvProx1d (>= 4x with AVX-512, >= 2x with
        // AVX2) is timed and judged by its own room, kernelBatchBench, whose
        // table follows this one.
        {"serial solver per iteration against its kernel time and traffic, one core",
         Measure::solverOverKernelAndTraffic, Bound::atMost, 1.2, "", Machine::any, "denoise2d", {2048, 2048},
         nullptr, nullptr},
        {"serial solver per iteration, batched kernel over the scalar kernel, one core", Measure::ratio,
         Bound::atMost, 0.5, "", Machine::any, nullptr, {}, "denoise2d/size:2048x2048/threads:1",
         "denoise2d-scalarKernel/size:2048x2048/threads:1"},
        {"parallel 2-D solver on all cores against the triad bound of its traffic",
         Measure::solverOverTriadBound, Bound::atMost, 1.3, "", Machine::any, "denoise2dParallel", {2048, 2048},
         nullptr, nullptr},
        {"parallel 3-D solver on all cores against the triad bound of its traffic",
         Measure::solverOverTriadBound, Bound::atMost, 1.3, "", Machine::any, "denoise3dParallel",
         {256, 256, 256}, nullptr, nullptr},
        {"parallel 2-D solver, 2-thread efficiency", Measure::twoThreadEfficiency, Bound::atLeast, 0.9, "",
         Machine::any, "denoise2dParallel", {2048, 2048}, nullptr, nullptr},
        {"parallel 3-D solver, 2-thread efficiency", Measure::twoThreadEfficiency, Bound::atLeast, 0.9, "",
         Machine::any, "denoise3dParallel", {256, 256, 256}, nullptr, nullptr},
        {"interrupt poll once per iteration: the poll's share of an iteration", Measure::pollCost,
         Bound::atMost, 1e-4, "", Machine::any, nullptr, {}, nullptr, nullptr},
        {"solver heap: exactly the documented work arrays", Measure::peakMemory, Bound::exactly, 0.0, "bytes",
         Machine::any, nullptr, {}, nullptr, nullptr},
        {"tvProx1d heap, largest over the cases run", Measure::kernelHeap, Bound::exactly, 0.0, "bytes",
         Machine::any, nullptr, {}, nullptr, nullptr},
        {"tvdenoise (double) to a 1e-4 gap against the FGP comparator (float32), same threads",
         Measure::againstComparator, Bound::atMost, 0.4, "", Machine::any, nullptr, {}, nullptr, nullptr, 1e-4},
        {"tvdenoise (double) to a 1e-2 gap against the FGP comparator (float32), same threads",
         Measure::againstComparator, Bound::atMost, 1.0, "", Machine::any, nullptr, {}, nullptr, nullptr, 1e-2},
        {"tvdenoise (float32) to a 1e-4 gap against the FGP comparator (float32), same threads",
         Measure::singleAgainstComparator, Bound::atMost, 0.6, "", Machine::any, nullptr, {}, nullptr, nullptr,
         1e-4},
        {"tvdenoise (float32) to a 1e-2 gap against the FGP comparator (float32), same threads",
         Measure::singleAgainstComparator, Bound::atMost, 1.2, "", Machine::any, nullptr, {}, nullptr, nullptr,
         1e-2},
        {"isotropic solver (float32) to a certified 1e-4 gap against the comparator's isotropic form, same threads",
         Measure::isotropicAgainstComparator, Bound::atMost, 0.6, "", Machine::any, nullptr, {}, nullptr, nullptr,
         1e-4},
        {"tvdenoise call with maxIter = 0 against one iteration", Measure::fixedCost, Bound::atMost, 1.0, "",
         Machine::any, nullptr, {}, nullptr, nullptr},
    };
    return table;
}

// Holds for exactly one instruction set level, not for that level and above: where indices 0, 1
// and 2 are available the widest is 2, so static_cast<Machine>(2) matches and
// static_cast<Machine>(1) does not.
bool machineHas(Machine m)
{
    // What the kernel's own probe says (TVPROX_KERNEL_ISAS), so that a
    // machine is judged by the instruction sets the kernel runs on.
    if (m == Machine::any) {
        // `any` is -1 and the index below starts at 0, so without this early return it would match
        // no machine.
        return true;
    }
    // If the probe reports no set at all, the machine counts as index 0.
    int32_t widest = 0;
    for (int32_t i = 0; i < kernelIsaCount; ++i) {
        if (kernelIsaAvailable(kernelIsas[i])) {
            // The loop runs to the end and the last available index wins, so kernelIsas must be
            // ordered from narrowest to widest.
            widest = i;
        }
    }
    return static_cast<int32_t>(m) == widest;
}

namespace {

// Filter shared by the measures that go through solver or kernel cases. A null subject or an empty
// size matches everything; otherwise the size must agree in number of extents, order and value, so
// {2048, 2048} does not match {2048}.
bool applies(const Target& t, const char* name, const std::vector<int32_t>& size)
{
    // The null test has to come first, since a std::string must not be built from nullptr.
    // Wrapping the subject in a string compares the characters rather than two pointers.
    return (!t.subject || std::string(t.subject) == name) && (t.size.empty() || t.size == size);
}

// Elements per timed unit of a benchmark: its row's, else 1 (a plain time).
double elementsOf(const std::string& bench)
{
    for (const Row& row : rows()) {
        if (row.bench == bench) {
            return row.elements;
        }
    }
    return 1.0;
}

// Time per element that the triad would need to move one iteration's traffic of sc, or -1 when the
// triad was not measured at this element count and thread count. Callers must test for the
// negative value before dividing by the result.
double triadNs(const Results& r, int64_t count, int threads, const SolverCase& sc)
{
    const Measured* triad = r.find(triadName(count, threads));
    // The triad's time per element is scaled by the ratio of bytes moved. For denoise2d the phases
    // add up to 3 + 3 + 9 = 15 arrays, so bytesPerElement is 15 x 8 = 120; for denoise3dParallel
    // it is 25 x 8 = 200.
    return triad ? triad->ns / count * (bytesPerElement(sc) / triadBytesPerElement) : -1.0;
}

std::string threadsText(int threads)
{
    return threads == 1 ? "1 thread" : std::to_string(threads) + " threads";
}

// ns per sample of the kernel rows of the target's signal and line length.
void kernelPerSample(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const KernelCase& kc : kernelCases()) {
        for (int32_t n : kc.lengths) {
            // One-line cases are treated as not measured here, though kernelHeap below does
            // include them.
            const Measured* m = kc.oneLine ? nullptr : r.find(kernelName(kc, n));
            // The length is wrapped as a one-element size so that applies() can compare it with
            // the target's, such as {1000000}.
            if (m && applies(t, signalName(kc.signal), {n})) {
                lines.push_back({kernelLabel(kc) + ", n = " + std::to_string(n), m->nsPer(n), t.limit, ""});
            }
        }
    }
}

// A serial solver's time per element and iteration over (axes x its kernel
// time + the triad time of its traffic), one core.
void serialOverKernelAndTraffic(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            const Measured* run = r.find(solverName(sc, sz.extents, 1));
            const Measured* kernel = r.find(linesName(sc, sz.extents));
            const double trafficNs = triadNs(r, count, 1, sc);
            // Any missing ingredient drops the line silently, so a filtered run gives fewer lines
            // rather than wrong ones. The pointers are not dereferenced before this test.
            if (sc.threaded || !applies(t, sc.name, sz.extents) || !run || !kernel || trafficNs < 0) {
                continue;
            }
            const double kernelNs = kernel->nsPer(0);
            // Every element lies on one line along each axis, so the kernel's time counts once per
            // axis: twice in 2-D.
            const double axes = static_cast<double>(sz.extents.size());
            // With illustrative numbers, 4.0 ns per element against 2 x 1.5 ns of kernel and 0.5
            // ns of traffic gives 4.0 / 3.5 = 1.14, which is under a limit of 1.2.
            lines.push_back({std::string(sc.name) + " " + sizeText(sz.extents) + ": " + fixed(run->ns / count, 3)
                                 + " ns over (" + std::to_string(sz.extents.size()) + " x "
                                 + fixed(kernelNs, 3) + " ns kernel + " + fixed(trafficNs, 3)
                                 + " ns traffic)",
                             run->ns / count / (axes * kernelNs + trafficNs), t.limit, ""});
        }
    }
}

// A threaded solver on all cores over the all-core triad time of its traffic.
void parallelOverTriadBound(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const int64_t count = elementCount(sz.extents);
            // The last entry is the largest team that is timed: with 16 processors the list is 1,
            // 2, 4, 16. With four or fewer it still ends at 4, and a serial solver gives 1 and is
            // skipped below.
            const int all = threadCounts(sc).back();
            const Measured* run = r.find(solverName(sc, sz.extents, all));
            // The triad is taken at the same thread count as the solver, so both share the same
            // memory bandwidth conditions.
            const double boundNs = triadNs(r, count, all, sc);
            if (!sc.threaded || !applies(t, sc.name, sz.extents) || !run || boundNs < 0) {
                continue;
            }
            // A value of 1.0 means that the solver takes just the time the triad needs for the
            // same bytes; 1.3 means 30 percent more.
            lines.push_back({std::string(sc.name) + " " + sizeText(sz.extents) + ", " + threadsText(all)
                                 + ": time / triad time of " + std::to_string(bytesPerElement(sc))
                                 + " bytes (" + fixed(boundNs, 3) + " ns)",
                             run->ns / count / boundNs, t.limit, ""});
        }
    }
}

// A threaded solver's 1-thread time over twice its 2-thread time.
void twoThreadEfficiency(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            const Measured* one = r.find(solverName(sc, sz.extents, 1));
            const Measured* two = r.find(solverName(sc, sz.extents, 2));
            if (!sc.threaded || !applies(t, sc.name, sz.extents) || !one || !two) {
                continue;
            }
            // Both runs have the same size, so the element count cancels out. 100 ms on one thread
            // and 55 ms on two give 100 / 110 = 0.91; perfect scaling gives 1.0.
            lines.push_back({std::string(sc.name) + " " + sizeText(sz.extents)
                                 + ", 2 threads: parallel efficiency against 1 thread",
                             one->ns / (2.0 * two->ns), t.limit, ""});
        }
    }
}

// Each solver's heap in one call against its documented work arrays.
void peakMemory(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const SolverCase& sc : solverCases()) {
        for (const SolverSize& sz : sc.sizes) {
            // The one-thread run is used for threaded solvers too, since arrayBytes has no term
            // that depends on the team.
            const Measured* run = r.find(solverName(sc, sz.extents, 1));
            // Only peakBytes is checked here, but "blocks" is read below with at(), so a benchmark
            // that sets the first counter must set the second as well.
            if (!applies(t, sc.name, sz.extents) || !run || !run->counters.count("peakBytes")) {
                continue;
            }
            // The limit is computed for each case and t.limit is not used. For denoise2d at
            // 512x512 it is 5 x 262144 x 8 + 16 x 512 x 8 = 10551296 bytes.
            lines.push_back({std::string(sc.name) + " " + sizeText(sz.extents) + " peak memory ("
                                 + std::to_string(sc.fullArrays) + " arrays + " + std::to_string(sc.lineArrays)
                                 + " line, " + std::to_string(static_cast<int>(run->counters.at("blocks")))
                                 + " blocks)",
                             run->counters.at("peakBytes"), static_cast<double>(arrayBytes(sc, sz.extents)),
                             ""});
        }
    }
}

// The largest heap the kernel obtained over its rows.
void kernelHeap(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    // Negative stands for "no row reported a heap". Zero cannot serve for that, because 0 bytes is
    // a real measurement and the very value the target asks for.
    double peak = -1.0;
    for (const KernelCase& kc : kernelCases()) {
        for (int32_t n : kc.lengths) {
            const Measured* m = r.find(kernelName(kc, n));
            if (m && m->counters.count("peakBytes")) {
                peak = std::max(peak, m->counters.at("peakBytes"));
            }
        }
    }
    // Without any measurement no line is added, so an absent kernel run is not mistaken for a heap
    // of 0.
    if (peak >= 0) {
        lines.push_back({"tvProx1d", peak, t.limit, ""});
    }
}

// The interrupt poll's share of an iteration, for every solver.
void pollCost(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const SolverCase& sc : solverCases()) {
        // Each solver has a single poll benchmark, at its own pollSize and pollThreads, so the
        // sizes in sc.sizes play no part.
        const Measured* m = r.find(pollName(sc));
        if (!applies(t, sc.name, sc.pollSize.extents) || !m || !m->counters.count("pollShare")) {
            continue;
        }
        // unpolledNs is per element, hence the product with the element count; 1e-6 turns ns into
        // ms. 2 ns at 512x512 is 524288 ns, or 0.524 ms.
        const double iterationMs = m->counters.at("unpolledNs") * elementCount(sc.pollSize.extents) * 1e-6;
        // The value judged is pollShare. The ratio of the runs with and without the poll is only
        // printed in the text.
        lines.push_back({std::string(sc.name) + " " + sizeText(sc.pollSize.extents) + ", "
                             + threadsText(sc.pollThreads) + ": " + fixed(m->counters.at("pollNs"), 1)
                             + " ns per poll, " + fixed(iterationMs, 3) + " ms per iteration; runs with "
                             + "and without the poll: " + fixed(m->counters.at("ratio"), 3),
                         m->counters.at("pollShare"), t.limit, ""});
    }
}

// Two benchmarks' times per element: a ratio, or its inverse (a speedup).
void ratioOrSpeedup(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    // Both names must be set in the table row, because they are used here and in the strings below
    // without a null test.
    const Measured* bench = r.find(t.bench);
    const Measured* reference = r.find(t.reference);
    const std::string what = std::string(t.bench) + " against " + t.reference;
    if (bench && reference) {
        // Each time is divided by its own benchmark's element count, so two benchmarks of
        // different sizes can still be compared.
        const double a = bench->nsPer(elementsOf(t.bench)), b = reference->nsPer(elementsOf(t.reference));
        // For 2 ns against 5 ns a ratio gives 0.4, where smaller is better, and a speedup gives
        // 2.5, where larger is better.
        lines.push_back({what, t.measure == Measure::ratio ? a / b : b / a, t.limit, ""});
    } else {
        const std::string missing = !bench && !reference ? std::string(t.bench) + " or " + t.reference
                                                         : std::string(bench ? t.reference : t.bench);
        // Unlike the solver measures, which leave out what was not run, this one keeps its line,
        // with -1 and a note naming the missing benchmark.
        lines.push_back({what, -1.0, t.limit, "not measured: no benchmark " + missing + " in this run"});
    }
}

// tvdenoise's time (double or single) to the target's gap over the comparator's.
void againstComparator(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    // Serves two measures; the last argument selects the single-precision times, and t.gap selects
    // the accuracy both sides are timed to.
    for (const ComparatorLine& c : comparatorLines(r, t.gap, t.measure == Measure::singleAgainstComparator)) {
        const std::string what = sizeText(c.extents) + ", " + threadsText(c.threads) + ": " + fixed(c.oursMs, 1)
                                 + " ms against " + fixed(c.fgpMs, 1) + " ms";
        // A negative ratio is the mark for a gap the comparator did not reach; it goes into the
        // line unchanged, with the note to explain it.
        lines.push_back({what, c.ratio, t.limit, c.ratio < 0 ? "the comparator did not reach the gap" : ""});
    }
}

void isotropicAgainstComparator(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const IsotropicLine& c : isotropicLines(r)) {
        const std::string what = sizeText(c.extents) + ", " + threadsText(c.threads) + ": " + fixed(c.oursMs, 1)
                                 + " ms against " + fixed(c.fgpMs, 1) + " ms";
        lines.push_back({what, c.ratio, t.limit, c.ratio < 0 ? "the comparator did not reach the gap" : ""});
    }
}

// A call with maxIter = 0 over one iteration.
void fixedCost(const Target& t, const Results& r, std::vector<TargetLine>& lines)
{
    for (const auto& [ext, threads] : fixedCostCases()) {
        // Cases that did not run are skipped. One that did must carry callMs, iterationMs and
        // ratio, as at() throws on a missing counter.
        if (const Measured* m = r.find(fixedCostName(ext, threads))) {
            lines.push_back({sizeText(ext) + ", " + threadsText(threads) + ": " + fixed(m->counters.at("callMs"), 1)
                                 + " ms against " + fixed(m->counters.at("iterationMs"), 1) + " ms",
                             m->counters.at("ratio"), t.limit, ""});
        }
    }
}

} // namespace

// Turns one target into its report lines by handing it to the function for its measure. It neither
// looks at t.machine nor compares a value with its limit: that is left to the caller, which has
// machineHas() and t.bound for it. An empty result means that nothing in this run matched the
// target.
std::vector<TargetLine> measure(const Target& t, const Results& r)
{
    std::vector<TargetLine> lines;
    // There is no default label, so a Measure added without a case here yields an empty list.
    switch (t.measure) {
    case Measure::kernelNsPerSample: kernelPerSample(t, r, lines); break;
    case Measure::solverOverKernelAndTraffic: serialOverKernelAndTraffic(t, r, lines); break;
    case Measure::solverOverTriadBound: parallelOverTriadBound(t, r, lines); break;
    case Measure::twoThreadEfficiency: twoThreadEfficiency(t, r, lines); break;
    case Measure::peakMemory: peakMemory(t, r, lines); break;
    case Measure::kernelHeap: kernelHeap(t, r, lines); break;
    case Measure::pollCost: pollCost(t, r, lines); break;
    case Measure::ratio:
    // Both measures share one function, which reads t.measure again to choose the direction of the
    // division.
    case Measure::speedup: ratioOrSpeedup(t, r, lines); break;
    case Measure::againstComparator:
    case Measure::singleAgainstComparator: againstComparator(t, r, lines); break;
    case Measure::isotropicAgainstComparator: isotropicAgainstComparator(t, r, lines); break;
    case Measure::fixedCost: fixedCost(t, r, lines); break;
    }
    return lines;
}

} // namespace bench
