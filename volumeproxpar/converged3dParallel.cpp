// The sums of the parallel 3-D stopping tests, each formed in one OpenMP loop
// with + reductions on doubles whatever the element type of the iterates;
// the decision itself is common/stopping, on the calling thread.
#include "denoise3dParallel.h"

#include "common/stopping.h"

namespace volumeproxpar {

namespace {

// Each value is widened to double before it is subtracted or squared.
template <class T>
tvprox::DualSums dualSums(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t count)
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
    return {diff, mult};
}

template <class T>
tvprox::PrimalSums primalSums(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2,
                              int32_t d3)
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
    return {residual, split, xNorm};
}

} // namespace

bool dualConverged3d(const double* x, const double* xPrev, const double* u1, const double* u2,
                     const double* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return tvprox::dualDecision(tvprox::volumeStopping(d1, d2, d3), dualSums(x, xPrev, u1, u2, u3, d1 * d2 * d3),
                                rho, epsAbs, epsRel, verbose, console);
}

bool dualConverged3d(const float* x, const float* xPrev, const float* u1, const float* u2,
                     const float* u3, int32_t d1, int32_t d2, int32_t d3,
                     double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console)
{
    return tvprox::dualDecision(tvprox::volumeStopping(d1, d2, d3), dualSums(x, xPrev, u1, u2, u3, d1 * d2 * d3),
                                rho, epsAbs, epsRel, verbose, console);
}

bool primalConverged3d(const double* z1, const double* z2, const double* z3, const double* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return tvprox::primalDecision(tvprox::volumeStopping(d1, d2, d3), primalSums(z1, z2, z3, x, d1, d2, d3),
                                  epsAbs, epsRel, verbose, console);
}

bool primalConverged3d(const float* z1, const float* z2, const float* z3, const float* x,
                       int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console)
{
    return tvprox::primalDecision(tvprox::volumeStopping(d1, d2, d3), primalSums(z1, z2, z3, x, d1, d2, d3),
                                  epsAbs, epsRel, verbose, console);
}

} // namespace volumeproxpar
