// The front-end core's warm-start state and the automatic weight's edges:
// states no run can leave refused before any work, a change of the weights
// that scales the multipliers or starts cold, the interrupt of the weight's
// search, and allocation failures inside the frames' parallel region
// (operator new is replaced here, so that the noise estimate's vectors can
// be made to fail), which must come back as outOfMemory.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "testSupport.h"
#include "tvReference.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"

namespace {

std::atomic<long> newCalls{0};
std::atomic<long> failAt{0};  // 0: none fails

} // namespace

// The k-th allocation through operator new fails while failAt is k.
void* operator new(std::size_t size)
{
    const long k = ++newCalls;
    if (failAt.load() != 0 && k == failAt.load()) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tvdenoise::Outcome;
using tvdenoise::Request;
using tvdenoise::Status;
using tvtest::sameBits;

const double nan = std::numeric_limits<double>::quiet_NaN();

// An image (or a stack of them along dimension 3), its state and weights.
struct Warm {
    std::vector<double> y;
    std::vector<int64_t> extents;
    int frameDim = -1;
    double lambda = 0.1;
    double tau = 1.0;
    std::vector<double> state;
    std::vector<uint8_t> filled;
    std::vector<double> weights;
    int32_t maxIter = 500;
    bool automatic = false;

    Warm(int M, int N, int frames = 0) : extents{M, N}
    {
        const int count = frames > 0 ? frames : 1;
        if (frames > 0) {
            extents.push_back(frames);
            frameDim = 2;
        }
        for (int k = 0; k < count; ++k) {
            const std::vector<double> f = tvref::phantom(M, N, 0.1, 40 + static_cast<uint64_t>(k));
            y.insert(y.end(), f.begin(), f.end());
        }
        state.assign(y.size() * 2, 0.0);
        filled.assign(static_cast<size_t>(count), 0);
        weights.assign(static_cast<size_t>(count) * 2, 0.0);
    }
    Request request()
    {
        Request r;
        r.y = y.data();
        r.extents = extents.data();
        r.dims = static_cast<int>(extents.size());
        r.frameDim = frameDim;
        r.lambda = &lambda;
        r.lambdaCount = automatic ? 0 : 1;
        r.lambdaAuto = automatic;
        r.maxIter = maxIter;
        r.epsAbs = 1e-6;
        r.epsRel = 1e-6;
        r.threads = 1;
        r.tau = tau;
        r.state = state.data();
        r.stateCount = static_cast<int64_t>(state.size());
        r.stateFilled = filled.data();
        r.stateWeights = weights.data();
        return r;
    }
    Status run(std::vector<double>* x, Outcome* o, const tvprox::Console& console = tvprox::Console{})
    {
        x->assign(y.size(), nan);
        return tvdenoise::denoise(x->data(), request(), console, o);
    }
};

struct Damage {
    const char* what;
    double value;   // written into the state at index 5 (NaN: none)
    double weight;  // written as the state's first weight (NaN: none)
};
std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.what; }

class DamagedStates : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStates, AreRefusedBeforeAnyWork)
{
    const Damage& d = GetParam();
    Warm w(20, 18);
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
    if (!std::isnan(d.value) || std::string(d.what) == "a NaN value") w.state[5] = d.value;
    if (!std::isnan(d.weight) || std::string(d.what) == "a NaN weight") w.weights[0] = d.weight;
    const std::vector<double> before = w.state;
    EXPECT_EQ(w.run(&x, &o), Status::invalidState) << o.message;
    EXPECT_NE(o.message.find("state"), std::string::npos) << o.message;
    EXPECT_TRUE(sameBits(w.state, before));
    EXPECT_TRUE(std::isnan(x[0])) << "out was written";
}

// The bound: 16 * 0.1 + 2^-20 * (the phantom's largest magnitude, about 1).
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedStates,
    ::testing::Values(Damage{"a NaN value", nan, 0.1}, Damage{"an infinite value", INFINITY, 0.1},
                      Damage{"-Inf", -INFINITY, 0.1}, Damage{"1e300", 1e300, 0.1},
                      Damage{"beyond 16 times the weight", 1.61, 0.1},
                      Damage{"a negative weight", 0.0, -0.1}, Damage{"a NaN weight", 0.0, nan}));

TEST(States, WithinTheBoundAreTaken)
{
    // The largest state of the table's cases, a little inside the bound.
    Warm w(20, 18);
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
    w.state[5] = 1.59;
    EXPECT_EQ(w.run(&x, &o), Status::done) << o.message;
    EXPECT_EQ(tvdenoise::stateBound(0.1, 1.0), 16 * 0.1 + std::ldexp(1.0, -20));
}

TEST(States, AChangeOfTheWeightsWithinTheWindowScalesTheMultipliers)
{
    Warm w(20, 18);
    std::vector<double> x;
    Outcome o;
    ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
    const std::vector<double> made = w.state;
    w.tau = 1.03;
    w.maxIter = 0;  // the start only: the state is as the call scaled it
    ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
    const double ratio = (0.1 * 1.03) / 0.1;
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(w.state[i], made[i] * ratio) << i;
    }
    EXPECT_EQ(w.weights, (std::vector<double>{0.1 * 1.03, 0.1 * 1.03}));
    const double used = 0.1 * 1.03;
    EXPECT_EQ(o.reports[0].rho, tvdenoise::defaultRho(w.y.data(), 360, 2, &used, 1));
}

TEST(States, AChangeBeyondTheWindowStartsCold)
{
    for (double tau : {1.06, 0.97}) {
        Warm w(20, 18, 3);
        std::vector<double> x;
        Outcome o;
        ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
        w.tau = tau;
        ASSERT_EQ(w.run(&x, &o), Status::done) << o.message;
        Warm cold(20, 18, 3);
        cold.tau = tau;
        std::vector<double> xc;
        Outcome oc;
        ASSERT_EQ(cold.run(&xc, &oc), Status::done) << oc.message;
        EXPECT_TRUE(sameBits(x, xc)) << "tau " << tau;
        EXPECT_TRUE(sameBits(w.state, cold.state)) << "tau " << tau;
        EXPECT_EQ(w.weights, cold.weights) << "tau " << tau;
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(o.reports[k].iterations, oc.reports[k].iterations) << k;
    }
}

// Interrupts after `after` polls.
struct CountingStop {
    std::atomic<int> polls{0};
    int after;
    static bool poll(void* self)
    {
        CountingStop* s = static_cast<CountingStop*>(self);
        return ++s->polls > s->after;
    }
};

TEST(AutomaticWeight, AnInterruptInItsSearchSaysSo)
{
    for (int frames : {0, 2}) {
        Warm w(40, 36, frames);
        w.automatic = true;
        w.state.clear();
        CountingStop stop{{0}, 30};
        tvprox::Console console;
        console.interruptRequested = CountingStop::poll;
        console.context = &stop;
        std::vector<double> x;
        Outcome o;
        Request r = w.request();
        r.state = nullptr;
        x.assign(w.y.size(), nan);
        EXPECT_EQ(tvdenoise::denoise(x.data(), r, console, &o), Status::interrupted) << o.message;
        EXPECT_TRUE(o.choosingWeight);
        EXPECT_GE(o.interruptedAfter, 20) << o.message;  // the search's iterations so far, not 0
        EXPECT_NE(o.message.find("iterations"), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(" while choosing the weight"), std::string::npos) << o.message;
    }
}

TEST(AutomaticWeight, AFailedAllocationInTheFramesRegionIsOutOfMemory)
{
    // Four small frames, one per thread where there are two processors: the
    // noise estimate and the search allocate inside the frames' region.
    Warm w(24, 20, 4);
    w.automatic = true;
    Request r = w.request();
    r.state = nullptr;
    r.threads = 2;
    std::vector<double> x(w.y.size());
    std::vector<double> expected(w.y.size());
    Outcome o;
    ASSERT_EQ(tvdenoise::denoise(expected.data(), r, tvprox::Console{}, &o), Status::done) << o.message;
    int failures = 0;
    for (long k = 1; k < 100000; ++k) {
        newCalls = 0;
        failAt = k;
        Outcome ok;
        const Status status = tvdenoise::denoise(x.data(), r, tvprox::Console{}, &ok);
        const long seen = newCalls.load();
        failAt = 0;
        if (status == Status::done) {
            EXPECT_TRUE(sameBits(x, expected)) << "allocation " << k;
            if (seen < k) break;  // no allocation left to fail
        } else {
            ASSERT_EQ(status, Status::outOfMemory) << "allocation " << k << ": " << ok.message;
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

} // namespace
