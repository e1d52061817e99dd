// The values a tvdenoise or tvprox.denoise call takes for what it does not
// give: the ADMM penalty rho (per frame, from the data), the iteration limit
// and the tolerances. This is their one home: the Octave front-end, the
// Python package, the benchmarks and the examples all obtain them here.
#pragma once

#include <cstdint>

namespace tvdenoise {

// The rho rule, measured by the rho study (studies/rho, make rho-study):
//
//     r = mean(lambda) / delta,
//     delta = median of |y(m+1) - y(m)| over consecutive elements of the
//             frame in its own column-major order (close to the noise level),
//     images:  rho = factor * r,                                   kept within [lowest, highest];
//     volumes: rho = min(factor * r, max(volumeFloor, volumeFalloff / r)), kept within [lowest, highest].
//
// For images rho rises with r up to 4. For volumes it rises the same way up
// to 4 at r = 0.8, and beyond r = 1 falls as volumeFalloff / r to
// volumeFloor (2 from r = 2 on): a volume whose lambda is well above its
// noise converges fastest with a small rho, as on images it does not, while
// a large volume with lambda near the noise level needs rho near 4 (at 128^3
// rho 2 took twice the iterations of 4 to a gap of 1e-4). Where r is not a
// number (lambda 0 on constant data, NaN weights) rho is its limit for large
// r: highest for images, volumeFloor for volumes; delta = 0 gives that limit
// too. Of more than `samples` differences, `samples` evenly spaced ones are
// taken: the differences that start at elements 0, step, 2*step, ... with
// step = ceil(pairs / samples). rho changes how many iterations a run takes,
// never its minimiser. The study lands within 1.5 times the fewest
// iterations to relative objective gaps of 1e-3 and 1e-4 on its cases
// (docs/rho-study.md says where it does not).
struct RhoRule {
    static constexpr double factor = 5.0;
    static constexpr double lowest = 0.5;
    static constexpr double highest = 4.0;
    static constexpr double volumeFalloff = 4.0;
    static constexpr double volumeFloor = 2.0;
    static constexpr int64_t samples = int64_t(1) << 20;
};

// The rule's rho for the mean weight and delta of a frame of `rank` axes,
// r = weight / delta (computed as factor * weight / delta and
// volumeFalloff * delta / weight, the rounding the front-ends' tests repeat).
double ruleRho(double weight, double delta, int rank);

// The iteration limit and the tolerances [epsAbs epsRel] of a call that sets
// none.
// The rho of a warm-started frame (one that starts from a filled state) when
// the call gives none. Measured on FISTA deblurring of a 256 x 256
// photograph (examples/deblur_fista.py, 150 outer iterations, tolerance
// 1e-6): warm calls took 1668, 1164 and 1758 iterations in all at rho 0.5, 1
// and 2, and 3180 at the rule's value, which is chosen for a cold start
// from the line passes' initial state.
constexpr double defaultWarmRho = 1.0;

// The range of rho the front-ends accept (the modules take any usable rho).
// rho has no units: data and weights scaled alike leave its effect as it
// is, so one range serves every magnitude. Measured on a 40 x 36 image and a
// 12 x 10 x 9 volume, weights 1e-3 to 10 (noise 0.1): from 2^-12 to 2^12
// every run converged to the minimiser within 3000 iterations; below 2^-16
// and above 2^16 none did (honestly not converged); from 2^56 in double and
// 2^28 in single, and below 2^-600, runs reported convergence after one or
// two iterations with results 0.06 to 1e282 off. [2^-20, 2^20] keeps every
// value a run can use and none that reports garbage as converged.
constexpr double smallestRho = 0x1p-20;
constexpr double largestRho = 0x1p20;

// A warm start at weights that differ from those its state was made at
// (another tau, another chosen weight) scales each axis' multipliers by the
// ratio of the weights (new over old) and takes the rho rule's value (when
// no rho is given), as long as every axis' ratio lies within
// [warmWeightLowest, warmWeightHighest]; beyond it the frame starts cold.
// Measured with tvprox.TVProx on four images and volumes (64^2 and 200 x
// 180 phantoms, a 96 x 80 texture, a 20 x 18 x 16 volume), weights 0.05,
// 0.1 and 0.2, tol 1e-6, a nearby input: warm over cold iterations were at
// most 0.89 (median 0.50) at ratio 0.98, 0.77 (median 0.59) at 1.05, but
// 1.11 at 0.97, 1.24 at 0.96 and 1.3 at 0.95 (the texture at 0.2). With the
// multipliers as they were and rho 1 (defaultWarmRho), warm starts took up
// to 7 times the cold start's iterations at ratio 0.5 (the texture: the
// limit of 500 against 71).
constexpr double warmWeightLowest = 0.98;
constexpr double warmWeightHighest = 1.05;

constexpr int32_t defaultMaxIter = 500;
constexpr double defaultEpsAbs = 1e-4;
constexpr double defaultEpsRel = 1e-4;

// The stopping rule of a tvdenoise or tvprox.denoise call that gives no
// tolerances, in the frame's own scale: an absolute tolerance of
// share * weight * sqrt(n) / sizeTerm (weight the mean over the axes,
// sizeTerm the stopping tests' size term: max(M, N) for an image, sqrt(n)
// for a volume), so that both tests ask for a per-element RMS below
// share * weight whatever the frame's shape, and a relative tolerance of 0.
// The weight moves with the data (a weight that suits c * y is c times one
// that suits y), so data and weight multiplied by c take c times the
// tolerance and the same count, and an 8-bit image takes the count of the
// same image in [0, 1].
//
// The anisotropic solvers stop in two passes (stopRule.h): first at
// pictureShare, where photographs are done (an early iterate is as good as
// the minimiser, one to ten iterations); a result whose total variation
// lies in a few large steps (a piecewise-constant scene, whose minimiser is
// close to the clean scene) is then solved again from the start at
// weightShare. Measured by studies/stopping_study.py
// (docs/stopping-study.md): weightShare is the largest share of 2^(-k/2)
// that keeps the PSNR within 0.02 dB of the minimiser's (or above) on every
// tuning case (photographs, phantoms and volumes at sigma 0.05, 0.1 and
// 0.2, at the automatic weight, half and twice it; the project's phantom at
// sigma 0.05 needs 2^-12); pictureShare the largest that keeps it so on
// every photograph at the automatic weight; pictureConcentration and
// pictureWeightFloor the most frames stopped at pictureShare with no tuning
// case outside the budget.
struct StopRule {
    static constexpr double weightShare = 0.000244140625;  // 2^-12
    static constexpr double pictureShare = 0.03125;        // 2^-5
    // The share of the largest differences whose part of the total
    // variation tells a piecewise-constant result, and the part at which it
    // does (photographs: 0.24 to 0.73 at the automatic weight; phantoms
    // and volumes 0.76 to 0.96).
    static constexpr double pictureTop = 0.05;
    static constexpr double pictureConcentration = 0.71;
    // Up to pictureConcentrationEdges a result is a picture while less than
    // pictureEdgeShare of its total variation lies in steps above
    // pictureEdge times the rho rule's delta (at sigma 0.2 the phantoms of
    // 0.71 to 0.8 had 0.36 to 0.43 there, the photographs 0.02 to 0.3).
    static constexpr double pictureConcentrationEdges = 0.8;
    static constexpr double pictureEdge = 2.0;
    static constexpr double pictureEdgeShare = 0.3;
    // A given weight stops at pictureShare only from this many times the
    // rho rule's delta on (at half the automatic weight every scene needs
    // weightShare, and below 0.75 delta some did).
    static constexpr double pictureWeightFloor = 0.8;
    // The automatic weight's search solves: the weight's share (their SURE
    // curve has its minimum where the minimiser's has; lambda_study.py).
    static constexpr double searchShare = 0.03125;  // 2^-5
};

// The rule's tolerances [epsAbs epsRel] for a frame of `rank` axes and these
// extents at mean weight `weight`. Where the weight is not a finite number
// > 0 (0, NaN, infinite) *epsAbs and *epsRel are left as they are (the
// call's tolerances).
void ruleTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel);

// The first pass's tolerances at weight `weight` (StopRule::pictureShare),
// alike.
void pictureTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel);

// The search's tolerances at weight `weight` (StopRule::searchShare), alike.
void searchTolerances(const int32_t* extents, int rank, double weight, double* epsAbs, double* epsRel);

// How many differences the rule looks at for a frame of n elements: the
// size of the work array that defaultRho needs (0 for n < 2).
int64_t rhoSamples(int64_t n);

// The rule's sampling of a frame of n elements: the differences
// |y(i+1) - y(i)| it takes start at i = 0, step, 2*step, ... (rhoSamples(n)
// of them); 0 when there are none.
int64_t rhoSampleStep(int64_t n);

// The rule's rho from the sampled differences themselves (d[0 .. m - 1],
// reordered in place; any NaN among them gives the upper bound) for the
// weights lambda[0 .. lambdaCount - 1]: what defaultRho computes once it has
// formed them, for callers that gather the samples of a frame they do not
// hold in one piece (tvprox.dask.denoise_volume).
double rhoOfDifferences(double* d, int64_t m, int rank, const double* lambda, int lambdaCount);

// The rule's rho for the frame y of n elements in column-major order, of
// `rank` axes (2: an image, 3: a volume), for the weights lambda[0 ..
// lambdaCount - 1] (their mean is taken). work holds rhoSamples(n) doubles
// (any content; overwritten). An empty frame, a one-element frame, a frame
// whose differences are all 0 and one with NaN among them give the upper
// bound; NaN weights give it as well. For T double and float: the
// differences of single-precision data are formed in double from the float
// values, so the rho is the one the same values give in double, bit for bit.
template <class T>
double defaultRho(const T* y, int64_t n, int rank, const double* lambda, int lambdaCount, double* work);

// The rule's two parts, for a caller that asks for rho at several weights
// of one frame (the automatic weight's search): delta, the median of the
// sampled differences (0 for fewer than two elements, NaN when a sampled
// difference is NaN, either giving the rule's upper bound), and the mean of
// the weights; defaultRho is ruleRho(meanWeightOf(lambda, lambdaCount),
// rhoDelta(y, n, work), rank), bit for bit.
double rhoDelta(const double* y, int64_t n, double* work);
double rhoDelta(const float* y, int64_t n, double* work);
double meanWeightOf(const double* lambda, int lambdaCount);

// The same, taking its work array from the heap; throws std::bad_alloc when
// there is no memory for it.
double defaultRho(const double* y, int64_t n, int rank, const double* lambda, int lambdaCount);

} // namespace tvdenoise
