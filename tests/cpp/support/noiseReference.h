// A second implementation of the noise estimate of tvdenoise/noiseEstimate.h,
// written from its description for the tests: plain loops, a two-pass
// covariance, the smallest eigenvalue by bisection on Cholesky
// factorisations, the Gaussian quantile by bisection on erfc.
#pragma once

#include <cstdint>

namespace tvref {

// What the estimate found: sigma, and how: from patches (false: too few of
// them, and no value; the caller's estimator falls back to Haar then).
struct NoiseReference {
    double sigma;
    bool fromPatches;
    int64_t patches;      // patches of the grid
    int reselections;     // estimates on a reselected set that were kept
};

// The patch estimate of sigma for an M x N x planes array (column-major):
// 7 x 7 patches in every plane of the first two axes with corners at every
// third row and column from 0 (the last corner row and column included when
// they fit), sigma^2 the smallest eigenvalue of their covariance over (1 -
// sqrt(49 / n))^2 for n patches; then up to three times on the patches whose
// energy (the sum of the 84 squared differences of neighbours inside the
// patch) lies below the 99th percentile of sigma^2 (168 / 42) chi^2_42 (Wilson
// and Hilferty's approximation), stopping when the set does not change or
// holds fewer than 98 patches. Only for grids of at most 2^14 patches (no
// thinning); fromPatches false below 196 patches. No NaN in y.
NoiseReference patchNoise(const double* y, int64_t M, int64_t N, int64_t planes);

// The smallest eigenvalue of the symmetric n x n matrix a (row-major).
double smallestEigenvalueByBisection(const double* a, int n);

} // namespace tvref
