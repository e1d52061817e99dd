// The profile of one iteration, phase by phase: each line pass split into its
// staging (the gather of its inputs) and the kernel on the staged lines, the
// x and multiplier update, and the stopping sums, each per element and
// against the streaming time of the bytes it must move (a triad over arrays of
// the same size and element type on the same threads, timed in the same run).
// The phases are the solvers' own (planarprox/planarSolve.h), called one at a
// time on a solve's arrays after a few iterations, in single and double, on
// one thread and on all cores. printProfile() writes the table.
#include "profileBench.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/hugePages.h"
#include "data.h"
#include "benchHooks.h"
#include "planarprox/planarSolve.h"
#include "registry.h"
#include "solverCases.h"
#include "volumeproxpar/volumePhases.h"

using tvprox::kernel::tvProx1dLines;
using tvprox::kernel::KernelIsa;
using tvprox::kernel::setKernelIsaDefault;
using tvprox::kernel::resetKernelIsaDefault;

namespace bench {

namespace {

// One phase of one profiled configuration: its fastest time over the runs,
// per element, and the bytes per element it must move to or from memory.
struct PhaseTime {
    std::string name;
    double ns;      // per element, fastest run
    double arrays;  // full arrays it must read or write (each element once)
};

struct Profile {
    std::string solver;
    std::string size;
    const char* type;
    int threads;
    double streamNsPerByte;
    int elementBytes;
    std::vector<PhaseTime> phases;
};

std::vector<Profile>& profiles()
{
    static std::vector<Profile> all;
    return all;
}

// A work array as the solvers obtain theirs: malloc'd, advised onto huge
// pages before its first touch, then filled.
template <class T>
struct WorkArray {
    T* p;
    WorkArray(size_t n, T value) : p(static_cast<T*>(std::malloc(n * sizeof(T))))
    {
        tvprox::adviseHugePages(p, n * sizeof(T));
        std::fill(p, p + n, value);
    }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    ~WorkArray() { std::free(p); }
};

template <class F>
double timed(F&& f)
{
    const Clock::time_point t0 = Clock::now();
    f();
    return secondsSince(t0);
}

// A triad over three arrays of `count` elements of T, each thread on its
// static block: the streaming time of 3 * count * sizeof(T) bytes.
template <class Exec, class T>
double triadSeconds(T* a, const T* b, const T* c, int32_t count)
{
    return timed([&] {
        Exec::region([&] {
            const tvprox::Range r = Exec::block(count);
            for (int32_t i = r.first; i < r.end; ++i) {
                a[i] = b[i] + T(3) * c[i];
            }
        });
        benchmark::ClobberMemory();
    });
}

// The 2-D phases of planarSolve.h under Exec, on a solve of the bench's
// phantom after three iterations. Each run times, in the order of an
// iteration: the column pass, the kernel alone on the column inputs it
// staged, the row pass's gather alone, the row pass, the update with the
// dual sums, the primal sums. Rerunning a kernel on the same inputs rewrites
// the same split variable, so every run sees the state of a real iteration.
template <class Exec, class T>
void profilePlanar(benchmark::State& state, const std::vector<int32_t>& extents, int threads, const char* solver)
{
    namespace pl = planarprox::planar;
    omp_set_num_threads(threads);
    const int32_t M = extents[0], N = extents[1];
    const int32_t count = M * N;
    const std::vector<double>& yD = solverInput(extents);
    const std::vector<T> y(yD.begin(), yD.end());
    const size_t n = y.size();
    const int32_t zStride = pl::zRowStride<T>(M, N);
    WorkArray<T> out(n, T(0)), z2(static_cast<size_t>(M) * zStride, T(0)), x(n, T(0)), xPrev(n, T(0)),
        u1(n, T(0)), u2(n, T(0));
    std::copy(y.begin(), y.end(), out.p);
    const pl::Arrays<T> a{M, N, zStride, out.p, y.data(), z2.p, x.p, xPrev.p, u1.p, u2.p};
    const tvprox::PlanarScalars<T> k = tvprox::planarScalars<T>(solverSettings(1));
    Exec::region([&] {
        pl::initColumnPass<Exec>(a, k.initColumnWeight);
        pl::initRowPass<Exec>(a, k.initRowWeight);
        pl::initX<Exec>(a, k);
    });
    double sink = 0.0;
    for (int i = 0; i < 3; ++i) {
        Exec::region([&] {
            pl::columnPass<Exec>(a, k.invRho, k.columnWeight);
            pl::rowPass<Exec>(a, k.invRho, k.rowWeight);
        });
        sink += pl::xAndMultiplierUpdate<Exec>(a, k).diff;
    }
    auto columnKernel = [&] {
        tvprox::forEachTile(Exec::block(N), pl::blockColumns, [&](tvprox::Range c) {
            tvProx1dLines(a.xPrev + a.nat(0, c.first), a.out + a.nat(0, c.first), M, c.end - c.first,
                          k.columnWeight);
        });
    };
    // The row pass's gather alone (a thread's window keeps only its last
    // block, so the kernel cannot be rerun on the others): its kernel is the
    // pass's time less this.
    auto rowGather = [&] {
        pl::forEachRowBlock<Exec>(a, a.x, [&](tvprox::Range r) {
            pl::gatherRows<Exec>(a, r, pl::RowSources<T>{a.x, a.u2},
                                 [&](int32_t i, int32_t j) { return pl::rowPassInput(a, k.invRho, i, j); });
        });
    };
    std::vector<double> best(7, 1e30);
    WorkArray<T> t1(n, T(1)), t2(n, T(2)), t3(n, T(0));
    for (auto _ : state) {
        const double s[7] = {
            timed([&] { Exec::region([&] { pl::columnPass<Exec>(a, k.invRho, k.columnWeight); }); }),
            timed([&] { Exec::region(columnKernel); }),
            timed([&] { Exec::region(rowGather); }),
            timed([&] { Exec::region([&] { pl::rowPass<Exec>(a, k.invRho, k.rowWeight); }); }),
            timed([&] { sink += pl::xAndMultiplierUpdate<Exec>(a, k).diff; }),
            timed([&] { sink += tvprox::planarPrimalSums<Exec>(a.out, a.z2, a.x, M, N, zStride).x; }),
            triadSeconds<Exec>(t3.p, t1.p, t2.p, count),
        };
        double iterationSeconds = 0.0;
        for (int p = 0; p < 7; ++p) {
            best[p] = std::min(best[p], s[p]);
            iterationSeconds += (p == 0 || p == 3 || p == 4) ? s[p] : 0.0;
        }
        state.SetIterationTime(iterationSeconds);
    }
    benchmark::DoNotOptimize(sink);
    // Bytes each phase must move, in arrays: a pass reads x and a multiplier
    // (its staging) and writes its split variable (its kernel); the update,
    // which forms the dual test's sums, reads y, x, z1, z2, u1, u2 and writes
    // x, u1, u2; the primal sums read z1, z2, x.
    Profile prof{solver, sizeText(extents), sizeof(T) == 4 ? "single" : "double", threads,
                 best[6] * 1e9 / (3.0 * count * sizeof(T)), static_cast<int>(sizeof(T)), {}};
    // Each pass, then its kernel and its staging (one measured alone, the
    // other the rest of the pass).
    const double perElement = 1e9 / count;
    prof.phases = {{"column pass", best[0] * perElement, 3},
                   {"  its kernel", best[1] * perElement, 1},
                   {"  its staging", (best[0] - best[1]) * perElement, 2},
                   {"row pass", best[3] * perElement, 3},
                   {"  its kernel", (best[3] - best[2]) * perElement, 1},
                   {"  its staging", best[2] * perElement, 2},
                   {"x+multiplier update, dual sums", best[4] * perElement, 9},
                   {"primal sums", best[5] * perElement, 3}};
    profiles().push_back(prof);
}

// The 3-D phases of volumePhases.h on a team, likewise: each line pass
// (staging its lines, in a window or in place, and the kernel on them), the
// update, the dual sums, the primal sums. A pass's staging is the pass run
// with the kernel replaced by a copy of its lines (benchHooks.h), its kernel
// the rest.
template <class T>
void profileVolume(benchmark::State& state, const std::vector<int32_t>& extents, int threads, const char* solver)
{
    namespace vo = volumeproxpar::volume;
    using tvprox::Team;
    omp_set_num_threads(threads);
    const int32_t d1 = extents[0], d2 = extents[1], d3 = extents[2];
    const int32_t count = d1 * d2 * d3;
    const std::vector<double>& yD = solverInput(extents);
    const std::vector<T> y(yD.begin(), yD.end());
    const size_t n = y.size();
    WorkArray<T> out(n, T(0)), z2(n, T(0)), z3(n, T(0)), u1(n, T(0)), u2(n, T(0)), u3(n, T(0)), x(n, T(0)),
        xPrev(n, T(0)), work(n, T(0));
    // Not const: the update writes the new x into xPrev, then the two swap.
    vo::Arrays<T> a{d1, d2, d3, out.p, y.data(), z2.p, z3.p, u1.p, u2.p, u3.p, x.p, xPrev.p, work.p};
    const tvprox::VolumeScalars<T> sc = tvprox::volumeScalars<T>(solverSettings(1));
    Team::region([&] {
        vo::initPasses(a, sc.initWeight);
        vo::initAverageAndX(a, sc.threeRho, sc.xScale);
    });
    for (int i = 0; i < 3; ++i) {
        Team::region([&] {
            vo::pass1(a, sc);
            vo::pass2(a, sc);
            vo::pass3(a, sc);
            vo::xAndMultiplierUpdate(a, sc.rho, sc.xScale);
        });
        vo::swapIterates(a);
    }
    auto passes = [&](double* s) {
        s[0] = timed([&] { Team::region([&] { vo::pass1(a, sc); }); });
        s[1] = timed([&] { Team::region([&] { vo::pass2(a, sc); }); });
        s[2] = timed([&] { Team::region([&] { vo::pass3(a, sc); }); });
    };
    std::vector<double> best(10, 1e30);
    WorkArray<T> t1(n, T(1)), t2(n, T(2)), t3(n, T(0));
    double sink = 0.0;
    for (auto _ : state) {
        double s[10];
        // The passes with the kernel as a copy first; the real ones after
        // them leave the split variables of a real iteration.
        setKernelIsaDefault(KernelIsa::scalar);
        benchhooks::replaceKernelByCopy(true);
        passes(s + 3);
        benchhooks::replaceKernelByCopy(false);
        resetKernelIsaDefault();
        passes(s);
        s[6] = timed([&] { Team::region([&] { vo::xAndMultiplierUpdate(a, sc.rho, sc.xScale); }); });
        vo::swapIterates(a);
        s[7] = timed([&] { sink += tvprox::volumeDualSums<Team>(a.x, a.xPrev, a.u1, a.u2, a.u3, count).diff; });
        s[8] = timed([&] { sink += tvprox::volumePrimalSums<Team>(a.out, a.z2, a.z3, a.x, d1, d2, d3).x; });
        s[9] = triadSeconds<Team>(t3.p, t1.p, t2.p, count);
        for (int p = 0; p < 10; ++p) {
            best[p] = std::min(best[p], s[p]);
        }
        state.SetIterationTime(s[0] + s[1] + s[2] + s[6] + s[7]);
    }
    benchmark::DoNotOptimize(sink);
    // In arrays: a pass reads x and a multiplier and writes its split
    // variable; the update reads y, u1, u2, u3, z1, z2, z3 and writes the new
    // x (beside the old one), u1, u2, u3; the dual sums read x, xPrev, u1,
    // u2, u3, the primal sums z1, z2, z3, x.
    const double perElement = 1e9 / count;
    Profile prof{solver, sizeText(extents), sizeof(T) == 4 ? "single" : "double", threads,
                 best[9] * 1e9 / (3.0 * count * sizeof(T)), static_cast<int>(sizeof(T)), {}};
    const char* passNames[3] = {"pass 1", "pass 2 (swapped)", "pass 3 (reversed)"};
    for (int p = 0; p < 3; ++p) {
        prof.phases.push_back({passNames[p], best[p] * perElement, 3});
        prof.phases.push_back({"  its kernel", (best[p] - best[3 + p]) * perElement, 1});
        prof.phases.push_back({"  its staging (kernel as a copy)", best[3 + p] * perElement, 2});
    }
    prof.phases.push_back({"x+multiplier update", best[6] * perElement, 11});
    prof.phases.push_back({"dual sums", best[7] * perElement, 5});
    prof.phases.push_back({"primal sums", best[8] * perElement, 4});
    profiles().push_back(prof);
}

using ProfileFn = void (*)(benchmark::State&, const std::vector<int32_t>&, int, const char*);

void addProfile(const std::string& name, const std::vector<int32_t>& e, ProfileFn fn, int threads,
                const char* solver)
{
    const std::string full = name + "/size:" + sizeText(e) + "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& st) { fn(st, e, threads, solver); })
        ->UseManualTime()
        ->Iterations(elementCount(e) > (int64_t(1) << 20) ? 3 : 10)
        ->Unit(benchmark::kMillisecond);
}

void registerProfile()
{
    const int all = allThreads();
    for (const std::vector<int32_t>& e : {std::vector<int32_t>{512, 512}, std::vector<int32_t>{2048, 2048}}) {
        addProfile("profile/denoise2d/double", e, profilePlanar<tvprox::OneThread, double>, 1, "denoise2d");
        addProfile("profile/denoise2d/single", e, profilePlanar<tvprox::OneThread, float>, 1, "denoise2d");
        addProfile("profile/denoise2dParallel/double", e, profilePlanar<tvprox::Team, double>, all,
                   "denoise2dParallel");
        addProfile("profile/denoise2dParallel/single", e, profilePlanar<tvprox::Team, float>, all,
                   "denoise2dParallel");
    }
    for (const std::vector<int32_t>& e : {std::vector<int32_t>{64, 64, 64}, std::vector<int32_t>{128, 128, 128}}) {
        for (int threads : {1, all}) {
            addProfile("profile/denoise3dParallel/double", e, profileVolume<double>, threads, "denoise3dParallel");
            addProfile("profile/denoise3dParallel/single", e, profileVolume<float>, threads, "denoise3dParallel");
        }
    }
}

const Room profileRoom(35, registerProfile);

} // namespace

void printProfile()
{
    if (profiles().empty()) {
        return;
    }
    std::printf("\n## One iteration by phase (ns per element; stream = the triad's time for the bytes the phase "
                "must move; ratio = phase / stream)\n\n");
    std::printf("| solver | size | type | threads | phase | ns/element | bytes/element | stream ns/element | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Profile& p : profiles()) {
        double total = 0.0, totalBytes = 0.0;
        for (const PhaseTime& ph : p.phases) {
            const double bytes = ph.arrays * p.elementBytes;
            const double stream = bytes * p.streamNsPerByte;
            std::printf("| %s | %s | %s | %d | %s | %.2f | %.0f | %.2f | %.2f |\n", p.solver.c_str(), p.size.c_str(),
                        p.type, p.threads, ph.name.c_str(), ph.ns, bytes, stream, ph.ns / stream);
            const bool counted = ph.name == "column pass" || ph.name == "row pass" || ph.name.rfind("pass ", 0) == 0
                                 || ph.name.rfind("x+multiplier update", 0) == 0 || ph.name == "dual sums";
            if (counted) {
                total += ph.ns;
                totalBytes += bytes;
            }
        }
        std::printf("| %s | %s | %s | %d | **iteration** (passes, update, dual sums) | %.2f | %.0f | %.2f | %.2f |\n",
                    p.solver.c_str(), p.size.c_str(), p.type, p.threads, total, totalBytes,
                    totalBytes * p.streamNsPerByte, total / (totalBytes * p.streamNsPerByte));
    }
}

} // namespace bench
