// Stopping tests of the parallel 2-D solver: the sums by an OpenMP + reduction,
// everything after them on the calling thread.
#include "denoise2dParallel.h"

#include <cmath>


namespace planarproxpar {

namespace {

// Stored one unit in the last place below the double nearest to sqrt(2).
constexpr double sqrtTwo = 1.414213562373095;

// The printed values are the single-precision roundings of the doubles.
double asPrinted(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

} // namespace

void dualSums2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                int32_t M, int32_t N, double* diffSum, double* multSum)
{
    const int32_t count = M * N;
    double diff = 0.0;
    double mult = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : diff, mult)
    for (int32_t k = 0; k < count; ++k) {
        const double d = x[k] - xPrev[k];
        diff += d * d;
        mult += (u2[k] * u2[k] + u1[k] * u1[k]);
    }
    *diffSum = diff;
    *multSum = mult;
}

void primalSums2d(const double* z1, const double* z2, const double* x, int32_t M, int32_t N,
                  double* residualSum, double* splitSum, double* xSum)
{
    double residual = 0.0;
    double split = 0.0;
    double xNorm = 0.0;
    // M blocks of N consecutive storage indices cover the storage order of x
    // exactly; a block may start mid-column and run across column ends.
#pragma omp parallel for schedule(static) reduction(+ : residual, split, xNorm)
    for (int32_t g = 0; g < M; ++g) {
        const int32_t first = g * N;
        // Pixel (i, j) of storage index k is (k mod M, k div M), followed
        // incrementally along the block instead of dividing per element.
        int32_t i = first % M;
        int32_t j = first / M;
        for (int32_t k = first; k < first + N; ++k) {
            const double v = x[k];
            const double a = z1[k];
            const double b = z2[i * N + j];
            residual += ((b - v) * (b - v) + (a - v) * (a - v));
            split += (a * a + b * b);
            xNorm += v * v;
            if (++i == M) {
                i = 0;
                ++j;
            }
        }
    }
    *residualSum = residual;
    *splitSum = split;
    *xSum = xNorm;
}

bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose, const Console& console)
{
    double diffSum = 0.0;
    double multSum = 0.0;
    dualSums2d(x, xPrev, u1, u2, M, N, &diffSum, &multSum);
    const double maxExtent = static_cast<double>(M > N ? M : N);
    const double dualResidual = std::sqrt(diffSum) * (rho * sqrtTwo);
    const double dualTolerance = std::sqrt(multSum) * epsRel + (maxExtent * sqrtTwo) * epsAbs;
    tvprox::reportTest(console, tvprox::StoppingTest::dual, dualResidual, dualTolerance);
    if (verbose > 0) {
        tvprox::printLine(console, "DualError and Resideual is %f %f\n", asPrinted(dualTolerance),
                          asPrinted(dualResidual));
    }
    // Strict: a residual equal to its tolerance has not converged.
    return dualResidual < dualTolerance;
}

bool primalConverged2d(const double* z1, const double* z2, const double* x,
                       int32_t M, int32_t N, double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    double residualSum = 0.0;
    double splitSum = 0.0;
    double xSum = 0.0;
    primalSums2d(z1, z2, x, M, N, &residualSum, &splitSum, &xSum);
    const double maxExtent = static_cast<double>(M > N ? M : N);
    const double primalResidual = std::sqrt(residualSum);
    const double splitNorm = std::sqrt(splitSum);
    const double xPairNorm = std::sqrt(xSum) * sqrtTwo;
    // The larger of the two norms; a NaN split norm is never chosen.
    const double relativeNorm = splitNorm > xPairNorm ? splitNorm : xPairNorm;
    const double primalTolerance = (maxExtent * sqrtTwo) * epsAbs + relativeNorm * epsRel;
    tvprox::reportTest(console, tvprox::StoppingTest::primal, primalResidual, primalTolerance);
    if (verbose > 0) {
        tvprox::printLine(console, "PriError and Resideual is %f %f\n", asPrinted(primalTolerance),
                          asPrinted(primalResidual));
    }
    return primalResidual <= primalTolerance;
}

} // namespace planarproxpar
