// The picture test of the two-pass stop (tvdenoise/stopRule.h): the share
// of the total variation in the largest differences on fixtures whose value
// is known, the sampling of large frames, and the floor of a given weight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tvdenoise/defaults.h"
#include "tvdenoise/stopRule.h"

namespace {

struct ConcentrationCase {
    std::string name;
    std::vector<int32_t> extents;
    std::function<double(int64_t, int64_t, int64_t)> value;  // at (i, j, k)
    double expected;
};

std::ostream& operator<<(std::ostream& os, const ConcentrationCase& c)
{
    return os << c.name;
}

class Concentration : public ::testing::TestWithParam<ConcentrationCase> {};

template <class T>
std::vector<T> fill(const ConcentrationCase& c)
{
    const int64_t d1 = c.extents[0], d2 = c.extents[1], d3 = c.extents.size() > 2 ? c.extents[2] : 1;
    std::vector<T> x(static_cast<size_t>(d1 * d2 * d3));
    for (int64_t k = 0; k < d3; ++k) {
        for (int64_t j = 0; j < d2; ++j) {
            for (int64_t i = 0; i < d1; ++i) {
                x[static_cast<size_t>(i + d1 * (j + d2 * k))] = static_cast<T>(c.value(i, j, k));
            }
        }
    }
    return x;
}

TEST_P(Concentration, IsTheShareOfTheLargestDifferences)
{
    const ConcentrationCase& c = GetParam();
    const int rank = static_cast<int>(c.extents.size());
    std::vector<double> work(static_cast<size_t>(tvdenoise::pictureSamples(rank, c.extents.data())));
    const std::vector<double> x = fill<double>(c);
    const double got = tvdenoise::pictureConcentration(x.data(), rank, c.extents.data(), work.data());
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_DOUBLE_EQ(got, c.expected);
    }
    // Single data: the differences formed in double from the float values.
    const std::vector<float> xf = fill<float>(c);
    const double gotf = tvdenoise::pictureConcentration(xf.data(), rank, c.extents.data(), work.data());
    EXPECT_TRUE(std::isnan(c.expected) ? std::isnan(gotf) : gotf == c.expected) << gotf;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// 10 x 8: 9 * 8 + 10 * 7 = 142 differences, the largest 7 of them (5 %).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Concentration,
    ::testing::Values(
        // One edge of 10 unit steps: 7 of them among the largest.
        ConcentrationCase{"step across axis 1", {10, 8}, [](int64_t, int64_t j, int64_t) { return j < 4 ? 0.0 : 1.0; }, 0.7},
        // A ramp: 72 unit steps along axis 0, 7 of them the largest.
        ConcentrationCase{"ramp along axis 0", {10, 8}, [](int64_t i, int64_t, int64_t) { return 0.25 * i; }, 7.0 / 72.0},
        // Ties at the threshold count as many times as are missing.
        ConcentrationCase{"two ramps", {10, 8}, [](int64_t i, int64_t j, int64_t) { return 0.5 * i + 0.25 * j; },
                          7 * 0.5 / (72 * 0.5 + 70 * 0.25)},
        ConcentrationCase{"constant", {10, 8}, [](int64_t, int64_t, int64_t) { return 0.3; }, 1.0},
        ConcentrationCase{"NaN", {10, 8}, [](int64_t i, int64_t j, int64_t) { return i == 3 && j == 2 ? nan : 0.1 * i; }, nan},
        // 4 x 3 x 2: 18 + 16 + 12 differences, 2 of them the largest, the
        // 12 unit steps along axis 2.
        ConcentrationCase{"volume step along axis 2", {4, 3, 2}, [](int64_t, int64_t, int64_t k) { return 2.0 * k; }, 2.0 / 12.0},
        // 1024 x 1024: 2 * 1023 * 1024 differences, every second one taken
        // (1047552); the first half, along axis 0, all 1: 523776 ones among
        // them, the largest 52377.
        ConcentrationCase{"sampled", {1024, 1024}, [](int64_t i, int64_t, int64_t) { return static_cast<double>(i); },
                          52377.0 / 523776.0},
        ConcentrationCase{"one element", {1, 1}, [](int64_t, int64_t, int64_t) { return 1.0; }, 1.0}),
    [](const ::testing::TestParamInfo<ConcentrationCase>& info) {
        std::string s = info.param.name;
        for (char& ch : s) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return s;
    });

TEST(PictureDone, AGivenWeightBelowTheFloorTakesTheTightPass)
{
    // A ramp: concentration 7 / 72, a picture.
    const int32_t e[2] = {10, 8};
    std::vector<double> x(80);
    for (int i = 0; i < 80; ++i) {
        x[static_cast<size_t>(i)] = 0.25 * (i % 10);
    }
    std::vector<double> work(static_cast<size_t>(tvdenoise::pictureSamples(2, e)));
    const double floor = tvdenoise::StopRule::pictureWeightFloor;
    struct Row {
        bool automatic;
        double weight;
        double delta;
        bool done;
    };
    const Row rows[] = {{false, floor * 0.5, 0.5, true}, {false, std::nextafter(floor * 0.5, 0.0), 0.5, false},
                        {true, 0.01, 0.5, true}, {false, 0.1, nan, false}, {true, 0.1, nan, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(tvdenoise::pictureDone(x.data(), 2, e, r.automatic, r.weight, r.delta, work.data()), r.done)
            << "automatic " << r.automatic << ", weight " << r.weight << ", delta " << r.delta;
    }
    // Concentration 0.75 (between the two bounds): 72 steps of 0.125 along
    // axis 0, three of them 6.5, and five steps of 6.375 along axis 1. A
    // picture only while the steps above 2 delta carry less than 0.3 of it:
    // at delta 1 they carry 51.375 / 60, at delta 4 none.
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 10; ++i) {
            x[static_cast<size_t>(i + 10 * j)] = 0.125 * i + (i >= 5 && j < 3 ? 6.375 : 0.0);
        }
    }
    const tvdenoise::PictureMeasures m = tvdenoise::pictureMeasures(x.data(), 2, e, 1.0, work.data());
    EXPECT_DOUBLE_EQ(m.concentration, 0.75);
    EXPECT_DOUBLE_EQ(m.edges, 51.375 / 60.0);
    EXPECT_EQ(tvdenoise::pictureMeasures(x.data(), 2, e, 4.0, work.data()).edges, 0.0);
    EXPECT_FALSE(tvdenoise::pictureDone(x.data(), 2, e, true, 1.0, 1.0, work.data()));
    EXPECT_TRUE(tvdenoise::pictureDone(x.data(), 2, e, true, 1.0, 4.0, work.data()));
    EXPECT_FALSE(tvdenoise::pictureDone(x.data(), 2, e, true, 1.0, nan, work.data()));
    // A result whose total variation lies in a few steps (one spike: all
    // of it in 4 differences) is never done, at any weight.
    for (int i = 0; i < 80; ++i) {
        x[static_cast<size_t>(i)] = i == 45 ? 1.0 : 0.0;
    }
    EXPECT_FALSE(tvdenoise::pictureDone(x.data(), 2, e, true, 1.0, 0.5, work.data()));
}

} // namespace
