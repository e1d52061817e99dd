// Stopping tests of the serial 2-D solver: one running sum per quantity, taken
// in storage order.
#include "denoise2d.h"

#include <cmath>

#include "common/console.h"

namespace planarprox {

namespace {

// Stored one unit in the last place below the double nearest to sqrt(2).
constexpr double sqrtTwo = 1.414213562373095;

} // namespace

bool dualConverged2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     int32_t M, int32_t N, double rho, double epsAbs, double epsRel,
                     int32_t verbose)
{
    const int32_t count = M * N;
    double diffSum = 0.0;
    double multSum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double d = x[k] - xPrev[k];
        diffSum += d * d;
        multSum += (u2[k] * u2[k] + u1[k] * u1[k]);
    }
    const double sizeTerm = static_cast<double>(M > N ? M : N);
    const double dualResidual = std::sqrt(diffSum) * (rho * sqrtTwo);
    const double dualTolerance = std::sqrt(multSum) * epsRel + (sizeTerm * sqrtTwo) * epsAbs;
    if (verbose > 0) {
        mexPrintf("DualError and Resideual is %f %f\n",
                  static_cast<double>(static_cast<float>(dualTolerance)),
                  static_cast<double>(static_cast<float>(dualResidual)));
    }
    return dualResidual < dualTolerance;
}

bool primalConverged2d(const double* z1, const double* z2, const double* x,
                       int32_t M, int32_t N, double epsAbs, double epsRel, int32_t verbose)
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
    const double sizeTerm = static_cast<double>(M > N ? M : N);
    const double primalResidual = std::sqrt(residualSum);
    const double s = std::sqrt(splitSum);
    const double q = std::sqrt(xSum) * sqrtTwo;
    const double relTerm = s > q ? s : q;
    const double primalTolerance = (sizeTerm * sqrtTwo) * epsAbs + relTerm * epsRel;
    if (verbose > 0) {
        mexPrintf("PriError and Resideual is %f %f\n",
                  static_cast<double>(static_cast<float>(primalTolerance)),
                  static_cast<double>(static_cast<float>(primalResidual)));
    }
    return primalResidual <= primalTolerance;
}

} // namespace planarprox
