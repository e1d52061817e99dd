// The tvdenoise_mex gateway through the stand-in host: outputs and their
// shapes, the call's team size and its restoration on every way out, the
// interrupt, and the errors of malformed calls. Built once per flavour of
// mwSize.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mexhost.h"
#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/denoiseFrames.h"
#include "tvdenoise/team.h"
#include "plainFrames.h"

namespace {

using tvtest::sameBits;

// A field of a struct output: the report's and chosen's rows, run's values.
std::vector<double>& field(const mxArray* output, const char* name)
{
    return mexhost::fieldValues(output, name);
}

// The options of a call in slots (the module takes them as the fields of a
// struct): the data and the weights, then one slot per option.
const char* const slotNames[] = {"y", "lambda", "rho", "maxIter", "tol", "verbose", "frames", "threads",
                                 "tau", "state", "filled", "sigma"};

// The inputs of a call, owned by the fixture: y, lambda and the options
// rho, maxIter, tol, verbose, frames and threads.
struct Inputs {
    Inputs(std::vector<mwSize> dims, std::vector<double> lambda, double frames = 0, double threads = 0,
           double maxIter = 30, double verbose = 0)
    {
        size_t n = 1;
        for (mwSize d : dims) n *= static_cast<size_t>(d);
        mxArray* y = mexhost::makeArray(mxDOUBLE_CLASS, dims);
        tvref::Random rng(n);
        for (double& v : mexhost::values(y)) v = 0.5 + 0.1 * rng.normal();
        data = mexhost::values(y);
        arrays = {y,
                  mexhost::makeRow(lambda),
                  mexhost::makeScalar(1.5),
                  mexhost::makeScalar(maxIter),
                  mexhost::makeRow({1e-4, 1e-4}),
                  mexhost::makeScalar(verbose),
                  mexhost::makeScalar(frames),
                  mexhost::makeScalar(threads)};
    }
    ~Inputs()
    {
        mexhost::destroy(views);
        mexhost::destroy(arrays);
    }
    // The call's inputs: y and lambda, and with more slots than those the
    // struct of the options in slots 2 .. count - 1 (a view of the arrays).
    std::vector<const mxArray*> all(size_t count = 8) const
    {
        std::vector<const mxArray*> inputs(arrays.begin(), arrays.begin() + (count < 2 ? count : 2));
        if (count > 2) {
            std::vector<std::pair<std::string, mxArray*>> fields;
            for (size_t slot = 2; slot < count; ++slot) {
                fields.emplace_back(slotNames[slot], arrays[slot]);
            }
            views.push_back(mexhost::makeStruct(fields, false));
            inputs.push_back(views.back());
        }
        return inputs;
    }
    void replace(size_t slot, mxArray* a)
    {
        mexhost::destroy({arrays[slot]});
        arrays[slot] = a;
    }
    std::vector<double> data;
    std::vector<mxArray*> arrays;
    mutable std::vector<mxArray*> views;
};

TEST(TvdenoiseGateway, OutputsHaveTheInputsShapeAndHoldTheFramesResults)
{
    // The default team of six frames of 60 elements.
    const int team = tvdenoise::defaultTeam(60, 6);
    const Inputs in({5, 4, 3, 6}, {0.1, 0.05, 0.2}, 4);
    const mexhost::Call call = mexhost::invoke(3, in.all());
    ASSERT_FALSE(call.raised) << call.errorId << ": " << call.errorMessage;
    EXPECT_EQ(call.leftOver, 0);
    EXPECT_EQ(call.console, "");
    EXPECT_EQ(mexhost::dimensions(call.outputs[0]), (std::vector<mwSize>{5, 4, 3, 6}));
    EXPECT_EQ(mexhost::dimensions(mxGetField(call.outputs[1], 0, "iterations")), (std::vector<mwSize>{1, 6}));
    EXPECT_EQ(mxGetNumberOfFields(call.outputs[1]), 10);
    EXPECT_EQ(mxGetNumberOfFields(call.outputs[2]), 5);
    EXPECT_EQ(mexhost::values(in.arrays[0]), in.data) << "the input changed";

    // The same computation straight through the frames.
    const int64_t extents[4] = {5, 4, 3, 6};
    tvdenoise::Frames f;
    ASSERT_EQ(tvdenoise::describeFrames(extents, 4, 3, &f), tvdenoise::FramesCheck::ok);
    tvprox::Settings s = tvprox::uniformSettings(0.1, 1.5, 30, 1e-4, 1e-4, 0);
    s.lambda[1] = 0.05;
    s.lambda[2] = 0.2;
    const tvdenoise::Schedule schedule = tvdenoise::chooseSchedule(f, team);
    std::vector<double> out(in.data.size());
    std::vector<tvdenoise::FrameReport> reports(6);
    ASSERT_EQ(tvtest::plainFrames(out.data(), in.data.data(), f, s, schedule, tvprox::Console{}, reports.data()),
              tvprox::SolveStatus::done);
    EXPECT_TRUE(sameBits(mexhost::values(call.outputs[0]), out));
    const mxArray* report = call.outputs[1];
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(field(report, "iterations")[k], reports[k].iterations);
        EXPECT_EQ(field(report, "count")[k], reports[k].count);
        EXPECT_EQ(field(report, "converged")[k], reports[k].converged ? 1.0 : 0.0);
        EXPECT_NEAR(field(report, "dualResidual")[k], reports[k].dualResidual, 1e-12);
        EXPECT_NEAR(field(report, "dualTolerance")[k], reports[k].dualTolerance, 1e-12);
        // NaN when the last dual test failed, the same in both.
        EXPECT_EQ(std::isnan(field(report, "primalResidual")[k]), std::isnan(reports[k].primalResidual));
        EXPECT_EQ(std::isnan(field(report, "primalTolerance")[k]), std::isnan(reports[k].primalTolerance));
        EXPECT_EQ(field(report, "rho")[k], 1.5);
        EXPECT_EQ(field(report, "certified")[k], 0.0);
        EXPECT_EQ(field(report, "scaleExponent")[k], 0.0);
    }
    EXPECT_EQ(field(call.outputs[2], "team")[0], team);
    EXPECT_EQ(field(call.outputs[2], "schedule")[0], static_cast<double>(schedule));
    EXPECT_EQ(field(call.outputs[2], "maxIter")[0], 30);
    EXPECT_EQ(field(call.outputs[2], "tol"), (std::vector<double>{1e-4, 1e-4}));
}

// The team size given for a call is its team; the caller's setting is back
// afterwards, whether the call returned, was interrupted, or refused.
TEST(TvdenoiseGateway, TeamSizeIsTheCallsOnly)
{
    const int before = omp_get_max_threads();
    const int asked = before == 3 ? 2 : 3;
    // The team is clamped to the processors this process may use: on one or
    // two of them the call gets that many, not `asked`.
    const int expected = tvdenoise::clampTeam(asked);
    {
        const Inputs in({12, 9}, {0.1, 0.1}, 0, asked);
        const mexhost::Call call = mexhost::invoke(3, in.all());
        ASSERT_FALSE(call.raised) << call.errorMessage;
        EXPECT_EQ(field(call.outputs[2], "team")[0], expected)
            << "asked " << asked << " threads of " << tvdenoise::maxTeam() << " usable processors";
        EXPECT_EQ(omp_get_max_threads(), before);
    }
    {
        const Inputs in({12, 9}, {0.1, 0.1}, 0, 0);
        const mexhost::Call call = mexhost::invoke(3, in.all());
        EXPECT_EQ(field(call.outputs[2], "team")[0], tvdenoise::defaultTeam(12 * 9, 1))
            << "0 asks for the default team";
    }
    {
        const Inputs in({12, 9}, {0.1, 0.1}, 0, asked, 1000);
        mexhost::interruptAtPoll(2);
        const mexhost::Call call = mexhost::invoke(1, in.all());
        mexhost::interruptAtPoll(0);
        EXPECT_TRUE(call.raised);
        EXPECT_EQ(call.errorId, "tvdenoise:interrupted");
        EXPECT_EQ(omp_get_max_threads(), before);
    }
    {
        Inputs in({12, 9}, {0.1, 0.1}, 0, asked);
        in.replace(1, mexhost::makeRow({0.1, 0.2, 0.3}));
        const mexhost::Call call = mexhost::invoke(1, in.all());
        EXPECT_EQ(call.errorId, "tvdenoise:lambdaLength");
        EXPECT_EQ(omp_get_max_threads(), before);
    }
}

TEST(TvdenoiseGateway, VerboseLinesReachTheHostConsole)
{
    // Three frames of 8 x 7 with a cap of 2 iterations and verbose 1. One line per iteration makes
    // 3 * 2 = 6 residual lines, and one line per frame makes 3.
    const Inputs in({8, 7, 3}, {0.1, 0.1}, 3, 2, 2, 1);
    const mexhost::Call call = mexhost::invoke(1, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    // The text is matched letter for letter, so its spelling has to stay the same as in the
    // solver's message.
    EXPECT_EQ(tvtest::countOf(call.console, "DualError and Resideual is "), 6u);
    EXPECT_EQ(tvtest::countOf(call.console, "tvdenoise: frame "), 3u);
}

// Malformed calls: input `slot` replaced by an array of the given class and
// shape (values 1), or the call's counts changed.
struct BadCall {
    // A slot of -1 leaves all inputs as they are, for rows that only change nlhs or nrhs.
    // Otherwise value fills every element of the new array, and reason is the part of the error
    // identifier after "tvdenoise:".
    const char* what;
    int nlhs, nrhs, slot;
    mxClassID cls;
    std::vector<mwSize> dims;
    double value;
    const char* reason;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's description
// rather than its raw bytes.
std::ostream& operator<<(std::ostream& os, const BadCall& b) { return os << b.what; }

class TvdenoiseBadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(TvdenoiseBadCalls, AreRefusedWithTheirIdentifierBeforeAnythingIsCreated)
{
    const BadCall b = GetParam();
    // A valid volume with its three weights, so that the table row alone decides what is wrong
    // with the call.
    Inputs in({6, 5, 4}, {0.1, 0.1, 0.1});
    if (b.slot >= 0) {
        mxArray* a = mexhost::makeArray(b.cls, b.dims);
        for (double& v : mexhost::values(a)) v = b.value;
        // From here the fixture owns the array and frees it, also when a check fails.
        in.replace(static_cast<size_t>(b.slot), a);
    }
    const int before = omp_get_max_threads();
    const mexhost::Call call = mexhost::invoke(b.nlhs, in.all(static_cast<size_t>(b.nrhs)));
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, std::string("tvdenoise:") + b.reason) << call.errorMessage;
    EXPECT_EQ(call.console, "");
    EXPECT_EQ(call.leftOver, 0);
    EXPECT_EQ(omp_get_max_threads(), before);
}

// Values that the modules refuse, refused by tvdenoise_mex as well (a stack
// of four frames along dimension 3, so that rho may be one per frame).
struct BadValue {
    // The values become a 1 x n row in the slot, so their number matters as well as their
    // contents: four rho values mean one per frame, five match nothing.
    const char* what;
    int slot;
    std::vector<double> values;
    const char* reason;
};

std::ostream& operator<<(std::ostream& os, const BadValue& b) { return os << b.what; }

class TvdenoiseBadValues : public ::testing::TestWithParam<BadValue> {};

TEST_P(TvdenoiseBadValues, AreRefusedAsTheModulesRefuseThem)
{
    const BadValue b = GetParam();
    // Frames along dimension 3 turn the 6 x 5 x 4 array into four images, hence two weights here
    // where the volume above takes three.
    Inputs in({6, 5, 4}, {0.1, 0.1}, 3);
    in.replace(static_cast<size_t>(b.slot), mexhost::makeRow(b.values));
    const mexhost::Call call = mexhost::invoke(3, in.all());
    EXPECT_TRUE(call.raised);
    EXPECT_EQ(call.errorId, std::string("tvdenoise:") + b.reason) << call.errorMessage;
    EXPECT_EQ(call.console, "");
    EXPECT_EQ(call.leftOver, 0);
}

// The bad entry of a per-frame rho stands first, second or last in different rows, so checking
// just one position would not pass. The row with 5e-324, the smallest positive double, shows that
// being above zero is not enough.
INSTANTIATE_TEST_SUITE_P(
    Table, TvdenoiseBadValues,
    ::testing::Values(BadValue{"rho -1 (the sweep's call)", 2, {-1}, "invalidRho"},
                      BadValue{"rho 0", 2, {0}, "invalidRho"},
                      BadValue{"rho NaN", 2, {NAN}, "invalidRho"},
                      BadValue{"rho Inf", 2, {INFINITY}, "invalidRho"},
                      BadValue{"rho -Inf", 2, {-INFINITY}, "invalidRho"},
                      BadValue{"rho 5e-324", 2, {5e-324}, "invalidRho"},
                      BadValue{"per-frame rho with a negative", 2, {1, -1, 1, 1}, "invalidRho"},
                      BadValue{"per-frame rho with a NaN", 2, {1, 1, 1, NAN}, "invalidRho"},
                      BadValue{"per-frame rho with an Inf", 2, {INFINITY, 1, 1, 1}, "invalidRho"},
                      BadValue{"per-frame rho with a 0", 2, {1, 0, 1, 1}, "invalidRho"},
                      BadValue{"per-frame rho, five for four frames", 2, {1, 1, 1, 1, 1}, "rhoLength"},
                      BadValue{"lambda -1", 1, {-1, 0.1}, "invalidLambda"},
                      BadValue{"lambda -Inf", 1, {0.1, -INFINITY}, "invalidLambda"}));

// An empty rho asks for each frame's default, the rule's value.
TEST(TvdenoiseGateway, EmptyRhoTakesTheRulePerFrame)
{
    Inputs in({6, 5, 4}, {0.1, 0.1}, 3);
    in.replace(2, mexhost::makeArray(mxDOUBLE_CLASS, {0, 0}));
    const mexhost::Call call = mexhost::invoke(2, in.all());
    ASSERT_FALSE(call.raised) << call.errorMessage;
    for (size_t k = 0; k < 4; ++k) {
        const double rho = tvdenoise::defaultRho(in.data.data() + 30 * k, 30, 2, std::vector<double>{0.1}.data(), 1);
        EXPECT_EQ(field(call.outputs[1], "rho")[k], rho) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TvdenoiseBadCalls,
    ::testing::Values(BadCall{"one input", 1, 1, -1, mxDOUBLE_CLASS, {}, 0, "nargin"},
                      BadCall{"four outputs", 4, 8, -1, mxDOUBLE_CLASS, {}, 0, "nargout"},
                      BadCall{"int16 data", 1, 8, 0, mxINT16_CLASS, {6, 5}, 1, "invalidY"},
                      BadCall{"logical data", 1, 8, 0, mxLOGICAL_CLASS, {6, 5}, 1, "invalidY"},
                      BadCall{"4-D data without frames", 1, 8, 0, mxDOUBLE_CLASS, {3, 3, 3, 3}, 1, "invalidDimensions"},
                      BadCall{"int32 lambda", 1, 8, 1, mxINT32_CLASS, {1, 3}, 1, "invalidLambda"},
                      BadCall{"empty lambda", 1, 8, 1, mxDOUBLE_CLASS, {0, 0}, 1, "invalidLambda"},
                      BadCall{"two weights for a volume", 1, 8, 1, mxDOUBLE_CLASS, {1, 2}, 1, "lambdaLength"},
                      BadCall{"char rho", 1, 8, 2, mxCHAR_CLASS, {1, 1}, 1, "invalidRho"},
                      BadCall{"two maxIter", 1, 8, 3, mxDOUBLE_CLASS, {1, 2}, 1, "invalidMaxIter"},
                      BadCall{"three tolerances", 1, 8, 4, mxDOUBLE_CLASS, {1, 3}, 1, "invalidTolerance"},
                      BadCall{"cell verbose", 1, 8, 5, mxCELL_CLASS, {1, 1}, 1, "invalidVerbose"},
                      BadCall{"frames 1.5", 1, 8, 6, mxDOUBLE_CLASS, {1, 1}, 1.5, "invalidFrames"},
                      BadCall{"frames -1", 1, 8, 6, mxDOUBLE_CLASS, {1, 1}, -1, "invalidFrames"},
                      BadCall{"three weights for images", 1, 8, 6, mxDOUBLE_CLASS, {1, 1}, 2, "lambdaLength"},
                      BadCall{"frames 6 of a volume", 1, 8, 6, mxDOUBLE_CLASS, {1, 1}, 6, "invalidFrames"},
                      BadCall{"threads NaN", 1, 8, 7, mxDOUBLE_CLASS, {1, 1}, NAN, "invalidThreads"},
                      BadCall{"threads 2000", 1, 8, 7, mxDOUBLE_CLASS, {1, 1}, 2000, "invalidThreads"}));

// Single data: x is single and holds the float core's bits for the same
// request; the report's rho is the double rule on the same values; x is
// within float accuracy of the double call on the same values. Rows cover
// an image, a stack, a volume, the rule's rho, a certified mean and data
// beyond float's unscaled window.
struct SingleCase {
    const char* what;
    std::vector<mwSize> dims;
    std::vector<double> lambda;
    double frames;
    bool ruleRho;
    double scale;  // the data's factor (a power of two)
};

std::ostream& operator<<(std::ostream& os, const SingleCase& c) { return os << c.what; }

class TvdenoiseSingle : public ::testing::TestWithParam<SingleCase> {};

TEST_P(TvdenoiseSingle, GivesSingleResultsOfTheFloatCore)
{
    const SingleCase c = GetParam();
    Inputs in(c.dims, c.lambda, c.frames, 2, 200);
    std::vector<float> y(in.data.size());
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<float>(std::ldexp(in.data[i], 0)) * static_cast<float>(c.scale);
        in.data[i] = y[i];  // the double call gets the same values
    }
    for (double& w : mexhost::values(in.arrays[1])) w *= c.scale;
    if (c.ruleRho) {
        in.replace(2, mexhost::makeArray(mxDOUBLE_CLASS, {0, 0}));
    }
    mexhost::values(in.arrays[0]) = in.data;
    const mexhost::Call dcall = mexhost::invoke(3, in.all());
    ASSERT_FALSE(dcall.raised) << dcall.errorMessage;
    in.replace(0, mexhost::makeSingleArray(c.dims, y));
    const mexhost::Call call = mexhost::invoke(3, in.all());
    ASSERT_FALSE(call.raised) << call.errorId << ": " << call.errorMessage;
    EXPECT_EQ(call.leftOver, 0);
    ASSERT_EQ(mxGetClassID(call.outputs[0]), mxSINGLE_CLASS);
    EXPECT_EQ(mexhost::dimensions(call.outputs[0]), c.dims);
    EXPECT_TRUE(mexhost::singleValues(in.arrays[0]) == y) << "the input changed";

    std::vector<int64_t> extents(c.dims.begin(), c.dims.end());
    std::vector<double> lambda = mexhost::values(in.arrays[1]);
    tvdenoise::RequestFloat r;
    r.y = y.data();
    r.extents = extents.data();
    r.dims = static_cast<int>(extents.size());
    r.frameDim = static_cast<int>(c.frames) - 1;
    r.lambda = lambda.data();
    r.lambdaCount = static_cast<int>(lambda.size());
    const double rho = 1.5;
    r.rho = c.ruleRho ? nullptr : &rho;
    r.rhoCount = c.ruleRho ? 0 : 1;
    r.maxIter = 200;
    r.threads = 2;
    std::vector<float> out(y.size());
    tvdenoise::Outcome o;
    ASSERT_EQ(tvdenoise::denoise(out.data(), r, tvprox::Console{}, &o), tvdenoise::Status::done);
    EXPECT_TRUE(sameBits(mexhost::singleValues(call.outputs[0]), out));

    const mxArray* report = call.outputs[1];
    const mxArray* dreport = dcall.outputs[1];
    ASSERT_EQ(field(report, "rho").size(), field(dreport, "rho").size());
    for (size_t k = 0; k < o.reports.size(); ++k) {
        EXPECT_EQ(field(report, "iterations")[k], o.reports[k].iterations);
        EXPECT_TRUE(sameBits(field(report, "rho")[k], field(dreport, "rho")[k]))
            << "frame " << k << ": the rule in double on the same values";
        EXPECT_EQ(field(report, "certified")[k], field(dreport, "certified")[k]);
    }
    const std::vector<double>& xd = mexhost::values(dcall.outputs[0]);
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        worst = std::fmax(worst, std::fabs(out[i] - xd[i]) / c.scale);
    }
    EXPECT_LT(worst, 2e-3) << "float and double results of the same data";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TvdenoiseSingle,
    ::testing::Values(SingleCase{"image", {12, 9}, {0.1, 0.05}, 0, false, 1},
                      SingleCase{"image, the rule's rho", {12, 9}, {0.1}, 0, true, 1},
                      SingleCase{"stack of 6 volumes along 4", {5, 4, 3, 6}, {0.1, 0.05, 0.2}, 4, true, 1},
                      SingleCase{"stack of images along 1", {3, 8, 7}, {0.1}, 1, false, 1},
                      SingleCase{"volume", {6, 5, 4}, {0.1}, 0, false, 1},
                      SingleCase{"certified mean", {6, 5, 4}, {100}, 0, true, 1},
                      SingleCase{"data at 2^60", {12, 9}, {0.1}, 0, false, 1152921504606846976.0},
                      SingleCase{"data at 2^-70", {5, 4, 3, 6}, {0.1}, 4, true, 8.470329472543003e-22}));

// The state of a single call is single; a double state does not start a
// single call (nor the other way round); a single call warm-started from
// its own state converges at once; values no state can hold are refused.
TEST(TvdenoiseGateway, SingleStateIsSingle)
{
    Inputs in({12, 9}, {0.1}, 0, 2, 300);
    std::vector<float> y(in.data.begin(), in.data.end());
    in.replace(0, mexhost::makeSingleArray({12, 9}, y));
    in.arrays.push_back(mexhost::makeScalar(1.0));
    in.arrays.push_back(mexhost::makeArray(mxDOUBLE_CLASS, {0, 0}));
    in.arrays.push_back(mexhost::makeArray(mxDOUBLE_CLASS, {0, 0}));
    const mexhost::Call cold = mexhost::invoke(5, in.all(11));
    ASSERT_FALSE(cold.raised) << cold.errorId << ": " << cold.errorMessage;
    ASSERT_EQ(mxGetClassID(cold.outputs[3]), mxSINGLE_CLASS);
    EXPECT_EQ(mexhost::dimensions(cold.outputs[3]), (std::vector<mwSize>{2 * 12 * 9, 1}));
    // The flags: a column per frame, the flag and the weights its state was made at.
    EXPECT_EQ(mexhost::dimensions(cold.outputs[4]), (std::vector<mwSize>{3, 1}));
    EXPECT_EQ(mexhost::values(cold.outputs[4]), (std::vector<double>{1, 0.1, 0.1}));

    in.replace(9, mexhost::makeSingleArray({2 * 12 * 9, 1}, mexhost::singleValues(cold.outputs[3])));
    in.replace(10, mexhost::makeRow({1, 0.1, 0.1}));
    const mexhost::Call warm = mexhost::invoke(5, in.all(11));
    ASSERT_FALSE(warm.raised) << warm.errorMessage;
    EXPECT_LT(field(warm.outputs[1], "iterations")[0], field(cold.outputs[1], "iterations")[0]);

    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        std::vector<float> poisoned = mexhost::singleValues(cold.outputs[3]);
        poisoned[7] = bad;
        in.replace(9, mexhost::makeSingleArray({2 * 12 * 9, 1}, poisoned));
        const mexhost::Call refused = mexhost::invoke(5, in.all(11));
        EXPECT_EQ(refused.errorId, "tvdenoise:invalidState") << bad;
        EXPECT_EQ(refused.leftOver, 0) << bad;
    }

    mxArray* doubled = mexhost::makeArray(mxDOUBLE_CLASS, {2 * 12 * 9, 1});
    in.replace(9, doubled);
    const mexhost::Call mixed = mexhost::invoke(5, in.all(11));
    EXPECT_EQ(mixed.errorId, "tvdenoise:invalidState");
    EXPECT_EQ(mixed.leftOver, 0);
}

// The options are a struct of named fields: anything else, or a field that
// names no option, is refused before anything is created; a call without
// options takes the core's defaults (and the stopping rule for tol).
TEST(TvdenoiseGateway, OptionsAreAStructOfKnownNames)
{
    Inputs in({6, 5}, {0.1});
    mxArray* number = mexhost::makeScalar(1);
    mxArray* misspelt = mexhost::makeStruct({{"maxiter", mexhost::makeScalar(5)}});
    const std::pair<mxArray*, const char*> cases[] = {{number, "tvdenoise:invalidOption"},
                                                      {misspelt, "tvdenoise:unknownOption"}};
    for (const auto& c : cases) {
        std::vector<const mxArray*> inputs = in.all(2);
        inputs.push_back(c.first);
        const mexhost::Call call = mexhost::invoke(1, inputs);
        EXPECT_EQ(call.errorId, c.second) << call.errorMessage;
        EXPECT_EQ(call.leftOver, 0);
    }
    mexhost::destroy({number, misspelt});
    const mexhost::Call call = mexhost::invoke(3, in.all(2));
    ASSERT_FALSE(call.raised) << call.errorMessage;
    EXPECT_EQ(field(call.outputs[2], "maxIter")[0], tvdenoise::defaultMaxIter);
    // No tol: the stopping rule, reported as [].
    EXPECT_TRUE(field(call.outputs[2], "tol").empty());
    EXPECT_EQ(field(call.outputs[1], "rho")[0],
              tvdenoise::defaultRho(in.data.data(), 30, 2, std::vector<double>{0.1}.data(), 1));
}

TEST(TvdenoiseGateway, RefusesFramesBeyondTheSolversLimits)
{
    Inputs in({2, 2}, {0.1, 0.1});
    mxArray* y = mexhost::makeArray(mxDOUBLE_CLASS, {1, 1});
    // Only the dimensions grow, the storage does not, so the call has to refuse from the shape
    // before it reads any data. The product is 2^32 elements, which would wrap to 0 in 32-bit
    // arithmetic.
    mexhost::reshapeWithoutData(y, {65536, 65536});
    in.replace(0, y);
    const mexhost::Call call = mexhost::invoke(1, in.all());
    EXPECT_EQ(call.errorId, "tvdenoise:tooLarge");
    EXPECT_EQ(call.leftOver, 0);
}

} // namespace
