// The standard deviation of additive white Gaussian noise, estimated from the
// noisy image or volume alone. Host-free.
#pragma once

#include <cstdint>

namespace tvdenoise {

// Estimates sigma of white Gaussian noise added to one image (rank 2, extents
// M x N) or volume (rank 3, d1 x d2 x d3), column-major, from the data alone.
//
// The estimate looks at 7 x 7 patches lying in the planes of the first two
// axes (every plane of a volume), at most 2^14 of them taken evenly from a
// grid of step 3. Noise adds sigma^2 to every eigenvalue of the patches'
// covariance, and an image's structure leaves some directions with almost no
// variance of its own, so the smallest eigenvalue, corrected for the
// downward bias of the smallest eigenvalue of a sample covariance (the factor
// (1 - sqrt(49 / n))^2 of n patches), estimates sigma^2. Textured scenes
// still have variance in every direction; the estimate is therefore repeated
// (up to three times) on the patches whose sum of squared neighbour
// differences lies below what noise of the current estimate exceeds in 1 %
// of patches, which keeps flat and weakly textured patches only.
//
// Measured on photographs (studies/lambda_study.py, 18 photographs, noise
// added to data in [0, 1]): within 2 % of the true sigma in the median at
// sigma 0.04, 0.05, 0.1 and 0.2; high on fine texture that looks like noise
// at the scale of a pixel (grass: 1.16 at sigma 0.04, 1.13 at 0.05, 1.05 at
// 0.1), slightly low on scenes without flat parts (0.97 at 0.04); the Haar
// estimator below gives 1.60 on grass at 0.04.
//
// A frame too small for 7 x 7 patches, or with fewer than 196 of them, gets
// the median absolute value of its finest diagonal Haar coefficients over
// 0.6745 (of the differences along the first axis of two elements or more,
// over sqrt(2), when one of the first two axes has fewer
// than two elements); a frame with fewer than two elements gets 0. The
// result does not depend on the thread team: the sums are formed in fixed
// blocks, added in a fixed order. NaN in the data gives NaN.
double estimateNoise(const double* y, int rank, const int32_t* extents);
// The same for single-precision data: each value is read as a double, so the
// estimate is the one the same values give in double, bit for bit.
double estimateNoise(const float* y, int rank, const int32_t* extents);

// The median absolute value of the finest diagonal Haar coefficients
// (x(2i,2j) - x(2i+1,2j) - x(2i,2j+1) + x(2i+1,2j+1)) / 2 of the planes of
// the first two axes, over 0.6745: the classical estimator, which texture
// biases upwards (by 1.6 times on grass at sigma 0.04). Exposed for
// comparison and for the smallest frames.
double estimateNoiseHaar(const double* y, int rank, const int32_t* extents);

// True when the noise of the frame rises with its intensity, as photon
// counts' does: over the 2 x 2 blocks of the planes of the first two axes
// (at least 900), ordered by their mean, no mean negative and the brightest
// third's mean at least 1.2 times the darkest's, the median finest diagonal
// Haar coefficient of the brightest third exceeds that of the darkest by
// more than half the rise Poisson noise would show (1 + (sqrt(mean ratio) -
// 1) / 2 times). The front-ends warn and
// name noise='poisson' when an automatic weight estimated the noise of such
// a frame.
bool noiseRisesWithIntensity(const double* y, int rank, const int32_t* extents);
bool noiseRisesWithIntensity(const float* y, int rank, const int32_t* extents);

} // namespace tvdenoise
