// The table of solvers under test and the names of their benchmarks.
#include "solverCases.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace bench {

namespace {

// Describes each benchmarked solver as one table entry and derives from it what the rest of the
// bench needs: traffic per element, bytes of work arrays, thread counts and benchmark names. The
// adapters give solvers of two or three dimensions one signature, so a table entry can hold them
// as plain function pointers. Timing code and targets find their results by these names, so both
// sides must build them through the same functions.
tvprox::SolveResult solveDenoise2d(double* out, const double* y, const int32_t* e, const tvprox::Settings& s,
                                   const tvprox::Console& console)
{
    return planarprox::denoise2d(out, y, e[0], e[1], s, console);
}

tvprox::SolveResult solveDenoise2dParallel(double* out, const double* y, const int32_t* e,
                                           const tvprox::Settings& s, const tvprox::Console& console)
{
    return planarproxpar::denoise2dParallel(out, y, e[0], e[1], s, console);
}

tvprox::SolveResult solveDenoise2dFloat(float* out, const float* y, const int32_t* e, const tvprox::Settings& s,
                                        const tvprox::Console& console)
{
    return planarprox::denoise2d(out, y, e[0], e[1], s, console);
}

tvprox::SolveResult solveDenoise2dParallelFloat(float* out, const float* y, const int32_t* e,
                                                const tvprox::Settings& s, const tvprox::Console& console)
{
    return planarproxpar::denoise2dParallel(out, y, e[0], e[1], s, console);
}

// Reads three extents where the 2-D adapters read two. The pointer carries no length, so the
// caller must pass the extents of a size that belongs to the same table entry.
tvprox::SolveResult solveDenoise3dParallel(double* out, const double* y, const int32_t* e,
                                           const tvprox::Settings& s, const tvprox::Console& console)
{
    return volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], s, console);
}

tvprox::SolveResult solveDenoise3dParallelFloat(float* out, const float* y, const int32_t* e,
                                                const tvprox::Settings& s, const tvprox::Console& console)
{
    return volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], s, console);
}

} // namespace

const std::vector<SolverCase>& solverCases()
{
    static const std::vector<SolverCase> cases = {
        // Each line pass reads x and a multiplier and writes its split
        // variable (its inputs are staged in xPrev while they are in cache);
        // the update reads y, x, z1, z2, u1, u2, writes x, u1, u2 and forms
        // the dual test's sums as it goes: 15 passes over the image. z2's
        // rows are 16 elements longer at these sizes (16 lines of M).
        {"denoise2d", false,
         {{"columnPass", 2, 1}, {"rowPass", 2, 1}, {"xUpdate+multiplierUpdate+dual sums", 6, 3}},
         5, 16,
         {{{512, 512}, 20}, {{2048, 2048}, 6}},
         {{512, 512}, 10}, 1,
         solveDenoise2d, solveDenoise2dFloat},
        // The same passes, shared out over the team.
        {"denoise2dParallel", true,
         {{"columnPass", 2, 1}, {"rowPass (transposed)", 2, 1}, {"xUpdate+multiplierUpdate+dual sums", 6, 3}},
         5, 16,
         {{{512, 512}, 20}, {{2048, 2048}, 6}},
         {{512, 512}, 40}, 4,
         solveDenoise2dParallel, solveDenoise2dParallelFloat},
        // Three line passes (x and a multiplier read, a split variable
        // written, the inputs staged in work while in cache), the fused x and
        // multiplier update (y, u1, u2, u3, z1, z2, z3 read; the new x beside
        // the old one, u1, u2, u3 written), the dual test (x, xPrev, u1, u2,
        // u3): 25 passes.
        {"denoise3dParallel", true,
         {{"pass 1", 2, 1}, {"pass 2 (swapped)", 2, 1}, {"pass 3 (reversed)", 2, 1},
          {"x+multiplier update", 7, 4}, {"dualConverged3d", 5, 0}},
         8, 0,
         {{{64, 64, 64}, 20}, {{128, 128, 128}, 6}, {{256, 256, 256}, 2}},
         {{64, 64, 64}, 40}, 4,
         solveDenoise3dParallel, solveDenoise3dParallelFloat},
    };
    return cases;
}

// Matches the whole name exactly; an unknown name gives null, which the caller must test.
const SolverCase* findSolverCase(const std::string& name)
{
    for (const SolverCase& sc : solverCases()) {
        if (name == sc.name) {
            return &sc;
        }
    }
    return nullptr;
}

tvprox::Settings solverSettings(int32_t maxIter)
{
    return tvprox::uniformSettings(solverLambda, solverRho, maxIter, neverMetTolerance, 0.0, 0);
}

int64_t elementCount(const std::vector<int32_t>& ext)
{
    // The 64-bit start makes every product 64-bit, so large volumes don't overflow int32_t. An
    // empty list gives 1.
    int64_t n = 1;
    for (int32_t e : ext) {
        n *= e;
    }
    return n;
}

// Sums reads and writes over the phases, counted in doubles. For denoise2d that is 3 + 3 + 10 + 4
// = 20 passes, or 160 bytes; for denoise3dParallel 27 passes, or 216 bytes.
int bytesPerElement(const SolverCase& sc)
{
    int arrays = 0;
    for (const Phase& p : sc.phases) {
        arrays += p.reads + p.writes;
    }
    return arrays * static_cast<int>(sizeof(double));
}

uint64_t arrayBytes(const SolverCase& sc, const std::vector<int32_t>& ext)
{
    // The extents must not be empty, because the result of max_element is dereferenced.
    const int32_t longest = *std::max_element(ext.begin(), ext.end());
    // The cast comes first so that the products are 64-bit. For denoise2d at 512x512 this is 5 *
    // 262144 * 8 = 10485760 bytes.
    return static_cast<uint64_t>(sc.fullArrays) * elementCount(ext) * sizeof(double)
           + static_cast<uint64_t>(sc.lineArrays) * longest * sizeof(double);
}

std::string sizeText(const std::vector<int32_t>& ext)
{
    std::string s;
    for (size_t a = 0; a < ext.size(); ++a) {
        s += (a ? "x" : "") + std::to_string(ext[a]);
    }
    return s;
}

int allThreads()
{
    // Counts the processors available to the program, so OMP_NUM_THREADS does not change it.
    return omp_get_num_procs();
}

std::vector<int> threadCounts(const SolverCase& sc)
{
    if (!sc.threaded) {
        return {1};
    }
    // Kept in ascending order, as the targets take the last entry for the all-core run. Eight
    // processors give 1, 2, 4, 8; with four or fewer the list ends at 4.
    std::vector<int> t = {1, 2, 4};
    if (allThreads() > 4) {
        t.push_back(allThreads());
    }
    return t;
}

// Gives, for example, denoise2d/size:2048x2048/threads:1. The table in targets.cpp spells out such
// names by hand, so a change of format must be made there too.
std::string solverName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string solverScalarKernelName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "-scalarKernel/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string solverMemoryName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "-memory/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string solverNoIterationName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "-noIteration/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string solverFloatName(const SolverCase& sc, const std::vector<int32_t>& ext, int threads)
{
    return std::string(sc.name) + "-float/size:" + sizeText(ext) + "/threads:" + std::to_string(threads);
}

std::string linesName(const SolverCase& sc, const std::vector<int32_t>& ext)
{
    // Carries no thread count, unlike the solver names.
    return std::string("tvProx1d/lines of ") + sc.name + "/size:" + sizeText(ext);
}

std::string pollName(const SolverCase& sc)
{
    return std::string("interruptPoll/") + sc.name + "/size:" + sizeText(sc.pollSize.extents)
           + "/threads:" + std::to_string(sc.pollThreads);
}

} // namespace bench
