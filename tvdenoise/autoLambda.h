// The weight of one image or volume chosen from the data: the noise level
// from noiseEstimate.h, then the weight that minimises Stein's unbiased
// estimate of the risk (SURE). Host-free.
#pragma once

#include <cstdint>
#include <functional>

#include "common/solveResult.h"

namespace tvdenoise {

// One solve of the frame as the caller runs it (its solver and team):
// writes into out (of the frame's size) the result for the data y with the
// settings s. The search's solves have s.verbose = 0.
using FrameSolve = std::function<tvprox::SolveResult(double* out, const double* y, const tvprox::Settings& s)>;
// The same for a frame searched in single precision.
using FrameSolveFloat = std::function<tvprox::SolveResult(float* out, const float* y, const tvprox::Settings& s)>;

// The caller's rho for the weights lambda[0..2] (the rule of defaults.h on
// the frame, or the rho the caller gave).
using RhoFor = std::function<double(const double* lambda)>;

// What the caller asks of the choice.
struct AutoLambda {
    // The noise's standard deviation, or NaN to estimate it from the frame.
    double sigma;
    // The weights' proportions along the axes; the chosen weights are
    // factor * sigma * axisRatio[a] / (mean of the ratios over the frame's
    // axes). {1, 1, 1}: the same weight on every axis.
    double axisRatio[3];
};

// The search's solves stop by searchTolerances (defaults.h): a per-element
// RMS of StopRule::searchShare times the weight tried, so that data
// multiplied by a power of two c take the same steps and c times the
// weight. A picture's risk curve has its minimum in the same place at that
// tolerance as at tighter ones (studies/lambda_study.py). The tolerances
// used where a weight gives no scale (not > 0): [1e-3 1e-3].
constexpr double searchTolerance = 1e-3;

// The search visits factors 2^(k/2) of sigma: first 2^(-1/2) and 2^(1/2);
// then on by factors of 2 past the end that holds the smallest SURE, down
// to 2^(-9/2) and up to 2^(5/2), until the smallest lies inside; then one
// factor sqrt(2) from the smallest, on the side of the vertex of the
// parabola through it and its neighbours. At most this many. The first
// pair brackets where photographs and phantoms mostly have their smallest
// SURE (2^(-1/2) or 2^(1/2)): on a risk with one minimum the factors next
// to the smallest, and so the choice, are those of any other odd pair, and
// the walk is shortest there. Against a start at 2^(-3/2) and 2^(-1/2) on
// the 92 cases of studies/lambda_study.py: the same weights, one factor
// fewer on 25 (the costly searches, whose smallest lies at 2^(1/2): smooth
// scenes, sigma >= 0.1), one more on 16 (the cheap ones of textures at low
// noise, smallest at 2^(-3/2)).
constexpr int maxTried = 10;

// What the choice found.
struct AutoLambdaReport {
    double sigma;           // the noise level used (given or estimated)
    double factor;          // chosen weight / sigma (for the mean weight)
    double lambda[3];       // the chosen weight per axis (a 2-D frame: two)
    double rho;             // rho of the final solve
    int32_t tried;          // factors tried
    double factorTried[maxTried];
    double sureTried[maxTried];  // SURE(factor * sigma) of each, in the data's units squared
    double dfTried[maxTried];    // the degrees of freedom estimated at each
    int32_t solves;         // solver calls of the search (two per factor)
    bool risingNoise;       // sigma was estimated and noiseRisesWithIntensity holds
};

// SURE(lambda) = ||y - x||^2 - n sigma^2 + 2 sigma^2 df of the solve at the
// weights `lambda` with the tolerances and maxIter of base,
// where df, the divergence of the map from y to x, is estimated as
// b'(x(y + eps b) - x(y)) / eps with one fixed draw b of +-1 values and
// eps = sigma / 100, the second solve running exactly as many iterations as
// the first with the first's rho (so both are the same map of y). Writes
// the result's SURE and df; x (n elements) gets x(y); work (2n elements) is
// scratch. Returns the solver's status when a solve fails.
tvprox::SolveStatus sureAt(const double* y, int64_t n, const double* lambda, double sigma, double rho,
                           const tvprox::Settings& base, const FrameSolve& solve, double* x, double* work,
                           double* sure, double* df);
// In single precision: the solves in float, the perturbed data y + eps b
// rounded to float, the sums in double.
tvprox::SolveStatus sureAt(const float* y, int64_t n, const double* lambda, double sigma, double rho,
                           const tvprox::Settings& base, const FrameSolveFloat& solve, float* x, float* work,
                           double* sure, double* df);

// The search's sample of a large frame: the weight is chosen on a mosaic of
// sampleTiles^rank tiles, one centred in each of sampleTiles equal parts
// along every axis, each half such a part along each axis (an image's
// mosaic holds a quarter of its pixels, a volume's an eighth), with sigma
// estimated on the whole frame. Frames of fewer than sampleFrom elements
// are searched whole. Measured by studies/lambda_study.py
// (docs/lambda-study.md): the loss against the best weight of a fine grid
// and the search's cost, with the mosaic and without.
constexpr int64_t sampleFrom = int64_t(1) << 16;
constexpr int sampleTiles = 4;

struct SearchSample {
    int32_t extents[3];               // the mosaic's (an image: two, the third 1)
    int32_t tile[3];                  // one tile's
    int32_t start[3][sampleTiles];    // the first index of the tiles along each axis
    int64_t elements;
};

// Whether a frame of `rank` axes and these extents is searched on a sample,
// and which one.
bool searchSample(int rank, const int32_t* extents, SearchSample* sample);

// The mosaic of frame y (column-major) into out (sample.elements values).
void gatherSample(const double* y, int rank, const int32_t* extents, const SearchSample& sample, double* out);
void gatherSample(const float* y, int rank, const int32_t* extents, const SearchSample& sample, float* out);

// Chooses the weights of the frame y (rank 2: extents M x N; rank 3:
// d1 x d2 x d3; column-major) by SURE over the factors above: the final
// factor is the vertex of the parabola (in log factor) through the smallest
// SURE and its two neighbours, kept within half the way to each neighbour.
// On photographs and phantoms (studies/lambda_study.py, 92 cases) this
// lands within 0.05 dB of the best weight of a fine grid in the median and
// 0.7 dB at worst (smooth scenes at sigma >= 0.1, where it takes about 1.5
// sigma against a best of 1 to 1.2), with four or five factors tried. base gives maxIter (the tolerances,
// searchTolerances at each weight, and verbose are the search's own); solve runs each solve. A frame whose
// noise level is 0 (constant data, or sigma given as 0) gets weight 0 and
// no solve. report gets what was found; returns done, outOfMemory (the
// three frame-sized buffers of the search could not be obtained) or the
// failure of a solve (interrupted).
tvprox::SolveStatus chooseLambda(const double* y, int rank, const int32_t* extents, const AutoLambda& request,
                                 const tvprox::Settings& base, const FrameSolve& solve, const RhoFor& rhoFor,
                                 AutoLambdaReport* report);
// The search in single precision, for single data (where the front-end's
// frames run it: denoiseFrames.cpp, searchesInSingle): the noise level as in
// double (noiseEstimate.h reads each value as a double), every solve and
// the buffers in float, SURE's sums in double. Measured against the search
// in double on the same values by studies/single_search.py
// (docs/single-search-study.md): on 75 photograph and phantom cases the
// weights agree within 6e-5 and the results' PSNR within 0.0001 dB; the
// search holds half the bytes, and takes the float solver's time.
tvprox::SolveStatus chooseLambda(const float* y, int rank, const int32_t* extents, const AutoLambda& request,
                                 const tvprox::Settings& base, const FrameSolveFloat& solve, const RhoFor& rhoFor,
                                 AutoLambdaReport* report);

} // namespace tvdenoise
