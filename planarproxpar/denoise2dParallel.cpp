// Parallel 2-D ADMM solver: the phases of the serial solver, each one a
// statically scheduled OpenMP loop over independent columns, rows or pixels.
#include "denoise2dParallel.h"

#include <cstdlib>
#include <cstring>

#include "common/staticBlock.h"
#include "kernel/tvProx1d.h"

namespace planarproxpar {

namespace {

// Side of the square tiles in which the loops that mix the natural and the
// transposed layout visit their thread's elements. Walked element by element,
// such a loop reads or writes one of the two layouts at a stride of a whole
// column or row, touching a new page with nearly every element; a 32 x 32 tile
// (8 KiB per array) reuses each cache line and page it touches 32 times.
constexpr int32_t tile = 32;

} // namespace

int32_t denoise2dParallel(double* out, const double* y, int32_t M, int32_t N,
                          double lambda, double rho, int32_t maxIter,
                          double epsAbs, double epsRel, int32_t verbose)
{
    const int32_t count = M * N;
    const size_t bytes = static_cast<size_t>(static_cast<int64_t>(count)) * 8;

    // z2 and the line inputs in `work` of the row phases are transposed
    // (pixel (i, j) at i*N + j) so that every row handed to the kernel is
    // contiguous; u2 stays in the natural layout. `work` replaces the serial
    // line buffer: a whole pass of line inputs is written before the kernel
    // loop reads it.
    double* z2 = static_cast<double*>(std::malloc(bytes));
    double* u1 = static_cast<double*>(std::calloc(static_cast<size_t>(count), 8));
    double* work = static_cast<double*>(std::malloc(bytes));
    double* x = static_cast<double*>(std::malloc(bytes));
    double* xPrev = static_cast<double*>(std::malloc(bytes));
    double* u2 = static_cast<double*>(std::calloc(static_cast<size_t>(count), 8));
    // An empty image asks for zero bytes, for which a null pointer is a valid
    // answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!z2 || !u1 || !work || !x || !xPrev || !u2)) {
        std::free(z2);
        std::free(work);
        std::free(u1);
        std::free(x);
        std::free(u2);
        std::free(xPrev);
        return outOfMemory;
    }

    const double invRho = 1.0 / rho;

    // Every `omp for` ends in a barrier: each loop reads what the one before
    // it wrote.
#pragma omp parallel
    {
        // initColumnPass: out still holds y, so x becomes y denoised column-wise.
#pragma omp for schedule(static)
        for (int32_t j = 0; j < N; ++j) {
            tvProx1d(out + j * M, x + j * M, M, lambda);
        }
        // Rows of x, transposed into work for the row pass, in tiles of this
        // thread's rows.
        {
            int32_t iFirst = 0;
            int32_t iEnd = 0;
            staticBlock(M, &iFirst, &iEnd);
            for (int32_t i0 = iFirst; i0 < iEnd; i0 += tile) {
                const int32_t i1 = minOf(i0 + tile, iEnd);
                for (int32_t j0 = 0; j0 < N; j0 += tile) {
                    const int32_t j1 = minOf(j0 + tile, N);
                    for (int32_t i = i0; i < i1; ++i) {
                        for (int32_t j = j0; j < j1; ++j) {
                            work[i * N + j] = x[i + j * M];
                        }
                    }
                }
            }
        }
#pragma omp barrier
        // initRowPass
#pragma omp for schedule(static)
        for (int32_t i = 0; i < M; ++i) {
            tvProx1d(work + i * N, z2 + i * N, N, lambda);
        }
    }

    const double xScale = 1.0 / (rho * 2.0 + 1.0);

    // initX; the end of the region is the only synchronisation needed.
#pragma omp parallel
    {
        const double twoRho = rho * 2.0;
        int32_t iFirst = 0;
        int32_t iEnd = 0;
        staticBlock(M, &iFirst, &iEnd);
        for (int32_t i0 = iFirst; i0 < iEnd; i0 += tile) {
            const int32_t i1 = minOf(i0 + tile, iEnd);
            for (int32_t j0 = 0; j0 < N; j0 += tile) {
                const int32_t j1 = minOf(j0 + tile, N);
                for (int32_t j = j0; j < j1; ++j) {
                    for (int32_t i = i0; i < i1; ++i) {
                        const int32_t p = i + j * M;
                        x[p] = (twoRho * z2[i * N + j] + y[p]) * xScale;
                    }
                }
            }
        }
    }
    if (count > 0) {
        std::memcpy(xPrev, x, bytes);
    }

    const double splitWeight = invRho * lambda;
    int32_t iter = 0;
    while (iter < maxIter) {
#pragma omp parallel
        {
            // Input of columnPass, in the natural layout.
#pragma omp for schedule(static)
            for (int32_t j = 0; j < N; ++j) {
                for (int32_t i = 0; i < M; ++i) {
                    const int32_t p = i + j * M;
                    work[p] = x[p] - invRho * u1[p];
                }
            }
            // columnPass: out becomes the new z1.
#pragma omp for schedule(static)
            for (int32_t j = 0; j < N; ++j) {
                tvProx1d(work + j * M, out + j * M, M, splitWeight);
            }
            // Input of rowPass, transposed, in tiles of this thread's rows; it
            // overwrites what columnPass read, hence the barrier before.
            {
                int32_t iFirst = 0;
                int32_t iEnd = 0;
                staticBlock(M, &iFirst, &iEnd);
                for (int32_t i0 = iFirst; i0 < iEnd; i0 += tile) {
                    const int32_t i1 = minOf(i0 + tile, iEnd);
                    for (int32_t j0 = 0; j0 < N; j0 += tile) {
                        const int32_t j1 = minOf(j0 + tile, N);
                        for (int32_t i = i0; i < i1; ++i) {
                            for (int32_t j = j0; j < j1; ++j) {
                                const int32_t p = i + j * M;
                                work[i * N + j] = x[p] - invRho * u2[p];
                            }
                        }
                    }
                }
            }
#pragma omp barrier
            // rowPass
#pragma omp for schedule(static)
            for (int32_t i = 0; i < M; ++i) {
                tvProx1d(work + i * N, z2 + i * N, N, splitWeight);
            }
            // xUpdate, from the new z1 and z2, in tiles of this thread's
            // columns (z2 is read across its rows).
            {
                int32_t jFirst = 0;
                int32_t jEnd = 0;
                staticBlock(N, &jFirst, &jEnd);
                for (int32_t j0 = jFirst; j0 < jEnd; j0 += tile) {
                    const int32_t j1 = minOf(j0 + tile, jEnd);
                    for (int32_t i0 = 0; i0 < M; i0 += tile) {
                        const int32_t i1 = minOf(i0 + tile, M);
                        for (int32_t j = j0; j < j1; ++j) {
                            for (int32_t i = i0; i < i1; ++i) {
                                const int32_t p = i + j * M;
                                x[p] = ((z2[i * N + j] + out[p]) * rho + ((u1[p] + y[p]) + u2[p])) * xScale;
                            }
                        }
                    }
                }
            }
#pragma omp barrier
            // multiplierUpdate, with the new x.
#pragma omp for schedule(static)
            for (int32_t j = 0; j < N; ++j) {
                for (int32_t i = 0; i < M; ++i) {
                    const int32_t p = i + j * M;
                    u1[p] = (out[p] - x[p]) * rho + u1[p];
                }
            }
            {
                int32_t jFirst = 0;
                int32_t jEnd = 0;
                staticBlock(N, &jFirst, &jEnd);
                for (int32_t j0 = jFirst; j0 < jEnd; j0 += tile) {
                    const int32_t j1 = minOf(j0 + tile, jEnd);
                    for (int32_t i0 = 0; i0 < M; i0 += tile) {
                        const int32_t i1 = minOf(i0 + tile, M);
                        for (int32_t j = j0; j < j1; ++j) {
                            for (int32_t i = i0; i < i1; ++i) {
                                const int32_t p = i + j * M;
                                u2[p] = (z2[i * N + j] - x[p]) * rho + u2[p];
                            }
                        }
                    }
                }
            }
#pragma omp barrier
        }
        // The tests run their own regions; the primal one only after the dual passed.
        if (dualConverged2d(x, xPrev, u1, u2, M, N, rho, epsAbs, epsRel, verbose)
            && primalConverged2d(out, z2, x, M, N, epsAbs, epsRel, verbose)) {
            break;
        }
        if (count > 0) {
            std::memcpy(xPrev, x, bytes);
        }
        ++iter;
    }

    // finalAverage: the mean of the two split variables, not x.
#pragma omp parallel
    {
        int32_t jFirst = 0;
        int32_t jEnd = 0;
        staticBlock(N, &jFirst, &jEnd);
        for (int32_t j0 = jFirst; j0 < jEnd; j0 += tile) {
            const int32_t j1 = minOf(j0 + tile, jEnd);
            for (int32_t i0 = 0; i0 < M; i0 += tile) {
                const int32_t i1 = minOf(i0 + tile, M);
                for (int32_t j = j0; j < j1; ++j) {
                    for (int32_t i = i0; i < i1; ++i) {
                        const int32_t p = i + j * M;
                        out[p] = z2[i * N + j] + out[p];
                        out[p] = out[p] * 0.5;
                    }
                }
            }
        }
    }

    std::free(z2);
    std::free(work);
    std::free(u1);
    std::free(x);
    std::free(u2);
    std::free(xPrev);
    return iter;
}

} // namespace planarproxpar
