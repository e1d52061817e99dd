// The sums of the parallel 2-D stopping tests, by OpenMP + reductions on
// doubles, whatever the element type of the iterates. The decision itself is
// common/stopping, on the calling thread.
#include "denoise2dParallel.h"

namespace planarproxpar {

namespace {

template <class T>
tvprox::DualSums dualSums(const T* x, const T* xPrev, const T* u1, const T* u2, int32_t M, int32_t N)
{
    const int32_t count = M * N;
    double diff = 0.0;
    double mult = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : diff, mult)
    for (int32_t k = 0; k < count; ++k) {
        const double d = static_cast<double>(x[k]) - static_cast<double>(xPrev[k]);
        const double v1 = u1[k];
        const double v2 = u2[k];
        diff += d * d;
        mult += (v2 * v2 + v1 * v1);
    }
    return {diff, mult};
}

template <class T>
tvprox::PrimalSums primalSums(const T* z1, const T* z2, const T* x, int32_t M, int32_t N)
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
    return {residual, split, xNorm};
}

} // namespace

tvprox::DualSums dualSums2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                            int32_t M, int32_t N)
{
    return dualSums(x, xPrev, u1, u2, M, N);
}

tvprox::DualSums dualSums2d(const float* x, const float* xPrev, const float* u1, const float* u2,
                            int32_t M, int32_t N)
{
    return dualSums(x, xPrev, u1, u2, M, N);
}

tvprox::PrimalSums primalSums2d(const double* z1, const double* z2, const double* x, int32_t M, int32_t N)
{
    return primalSums(z1, z2, x, M, N);
}

tvprox::PrimalSums primalSums2d(const float* z1, const float* z2, const float* x, int32_t M, int32_t N)
{
    return primalSums(z1, z2, x, M, N);
}

} // namespace planarproxpar
