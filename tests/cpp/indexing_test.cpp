// The one rule for what fits the solvers' signed 32-bit indexing, on the
// boundaries of every product it guards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "common/indexing.h"

namespace {

struct FitCase {
    std::vector<uint64_t> extents;
    bool fits;
};

std::ostream& operator<<(std::ostream& os, const FitCase& c)
{
    for (size_t a = 0; a < c.extents.size(); ++a) {
        os << (a ? " x " : "") << c.extents[a];
    }
    return os;
}

const uint64_t big = INT32_MAX;  // 2^31 - 1

class FitsIndexing : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitsIndexing, AcceptsExactlyWhatTheSolversCanIndex)
{
    const FitCase& c = GetParam();
    int32_t out[3] = {-7, -7, -7};
    const int dims = static_cast<int>(c.extents.size());
    EXPECT_EQ(tvprox::fitsIndexing(c.extents.data(), dims, out), c.fits);
    if (c.fits) {
        for (int a = 0; a < dims; ++a) {
            EXPECT_EQ(static_cast<uint64_t>(out[a]), c.extents[a]);
        }
    } else {
        EXPECT_EQ(out[0], -7) << "nothing is written for a refused shape";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FitsIndexing, ::testing::ValuesIn(std::vector<FitCase>{
    {{0, 0}, true},
    {{big, 1}, true},
    {{1, big}, true},
    {{big + 1, 1}, false},
    {{0, big + 1}, false},            // an extent alone, even with no elements
    {{0, 3000000000ULL}, false},
    {{46340, 46340}, true},           // 2147395600 elements
    {{46341, 46341}, false},          // 2147488281
    {{65536, 32767}, true},           // 2^31 - 2^16
    {{65536, 32768}, false},          // 2^31 exactly
    {{UINT64_MAX, 1}, false},         // a negative signed extent, converted
    {{1u << 16, 1u << 16}, false},    // a product that wraps a 32-bit multiply to 0
    {{0, 0, 0}, true},
    {{1290, 1290, 1290}, true},       // 2146689000 voxels
    {{1291, 1290, 1290}, false},      // 2148353100
    {{0, 65536, 32768}, false},       // a plane d2*d3 of 2^31, no voxels
    {{65536, 0, 32768}, false},       // the plane d1*d3
    {{65536, 32768, 0}, false},       // the plane d1*d2
    {{65536, 32767, 1}, true},
    {{big, 1, 1}, true},
    {{1, 1, big + 1}, false},
    {{2048, 2048, 511}, true},
    {{2048, 2048, 512}, false},       // 2^31 voxels exactly
    {{1u << 21, 1u << 21, 1u << 21}, false},  // products of 2^42 and 2^63
}));

} // namespace
