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

// The sums of the dual test over the storage index m, in double whatever
// the element type: each value is widened before it is subtracted or
// squared.
template <class T>
void dualSums(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t count,
              double& diffSum, double& multSum)
{
    double diff = 0.0;
    double mult = 0.0;
    // Each array is visited in its own storage order: the sums do not care
    // which element sits where, only that every one is counted once.
#pragma omp parallel for schedule(static) reduction(+ : diff, mult)
    for (int32_t m = 0; m < count; ++m) {
        const double d = static_cast<double>(x[m]) - static_cast<double>(xPrev[m]);
        const double v1 = u1[m];
        const double v2 = u2[m];
        const double v3 = u3[m];
        diff += d * d;
        mult += ((v2 * v2 + v1 * v1) + v3 * v3);
    }
    diffSum = diff;
    multSum = mult;
}

template <class T>
void primalSums(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2, int32_t d3,
                double& residualSum, double& splitSum, double& xSum)
{
    const int32_t plane12 = d1 * d2;
    const int32_t plane23 = d2 * d3;
    double residual = 0.0;
    double split = 0.0;
    double xNorm = 0.0;
    // The three split variables live in three layouts; walking j outermost
    // and k innermost keeps z3's lines (contiguous in k) in order.
#pragma omp parallel for schedule(static) reduction(+ : residual, split, xNorm)
    for (int32_t j = 0; j < d2; ++j) {
        for (int32_t i = 0; i < d1; ++i) {
            for (int32_t k = 0; k < d3; ++k) {
                const int32_t nat = i + j * d1 + k * plane12;
                const double v = x[nat];
                const double a = z1[nat];
                const double b = z2[j + i * d2 + k * plane12];
                const double c = z3[k + j * d3 + i * plane23];
                residual += (a - v) * (a - v);
                residual += (b - v) * (b - v);
                residual += (c - v) * (c - v);
                split += ((b * b + a * a) + c * c);
                xNorm += v * v;
            }
        }
    }
    residualSum = residual;
    splitSum = split;
    xSum = xNorm;
}

bool dualDecision(double diffSum, double multSum, int32_t d1, int32_t d2, int32_t d3, double rho,
                  double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
    const double dualResidual = std::sqrt(diffSum) * (rho * sqrtThree);
    const double dualTolerance = (sqrtCount(d1, d2, d3) * sqrtThree) * epsAbs + std::sqrt(multSum) * epsRel;
    tvprox::reportTest(console, tvprox::StoppingTest::dual, dualResidual, dualTolerance);
    if (verbose > 0) {
        tvprox::printLine(console, "DualError and Resideual is %f %f\n", asPrinted(dualTolerance), asPrinted(dualResidual));
    }
    return dualResidual <= dualTolerance;
}

bool primalDecision(double residualSum, double splitSum, double xSum, int32_t d1, int32_t d2, int32_t d3,
                    double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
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

template <class T>
bool dualTest(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t d1, int32_t d2,
              int32_t d3, double rho, double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
    double diffSum = 0.0;
    double multSum = 0.0;
    dualSums(x, xPrev, u1, u2, u3, d1 * d2 * d3, diffSum, multSum);
    return dualDecision(diffSum, multSum, d1, d2, d3, rho, epsAbs, epsRel, verbose, console);
}

template <class T>
bool primalTest(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2, int32_t d3,
                double epsAbs, double epsRel, int32_t verbose, const Console& console)
{
    double residualSum = 0.0;
    double splitSum = 0.0;
    double xSum = 0.0;
    primalSums(z1, z2, z3, x, d1, d2, d3, residualSum, splitSum, xSum);
    return primalDecision(residualSum, splitSum, xSum, d1, d2, d3, epsAbs, epsRel, verbose, console);
}

} // namespace

bool dualConverged3d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     const double* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return dualTest(x, xPrev, u1, u2, u3, d1, d2, d3, rho, epsAbs, epsRel, verbose, console);
}

bool dualConverged3d(const float* x, const float* xPrev, const float* u1, const float* u2,
                     const float* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return dualTest(x, xPrev, u1, u2, u3, d1, d2, d3, rho, epsAbs, epsRel, verbose, console);
}

bool primalConverged3d(const double* z1, const double* z2, const double* z3, const double* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return primalTest(z1, z2, z3, x, d1, d2, d3, epsAbs, epsRel, verbose, console);
}

bool primalConverged3d(const float* z1, const float* z2, const float* z3, const float* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return primalTest(z1, z2, z3, x, d1, d2, d3, epsAbs, epsRel, verbose, console);
}

} // namespace volumeproxpar
