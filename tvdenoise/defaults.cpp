// The rule for rho and the other defaults of the front-ends.
#include "defaults.h"

#include <algorithm>
#include <cmath>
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
        rho = std::min(rho, std::max(RhoRule::volumeFloor, RhoRule::volumeFalloff * delta / weight));
    }
    if (std::isnan(rho)) {
        return limit;
    }
    return std::clamp(rho, RhoRule::lowest, RhoRule::highest);
}

namespace {

// The median of m sampled differences (reordered), 0 for none, NaN when one is NaN.
double rhoDeltaOfDifferences(double* d, int64_t m)
{
    if (m == 0) {
        return 0.0;
    }
    for (int64_t s = 0; s < m; ++s) {
        if (std::isnan(d[s])) {
            return d[s];
        }
    }
    // The median: the middle value, or the mean of the two middle values,
    // (a + b) / 2 as Octave's median and numpy's compute it.
    double* middle = d + m / 2;
    std::nth_element(d, middle, d + m);
    double delta = *middle;
    if (m % 2 == 0) {
        const double below = *std::max_element(d, middle);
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
