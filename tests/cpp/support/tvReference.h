// Independent checks for the tests: optimality conditions of the 1-D problem
// and a dual lower bound for the anisotropic problem in any dimension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvref {

// Checks the cumulative-residual conditions that characterise the exact 1-D
// minimiser: with r_j = sum_{i<=j} (in[i] - out[i]), r_{n-1} = 0, |r_j| <= lambda,
// r_j = +lambda at a downward jump and -lambda at an upward jump. Steps no
// larger than rounding are not taken as jumps. Returns "" or a description
// of the first violation.
std::string checkCharacterisation(const double* in, const double* out, int n, double lambda);

// 0.5*|x - y|^2 + lambda * (sum of |differences| along every axis) for a
// column-major array with the given extents.
double objective(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<int>& extents, double lambda);

// The same with a weight per axis: lambdas[a] weighs the differences along
// axis a (one weight per extent).
double objective(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<int>& extents, const std::vector<double>& lambdas);

// A lower bound on the optimal objective, from a dual-feasible point found by
// accelerated projected gradient on the dual (|w| <= lambda on every edge).
double dualLowerBound(const std::vector<double>& y, const std::vector<int>& extents,
                      double lambda, int iterations);

// The same with a weight per axis: |w| <= lambdas[a] on the edges along axis a.
double dualLowerBound(const std::vector<double>& y, const std::vector<int>& extents,
                      const std::vector<double>& lambdas, int iterations);

// Deterministic pseudo-random numbers for test data (uniform in [0, 1)).
struct Random {
    explicit Random(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    double uniform();
    double normal();
    uint64_t state;
};

// A piecewise-constant image (rectangles) plus Gaussian noise of the given
// standard deviation, column-major.
std::vector<double> phantom(int M, int N, double sigma, uint64_t seed);

// A piecewise-constant volume (two nested boxes and a ball) plus Gaussian
// noise of the given standard deviation, column-major (i + j*d1 + k*d1*d2).
std::vector<double> phantom3d(int d1, int d2, int d3, double sigma, uint64_t seed);

} // namespace tvref
