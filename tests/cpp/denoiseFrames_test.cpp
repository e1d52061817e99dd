// tvdenoise's computation: frames and their description, each frame against
// its solver run alone (bits, count, lines, reported test values) under both
// schedules and several team sizes, equal weights against the modules' entry
// points, per-axis weights against an independent dual bound and against
// the 1-D kernel, and where the console is called from.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tvProx1d.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/denoiseFrames.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "plainFrames.h"
#include "uniformSolvers.h"

using tvprox::kernel::tvProx1d;

namespace {

using tvdenoise::FrameReport;
using tvdenoise::Frames;
using tvdenoise::FramesCheck;
using tvdenoise::Schedule;
using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveStatus;
using tvprox::StoppingTest;
using tvtest::Threads;
using tvtest::sameBits;

const double nan = std::numeric_limits<double>::quiet_NaN();

Settings weighted(std::vector<double> lambda, double rho, int maxIter, double tol, int verbose = 0)
{
    Settings s = tvprox::uniformSettings(lambda[0], rho, maxIter, tol, tol, verbose);
    for (size_t a = 0; a < lambda.size() && a < 3; ++a) {
        s.lambda[a] = lambda[a];
    }
    return s;
}

Frames describe(const std::vector<int64_t>& extents, int frameDim)
{
    Frames f{};
    EXPECT_EQ(tvdenoise::describeFrames(extents.data(), static_cast<int>(extents.size()), frameDim, &f),
              FramesCheck::ok);
    return f;
}

// What a console received, and the values of the last stopping tests.
struct Recorded {
    std::string lines;
    double dualResidual = nan, dualTolerance = nan, primalResidual = nan, primalTolerance = nan;
    Console console() { return Console{write, nullptr, this, decided}; }
    static void write(void* self, const char* text) { static_cast<Recorded*>(self)->lines += text; }
    static void decided(void* self, StoppingTest test, double residual, double tolerance)
    {
        Recorded* r = static_cast<Recorded*>(self);
        if (test == StoppingTest::dual) {
            r->dualResidual = residual;
            r->dualTolerance = tolerance;
            r->primalResidual = r->primalTolerance = nan;
        } else {
            r->primalResidual = residual;
            r->primalTolerance = tolerance;
        }
    }
};

// Frame k of a column-major array, gathered by the coordinates of every
// element: those whose coordinate along frameDim is k, in storage order.
std::vector<double> frameOf(const std::vector<double>& y, const std::vector<int64_t>& extents, int frameDim,
                            int64_t k)
{
    std::vector<double> frame;
    for (size_t m = 0; m < y.size(); ++m) {
        int64_t rest = static_cast<int64_t>(m);
        int64_t coordinate = 0;
        for (int d = 0; d <= frameDim && d < static_cast<int>(extents.size()); ++d) {
            coordinate = rest % extents[d];
            rest /= extents[d];
        }
        if (frameDim >= static_cast<int>(extents.size()) || coordinate == k) {
            frame.push_back(y[m]);
        }
    }
    return frame;
}

// One frame solved alone by the module solver of its rank, on a team of
// `team` threads.
struct Alone {
    std::vector<double> out;
    tvprox::SolveResult result;
    Recorded console;
};

Alone solveAlone(const std::vector<double>& frame, const Frames& f, const Settings& s, int team)
{
    Threads threads(team);
    Alone a;
    a.out = frame;
    const Console c = a.console.console();
    if (f.rank == 2) {
        a.result = planarproxpar::denoise2dParallel(a.out.data(), frame.data(), f.extents[0], f.extents[1], s, c);
    } else {
        a.result = volumeproxpar::denoise3dParallel(a.out.data(), frame.data(), f.extents[0], f.extents[1],
                                                    f.extents[2], s, c);
    }
    return a;
}

std::string frameLine(int64_t k, int64_t count, const tvprox::SolveResult& r, int maxIter)
{
    char text[160];
    if (r.iterations < maxIter) {
        std::snprintf(text, sizeof text, "tvdenoise: frame %lld of %lld converged in %d iterations\n",
                      static_cast<long long>(k + 1), static_cast<long long>(count), r.iterations + 1);
    } else {
        std::snprintf(text, sizeof text, "tvdenoise: frame %lld of %lld did not converge in %d iterations\n",
                      static_cast<long long>(k + 1), static_cast<long long>(count), maxIter);
    }
    return text;
}

struct FramesRun {
    std::vector<double> out;
    std::vector<FrameReport> reports;
    SolveStatus status;
    Recorded console;
    int teamAfter;  // the default team size the call left behind
};

FramesRun runFrames(const std::vector<double>& y, const Frames& f, const Settings& s, Schedule schedule, int team)
{
    Threads threads(team);
    FramesRun r;
    r.out.assign(y.size(), nan);
    r.reports.resize(static_cast<size_t>(f.count));
    r.status = tvtest::plainFrames(r.out.data(), y.data(), f, s, schedule, r.console.console(),
                                        r.reports.data());
    r.teamAfter = omp_get_max_threads();
    return r;
}

// The reported test values against those of the frame alone. A team of one
// forms the stopping sums in one order, and equal bits then also show that
// the frame's solver ran on one thread. A larger team's reduction adds the
// threads' partial sums in the order in which they finish, so from run to
// run the sums may differ in their last bits.
void expectSameTests(const FrameReport& r, const Recorded& alone, bool oneThread)
{
    const double got[4] = {r.dualResidual, r.dualTolerance, r.primalResidual, r.primalTolerance};
    const double expected[4] = {alone.dualResidual, alone.dualTolerance, alone.primalResidual, alone.primalTolerance};
    for (int i = 0; i < 4; ++i) {
        if (oneThread || std::isnan(expected[i])) {
            EXPECT_TRUE(sameBits(got[i], expected[i])) << "value " << i << ": " << got[i] << " vs " << expected[i];
        } else {
            EXPECT_NEAR(got[i], expected[i], 1e-12 * std::fabs(expected[i])) << "value " << i;
        }
    }
}

TEST(DescribeFrames, ShapesOfFramesAndTheirPlaceInTheArray)
{
    const struct {
        std::vector<int64_t> extents;
        int frameDim;
        int rank;
        std::vector<int32_t> frame;
        int64_t count, inner;
        bool contiguous;
    } cases[] = {
        {{7, 5}, -1, 2, {7, 5}, 1, 35, true},
        {{7, 5, 3}, -1, 3, {7, 5, 3}, 1, 105, true},
        {{7, 5, 3}, 2, 2, {7, 5}, 3, 35, true},       // a stack of images along dimension 3
        {{7, 5, 3}, 1, 2, {7, 3}, 5, 7, false},       // runs of 7 elements, 5 frames apart
        {{7, 5, 3}, 0, 2, {5, 3}, 7, 1, false},       // every frame strided by 7
        {{4, 5, 3, 6}, 3, 3, {4, 5, 3}, 6, 60, true}, // a stack of volumes along dimension 4
        {{4, 5, 3, 6}, 2, 3, {4, 5, 6}, 3, 20, false},
        {{7, 5}, 2, 2, {7, 5}, 1, 35, true},          // a matrix is one frame along dimension 3
        {{7, 5, 4}, 3, 3, {7, 5, 4}, 1, 140, true},   // a volume is one frame along dimension 4
        {{7, 5, 1}, 2, 2, {7, 5}, 1, 35, true},
        {{7, 0, 3}, 2, 2, {7, 0}, 3, 0, true},        // empty frames
        {{7, 5, 0}, 2, 2, {7, 5}, 0, 35, true},       // no frames
    };
    for (const auto& c : cases) {
        Frames f{};
        ASSERT_EQ(tvdenoise::describeFrames(c.extents.data(), static_cast<int>(c.extents.size()), c.frameDim, &f),
                  FramesCheck::ok)
            << "frame dimension " << c.frameDim;
        EXPECT_EQ(f.rank, c.rank);
        EXPECT_EQ(std::vector<int32_t>(f.extents, f.extents + f.rank), c.frame);
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.inner, c.inner);
        EXPECT_EQ(f.contiguous(), c.contiguous);
        EXPECT_EQ(f.stacked, c.frameDim >= 0);
    }
}

TEST(DescribeFrames, RefusesWrongRanksAndFramesBeyondTheSolversLimits)
{
    const int64_t big = 1 << 16;  // big * big = 2^32
    const struct {
        std::vector<int64_t> extents;
        int frameDim;
        FramesCheck check;
    } cases[] = {
        {{7, 5, 3, 2}, -1, FramesCheck::wrongRank},  // 4-D without frames
        {{7, 5}, 0, FramesCheck::wrongRank},         // frames of one dimension
        {{7, 5}, 1, FramesCheck::wrongRank},
        {{2, 3, 4, 5, 6}, 4, FramesCheck::wrongRank},
        {{7, 5}, 5, FramesCheck::wrongRank},         // frames of five dimensions
        {{big, big}, -1, FramesCheck::tooLarge},
        {{big, big, 3}, 2, FramesCheck::tooLarge},
        {{3, big, big}, 0, FramesCheck::tooLarge},
        {{int64_t(1) << 31, 1}, -1, FramesCheck::tooLarge},
    };
    for (const auto& c : cases) {
        Frames f{};
        EXPECT_EQ(tvdenoise::describeFrames(c.extents.data(), static_cast<int>(c.extents.size()), c.frameDim, &f),
                  c.check)
            << "extents " << ::testing::PrintToString(c.extents) << ", frame dimension " << c.frameDim;
    }
    // A volume's planes must fit as well as its element count; frames may
    // make an array larger than any one solver could take.
    const std::vector<int64_t> flatPlane = {1, big, big / 4};  // 2^30 elements, but d2*d3 fits too
    Frames f{};
    EXPECT_EQ(tvdenoise::describeFrames(flatPlane.data(), 3, -1, &f), FramesCheck::ok);
    const std::vector<int64_t> manyFrames = {1024, 1024, 4096};  // 2^32 elements in frames of 2^20
    EXPECT_EQ(tvdenoise::describeFrames(manyFrames.data(), 3, 2, &f), FramesCheck::ok);
    EXPECT_EQ(f.count, 4096);
    const std::vector<int64_t> tooMany = {2, big, big / 2};  // 2^32 elements in one volume
    EXPECT_EQ(tvdenoise::describeFrames(tooMany.data(), 3, -1, &f), FramesCheck::tooLarge);
}

// Every frame of a stack against its solver run alone: the frame per thread
// against the solver on one thread, one after another against the solver on
// the whole team. Bits, count, reported test values and console lines must
// all be those of the frame alone, whatever the team size.
struct StackCase {
    std::vector<int64_t> extents;
    int frameDim;
    std::vector<double> lambda;
};

void PrintTo(const StackCase& c, std::ostream* os)
{
    for (int64_t e : c.extents) *os << e << " ";
    *os << "frames along " << c.frameDim + 1;
}

class StackFrames : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackFrames, EachFrameIsItsSolverRunAlone)
{
    const StackCase c = GetParam();
    const Frames f = describe(c.extents, c.frameDim);
    int64_t n = 1;
    for (int64_t e : c.extents) n *= e;
    std::vector<double> y(static_cast<size_t>(n));
    tvref::Random rng(static_cast<uint64_t>(n + c.frameDim));
    for (size_t m = 0; m < y.size(); ++m) {
        y[m] = ((m / 3) % 4 < 2 ? 0.2 : 0.7) + 0.1 * rng.normal();
    }
    for (int verbose : {0, 1}) {
        const Settings s = weighted(c.lambda, 1.3, 40, 1e-3, verbose);
        for (Schedule schedule : {Schedule::framePerThread, Schedule::oneAfterAnother}) {
            for (int team : {1, 2, 3, 5}) {
                SCOPED_TRACE(::testing::Message() << (schedule == Schedule::framePerThread ? "frame per thread"
                                                                                          : "one after another")
                                                  << ", team " << team << ", verbose " << verbose);
                const FramesRun run = runFrames(y, f, s, schedule, team);
                ASSERT_EQ(run.status, SolveStatus::done);
                std::vector<double> assembled(y.size(), nan);
                std::string lines;
                for (int64_t k = 0; k < f.count; ++k) {
                    const std::vector<double> frame = frameOf(y, c.extents, c.frameDim, k);
                    const Alone alone = solveAlone(frame, f, s, schedule == Schedule::framePerThread ? 1 : team);
                    ASSERT_TRUE(alone.result.ok());
                    ASSERT_TRUE(sameBits(frameOf(run.out, c.extents, c.frameDim, k), alone.out)) << "frame " << k;
                    const FrameReport& r = run.reports[static_cast<size_t>(k)];
                    EXPECT_EQ(r.count, alone.result.iterations);
                    EXPECT_EQ(r.converged, alone.result.iterations < s.maxIter);
                    EXPECT_EQ(r.iterations, alone.result.iterations + (r.converged ? 1 : 0));
                    expectSameTests(r, alone.console, schedule == Schedule::framePerThread || team == 1);
                    lines += alone.console.lines;
                    if (verbose > 0) {
                        lines += frameLine(k, f.count, alone.result, s.maxIter);
                    }
                }
                EXPECT_EQ(run.console.lines, lines);
                EXPECT_EQ(run.teamAfter, team) << "the call changed the team size of its caller";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ImagesAndVolumes, StackFrames,
    ::testing::Values(StackCase{{9, 7, 11}, 2, {0.12, 0.05}},     // images along dimension 3, contiguous
                      StackCase{{6, 9, 7}, 0, {0.08, 0.15}},      // along dimension 1: every element strided
                      StackCase{{9, 3, 7}, 1, {0.1, 0.1}},        // along dimension 2: runs of 9
                      StackCase{{9, 7}, 2, {0.1, 0.03}},          // a matrix: one frame
                      StackCase{{5, 4, 3, 7}, 3, {0.1, 0.05, 0.2}},
                      StackCase{{3, 5, 4, 6}, 0, {0.07, 0.12, 0.1}},
                      StackCase{{5, 2, 4, 6}, 2, {0.1, 0.1, 0.1}},
                      StackCase{{9, 0, 5}, 2, {0.1, 0.1}}));     // empty frames

// Nesting enabled: the frames of a thread still run their volume solver's
// regions on a team of one, and the caller's settings stay as they were.
TEST(FramePerThread, VolumeSolverRunsOnATeamOfOneWhenNestingIsEnabled)
{
    const std::vector<int64_t> extents = {6, 5, 4, 5};
    const Frames f = describe(extents, 3);
    const std::vector<double> y = tvref::phantom3d(6, 5, 20, 0.15, 3);
    const Settings s = weighted({0.1, 0.1, 0.1}, 1.0, 30, 1e-4);
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(2);
    const FramesRun run = runFrames(y, f, s, Schedule::framePerThread, 3);
    EXPECT_EQ(omp_get_max_active_levels(), 2);
    omp_set_max_active_levels(levels);
    ASSERT_EQ(run.status, SolveStatus::done);
    for (int64_t k = 0; k < f.count; ++k) {
        const Alone alone = solveAlone(frameOf(y, extents, 3, k), f, s, 1);
        EXPECT_TRUE(sameBits(frameOf(run.out, extents, 3, k), alone.out));
        EXPECT_TRUE(sameBits(run.reports[static_cast<size_t>(k)].dualResidual, alone.console.dualResidual))
            << "frame " << k << ": its stopping sums were formed by a team of more than one";
    }
}

// With one weight for every axis the computation is the modules': the Settings
// path through the frames against each solver's positional entry point.
TEST(EqualWeights, AreTheModulesEntryPointsBitForBit)
{
    tvtest::captureDefaultConsole();
    const std::vector<double> image = tvref::phantom(23, 17, 0.1, 4);
    const std::vector<double> volume = tvref::phantom3d(9, 7, 6, 0.1, 5);
    for (int team : {1, 3}) {
        for (double tol : {1e-4, 0.0}) {
            SCOPED_TRACE(::testing::Message() << "team " << team << ", tol " << tol);
            const Settings s = tvprox::uniformSettings(0.11, 1.6, 50, tol, tol, 0);
            const FramesRun run2d = runFrames(image, describe({23, 17}, -1), s, Schedule::oneAfterAnother, team);
            std::vector<double> expected = image;
            tvprox::SolveResult r;
            {
                Threads threads(team);
                r = team == 1 ? planarprox::denoise2d(expected.data(), image.data(), 23, 17, 0.11, 1.6, 50, tol, tol, 0)
                              : planarproxpar::denoise2dParallel(expected.data(), image.data(), 23, 17, 0.11, 1.6, 50,
                                                                 tol, tol, 0);
            }
            EXPECT_TRUE(sameBits(run2d.out, expected));
            EXPECT_EQ(run2d.reports[0].count, r.iterations);

            const FramesRun run3d = runFrames(volume, describe({9, 7, 6}, -1), s, Schedule::oneAfterAnother, team);
            expected = volume;
            {
                Threads threads(team);
                r = volumeproxpar::denoise3dParallel(expected.data(), volume.data(), 9, 7, 6, 0.11, 1.6, 50, tol,
                                                     tol, 0);
            }
            EXPECT_TRUE(sameBits(run3d.out, expected));
            EXPECT_EQ(run3d.reports[0].count, r.iterations);
        }
    }
    EXPECT_EQ(tvtest::takeDefaultConsole(), "");
}

TEST(Reports, TellTheLastTestsAndWhetherTheRunConverged)
{
    const std::vector<double> image = tvref::phantom(12, 10, 0.1, 8);
    const Frames f = describe({12, 10}, -1);
    // The dual test never passes with zero tolerances: no primal test ran.
    FramesRun run = runFrames(image, f, tvprox::uniformSettings(0.1, 1.0, 6, 0.0, 0.0, 0), Schedule::oneAfterAnother, 2);
    EXPECT_FALSE(run.reports[0].converged);
    EXPECT_EQ(run.reports[0].iterations, 6);
    EXPECT_GT(run.reports[0].dualResidual, 0.0);
    EXPECT_EQ(run.reports[0].dualTolerance, 0.0);
    EXPECT_TRUE(std::isnan(run.reports[0].primalResidual));
    // Converged: both tests of the last iteration passed.
    run = runFrames(image, f, tvprox::uniformSettings(0.1, 1.0, 500, 1e-4, 1e-4, 0), Schedule::oneAfterAnother, 2);
    const FrameReport& r = run.reports[0];
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.iterations, r.count + 1);
    EXPECT_LT(r.dualResidual, r.dualTolerance);
    EXPECT_LE(r.primalResidual, r.primalTolerance);
    // No iteration: nothing to report, and not converged.
    run = runFrames(image, f, tvprox::uniformSettings(0.1, 1.0, 0, 1e-4, 1e-4, 0), Schedule::oneAfterAnother, 2);
    EXPECT_FALSE(run.reports[0].converged);
    EXPECT_EQ(run.reports[0].iterations, 0);
    EXPECT_TRUE(std::isnan(run.reports[0].dualResidual));
    EXPECT_TRUE(std::isnan(run.reports[0].primalTolerance));
}

// A per-axis result is a minimiser of the objective with those weights: its
// gap to an independent dual bound, weighted per axis, is small at a tight
// tolerance, and smaller than the gap to the bound of the unweighted problem
// would allow if the weights went to the wrong axes.
struct WeightedCase {
    std::vector<int> extents;
    std::vector<double> lambda;
};

void PrintTo(const WeightedCase& c, std::ostream* os)
{
    for (int e : c.extents) *os << e << " ";
    *os << "weights";
    for (double l : c.lambda) *os << " " << l;
}

class PerAxisWeights : public ::testing::TestWithParam<WeightedCase> {};

TEST_P(PerAxisWeights, GiveAMinimiserOfTheWeightedObjective)
{
    const WeightedCase c = GetParam();
    const bool volume = c.extents.size() == 3;
    const std::vector<double> y = volume ? tvref::phantom3d(c.extents[0], c.extents[1], c.extents[2], 0.15, 21)
                                         : tvref::phantom(c.extents[0], c.extents[1], 0.15, 21);
    const std::vector<int64_t> extents(c.extents.begin(), c.extents.end());
    const FramesRun run = runFrames(y, describe(extents, -1), weighted(c.lambda, 1.0, 100000, 1e-8),
                              Schedule::oneAfterAnother, 2);
    ASSERT_EQ(run.status, SolveStatus::done);
    ASSERT_TRUE(run.reports[0].converged);
    const double bound = tvref::dualLowerBound(y, c.extents, c.lambda, 20000);
    const double gap = tvref::objective(run.out, y, c.extents, c.lambda) - bound;
    const double scale = tvref::objective(y, y, c.extents, c.lambda);
    EXPECT_GE(gap, -1e-9) << "a primal value below a dual bound means a broken bound";
    EXPECT_LT(gap, 1e-6 * scale);
    // The weights reversed give another problem, whose minimiser this is not.
    std::vector<double> reversed(c.lambda.rbegin(), c.lambda.rend());
    const double otherGap = tvref::objective(run.out, y, c.extents, reversed)
                            - tvref::dualLowerBound(y, c.extents, reversed, 20000);
    EXPECT_GT(otherGap, 100.0 * std::max(gap, 1e-9 * scale));
}

INSTANTIATE_TEST_SUITE_P(ImagesAndVolumes, PerAxisWeights,
                         ::testing::Values(WeightedCase{{10, 10}, {0.15, 0.03}}, WeightedCase{{13, 6}, {0.02, 0.2}},
                                           WeightedCase{{6, 14}, {0.25, 0.05}},
                                           WeightedCase{{6, 5, 4}, {0.1, 0.04, 0.2}},
                                           WeightedCase{{5, 6, 7}, {0.02, 0.15, 0.08}}));

// A zero weight frees the lines along its axis: the problem falls apart into
// the independent 1-D problems of the other axis's lines (in 2-D), each of
// which the kernel solves exactly.
TEST(PerAxisWeights, AZeroWeightLeavesItsAxisUndenoised)
{
    const int M = 14, N = 9;
    const std::vector<double> y = tvref::phantom(M, N, 0.2, 13);
    const Frames f = describe({M, N}, -1);
    for (int axis : {0, 1}) {
        std::vector<double> lambda = {0.0, 0.0};
        lambda[axis] = 0.1;
        const FramesRun run = runFrames(y, f, weighted(lambda, 1.0, 100000, 1e-10), Schedule::oneAfterAnother, 2);
        ASSERT_TRUE(run.reports[0].converged);
        // Lines along the weighted axis: columns (axis 0) or rows (axis 1).
        const int lines = axis == 0 ? N : M, length = axis == 0 ? M : N;
        const int along = axis == 0 ? 1 : M, across = axis == 0 ? M : 1;
        std::vector<double> in(length), out(length);
        double worst = 0.0;
        for (int l = 0; l < lines; ++l) {
            for (int t = 0; t < length; ++t) in[t] = y[l * across + t * along];
            tvProx1d(in.data(), out.data(), length, 0.1);
            for (int t = 0; t < length; ++t) worst = std::max(worst, std::fabs(run.out[l * across + t * along] - out[t]));
        }
        EXPECT_LT(worst, 1e-7) << "weighted axis " << axis;
    }
}

// Records on which threads the console was used.
struct ThreadWatch {
    std::thread::id caller = std::this_thread::get_id();
    int calls = 0, elsewhere = 0, polls = 0, interruptAt = 0;
    Console console() { return Console{write, poll, this, nullptr}; }
    void note()
    {
        ++calls;
        if (std::this_thread::get_id() != caller) ++elsewhere;
    }
    static void write(void* self, const char*) { static_cast<ThreadWatch*>(self)->note(); }
    static bool poll(void* self)
    {
        ThreadWatch* w = static_cast<ThreadWatch*>(self);
        w->note();
        return ++w->polls == w->interruptAt;
    }
};

// The console is the host's: it is only ever used on the calling thread,
// and its interrupt stops either schedule.
TEST(Console, IsUsedOnTheCallingThreadOnlyAndItsInterruptStopsTheRun)
{
    const std::vector<int64_t> extents = {8, 6, 40};
    const Frames f = describe(extents, 2);
    const std::vector<double> y = tvref::phantom(8, 240, 0.1, 2);
    const Settings s = tvprox::uniformSettings(0.1, 1.0, 20, 0.0, 0.0, 1);
    for (Schedule schedule : {Schedule::framePerThread, Schedule::oneAfterAnother}) {
        for (int interruptAt : {0, 1, 3}) {
            SCOPED_TRACE(::testing::Message() << "schedule " << static_cast<int>(schedule) << ", interrupt at poll "
                                              << interruptAt);
            Threads threads(3);
            ThreadWatch watch;
            watch.interruptAt = interruptAt;
            std::vector<double> out(y.size());
            std::vector<FrameReport> reports(static_cast<size_t>(f.count));
            const SolveStatus status
                = tvtest::plainFrames(out.data(), y.data(), f, s, schedule, watch.console(), reports.data());
            EXPECT_EQ(status, interruptAt > 0 ? SolveStatus::interrupted : SolveStatus::done);
            EXPECT_GT(watch.calls, 0);
            EXPECT_EQ(watch.elsewhere, 0);
            EXPECT_GE(watch.polls, interruptAt > 0 ? interruptAt : 1);
        }
    }
    // Fewer frames than threads: the calling thread may get none to solve,
    // and must still answer the interrupt while the others run (without it
    // this run would go on for 10^6 iterations).
    const Frames two = describe({30, 30, 2}, 2);
    const std::vector<double> pair = tvref::phantom(30, 60, 0.1, 3);
    Threads threads(8);
    ThreadWatch watch;
    watch.interruptAt = 5;
    std::vector<double> out(pair.size());
    std::vector<FrameReport> reports(2);
    const SolveStatus status = tvtest::plainFrames(out.data(), pair.data(), two,
                                                        tvprox::uniformSettings(0.1, 1.0, 1000000, 0.0, 0.0, 0),
                                                        Schedule::framePerThread, watch.console(), reports.data());
    EXPECT_EQ(status, SolveStatus::interrupted);
    EXPECT_EQ(watch.elsewhere, 0);
}

} // namespace

// Inside one long line: a console that pollsInsideLines is asked from the
// kernel within the line (here in the initial passes: interrupted after 0
// iterations), one that does not only between iterations (interrupted after
// the first), as the modules' consoles are. The line: a ramp of 20000
// samples with every other one lowered by two steps, whose scan takes far
// more than the kernel's cadence of steps.
namespace {

struct PollOnce {
    int calls = 0;
    static bool poll(void* self)
    {
        return ++static_cast<PollOnce*>(self)->calls >= 1;
    }
};

struct LongLineSolver {
    const char* name;
    SolveStatus (*run)(double* out, const double* y, int32_t n, const Settings& s, const Console& c, int32_t* iters);
};

const LongLineSolver longLineSolvers[] = {
    {"denoise2d",
     [](double* o, const double* y, int32_t n, const Settings& s, const Console& c, int32_t* it) {
         const tvprox::SolveResult r = planarprox::denoise2d(o, y, 1, n, s, c);
         *it = r.iterations;
         return r.status;
     }},
    {"denoise2dParallel",
     [](double* o, const double* y, int32_t n, const Settings& s, const Console& c, int32_t* it) {
         const tvprox::SolveResult r = planarproxpar::denoise2dParallel(o, y, 1, n, s, c);
         *it = r.iterations;
         return r.status;
     }},
    {"denoise3dParallel",
     [](double* o, const double* y, int32_t n, const Settings& s, const Console& c, int32_t* it) {
         const tvprox::SolveResult r = volumeproxpar::denoise3dParallel(o, y, n, 1, 1, s, c);
         *it = r.iterations;
         return r.status;
     }},
};

TEST(LongLine, APollInsideLinesStopsTheSolverInsideTheLine)
{
    const int32_t n = 20000;
    std::vector<double> y(static_cast<size_t>(n)), out(y.size());
    for (int32_t k = 0; k < n; ++k) {
        y[static_cast<size_t>(k)] = (k - (k % 2 ? 2.0 : 0.0)) / n;
    }
    const Settings s = tvprox::uniformSettings(1.0, 1.0, 2, 0.0, 0.0, 0);
    for (const LongLineSolver& solver : longLineSolvers) {
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string(solver.name) + (inside ? ", polled inside lines" : ", polled per iteration"));
            PollOnce answer;
            Console console{nullptr, PollOnce::poll, &answer, nullptr, inside};
            int32_t iterations = -1;
            EXPECT_EQ(solver.run(out.data(), y.data(), n, s, console, &iterations), SolveStatus::interrupted);
            EXPECT_EQ(iterations, inside ? 0 : 1);
            EXPECT_EQ(answer.calls, 1);
        }
    }
}

} // namespace
