// Stopping tests of the serial 2-D solver: one running sum per quantity, taken
// in storage order.
#include "denoise2d.h"

#include <cmath>


namespace planarprox {

namespace {

// Stored one unit in the last place below the double nearest to sqrt(2).
constexpr double sqrtTwo = 1.414213562373095;

// The lines show the single-precision roundings of the doubles.
double asPrinted(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

} // namespace

bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose, const Console& console)
{
    const int32_t count = M * N;
    double diffSum = 0.0;
    double multSum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double d = x[k] - xPrev[k];
        diffSum += d * d;
        multSum += (u2[k] * u2[k] + u1[k] * u1[k]);
    }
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
    // Storage order of x: k = r + c*M; z2 holds the same pixel at r*N + c.
    for (int32_t c = 0; c < N; ++c) {
        const double* z1c = z1 + c * M;
        const double* xc = x + c * M;
        for (int32_t r = 0; r < M; ++r) {
            const double a = z1c[r];
            const double b = z2[r * N + c];
            const double v = xc[r];
            residualSum += ((a - v) * (a - v) + (b - v) * (b - v));
            splitSum += (b * b + a * a);
            xSum += v * v;
        }
    }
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

} // namespace planarprox
