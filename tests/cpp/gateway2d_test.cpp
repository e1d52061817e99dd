// A 2-D module's gateway through the stand-in host: conversions, output
// shapes, the caller's data left alone, and the errors of malformed calls.
// Built once per 2-D module (GATEWAY_MODULE) and per flavour of mwSize.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gateway/mexArgs.h"
#include "malformedCalls.h"
#include "mexhost.h"
#include "planarprox/denoise2d.h"
#include "testSupport.h"
#include "tvReference.h"
#include "uniformSolvers.h"

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

namespace {

const std::string module = STRINGIFY(GATEWAY_MODULE);
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The six inputs of a call, owned by the fixture.
struct Inputs {
    Inputs(int M, int N, double maxIter, double verbose, double epsAbs = 0.0, double epsRel = 0.0)
        : M(M), N(N), image(tvref::phantom(M, N, 0.1, 7))
    {
        arrays = {mexhost::makeMatrix(M, N, image), mexhost::makeScalar(0.1), mexhost::makeScalar(1.0),
                  mexhost::makeScalar(maxIter), mexhost::makeRow({epsAbs, epsRel}),
                  mexhost::makeScalar(verbose)};
    }
    ~Inputs() { mexhost::destroy(arrays); }
    std::vector<const mxArray*> all(size_t count = 6) const
    {
        return std::vector<const mxArray*>(arrays.begin(), arrays.begin() + count);
    }
    void replace(size_t slot, mxArray* a)
    {
        mexhost::destroy({arrays[slot]});
        arrays[slot] = a;
    }
    int M, N;
    std::vector<double> image;
    std::vector<mxArray*> arrays;
};

double countOf(const mexhost::Call& call)
{
    return mexhost::values(call.outputs[1])[0];
}

TEST(Conversions, MaxIterTruncatesAndSaturates)
{
    // Beyond the 32-bit range a limit saturates: "very many" never wraps to few or none.
    const struct { double in; int32_t out; } cases[] = {
        {2.9, 2}, {-3.7, -3}, {4294967296.0 + 5, INT32_MAX}, {3e9, INT32_MAX}, {nan, 0}, {0.9, 0},
        {2147483646.9, 2147483646}, {2147483647.0, INT32_MAX}, {2147483648.0, INT32_MAX},
        {4294967296.0, INT32_MAX}, {1e10, INT32_MAX}, {-2147483647.9, -2147483647},
        {-2147483648.0, 0}, {-2147483649.0, 0}, {-4294967296.0 - 3, 0},
        {9223372036854775808.0, INT32_MAX}, {inf, INT32_MAX}, {-inf, 0}, {-1e300, 0},
        {-9223372036854775808.0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(mexargs::maxIterFromDouble(c.in), c.out) << "maxIter " << c.in;
    }
}

TEST(Conversions, VerboseTruncatesOrSaturates)
{
    // Large values print (verbose > 0 prints); NaN and huge negative values do not.
    const struct { double in; int32_t out; } cases[] = {
        {0.9, 0}, {-0.9, 0}, {1.5, 1}, {-3.7, -3}, {2147483646.9, 2147483646}, {2147483647.9, INT32_MAX},
        {-2147483648.9, INT32_MIN}, {2147483648.0, INT32_MAX}, {3e9, INT32_MAX}, {1e10, INT32_MAX},
        {-2147483649.0, INT32_MIN}, {-3e9, INT32_MIN}, {nan, INT32_MIN}, {inf, INT32_MAX},
        {-inf, INT32_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(mexargs::verboseFromDouble(c.in), c.out) << "verbose " << c.in;
    }
}

TEST(Gateway2d, TolerancesReachTheSolverAsEpsAbsThenEpsRel)
{
    // Unequal tolerances: swapping them changes the count and the printed tolerances.
    for (const auto& [epsAbs, epsRel] : {std::pair{1e-6, 0.0}, std::pair{0.0, 1e-6}, std::pair{3e-4, 2e-5}}) {
        const Inputs in(9, 7, 2000, 1, epsAbs, epsRel);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        std::vector<double> out = in.image;
        tvtest::takeDefaultConsole();
        const tvprox::SolveResult r
            = planarprox::denoise2d(out.data(), in.image.data(), 9, 7, 0.1, 1.0, 2000, epsAbs, epsRel, 1);
        EXPECT_EQ(countOf(call), static_cast<double>(r.iterations)) << epsAbs << " " << epsRel;
        EXPECT_EQ(call.console, tvtest::takeDefaultConsole()) << epsAbs << " " << epsRel;
        EXPECT_LT(r.iterations, 2000);
    }
}

TEST(Gateway2d, ResultEqualsTheSolverAndLeavesTheInputAlone)
{
    const Inputs in(9, 6, 4.9, 0);
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    EXPECT_EQ(call.leftOver, 0);
    // The serial solver's image and count, which the parallel solver gives too.
    std::vector<double> expected = in.image;
    const tvprox::SolveResult r = planarprox::denoise2d(expected.data(), in.image.data(), 9, 6, 0.1, 1.0, 4,
                                                        0.0, 0.0, 0);
    EXPECT_EQ(r.iterations, 4);
    EXPECT_EQ(countOf(call), 4.0);
    EXPECT_EQ(mexhost::dimensions(call.outputs[1]), (std::vector<mwSize>{1, 1}));
    EXPECT_EQ(mexhost::dimensions(call.outputs[0]), (std::vector<mwSize>{9, 6}));
    const std::vector<double>& out = mexhost::values(call.outputs[0]);
    EXPECT_TRUE(tvtest::sameBits(out, expected));
    EXPECT_TRUE(tvtest::sameBits(mexhost::values(in.arrays[0]), in.image));
}

TEST(Gateway2d, MaxIterConversionsSetTheCount)
{
    // Zero tolerances never pass, so the count is the converted limit (0 when <= 0).
    const struct { double maxIter; double count; } cases[] = {
        {2.9, 2}, {-3.7, 0}, {-4294967296.0 - 5, 0}, {-3e9, 0}, {nan, 0}, {0.9, 0}, {-inf, 0}};
    for (const auto& c : cases) {
        const Inputs in(4, 3, c.maxIter, 0);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(countOf(call), c.count) << "maxIter " << c.maxIter;
    }
    // A limit beyond 32 bits runs until the tests pass, as a large limit within them does.
    const Inputs reference(4, 3, 100000, 0, 1e-6, 1e-6);
    const mexhost::Call expected = mexhost::invoke(2, reference.all());
    ASSERT_FALSE(expected.raised);
    ASSERT_LT(countOf(expected), 100000.0);
    for (double huge : {2147483647.0, 4294967296.0 + 5, 3e9, 1e10, inf}) {
        const Inputs in(4, 3, huge, 0, 1e-6, 1e-6);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(countOf(call), countOf(expected)) << "maxIter " << huge;
    }
}

TEST(Gateway2d, VerboseConversionsSwitchPrinting)
{
    const struct { double verbose; bool prints; } cases[] = {
        {0.9, false}, {1.0, true}, {2.5, true}, {-1.0, false}, {nan, false}, {3e9, true}, {inf, true},
        {-3e9, false}};
    for (const auto& c : cases) {
        const Inputs in(4, 3, 2, c.verbose);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(call.console.empty(), !c.prints) << "verbose " << c.verbose << ": " << call.console;
    }
}

TEST(Gateway2d, CtrlCStopsTheRunWithItsOwnError)
{
    for (int k : {1, 4}) {
        const Inputs in(6, 5, 1e6, 0);
        mexhost::interruptAtPoll(k);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        const int polls = mexhost::polls();
        mexhost::interruptAtPoll(0);
        EXPECT_TRUE(call.raised);
        EXPECT_EQ(call.errorId, module + ":interrupted");
        EXPECT_EQ(call.errorMessage, "interrupted by the user after " + std::to_string(k) + " iterations");
        EXPECT_EQ(polls, k) << "one poll per iteration";
    }
    // Polled but never pending: the count of an ordinary run.
    const Inputs in(6, 5, 7, 0);
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised);
    EXPECT_EQ(countOf(call), 7.0);
    EXPECT_EQ(mexhost::polls(), 6) << "no poll after the last iteration";
}

TEST(Gateway2d, OutputsFollowTheRequest)
{
    for (int nlhs : {0, 1, 2}) {
        const Inputs in(5, 4, 3, 0);
        const mexhost::Call call = mexhost::invoke(nlhs, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(call.leftOver, 0) << "nlhs " << nlhs;  // no count created when not asked for
        ASSERT_NE(call.outputs[0], nullptr);
        EXPECT_EQ(mexhost::dimensions(call.outputs[0]), (std::vector<mwSize>{5, 4}));
        if (nlhs == 2) {
            EXPECT_EQ(countOf(call), 3.0);
        }
    }
}

TEST(Gateway2d, ImagesAreWhatRowsAndColumnsSay)
{
    // An N-D input is an M x (product of the trailing extents) image.
    Inputs in(1, 1, 2, 0);
    in.replace(0, mexhost::makeArray(mxDOUBLE_CLASS, {3, 2, 4}));
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    EXPECT_EQ(mexhost::dimensions(call.outputs[0]), (std::vector<mwSize>{3, 8}));
    // Empty images: 0 x 0 never passes the strict dual test, 0 x N passes at once.
    for (auto [M, N, count] : {std::tuple<mwSize, mwSize, double>{0, 0, 6.0}, {0, 5, 0.0}, {5, 0, 0.0}}) {
        Inputs empty(1, 1, 6, 0, 1e-3, 1e-3);
        empty.replace(0, mexhost::makeArray(mxDOUBLE_CLASS, {M, N}));
        const mexhost::Call e = mexhost::invoke(2, empty.all());
        ASSERT_FALSE(e.raised) << e.errorMessage;
        EXPECT_EQ(mexhost::dimensions(e.outputs[0]), (std::vector<mwSize>{M, N}));
        EXPECT_EQ(countOf(e), count) << M << " x " << N;
    }
}

// Malformed calls: each raises its own identifier and hands back nothing.
using malformed::BadCall;

class Gateway2dErrors : public ::testing::TestWithParam<BadCall> {};

TEST_P(Gateway2dErrors, RaisesItsIdentifier)
{
    const BadCall& b = GetParam();
    Inputs in(4, 3, 5, 1);
    if (b.slot >= 0) {
        mxArray* replacement = mexhost::makeArray(b.cls, b.dims, b.complex, b.sparse);
        if (!b.values.empty()) {
            mexhost::values(replacement) = b.values;
        }
        in.replace(static_cast<size_t>(b.slot), replacement);
    }
    const std::vector<double> before = mexhost::values(in.arrays[0]);
    const mexhost::Call call = mexhost::invoke(b.nlhs, in.all(static_cast<size_t>(b.nrhs)));
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, module + ":" + b.reason);
    EXPECT_NE(call.errorMessage, "");
    EXPECT_EQ(call.console, "");
    // The message names the input by its position in the call.
    if (b.slot >= 0) {
        EXPECT_EQ(call.errorMessage.rfind("input " + std::to_string(b.slot + 1) + " ", 0), 0u) << call.errorMessage;
    }
    EXPECT_EQ(call.leftOver, 0) << "an error must come before any output is created";
    EXPECT_EQ(mexhost::values(in.arrays[0]), before);
}

INSTANTIATE_TEST_SUITE_P(BadCalls, Gateway2dErrors, ::testing::ValuesIn(malformed::badCalls));

TEST(Gateway2d, ScalarsMayBeAnyRealNumericOrLogicalClass)
{
    Inputs in(4, 3, 0, 0);
    in.replace(3, mexhost::makeScalar(3, mxINT32_CLASS));
    in.replace(5, mexhost::makeScalar(1, mxLOGICAL_CLASS));
    in.replace(1, mexhost::makeScalar(0.25, mxSINGLE_CLASS));
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    EXPECT_EQ(countOf(call), 3.0);
    EXPECT_NE(call.console.find("DualError"), std::string::npos);
}

TEST(Gateway2d, RefusesImagesBeyond32BitElementCounts)
{
    // Extents whose product, or one extent alone, leaves the signed 32-bit range.
    // The data of these arrays is never touched, so none is allocated.
    for (std::vector<mwSize> dims : {std::vector<mwSize>{65536, 32768}, {2147483648LL, 1},
                                     {0, 3000000000LL}, {46341, 46341}}) {
        Inputs in(2, 2, 5, 0);
        in.replace(0, mexhost::makeArray(mxDOUBLE_CLASS, {0, 0}));
        mexhost::reshapeWithoutData(in.arrays[0], dims);
        const mexhost::Call call = mexhost::invoke(2, in.all());
        EXPECT_TRUE(call.raised);
        EXPECT_EQ(call.errorId, module + ":tooLarge") << dims[0] << " x " << dims[1];
    }
}

} // namespace
