// The rule for rho and the other defaults of the front-ends.
#include "defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tvdenoise {

int64_t rhoSamples(int64_t n)
{
    const int64_t pairs = n - 1;
    if (pairs <= 0) {
        return 0;
    }
    const int64_t step = pairs > RhoRule::samples ? (pairs + RhoRule::samples - 1) / RhoRule::samples : 1;
    return (pairs + step - 1) / step;
}

double ruleRho(double weight, double delta, int rank)
{
    const double limit = rank == 3 ? RhoRule::volumeFloor : RhoRule::highest;  // r -> infinity
    double rho = RhoRule::factor * weight / delta;
    if (rank == 3) {
        rho = std::min(rho, std::max(RhoRule::volumeFloor, RhoRule::volumeFalloff * delta / weight));
    }
    if (std::isnan(rho)) {
        return limit;
    }
    return std::clamp(rho, RhoRule::lowest, RhoRule::highest);
}

namespace {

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

} // namespace

void ruleTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel)
{
    perElement(extents, rank, StopRule::weightShare, weight, epsAbs, epsRel);
}

void searchTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel)
{
    perElement(extents, rank, StopRule::searchShare, weight, epsAbs, epsRel);
}

namespace {

// The median of the sampled differences, on data of either element type:
// every difference is formed in double from the values as they are, so float
// data gives the delta that the same values give in double.
template <class T>
double deltaOf(const T* y, int64_t n, double* work)
{
    const int64_t m = rhoSamples(n);
    if (m == 0) {
        return 0.0;
    }
    const int64_t pairs = n - 1;
    const int64_t step = pairs > RhoRule::samples ? (pairs + RhoRule::samples - 1) / RhoRule::samples : 1;
    for (int64_t s = 0; s < m; ++s) {
        const int64_t i = s * step;
        const double d = std::fabs(static_cast<double>(y[i + 1]) - static_cast<double>(y[i]));
        if (std::isnan(d)) {
            return d;
        }
        work[s] = d;
    }
    // The median: the middle value, or the mean of the two middle values,
    // (a + b) / 2 as Octave's median and numpy's compute it.
    double* middle = work + m / 2;
    std::nth_element(work, middle, work + m);
    double delta = *middle;
    if (m % 2 == 0) {
        const double below = *std::max_element(work, middle);
        delta = (below + delta) / 2;
    }
    return delta;
}

// delta = 0 (no pair) and NaN (a NaN difference) give the rule's upper
// bound at every weight: ruleRho's limit.
template <class T>
double rhoOf(const T* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work)
{
    return ruleRho(meanWeightOf(lambda, lambdaCount), deltaOf(y, n, work), rank);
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

double rhoDelta(const double* y, int64_t n, double* work)
{
    return deltaOf(y, n, work);
}

double rhoDelta(const float* y, int64_t n, double* work)
{
    return deltaOf(y, n, work);
}

double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work)
{
    return rhoOf(y, n, rank, lambda, lambdaCount, work);
}

double defaultRho(const float* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work)
{
    return rhoOf(y, n, rank, lambda, lambdaCount, work);
}

double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount)
{
    std::vector<double> work(static_cast<size_t>(rhoSamples(n)));
    return defaultRho(y, n, rank, lambda, lambdaCount, work.data());
}

double defaultRho(const float* y, int64_t n, int rank, const double* lambda, int lambdaCount)
{
    std::vector<double> work(static_cast<size_t>(rhoSamples(n)));
    return defaultRho(y, n, rank, lambda, lambdaCount, work.data());
}

} // namespace tvdenoise
