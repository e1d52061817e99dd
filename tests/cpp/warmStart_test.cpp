// Warm starts of the solvers from a SolverState: the answer is the cold
// answer to the tolerance, a repeated input returns at once, parallel equals
// serial, and a failed solve leaves the caller's state as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "allocWatch.h"
#include "common/solverState.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "testSupport.h"
#include "tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

using tvprox::Settings;
using tvprox::SolveResult;
using tvprox::SolveStatus;
using tvprox::SolverState;

// One solver behind a common call: out (holding a copy of y on entry), y,
// settings, console, state.
struct Solver {
    // Becomes the suffix of the test names, so it must be unique and hold only characters that
    // GoogleTest allows there.
    std::string name;
    std::vector<int> extents;
    // The number of multiplier arrays a state needs, one for each entry of extents.
    int axes;
    std::function<SolveResult(double*, const double*, const Settings&, const tvprox::Console&,
                              SolverState<double>*)>
        solve;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// bytes.
void PrintTo(const Solver& s, std::ostream* os)
{
    *os << s.name;
}

// The closures capture the sizes by value because they outlive this function's locals. The extents
// in each table entry must repeat those passed to the solver, since the tests size the data and
// the state from them.
std::vector<Solver> solvers()
{
    const int M = 37, N = 29;
    const int d1 = 13, d2 = 11, d3 = 9;
    return {
        {"planarprox", {M, N}, 2,
         [=](double* o, const double* y, const Settings& s, const tvprox::Console& c, SolverState<double>* st) {
             return planarprox::denoise2d(o, y, M, N, s, c, st);
         }},
        {"planarproxpar", {M, N}, 2,
         [=](double* o, const double* y, const Settings& s, const tvprox::Console& c, SolverState<double>* st) {
             return planarproxpar::denoise2dParallel(o, y, M, N, s, c, st);
         }},
        {"volumeproxpar", {d1, d2, d3}, 3,
         [=](double* o, const double* y, const Settings& s, const tvprox::Console& c, SolverState<double>* st) {
             return volumeproxpar::denoise3dParallel(o, y, d1, d2, d3, s, c, st);
         }},
    };
}

// A state with arrays of its own.
struct OwnedState {
    // The state holds raw pointers into u, so these vectors must not be resized or reallocated
    // while it is in use. They start at zero.
    explicit OwnedState(size_t n, int axes) : u(axes, std::vector<double>(n))
    {
        for (int a = 0; a < axes; ++a) {
            state.u[a] = u[a].data();
        }
    }
    // Joins the axes' arrays in order into a copy, so a snapshot taken before a solve is
    // unaffected by it and can be compared bit for bit afterwards.
    std::vector<double> flat() const
    {
        std::vector<double> all;
        for (const std::vector<double>& ua : u) {
            all.insert(all.end(), ua.begin(), ua.end());
        }
        return all;
    }
    std::vector<std::vector<double>> u;
    SolverState<double> state;
};

// Small arrays: a team of two keeps the parallel solvers quick on a busy machine.
class WarmStart : public ::testing::TestWithParam<Solver> {
protected:
    tvtest::Threads team{2};
    // Elements per array: 37 * 29 = 1073 for the planar solvers, 13 * 11 * 9 = 1287 for the
    // volume.
    size_t count() const
    {
        size_t n = 1;
        for (int e : GetParam().extents) {
            n *= static_cast<size_t>(e);
        }
        return n;
    }
    std::vector<double> data(double sigma, uint64_t seed) const
    {
        const std::vector<int>& e = GetParam().extents;
        return e.size() == 2 ? tvref::phantom(e[0], e[1], sigma, seed) : tvref::phantom3d(e[0], e[1], e[2], sigma, seed);
    }
    // Copies y into out first, as the solvers expect on entry. A null state makes the run a cold
    // one.
    SolveResult run(std::vector<double>& out, const std::vector<double>& y, const Settings& s,
                    SolverState<double>* state, const tvprox::Console& console = tvprox::Console{}) const
    {
        out = y;
        return GetParam().solve(out.data(), y.data(), s, console, state);
    }
};

// The one tolerance is used for both stopping tests; a tolerance of 0 leaves the iteration cap to
// end the solve.
Settings settings(double tol, int32_t maxIter = 2000)
{
    return tvprox::uniformSettings(0.1, 2.0, maxIter, tol, tol, 0);
}

TEST_P(WarmStart, ReachesTheColdAnswerInFewerIterations)
{
    const std::vector<double> y = data(0.1, 11);
    // The state comes from an input that differs by noise of deviation 0.01, so the warm run
    // starts close to its answer but not at it.
    std::vector<double> nearby = y;
    tvref::Random rng(5);
    for (double& v : nearby) {
        v += 0.01 * rng.normal();
    }
    std::vector<double> reference;
    // A much tighter solve supplies the objective value from which both gaps are measured.
    ASSERT_TRUE(run(reference, y, settings(1e-9, 20000), nullptr).ok());
    const double best = tvref::objective(reference, y, GetParam().extents, 0.1);

    std::vector<double> cold;
    const SolveResult coldResult = run(cold, y, settings(1e-5), nullptr);
    OwnedState st(count(), GetParam().axes);
    std::vector<double> scratch;
    ASSERT_TRUE(run(scratch, nearby, settings(1e-5), &st.state).ok());
    ASSERT_TRUE(st.state.filled);
    std::vector<double> warm;
    const SolveResult warmResult = run(warm, y, settings(1e-5), &st.state);
    ASSERT_TRUE(warmResult.ok());
    EXPECT_LT(warmResult.iterations, coldResult.iterations);
    const double coldGap = tvref::objective(cold, y, GetParam().extents, 0.1) - best;
    const double warmGap = tvref::objective(warm, y, GetParam().extents, 0.1) - best;
    // The warm gap may be twice the cold one, or a millionth of the best objective if that is
    // larger. With best 50 and a cold gap of 1e-5 the limit is max(2e-5, 5e-5) = 5e-5. The floor
    // matters when the cold gap is almost zero.
    EXPECT_LE(warmGap, std::max(2.0 * coldGap, 1e-6 * best)) << "cold gap " << coldGap;
}

TEST_P(WarmStart, TheSameInputAgainReturnsAtOnce)
{
    const std::vector<double> y = data(0.1, 3);
    OwnedState st(count(), GetParam().axes);
    std::vector<double> first;
    const SolveResult cold = run(first, y, settings(1e-4), &st.state);
    ASSERT_TRUE(cold.ok());
    // Stopping below the cap of 2000 means the tolerance was met; a run cut off by the cap would
    // not leave a solution to restart from.
    ASSERT_LT(cold.iterations, 2000);
    std::vector<double> again;
    const SolveResult warm = run(again, y, settings(1e-4), &st.state);
    ASSERT_TRUE(warm.ok());
    EXPECT_LE(warm.iterations, 1);
}

// Without an iteration a warm call returns its start, y plus the
// multipliers: at a solution that is the solution again.
TEST_P(WarmStart, NoIterationGivesTheStart)
{
    const std::vector<double> y = data(0.1, 4);
    OwnedState st(count(), GetParam().axes);
    std::vector<double> solved;
    ASSERT_TRUE(run(solved, y, settings(1e-9, 20000), &st.state).ok());
    std::vector<double> start;
    const std::vector<double> before = st.flat();
    // A cap of 0 iterations must still count as success, and must leave the multipliers bit for
    // bit as they were.
    ASSERT_TRUE(run(start, y, settings(1e-4, 0), &st.state).ok());
    EXPECT_TRUE(tvtest::sameBits(st.flat(), before));
    double largest = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        largest = std::max(largest, std::fabs(start[i] - solved[i]));
    }
    // The start is rebuilt from the multipliers, so it agrees with the solved image only about as
    // closely as the 1e-9 solve converged, not in its bits.
    EXPECT_LT(largest, 1e-6);
}

TEST_P(WarmStart, AnInterruptedSolveLeavesTheStateAsItWas)
{
    const std::vector<double> y = data(0.1, 6);
    OwnedState st(count(), GetParam().axes);
    std::vector<double> out;
    ASSERT_TRUE(run(out, y, settings(1e-4), &st.state).ok());
    const std::vector<double> before = st.flat();
    // A different image with more noise, so that any iterate written into the caller's arrays
    // would show in the comparison.
    std::vector<double> other = data(0.2, 7);
    tvtest::CapturedConsole console;
    console.interruptAt = 2;
    // Tolerance 0 keeps the solve from converging before the interrupt, which is due well within
    // the 50 iterations.
    const SolveResult stopped = run(out, other, settings(0.0, 50), &st.state, console.console());
    EXPECT_EQ(stopped.status, SolveStatus::interrupted);
    // The state keeps its earlier solution and stays marked as filled, so a later call can still
    // start from it.
    EXPECT_TRUE(st.state.filled);
    EXPECT_TRUE(tvtest::sameBits(st.flat(), before));
}

TEST_P(WarmStart, AFailedAllocationLeavesTheStateAsItWas)
{
    const std::vector<double> y = data(0.1, 8);
    OwnedState st(count(), GetParam().axes);
    std::vector<double> out = y;
    ASSERT_TRUE(run(out, y, settings(1e-4), &st.state).ok());
    const std::vector<double> before = st.flat();
    // The copy is made here and the solver called directly, not through run(), so that the watch
    // covers the solve and not the preparation. The watch's scope ends before the checks because
    // flat() allocates too.
    out = y;
    SolveResult failed{};
    {
        allocwatch::Watch watch(1, false);
        failed = GetParam().solve(out.data(), y.data(), settings(1e-4), tvprox::Console{}, &st.state);
    }
    EXPECT_EQ(failed.status, SolveStatus::outOfMemory);
    EXPECT_TRUE(st.state.filled);
    EXPECT_TRUE(tvtest::sameBits(st.flat(), before));
}

INSTANTIATE_TEST_SUITE_P(Solvers, WarmStart, ::testing::ValuesIn(solvers()),
                         [](const ::testing::TestParamInfo<Solver>& info) { return info.param.name; });

// The parallel 2-D solver warm-started gives the serial solver's bits at
// every team size (the iterates never depend on the team).
TEST(WarmStartParallel, EqualsTheSerialSolverAtEveryTeamSize)
{
    const int M = 45, N = 38;
    const std::vector<double> y = tvref::phantom(M, N, 0.1, 9);
    const std::vector<double> y2 = tvref::phantom(M, N, 0.1, 10);
    // With zero tolerances the cap of 12 ends each solve, so the solvers are compared after equal
    // numbers of iterations.
    const Settings s = tvprox::uniformSettings(0.1, 2.0, 12, 0.0, 0.0, 0);
    // The first call fills the state from y, the second starts from it on y2. The result is the
    // second image followed by both multiplier arrays, 3 * 45 * 38 = 5130 values, so a difference
    // in the state shows as well as one in the image.
    auto twoCalls = [&](auto solve) {
        OwnedState st(y.size(), 2);
        std::vector<double> out = y;
        solve(out.data(), y.data(), &st.state);
        out = y2;
        solve(out.data(), y2.data(), &st.state);
        std::vector<double> all = out;
        const std::vector<double> flat = st.flat();
        all.insert(all.end(), flat.begin(), flat.end());
        return all;
    };
    const std::vector<double> serial = twoCalls([&](double* o, const double* in, SolverState<double>* st) {
        planarprox::denoise2d(o, in, M, N, s, tvprox::Console{}, st);
    });
    for (int threads : {1, 2, 3, 7}) {
        // Lives for one pass of the loop, so each size applies to its own pair of calls.
        tvtest::Threads team(threads);
        const std::vector<double> parallel = twoCalls([&](double* o, const double* in, SolverState<double>* st) {
            planarproxpar::denoise2dParallel(o, in, M, N, s, tvprox::Console{}, st);
        });
        EXPECT_TRUE(tvtest::sameBits(parallel, serial)) << threads << " threads";
    }
}

} // namespace
