// Stopping tests of the parallel 3-D solver: each forms its sums in one
// OpenMP loop with + reductions, then decides and prints on the calling thread.
#include "denoise3dParallel.h"

#include <cmath>


namespace volumeproxpar {

namespace {

// Stored one unit in the last place below the double nearest to sqrt(3).
constexpr double sqrtThree = 1.732050807568877;

// sqrt of the element count, with the extents widened before they are
// multiplied so that no 32-bit product can overflow.
double sqrtCount(int32_t d1, int32_t d2, int32_t d3)
{
    return std::sqrt((static_cast<double>(d1) * static_cast<double>(d2)) * static_cast<double>(d3));
}

// The host prints single-precision values: the lines show what a float holds.
double asPrinted(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

} // namespace

bool dualConverged3d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     const double* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    const int32_t count = d1 * d2 * d3;
    double diffSum = 0.0;
    double multSum = 0.0;
    // Each array is visited in its own storage order: the sums do not care
    // which element sits where, only that every one is counted once.
#pragma omp parallel for schedule(static) reduction(+ : diffSum, multSum)
    for (int32_t m = 0; m < count; ++m) {
        const double d = x[m] - xPrev[m];
        diffSum += d * d;
        multSum += ((u2[m] * u2[m] + u1[m] * u1[m]) + u3[m] * u3[m]);
    }
    const double dualResidual = std::sqrt(diffSum) * (rho * sqrtThree);
    const double dualTolerance = (sqrtCount(d1, d2, d3) * sqrtThree) * epsAbs + std::sqrt(multSum) * epsRel;
    tvprox::reportTest(console, tvprox::StoppingTest::dual, dualResidual, dualTolerance);
    if (verbose > 0) {
        tvprox::printLine(console, "DualError and Resideual is %f %f\n", asPrinted(dualTolerance), asPrinted(dualResidual));
    }
    return dualResidual <= dualTolerance;
}

bool primalConverged3d(const double* z1, const double* z2, const double* z3, const double* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    const int32_t plane12 = d1 * d2;
    const int32_t plane23 = d2 * d3;
    double residualSum = 0.0;
    double splitSum = 0.0;
    double xSum = 0.0;
    // The three split variables live in three layouts; walking j outermost
    // and k innermost keeps z3's lines (contiguous in k) in order.
#pragma omp parallel for schedule(static) reduction(+ : residualSum, splitSum, xSum)
    for (int32_t j = 0; j < d2; ++j) {
        for (int32_t i = 0; i < d1; ++i) {
            for (int32_t k = 0; k < d3; ++k) {
                const int32_t nat = i + j * d1 + k * plane12;
                const double v = x[nat];
                const double a = z1[nat];
                const double b = z2[j + i * d2 + k * plane12];
                const double c = z3[k + j * d3 + i * plane23];
                residualSum += (a - v) * (a - v);
                residualSum += (b - v) * (b - v);
                residualSum += (c - v) * (c - v);
                splitSum += ((b * b + a * a) + c * c);
                xSum += v * v;
            }
        }
    }
    const double primalResidual = std::sqrt(residualSum);
    const double splitNorm = std::sqrt(splitSum);
    const double xTripleNorm = std::sqrt(xSum) * sqrtThree;
    // The larger of the two norms; a NaN split norm is never chosen.
    const double relativeNorm = splitNorm > xTripleNorm ? splitNorm : xTripleNorm;
    const double primalTolerance = (sqrtCount(d1, d2, d3) * sqrtThree) * epsAbs + relativeNorm * epsRel;
    tvprox::reportTest(console, tvprox::StoppingTest::primal, primalResidual, primalTolerance);
    if (verbose > 0) {
        tvprox::printLine(console, "PriError and Resideual is %f %f\n", asPrinted(primalTolerance), asPrinted(primalResidual));
    }
    return primalResidual <= primalTolerance;
}

} // namespace volumeproxpar
