// The volumeproxpar gateway through the stand-in host: the dimension check
// and its lines, output shapes, agreement with the solver, and the errors of
// malformed calls. Built once per flavour of mwSize.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "malformedCalls.h"
#include "mexhost.h"
#include "testSupport.h"
#include "tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "uniformSolvers.h"

namespace {

// Serves as maxIter and as verbose in ConvertedScalarsReachTheSolver: as a limit it gives 0
// iterations, as verbose it prints no dual lines.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The six inputs of a call on a d1 x d2 x d3 phantom, owned by the fixture.
struct Inputs {
    // Slots 0 to 5 are the volume, 0.1, 1.0, maxIter, the pair {epsAbs, epsRel} and verbose. The
    // direct solver calls below repeat 0.1 and 1.0, so a change here must be made there too. Only
    // three-dimensional shapes get phantom data; the others are there for the dimension check.
    Inputs(std::vector<mwSize> dims, double maxIter, double verbose, double epsAbs = 0.0, double epsRel = 0.0)
    {
        mxArray* y = mexhost::makeArray(mxDOUBLE_CLASS, dims);
        if (dims.size() == 3) {
            mexhost::values(y) = tvref::phantom3d(static_cast<int>(dims[0]), static_cast<int>(dims[1]),
                                                  static_cast<int>(dims[2]), 0.1, 7);
        }
        // A separate copy, taken before any call, so that a gateway writing into its input shows
        // up as a difference from it.
        volume = mexhost::values(y);
        arrays = {y, mexhost::makeScalar(0.1), mexhost::makeScalar(1.0), mexhost::makeScalar(maxIter),
                  mexhost::makeRow({epsAbs, epsRel}), mexhost::makeScalar(verbose)};
    }
    // Frees whatever the slots hold at the end, arrays put in by replace included. A copied Inputs
    // would free the same arrays twice, so each case builds its own.
    ~Inputs() { mexhost::destroy(arrays); }
    // The pointers stay owned by this object. A count below 6 makes a call with missing inputs; it
    // must not exceed the number of arrays, since the range is not checked.
    std::vector<const mxArray*> all(size_t count = 6) const
    {
        return std::vector<const mxArray*>(arrays.begin(), arrays.begin() + count);
    }
    // Takes ownership of the new array. The volume member keeps the original data, so after
    // replacing slot 0 compare with the array's own values instead.
    void replace(size_t slot, mxArray* a)
    {
        mexhost::destroy({arrays[slot]});
        arrays[slot] = a;
    }
    std::vector<double> volume;
    std::vector<mxArray*> arrays;
};

// Needs a call made with nlhs 2 that neither raised nor stopped at the dimension check; otherwise
// there is no count to read.
double countOf(const mexhost::Call& call)
{
    return mexhost::values(call.outputs[1])[0];
}

TEST(VolumeGateway, ResultEqualsTheSolverAndLeavesTheInputAlone)
{
    // The limit 4.9 truncates to 4, which is the limit handed to the direct solver call below.
    const Inputs in({7, 5, 9}, 4.9, 0);
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    EXPECT_EQ(call.leftOver, 0);
    // The dimension line is printed even with verbose 0.
    EXPECT_EQ(call.console, "The dimensions are 7 x 5 x 9\n");
    std::vector<double> expected(in.volume.size());
    const tvprox::SolveResult r = volumeproxpar::denoise3dParallel(expected.data(), in.volume.data(), 7, 5, 9,
                                                                   0.1, 1.0, 4, 0.0, 0.0, 0);
    EXPECT_EQ(countOf(call), static_cast<double>(r.iterations));
    EXPECT_EQ(mexhost::dimensions(call.outputs[0]), (std::vector<mwSize>{7, 5, 9}));
    EXPECT_EQ(mexhost::dimensions(call.outputs[1]), (std::vector<mwSize>{1, 1}));
    const std::vector<double>& out = mexhost::values(call.outputs[0]);
    EXPECT_TRUE(tvtest::sameBits(out, expected));
    EXPECT_EQ(mexhost::values(in.arrays[0]), in.volume);
}

TEST(VolumeGateway, RejectsAnythingButThreeDimensionsWithALine)
{
    // The number at the end of the line is the number of dimensions, not an extent. A trailing
    // extent of 1 still counts here: 2 x 3 x 4 x 1 reports 4.
    const struct { std::vector<mwSize> dims; const char* line; } cases[] = {
        {{3, 4}, "The dimension should be 3...2\n"},
        {{1, 1}, "The dimension should be 3...2\n"},
        {{0, 0}, "The dimension should be 3...2\n"},
        {{2, 3, 4, 2}, "The dimension should be 3...4\n"},
        {{2, 3, 4, 1}, "The dimension should be 3...4\n"},
        {{2, 1, 2, 1, 3}, "The dimension should be 3...5\n"}};
    for (const auto& c : cases) {
        for (int nlhs : {0, 1, 2}) {
            const Inputs in(c.dims, 5, 1);
            const mexhost::Call call = mexhost::invoke(nlhs, in.all());
            // A wrong number of dimensions is not raised as an error: the gateway prints its line
            // and returns with every output left null, even those the caller asked for.
            EXPECT_FALSE(call.raised) << call.errorMessage;
            EXPECT_EQ(call.console, c.line);
            EXPECT_EQ(call.leftOver, 0);
            for (mxArray* out : call.outputs) {
                EXPECT_EQ(out, nullptr) << c.line << "nlhs " << nlhs;
            }
        }
    }
    // The dimension check comes before the class of the data is looked at.
    for (mxClassID cls : {mxSINGLE_CLASS, mxCELL_CLASS, mxCHAR_CLASS}) {
        Inputs in({3, 4, 2}, 5, 1);
        in.replace(0, mexhost::makeArray(cls, {3, 4}));
        const mexhost::Call call = mexhost::invoke(2, in.all());
        EXPECT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(call.console, "The dimension should be 3...2\n");
    }
}

TEST(VolumeGateway, OutputShapeIsTheInputsAndTheCountComesOnRequest)
{
    const struct { std::vector<mwSize> dims; double count; } cases[] = {
        {{7, 5, 9}, 3}, {{1, 6, 4}, 3}, {{4, 1, 1}, 3}, {{0, 3, 4}, 0}, {{3, 0, 4}, 0}, {{3, 4, 0}, 0}};
    for (const auto& c : cases) {
        for (int nlhs : {0, 1, 2}) {
            // Zero tolerances: empty volumes pass at once, the others run to maxIter.
            const Inputs in(c.dims, 3, 0);
            const mexhost::Call call = mexhost::invoke(nlhs, in.all());
            ASSERT_FALSE(call.raised) << call.errorMessage;
            EXPECT_EQ(call.leftOver, 0) << "nlhs " << nlhs;  // no count created when not asked for
            const std::string line = "The dimensions are " + std::to_string(c.dims[0]) + " x "
                                     + std::to_string(c.dims[1]) + " x " + std::to_string(c.dims[2]) + "\n";
            EXPECT_EQ(call.console, line);
            // The first output is made even for nlhs 0, as MATLAB allows one output then, for ans.
            ASSERT_NE(call.outputs[0], nullptr);
            EXPECT_EQ(mexhost::dimensions(call.outputs[0]), c.dims);
            if (nlhs == 2) {
                EXPECT_EQ(countOf(call), c.count) << line;
            }
        }
    }
}

TEST(VolumeGateway, TolerancesReachTheSolverAsEpsAbsThenEpsRel)
{
    for (const auto& [epsAbs, epsRel] : {std::pair{1e-6, 0.0}, std::pair{0.0, 1e-6}, std::pair{3e-4, 2e-5}}) {
        const Inputs in({6, 5, 4}, 2000, 1, epsAbs, epsRel);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        std::vector<double> out(in.volume.size());
        // Empties the default console, so that the text taken after the solve is from this solve
        // alone.
        tvtest::takeDefaultConsole();
        const tvprox::SolveResult r = volumeproxpar::denoise3dParallel(out.data(), in.volume.data(), 6, 5, 4, 0.1,
                                                                       1.0, 2000, epsAbs, epsRel, 1);
        EXPECT_EQ(countOf(call), static_cast<double>(r.iterations)) << epsAbs << " " << epsRel;
        EXPECT_EQ(call.console, "The dimensions are 6 x 5 x 4\n" + tvtest::takeDefaultConsole());
        // Shows that the tolerances ended the run. Had both runs stopped at the limit, the counts
        // would agree even with the tolerances swapped.
        EXPECT_LT(r.iterations, 2000);
    }
}

TEST(VolumeGateway, CtrlCStopsTheRunWithItsOwnError)
{
    // Zero tolerances and a limit of a million leave the interrupt as what ends this run.
    const Inputs in({4, 3, 5}, 1e6, 0);
    mexhost::interruptAtPoll(3);
    const mexhost::Call call = mexhost::invoke(2, in.all());
    // The interrupt setting lives in the host, outside this call, so it is cleared before it can
    // stop a later test's run.
    mexhost::interruptAtPoll(0);
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, "volumeproxpar:interrupted");
    EXPECT_EQ(call.errorMessage, "interrupted by the user after 3 iterations");
}

TEST(VolumeGateway, ConvertedScalarsReachTheSolver)
{
    // Dual lines appear only when the converted verbose is positive, one per iteration: 2.9 with
    // verbose 1 gives 2 iterations and 2 lines, while 3 with verbose -3e9 gives 3 iterations and
    // none. 3e9 saturates to a positive value and so prints.
    const struct { double maxIter, verbose, count; size_t lines; } cases[] = {
        {2.9, 1, 2, 2}, {-3.7, 1, 0, 0}, {nan, 1, 0, 0}, {-4294967296.0 - 5, 1, 0, 0}, {3, nan, 3, 0},
        {3, -3e9, 3, 0}, {3, 3e9, 3, 3}, {3, malformed::infinity, 3, 3}, {3, 2.5, 3, 3}};
    for (const auto& c : cases) {
        // Negative tolerances keep the stopping tests from passing, so the count is the converted
        // limit.
        const Inputs in({4, 3, 5}, c.maxIter, c.verbose, -1.0, -1.0);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(countOf(call), c.count) << "maxIter " << c.maxIter;
        // The dimension line comes first whatever verbose says, then one dual line per iteration.
        const std::string head = "The dimensions are 4 x 3 x 5\n";
        ASSERT_EQ(call.console.substr(0, head.size()), head);
        size_t lines = 0;
        // The search text must match the solver's printed spelling letter for letter. Restarting
        // at the position plus one finds the next line, not the same one again.
        for (size_t at = call.console.find("DualError and Resideual is "); at != std::string::npos;
             at = call.console.find("DualError and Resideual is ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.lines) << "maxIter " << c.maxIter << ", verbose " << c.verbose;
    }
}

// Malformed calls: each raises its own identifier before printing or
// creating anything.
class VolumeGatewayErrors : public ::testing::TestWithParam<malformed::BadCall> {};

// A negative slot leaves all six inputs well formed; the fault is then in the number of inputs or
// outputs.
TEST_P(VolumeGatewayErrors, RaisesItsIdentifier)
{
    const malformed::BadCall& b = GetParam();
    Inputs in({4, 3, 5}, 5, 1);
    if (b.slot >= 0) {
        // A badly typed first input has three dimensions here: with two it
        // is turned away by the dimension check before its class is seen.
        std::vector<mwSize> dims = b.dims;
        // For example, 3 x 4 becomes 3 x 4 x 2.
        if (b.slot == 0) {
            dims.push_back(2);
        }
        mxArray* replacement = mexhost::makeArray(b.cls, dims, b.complex, b.sparse);
        if (!b.values.empty()) {
            mexhost::values(replacement) = b.values;
        }
        in.replace(static_cast<size_t>(b.slot), replacement);
    }
    // Read after the replacement, so it describes the array the gateway really receives.
    const std::vector<double> before = mexhost::values(in.arrays[0]);
    const mexhost::Call call = mexhost::invoke(b.nlhs, in.all(static_cast<size_t>(b.nrhs)));
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, std::string("volumeproxpar:") + b.reason);
    EXPECT_NE(call.errorMessage, "");
    // The message names the input by its position in the call.
    if (b.slot >= 0) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: slot 0 must give a message starting with "input 1 ".
        EXPECT_EQ(call.errorMessage.rfind("input " + std::to_string(b.slot + 1) + " ", 0), 0u) << call.errorMessage;
    }
    // A well-formed call would print its dimension line, so an empty console shows that the error
    // came first.
    EXPECT_EQ(call.console, "");
    EXPECT_EQ(call.leftOver, 0) << "an error must come before any output is created";
    EXPECT_EQ(mexhost::values(in.arrays[0]), before);
}

// The 2-D gateway's tests run the same table, so a row added there must hold for both gateways.
INSTANTIATE_TEST_SUITE_P(BadCalls, VolumeGatewayErrors, ::testing::ValuesIn(malformed::badCalls));

TEST(VolumeGateway, RefusesVolumesBeyond32BitCountsAndPlanes)
{
    // The element count, one plane size, or one extent leaves the signed
    // 32-bit range; with an extent of 0 the count is 0 but a plane still
    // sets a loop extent. The data of these arrays is never touched.
    const std::vector<std::vector<mwSize>> cases = {
        {2048, 2048, 1024}, {65536, 32768, 1}, {1, 46341, 46341}, {0, 65536, 32768},
        {65536, 0, 32768}, {65536, 32768, 0}, {2147483648LL, 1, 1}, {1, 1, 3000000000LL}};
    // The limit is 2147483647. 65536 x 32768 is 2147483648, one too many, and 46341 x 46341 is
    // 2147488281. In 65536 x 0 x 32768 the count is 0, but the plane of the first and third
    // extents is too large.
    for (const std::vector<mwSize>& dims : cases) {
        Inputs in({1, 1, 1}, 5, 1);
        mexhost::reshapeWithoutData(in.arrays[0], dims);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        EXPECT_TRUE(call.raised);
        EXPECT_EQ(call.errorId, "volumeproxpar:tooLarge") << dims[0] << " x " << dims[1] << " x " << dims[2];
        // Three dimensions alone do not earn the dimension line: the size is refused before it is
        // printed.
        EXPECT_EQ(call.console, "");
        EXPECT_EQ(call.leftOver, 0);
    }
}

} // namespace
