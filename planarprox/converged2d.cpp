// The sums of the serial 2-D stopping tests: one running double sum per
// quantity, taken in storage order, whatever the element type of the
// iterates. The decision itself is common/stopping.
#include "denoise2d.h"

namespace planarprox {

namespace {

template <class T>
tvprox::DualSums dualSums(const T* x, const T* xPrev, const T* u1, const T* u2, int32_t M, int32_t N)
{
    const int32_t count = M * N;
    tvprox::DualSums s;
    for (int32_t k = 0; k < count; ++k) {
        tvprox::addDualTerms(s, x[k], xPrev[k], u1[k], u2[k]);
    }
    return s;
}

template <class T>
tvprox::PrimalSums primalSums(const T* z1, const T* z2, const T* x, int32_t M, int32_t N)
{
    tvprox::PrimalSums s;
    // Storage order of x: k = r + c*M; z2 holds the same pixel at r*N + c.
    for (int32_t c = 0; c < N; ++c) {
        const T* z1c = z1 + c * M;
        const T* xc = x + c * M;
        for (int32_t r = 0; r < M; ++r) {
            const double a = z1c[r];
            const double b = z2[r * N + c];
            const double v = xc[r];
            s.residual += ((a - v) * (a - v) + (b - v) * (b - v));
            s.split += (b * b + a * a);
            s.x += v * v;
        }
    }
    return s;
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

} // namespace planarprox
