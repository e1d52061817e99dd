// The rule for rho and the other defaults of the front-ends.
#include "defaults.h"

#include <algorithm>
#include <cmath>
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

double rhoOfDifferences(double* d, int64_t m, int rank, const double* lambda, int lambdaCount)
{
    const double upper = ruleRho(1.0, 0.0, rank);
    if (m == 0) {
        return upper;
    }
    for (int64_t s = 0; s < m; ++s) {
        if (std::isnan(d[s])) {
            return upper;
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
    double sum = 0;
    for (int a = 0; a < lambdaCount; ++a) {
        sum += lambda[a];
    }
    const double weight = sum / lambdaCount;
    return ruleRho(weight, delta, rank);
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
