// Fuzz target of the 1-D kernel: any length from 0 to 4096, any weight, any
// data. Built with AddressSanitizer, so a read or write outside the line is a
// report; every output must be written, and for moderate finite data and a
// finite weight >= 0 the result must be finite and meet the
// cumulative-residual characterisation of the exact minimiser. The float
// kernel runs on the same line rounded to float: every output written, the
// input untouched, finite results for moderate data.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzInput.h"
#include "kernel/tvProx1d.h"
#include "tvReference.h"

using tvprox::kernel::tvProx1d;

namespace {

// Two signalling NaNs: arithmetic never produces them (it would quiet them),
// and an unwritten output keeps whichever of them was put there.
const uint64_t sentinelA = 0x7ff0dead0000beefull;
const uint64_t sentinelB = 0x7ff0beef0000deadull;

// Beyond this magnitude the kernel's sums (a few times data plus weight) may
// overflow, and a non-finite result is rounding, not a fault.
const double largestChecked = 1e300;
// Below this scale rounding in the subnormal range is absolute, not relative
// to the scale as the characterisation's tolerance assumes.
const double smallestCheckedScale = 1e-290;

[[noreturn]] void fail(const char* what, int n, double lambda, int j)
{
    std::fprintf(stderr, "tvProx1d fuzz: %s (n = %d, lambda = %.17g, j = %d)\n", what, n, lambda, j);
    std::abort();
}

void fill(double* out, int n, uint64_t pattern)
{
    for (int j = 0; j < n; ++j) {
        std::memcpy(out + j, &pattern, sizeof pattern);
    }
}

void fill(float* out, int n, uint32_t pattern)
{
    for (int j = 0; j < n; ++j) {
        std::memcpy(out + j, &pattern, sizeof pattern);
    }
}

// Beyond this magnitude the float kernel's sums may overflow.
const double largestCheckedFloat = 1e36;

void checkFloat(const std::vector<double>& line64, double lambda64)
{
    const int n = static_cast<int>(line64.size());
    const float lambda = static_cast<float>(lambda64);
    const std::vector<float> line(line64.begin(), line64.end());
    const size_t bytes = static_cast<size_t>(n) * sizeof(float);
    float* in = static_cast<float*>(std::malloc(bytes));
    float* out = static_cast<float*>(std::malloc(bytes));
    std::vector<float> first(static_cast<size_t>(n));
    if (n > 0) {
        std::memcpy(in, line.data(), bytes);
    }
    fill(out, n, 0x7f80dead);
    tvProx1d(in, out, n, lambda);
    if (n > 0) {
        std::memcpy(first.data(), out, bytes);
    }
    fill(out, n, 0x7f80beef);
    tvProx1d(in, out, n, lambda);
    bool moderate = std::isfinite(lambda) && lambda >= 0 && lambda <= largestCheckedFloat;
    for (int j = 0; j < n; ++j) {
        if (std::memcmp(&first[j], out + j, sizeof(float)) != 0) {
            fail("float: an output element was not written", n, lambda, j);
        }
        if (std::memcmp(in + j, &line[j], sizeof(float)) != 0) {
            fail("float: the input line was changed", n, lambda, j);
        }
        moderate = moderate && std::isfinite(line[j]) && std::fabs(line[j]) <= largestCheckedFloat;
    }
    for (int j = 0; j < n && moderate; ++j) {
        if (!std::isfinite(out[j])) {
            fail("float: non-finite output for finite data", n, lambda, j);
        }
    }
    std::free(in);
    std::free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader reader(data, size);
    const int n = reader.u16() % 4097;
    const unsigned lambdaMask = reader.byte();
    const bool absoluteWeight = reader.byte() & 1;
    double lambda = reader.value(lambdaMask);
    if (absoluteWeight) {
        lambda = std::fabs(lambda);
    }
    const unsigned sampleMask = reader.byte();
    std::vector<double> line(static_cast<size_t>(n));
    for (double& v : line) {
        v = reader.value(sampleMask);
    }

    // Exactly sized heap blocks: one element past either end is outside an
    // allocation, which AddressSanitizer reports (for n = 0, any access is).
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);
    double* in = static_cast<double*>(std::malloc(bytes));
    double* out = static_cast<double*>(std::malloc(bytes));
    std::vector<double> first(static_cast<size_t>(n));
    if (n > 0) {
        std::memcpy(in, line.data(), bytes);
    }

    // Run twice over different sentinels: an output left unwritten differs
    // between the runs, a written one does not (the kernel never reads out).
    fill(out, n, sentinelA);
    tvProx1d(in, out, n, lambda);
    if (n > 0) {
        std::memcpy(first.data(), out, bytes);
    }
    fill(out, n, sentinelB);
    tvProx1d(in, out, n, lambda);
    for (int j = 0; j < n; ++j) {
        if (std::memcmp(&first[j], out + j, sizeof(double)) != 0) {
            fail("an output element was not written", n, lambda, j);
        }
        if (std::memcmp(in + j, &line[j], sizeof(double)) != 0) {
            fail("the input line was changed", n, lambda, j);
        }
    }

    bool moderate = std::isfinite(lambda) && lambda >= 0 && lambda <= largestChecked;
    double scale = moderate ? lambda : 0.0;
    for (int j = 0; j < n && moderate; ++j) {
        moderate = std::isfinite(line[j]) && std::fabs(line[j]) <= largestChecked;
        scale = std::fmax(scale, std::fabs(line[j]));
    }
    if (moderate) {
        for (int j = 0; j < n; ++j) {
            if (!std::isfinite(out[j])) {
                fail("non-finite output for finite data", n, lambda, j);
            }
        }
        if (scale == 0.0 || scale >= smallestCheckedScale) {
            const std::string failure = tvref::checkCharacterisation(in, out, n, lambda);
            if (!failure.empty()) {
                fail(failure.c_str(), n, lambda, -1);
            }
        }
    }

    std::free(in);
    std::free(out);
    checkFloat(line, lambda);
    return 0;
}
