// The values a tvdenoise or tvprox.denoise call takes for what it does not
// give: the ADMM penalty rho (per frame, from the data), the iteration limit
// and the tolerances. This is their one home: the Octave front-end, the
// Python package, the benchmarks and the examples all obtain them here.
#pragma once

#include <cstdint>

namespace tvdenoise {

// The rho rule, measured by the rho study (bench/rhoStudy.cpp, make
// rho-study):
//
//     rho = factor * mean(lambda) / delta, kept within [lowest, highest],
//     delta = median of |y(m+1) - y(m)| over consecutive elements of the
//             frame in its own column-major order (close to the noise level),
//
// with highest = highestImage for images and highestVolume for volumes. Of
// more than `samples` differences, `samples` evenly spaced ones are taken:
// the differences that start at elements 0, step, 2*step, ... with step =
// ceil(pairs / samples). rho changes how many iterations a run takes, never
// its minimiser. The study lands within 1.5 times the fewest iterations to
// relative objective gaps of 1e-3 and 1e-4 on every one of its cases.
struct RhoRule {
    static constexpr double factor = 5.0;
    static constexpr double lowest = 0.5;
    static constexpr double highestImage = 4.0;
    static constexpr double highestVolume = 2.0;
    static constexpr int64_t samples = int64_t(1) << 20;
};

// The iteration limit and the tolerances [epsAbs epsRel] of a call that sets
// none.
// The rho of a warm-started frame (one that starts from a filled state) when
// the call gives none. Measured on FISTA deblurring of a 256 x 256
// photograph (examples/deblur_fista.py, 150 outer iterations, tolerance
// 1e-6): warm calls took 1668, 1164 and 1758 iterations in all at rho 0.5, 1
// and 2, and 3180 at the rule's value, which is chosen for a cold start
// from the line passes' initial state.
constexpr double defaultWarmRho = 1.0;

constexpr int32_t defaultMaxIter = 500;
constexpr double defaultEpsAbs = 1e-4;
constexpr double defaultEpsRel = 1e-4;

// How many differences the rule looks at for a frame of n elements: the
// size of the work array that defaultRho needs (0 for n < 2).
int64_t rhoSamples(int64_t n);

// The rule's rho for the frame y of n elements in column-major order, of
// `rank` axes (2: an image, 3: a volume), for the weights lambda[0 ..
// lambdaCount - 1] (their mean is taken). work holds rhoSamples(n) doubles
// (any content; overwritten). An empty frame, a one-element frame, a frame
// whose differences are all 0 and one with NaN among them give the upper
// bound; NaN weights give it as well.
double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work);

// The same, taking its work array from the heap; throws std::bad_alloc when
// there is no memory for it.
double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount);

} // namespace tvdenoise
