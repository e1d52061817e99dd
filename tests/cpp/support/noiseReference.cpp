// The noise estimate written a second time, from its description.
#include "noiseReference.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tvref {

namespace {

// A patch is a 7 by 7 square of a column-major image, read as a vector of 49 values: entry v lies
// in row v % 7 and column v / 7, so entry 10 is corner[3 + M].
constexpr int side = 7;
constexpr int values = side * side;

// True when a - t I is positive definite: its Cholesky factorisation runs
// to the end with positive pivots.
bool positiveDefiniteBelow(const double* a, int n, double t)
{
    std::vector<double> l(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j] - t;
        for (int k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
        // Written as a negation so that a NaN pivot is refused too; past it, the root is real and
        // the division by it below is defined.
        if (!(d > 0)) return false;
        const double root = std::sqrt(d);
        l[j * n + j] = root;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
            l[i * n + j] = s / root;
        }
    }
    return true;
}

// z with P(Z > z) = p for a standard normal Z.
double upperQuantile(double p)
{
    // The upper tail shrinks as mid grows, so a tail still above p moves lo up. For p = 0.01 the
    // halving settles near 2.326.
    double lo = 0, hi = 10;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (0.5 * std::erfc(mid / std::sqrt(2.0)) > p ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The corner points into the caller's image, so a patch is valid only as long as that image.
struct Patch {
    const double* corner;
    double energy;
};

// sigma^2 from a set of patches, n >= 2 * 49 of them.
double varianceOf(const std::vector<const Patch*>& set, int64_t M)
{
    const double n = static_cast<double>(set.size());
    std::vector<double> mean(values, 0.0);
    auto at = [&](const Patch* p, int v) { return p->corner[(v % side) + (v / side) * M]; };
    for (const Patch* p : set)
        for (int v = 0; v < values; ++v) mean[v] += at(p, v);
    for (double& m : mean) m /= n;
    std::vector<double> cov(values * values, 0.0);
    for (const Patch* p : set) {
        double c[values];
        for (int v = 0; v < values; ++v) c[v] = at(p, v) - mean[v];
        for (int i = 0; i < values; ++i)
            for (int j = 0; j < values; ++j) cov[i * values + j] += c[i] * c[j];
    }
    for (double& v : cov) v /= n;
    const double smallest = smallestEigenvalueByBisection(cov.data(), values);
    // The smallest eigenvalue of a sample covariance falls below the true variance by about this
    // factor squared. With n = 196 it is 1 - sqrt(0.25) = 0.5, so the eigenvalue is multiplied by
    // 4; at n = 49 the divisor would be zero.
    const double bias = 1 - std::sqrt(values / n);
    return std::max(smallest, 0.0) / (bias * bias);
}

} // namespace

double smallestEigenvalueByBisection(const double* a, int n)
{
    // Below every Gershgorin disc, and at most the smallest diagonal entry.
    double lo = a[0], hi = a[0];
    for (int i = 0; i < n; ++i) {
        double radius = 0;
        for (int j = 0; j < n; ++j)
            if (j != i) radius += std::fabs(a[i * n + j]);
        lo = std::min(lo, a[i * n + i] - radius);
        hi = std::min(hi, a[i * n + i]);
    }
    // Keeps lo below hi for an all-zero matrix, where both bounds are 0; ordinary magnitudes
    // absorb it.
    lo -= 1e-300;
    for (;;) {
        const double mid = lo + (hi - lo) / 2;
        // Ends once no double lies strictly between the bounds, so no tolerance is needed.
        if (!(mid > lo && mid < hi)) break;
        (positiveDefiniteBelow(a, n, mid) ? lo : hi) = mid;
    }
    return lo + (hi - lo) / 2;
}

NoiseReference patchNoise(const double* y, int64_t M, int64_t N, int64_t planes)
{
    std::vector<Patch> grid;
    for (int64_t q = 0; q < planes; ++q)
        for (int64_t c = 0; c + side <= N; c += 3)
            for (int64_t r = 0; r + side <= M; r += 3) {
                const double* corner = y + q * M * N + c * M + r;
                double e = 0;
                for (int i = 0; i < side; ++i)
                    for (int j = 0; j < side; ++j) {
                        const double v = corner[i + j * M];
                        if (i + 1 < side) e += (corner[i + 1 + j * M] - v) * (corner[i + 1 + j * M] - v);
                        if (j + 1 < side) e += (corner[i + (j + 1) * M] - v) * (corner[i + (j + 1) * M] - v);
                    }
                grid.push_back(Patch{corner, e});
            }
    NoiseReference result{0, false, static_cast<int64_t>(grid.size()), 0};
    if (grid.size() > (size_t(1) << 14)) throw std::invalid_argument("the reference does not thin the grid");
    // Fewer than 196 patches give no estimate, and fromPatches stays false. One 46 by 46 plane has
    // 14 corners each way, just enough.
    if (grid.size() < 4 * values) return result;
    std::vector<const Patch*> set;
    for (const Patch& p : grid) set.push_back(&p);
    double variance = varianceOf(set, M);
    // The energy of a patch of pure noise of variance s2: 84 differences of
    // variance 2 s2, taken as s2 (168 / 42) times chi-square of 42 degrees.
    const double k = 42, z = upperQuantile(0.01), h = 2 / (9 * k);
    // The Wilson-Hilferty approximation of the chi-square quantile, here about 66.2, so patches
    // with energy below about 265 times the variance are kept.
    const double chi = k * std::pow(1 - h + z * std::sqrt(h), 3);
    // Each round filters the whole grid again, so a dropped patch can return when the variance
    // grows. A zero variance stops the loop, since the strict comparison would keep nothing.
    for (int round = 0; round < 3 && variance > 0; ++round) {
        std::vector<const Patch*> kept;
        for (const Patch& p : grid)
            if (p.energy < variance * (168 / k) * chi) kept.push_back(&p);
        // Both lists follow grid order, so equal vectors mean the same selection and a settled
        // estimate.
        if (kept.size() < 2 * values || kept == set) break;
        set = kept;
        variance = varianceOf(set, M);
        ++result.reselections;
    }
    result.sigma = std::sqrt(variance);
    result.fromPatches = true;
    return result;
}

} // namespace tvref
