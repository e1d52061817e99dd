// The sums of the serial 2-D stopping tests: one running sum per quantity,
// taken in storage order. The decision itself is common/stopping.
#include "denoise2d.h"

namespace planarprox {

tvprox::DualSums dualSums2d(const double* x, const double* xPrev, const double* u1, const double* u2,
                            int32_t M, int32_t N)
{
    const int32_t count = M * N;
    tvprox::DualSums s;
    for (int32_t k = 0; k < count; ++k) {
        const double d = x[k] - xPrev[k];
        s.diff += d * d;
        s.mult += (u2[k] * u2[k] + u1[k] * u1[k]);
    }
    return s;
}

tvprox::PrimalSums primalSums2d(const double* z1, const double* z2, const double* x, int32_t M, int32_t N)
{
    tvprox::PrimalSums s;
    // Storage order of x: k = r + c*M; z2 holds the same pixel at r*N + c.
    for (int32_t c = 0; c < N; ++c) {
        const double* z1c = z1 + c * M;
        const double* xc = x + c * M;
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

} // namespace planarprox
