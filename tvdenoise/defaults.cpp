// The rule for rho and the other defaults of the front-ends.
#include "defaults.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tvdenoise {

int64_t rhoSampleStep(int64_t n)
{
    const int64_t pairs = n - 1;
    if (pairs <= 0) {
        return 0;
    }
    return pairs > RhoRule::samples ? (pairs + RhoRule::samples - 1) / RhoRule::samples : 1;
}

int64_t rhoSamples(int64_t n)
{
    const int64_t step = rhoSampleStep(n);
    return step == 0 ? 0 : (n - 1 + step - 1) / step;
}

double ruleRho(double weight, double delta, int rank)
{
    const double limit = rank == 3 ? RhoRule::volumeFloor : RhoRule::highest;  // r -> infinity
    double rho = RhoRule::factor * weight / delta;
    if (rank == 3) {
        // At r = 1 on a volume this is min(5, max(2, 4)) = 4, and at r = 2 it is min(10, 2) = 2. A
        // NaN rho survives std::min because it is the first argument.
        rho = std::min(rho, std::max(RhoRule::volumeFloor, RhoRule::volumeFalloff * delta / weight));
    }
    // Tested before std::clamp, which would hand a NaN back unchanged.
    if (std::isnan(rho)) {
        return limit;
    }
    return std::clamp(rho, RhoRule::lowest, RhoRule::highest);
}

namespace {

// The bits of a double >= 0 (or +0, +inf): for such values the order of
// the bits as unsigned integers is the order of the values.
uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Below this many candidates the selection takes nth_element.
constexpr int64_t selectDirectly = 2048;

// The value of rank k (0-based, in increasing order) of the m values d[0 ..
// m - 1], all >= 0 with the sign bit clear, and in *below the value of rank
// k - 1 (k >= 1); d is reordered. The values are selected by their bits, a
// digit at a time from the top (the sign and exponent first, then the
// mantissa in 12-bit digits): each digit's histogram names the one bucket
// that holds rank k, the values of that bucket move to the front and the
// next digit looks at them alone. The value of rank k - 1 is the largest
// value of a lower bucket when k is its bucket's first rank. The values of
// ranks k and k - 1 are the same numbers nth_element finds, so the median
// keeps every bit; on 2^18 differences of a noisy image this takes about a
// sixth of nth_element's time (0.32 ms against 1.95 ms: two passes over the
// values and a third over the bucket that holds the median, against
// nth_element's partitions).
double selectRank(double* d, int64_t m, int64_t k, double* below)
{
    constexpr int digitBits = 12;
    constexpr int buckets = 1 << digitBits;
    double lower = -1.0;  // the largest value known to lie below every candidate
    int64_t count = m;
    int64_t rank = k;
    // Digits of bits 63..52, 51..40, ..., 15..4, then 11..0 (whose upper
    // bits the candidates share by then).
    for (int shift = 64 - digitBits; count > selectDirectly; shift = shift == 0 ? -1 : std::max(shift - digitBits, 0)) {
        if (shift < 0) {
            // Every bit seen: the candidates are one value.
            *below = rank > 0 ? d[0] : lower;
            return d[0];
        }
        // Four histograms, so that runs of one digit do not wait on each
        // other's increments.
        uint32_t histogram[4][buckets] = {};
        int64_t i = 0;
        for (; i + 4 <= count; i += 4) {
            for (int h = 0; h < 4; ++h) {
                ++histogram[h][(bitsOf(d[i + h]) >> shift) & (buckets - 1)];
            }
        }
        for (; i < count; ++i) {
            ++histogram[0][(bitsOf(d[i]) >> shift) & (buckets - 1)];
        }
        uint32_t bucket = 0;
        int64_t before = 0;
        auto inBucket = [&](uint32_t b) {
            return int64_t(histogram[0][b]) + histogram[1][b] + histogram[2][b] + histogram[3][b];
        };
        while (before + inBucket(bucket) <= rank) {
            before += inBucket(bucket++);
        }
        if (before > 0 && before == rank) {
            // Rank k is its bucket's first: rank k - 1 is the largest value
            // of the buckets below (the rarer case, with a pass of its own).
            lower = 0.0;
            for (int64_t j = 0; j < count; ++j) {
                const double v = d[j];
                const uint32_t digit = (bitsOf(v) >> shift) & (buckets - 1);
                lower = digit < bucket && v > lower ? v : lower;
            }
        } else if (before > 0) {
            lower = 0.0;  // not needed any more: rank k - 1 lies in the bucket
        }
        int64_t kept = 0;
        // Without branches: whether a value stays is as likely as not.
        for (int64_t j = 0; j < count; ++j) {
            const double v = d[j];
            const uint32_t digit = (bitsOf(v) >> shift) & (buckets - 1);
            d[kept] = v;
            kept += digit == bucket ? 1 : 0;
        }
        count = kept;
        rank -= before;
    }
    double* at = d + rank;
    std::nth_element(d, at, d + count);
    *below = rank > 0 ? *std::max_element(d, at) : lower;
    return *at;
}

// The median of m sampled differences (reordered), 0 for none, NaN when one is NaN.
double rhoDeltaOfDifferences(double* d, int64_t m)
{
    if (m == 0) {
        return 0.0;
    }
    // NaN of either sign and values with the sign bit set (negative, -0)
    // are the ones whose bits exceed those of +infinity.
    bool unordered = false;
    for (int64_t s = 0; s < m; ++s) {
        unordered = unordered || bitsOf(d[s]) > 0x7FF0000000000000ULL;
    }
    bool signed_ = false;
    for (int64_t s = 0; unordered && s < m; ++s) {
        if (std::isnan(d[s])) {
            return d[s];
        }
        signed_ = signed_ || std::signbit(d[s]);
    }
    // The median: the middle value, or the mean of the two middle values,
    // (a + b) / 2 as Octave's median and numpy's compute it. Differences
    // are magnitudes; values with the sign bit set (from a caller that
    // gathers its own) take nth_element.
    double* middle = d + m / 2;
    double delta;
    double below;
    if (signed_) {
        std::nth_element(d, middle, d + m);
        delta = *middle;
        below = m % 2 == 0 ? *std::max_element(d, middle) : 0.0;
    } else {
        delta = selectRank(d, m, m / 2, &below);
    }
    if (m % 2 == 0) {
        delta = (below + delta) / 2;
    }
    return delta;
}

// share * scale per element as the stopping tests' absolute tolerance.
bool perElement(const int32_t* extents, int rank, double share, double scale, double* epsAbs, double* epsRel)
{
    if (!(scale > 0 && scale <= std::numeric_limits<double>::max())) {
        return false;
    }
    double geometry = 1.0;
    if (rank == 2) {
        const double m = extents[0], n = extents[1];
        const double size = m > n ? m : n;
        geometry = size > 0 ? std::sqrt(m * n) / size : 1.0;
    }
    *epsAbs = share * scale * geometry;
    *epsRel = 0.0;
    return true;
}

// The sampled differences of y into work (m of them), the last NaN at the
// first NaN.
template <class T>
int64_t differencesOf(const T* y, int64_t n, double* work)
{
    const int64_t m = rhoSamples(n);
    const int64_t step = rhoSampleStep(n);
    for (int64_t s = 0; s < m; ++s) {
        const int64_t i = s * step;
        const double d = std::fabs(static_cast<double>(y[i + 1]) - static_cast<double>(y[i]));
        work[s] = d;
        if (std::isnan(d)) {
            // Without forming the rest.
            return s + 1;
        }
    }
    return m;
}

} // namespace

double meanWeightOf(const double* lambda, int lambdaCount)
{
    double sum = 0;
    for (int a = 0; a < lambdaCount; ++a) {
        sum += lambda[a];
    }
    return sum / lambdaCount;
}

// delta 0 (no pair) and NaN (a NaN difference) give ruleRho's limit, the
// rule's upper bound, at every weight.
double rhoOfDifferences(double* d, int64_t m, int rank, const double* lambda, int lambdaCount)
{
    return ruleRho(meanWeightOf(lambda, lambdaCount), rhoDeltaOfDifferences(d, m), rank);
}

void ruleTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel)
{
    perElement(extents, rank, StopRule::weightShare, weight, epsAbs, epsRel);
}

void pictureTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel)
{
    perElement(extents, rank, StopRule::pictureShare, weight, epsAbs, epsRel);
}

void searchTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel)
{
    perElement(extents, rank, StopRule::searchShare, weight, epsAbs, epsRel);
}

double rhoDelta(const double* y, int64_t n, double* work)
{
    return rhoDeltaOfDifferences(work, differencesOf(y, n, work));
}

double rhoDelta(const float* y, int64_t n, double* work)
{
    return rhoDeltaOfDifferences(work, differencesOf(y, n, work));
}

// The rule on data of either element type: every difference is formed in
// double from the values as they are, so float data gives the rho that the
// same values give in double.
template <class T>
double defaultRho(const T* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work)
{
    const int64_t m = rhoSamples(n);
    const int64_t step = rhoSampleStep(n);
    for (int64_t s = 0; s < m; ++s) {
        const int64_t i = s * step;
        const double d = std::fabs(static_cast<double>(y[i + 1]) - static_cast<double>(y[i]));
        if (std::isnan(d)) {
            // The upper bound, without forming the rest.
            return ruleRho(1.0, 0.0, rank);
        }
        work[s] = d;
    }
    return rhoOfDifferences(work, m, rank, lambda, lambdaCount);
}

template double defaultRho(const double*, int64_t, int, const double*, int, double*);
template double defaultRho(const float*, int64_t, int, const double*, int, double*);

double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount)
{
    std::vector<double> work(static_cast<size_t>(rhoSamples(n)));
    return defaultRho(y, n, rank, lambda, lambdaCount, work.data());
}

} // namespace tvdenoise
