// Serial 2-D ADMM solver: split x = z1 (columns) and x = z2 (rows), each split
// subproblem solved line by line by the exact 1-D kernel.
#include "denoise2d.h"

#include <cstdlib>
#include <cstring>

#include "kernel/tvProx1d.h"

namespace planarprox {

namespace {

// Rows per block of the row passes. A row's values lie M apart in the natural
// arrays, so gathering one row at a time reads a whole cache line (and often
// a whole page) per value. A block of rows is gathered column by column
// instead, each column's piece being two cache lines; 16 rows measured best,
// or close to it, over image sizes from 512 to 8192.
constexpr int32_t blockRows = 16;

// Rows per band of the pixel-wise phases that read z2. They walk the natural
// arrays column by column, reading z2 across its rows; within a band of 512
// rows the z2 cache lines of one column (512 x 64 bytes) are still cached
// when the next seven columns need them. Timed alone, xUpdate ran up to a
// third faster than with a single band from 2000 rows on, and within the noise
// below; images of at most 512 rows are one band, in the plain order.
constexpr int32_t bandRows = 512;

// Solves rows r0 .. r1-1 of z2 (transposed layout, rows of N values), which
// hold the gathered input lines: each row is copied to lineBuf and solved back
// into its place, while the block is still in cache.
void solveGatheredRows(double* z2, double* lineBuf, int32_t r0, int32_t r1, int32_t N, double weight)
{
    if (N <= 0) {
        return;
    }
    const size_t rowBytes = static_cast<size_t>(N) * 8;
    for (int32_t r = r0; r < r1; ++r) {
        std::memcpy(lineBuf, z2 + r * N, rowBytes);
        tvProx1d(lineBuf, z2 + r * N, N, weight);
    }
}

} // namespace

uint64_t denoise2d(double* out, const double* y, int32_t M, int32_t N,
                   double lambda, double rho, int32_t maxIter,
                   double epsAbs, double epsRel, int32_t verbose)
{
    const int32_t count = M * N;
    const int32_t lineLength = M > N ? M : N;
    const size_t bytes = static_cast<size_t>(static_cast<int64_t>(count)) * 8;
    const size_t lineBytes = static_cast<size_t>(static_cast<int64_t>(lineLength)) * 8;

    // z2 is kept transposed (pixel (r, c) at r*N + c) so that the row pass
    // writes each row's solution contiguously; u2 stays in the natural layout.
    double* z2 = static_cast<double*>(std::malloc(bytes));
    double* x = static_cast<double*>(std::malloc(bytes));
    double* xPrev = static_cast<double*>(std::malloc(bytes));
    double* u1 = static_cast<double*>(std::calloc(static_cast<size_t>(count), 8));
    double* u2 = static_cast<double*>(std::calloc(static_cast<size_t>(count), 8));
    double* lineBuf = static_cast<double*>(std::malloc(lineBytes));
    // An empty image asks for zero bytes, for which a null pointer is a valid
    // answer; only a null for a non-empty request is a failure.
    if ((bytes > 0 && (!z2 || !x || !xPrev || !u1 || !u2)) || (lineBytes > 0 && !lineBuf)) {
        std::free(z2);
        std::free(lineBuf);
        std::free(u1);
        std::free(x);
        std::free(u2);
        std::free(xPrev);
        return outOfMemory;
    }

    const double invRho = 1.0 / rho;
    const double twoRho = rho * 2.0;
    const double xScale = 1.0 / (twoRho + 1.0);
    const double splitWeight = invRho * lambda;

    // initColumnPass: out still holds y, so x becomes y denoised column-wise.
    for (int32_t c = 0; c < N; ++c) {
        tvProx1d(out + c * M, x + c * M, M, lambda);
    }
    // initRowPass: rows of x are strided by M. Each block of rows is gathered
    // into its own rows of z2, which hold nothing yet, and solved there.
    for (int32_t r0 = 0; r0 < M; r0 += blockRows) {
        const int32_t r1 = M - r0 > blockRows ? r0 + blockRows : M;
        for (int32_t k = 0; k < N; ++k) {
            const double* xk = x + k * M;
            for (int32_t r = r0; r < r1; ++r) {
                z2[r * N + k] = xk[r];
            }
        }
        solveGatheredRows(z2, lineBuf, r0, r1, N, lambda);
    }
    // initX, by bands of rows.
    for (int32_t r0 = 0; r0 < M; r0 += bandRows) {
        const int32_t r1 = M - r0 > bandRows ? r0 + bandRows : M;
        for (int32_t c = 0; c < N; ++c) {
            for (int32_t r = r0; r < r1; ++r) {
                const int32_t p = r + c * M;
                x[p] = (twoRho * z2[r * N + c] + y[p]) * xScale;
            }
        }
    }
    if (count > 0) {
        std::memcpy(xPrev, x, bytes);
    }

    uint64_t iter = 0;
    if (maxIter > 0) {
        for (;;) {
            // columnPass: out becomes the new z1.
            for (int32_t c = 0; c < N; ++c) {
                const double* xc = x + c * M;
                const double* u1c = u1 + c * M;
                for (int32_t k = 0; k < M; ++k) {
                    lineBuf[k] = xc[k] - invRho * u1c[k];
                }
                tvProx1d(lineBuf, out + c * M, M, splitWeight);
            }
            // rowPass, gathered by blocks of rows through z2 as in initRowPass:
            // the previous z2 is not read again once the column pass has run.
            for (int32_t r0 = 0; r0 < M; r0 += blockRows) {
                const int32_t r1 = M - r0 > blockRows ? r0 + blockRows : M;
                for (int32_t k = 0; k < N; ++k) {
                    const double* xk = x + k * M;
                    const double* u2k = u2 + k * M;
                    for (int32_t r = r0; r < r1; ++r) {
                        z2[r * N + k] = xk[r] - invRho * u2k[r];
                    }
                }
                solveGatheredRows(z2, lineBuf, r0, r1, N, splitWeight);
            }
            // xUpdate and multiplierUpdate, pixel by pixel with the new x, by
            // bands of rows.
            for (int32_t r0 = 0; r0 < M; r0 += bandRows) {
                const int32_t r1 = M - r0 > bandRows ? r0 + bandRows : M;
                for (int32_t c = 0; c < N; ++c) {
                    for (int32_t r = r0; r < r1; ++r) {
                        const int32_t p = r + c * M;
                        const double z1v = out[p];
                        const double z2v = z2[r * N + c];
                        const double xv = (((u1[p] + y[p]) + u2[p]) + rho * (z1v + z2v)) * xScale;
                        x[p] = xv;
                        u1[p] = (z1v - xv) * rho + u1[p];
                        u2[p] = (z2v - xv) * rho + u2[p];
                    }
                }
            }
            if (dualConverged2d(x, xPrev, u1, u2, M, N, rho, epsAbs, epsRel, verbose)
                && primalConverged2d(out, z2, x, M, N, epsAbs, epsRel, verbose)) {
                break;
            }
            if (count > 0) {
                std::memcpy(xPrev, x, bytes);
            }
            ++iter;
            if (iter >= static_cast<uint64_t>(maxIter)) {
                break;
            }
        }
    }

    // finalAverage: the mean of the two split variables, not x; by bands.
    for (int32_t r0 = 0; r0 < M; r0 += bandRows) {
        const int32_t r1 = M - r0 > bandRows ? r0 + bandRows : M;
        for (int32_t c = 0; c < N; ++c) {
            for (int32_t r = r0; r < r1; ++r) {
                const int32_t p = r + c * M;
                out[p] = (out[p] + z2[r * N + c]) * 0.5;
            }
        }
    }

    std::free(z2);
    std::free(lineBuf);
    std::free(u1);
    std::free(x);
    std::free(u2);
    std::free(xPrev);
    return iter;
}

} // namespace planarprox
