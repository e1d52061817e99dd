// Parallel 3-D ADMM solver: split x = z1, z2, z3 along the three dimensions,
// each split subproblem solved line by line by the exact 1-D kernel, every
// phase an OpenMP work-sharing loop.
#include "denoise3d.h"

#include <cstdlib>
#include <cstring>

#include "common/staticBlock.h"
#include "kernel/tvProx1d.h"

namespace volumeproxpar {

namespace {

// Tiles of the loops that mix layouts. A loop over one plane that reads one
// layout and writes another walks a 32 x 32 tile of it at a time (8 KiB per
// array), so each cache line and page it touches is reused 32 times instead
// of once per element. A loop whose swapped arrays are contiguous along j,
// its distributed index, walks blocks of 8 j by 8 i by all k of its thread's
// j indices: a cache line of a swapped array (8 consecutive j) is then used
// whole while it is in the cache, instead of being fetched again for every j.
constexpr int32_t planeTile = 32;
constexpr int32_t blockTile = 8;

} // namespace

uint64_t denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                           double lambda, double rho, int32_t maxIter,
                           double epsAbs, double epsRel, int32_t verbose)
{
    const int32_t count = d1 * d2 * d3;
    const int32_t plane12 = d1 * d2;
    const int32_t plane23 = d2 * d3;
    // Number of lines along dimension 2 (one per (i, k)).
    const int32_t lines2 = d1 * d3;
    const size_t bytes = static_cast<size_t>(static_cast<int64_t>(count)) * 8;

    // z2 and u2 live in the swapped layout and z3 and u3 in the reversed one,
    // so that every line pass reads and writes contiguous lines and nothing
    // has to be scattered back. The three multipliers first carry y in their
    // own layouts as the input of the initial passes.
    double* z2 = static_cast<double*>(std::malloc(bytes));
    double* z3 = static_cast<double*>(std::malloc(bytes));
    double* u1 = static_cast<double*>(std::malloc(bytes));
    double* u2 = static_cast<double*>(std::malloc(bytes));
    double* u3 = static_cast<double*>(std::malloc(bytes));
    double* x = static_cast<double*>(std::malloc(bytes));
    double* xPrev = static_cast<double*>(std::malloc(bytes));
    double* work = static_cast<double*>(std::malloc(bytes));
    // An empty volume asks for zero bytes, for which a null pointer is a
    // valid answer; only a null for a non-empty request is a failure.
    if (bytes > 0 && (!z2 || !z3 || !u1 || !u2 || !u3 || !x || !xPrev || !work)) {
        std::free(work);
        std::free(z2);
        std::free(z3);
        std::free(x);
        std::free(u1);
        std::free(u2);
        std::free(u3);
        std::free(xPrev);
        return outOfMemory;
    }

    const double invRho = 1.0 / rho;
    if (count > 0) {
        std::memcpy(u1, y, bytes);
    }
    const double xScale = 1.0 / (rho * 3.0 + 1.0);

    // Initialisation: the three line passes on y with three times the weight,
    // their mean in out, and x0 from it. Each loop ends with its barrier.
#pragma omp parallel
    {
#pragma omp for schedule(static)
        for (int32_t k = 0; k < d3; ++k) {
            for (int32_t i0 = 0; i0 < d1; i0 += planeTile) {
                const int32_t i1 = minOf(i0 + planeTile, d1);
                for (int32_t j0 = 0; j0 < d2; j0 += planeTile) {
                    const int32_t j1 = minOf(j0 + planeTile, d2);
                    for (int32_t i = i0; i < i1; ++i) {
                        for (int32_t j = j0; j < j1; ++j) {
                            u2[j + i * d2 + k * plane12] = y[i + j * d1 + k * plane12];
                        }
                    }
                }
            }
        }
        // u3 is contiguous along k, the distributed index: blocks of this
        // thread's k.
        {
            int32_t kFirst = 0;
            int32_t kEnd = 0;
            staticBlock(d3, &kFirst, &kEnd);
            for (int32_t k0 = kFirst; k0 < kEnd; k0 += blockTile) {
                const int32_t k1 = minOf(k0 + blockTile, kEnd);
                for (int32_t i0 = 0; i0 < d1; i0 += blockTile) {
                    const int32_t i1 = minOf(i0 + blockTile, d1);
                    for (int32_t j = 0; j < d2; ++j) {
                        for (int32_t i = i0; i < i1; ++i) {
                            for (int32_t k = k0; k < k1; ++k) {
                                u3[k + j * d3 + i * plane23] = y[i + j * d1 + k * plane12];
                            }
                        }
                    }
                }
            }
        }
#pragma omp barrier
#pragma omp for schedule(static)
        for (int32_t l = 0; l < plane23; ++l) {
            tvProx1d(u1 + l * d1, out + l * d1, d1, lambda * 3.0);
        }
#pragma omp for schedule(static)
        for (int32_t l = 0; l < lines2; ++l) {
            tvProx1d(u2 + l * d2, z2 + l * d2, d2, lambda * 3.0);
        }
#pragma omp for schedule(static)
        for (int32_t l = 0; l < plane12; ++l) {
            tvProx1d(u3 + l * d3, z3 + l * d3, d3, lambda * 3.0);
        }
        {
            int32_t jFirst = 0;
            int32_t jEnd = 0;
            staticBlock(d2, &jFirst, &jEnd);
            for (int32_t j0 = jFirst; j0 < jEnd; j0 += blockTile) {
                const int32_t j1 = minOf(j0 + blockTile, jEnd);
                for (int32_t i0 = 0; i0 < d1; i0 += blockTile) {
                    const int32_t i1 = minOf(i0 + blockTile, d1);
                    for (int32_t k = 0; k < d3; ++k) {
                        for (int32_t j = j0; j < j1; ++j) {
                            for (int32_t i = i0; i < i1; ++i) {
                                const int32_t a = i + j * d1 + k * plane12;
                                out[a] = ((z3[k + j * d3 + i * plane23] + z2[j + i * d2 + k * plane12]) + out[a])
                                         / 3.0;
                            }
                        }
                    }
                }
            }
        }
#pragma omp barrier
#pragma omp for schedule(static)
        for (int32_t m = 0; m < count; ++m) {
            x[m] = ((rho * 3.0) * out[m] + y[m]) * xScale;
        }
    }

    // The multipliers start at +0.0; they held copies of y until now.
    if (count > 0) {
        std::memset(u1, 0, bytes);
        std::memset(u2, 0, bytes);
        std::memset(u3, 0, bytes);
        std::memcpy(xPrev, x, bytes);
    }
    const double splitWeight = invRho * lambda;

    uint64_t iter = 0;
    if (maxIter > 0) {
        for (;;) {
            // One region per iteration. The barrier after each loop is what
            // lets one work array feed all three passes: no thread gathers the
            // next pass's input while another still solves lines of this one.
#pragma omp parallel
            {
#pragma omp for schedule(static)
                for (int32_t m = 0; m < count; ++m) {
                    work[m] = x[m] - invRho * u1[m];
                }
#pragma omp for schedule(static)
                for (int32_t l = 0; l < plane23; ++l) {
                    tvProx1d(work + l * d1, out + l * d1, d1, splitWeight);
                }
#pragma omp for schedule(static)
                for (int32_t k = 0; k < d3; ++k) {
                    for (int32_t i0 = 0; i0 < d1; i0 += planeTile) {
                        const int32_t i1 = minOf(i0 + planeTile, d1);
                        for (int32_t j0 = 0; j0 < d2; j0 += planeTile) {
                            const int32_t j1 = minOf(j0 + planeTile, d2);
                            for (int32_t i = i0; i < i1; ++i) {
                                for (int32_t j = j0; j < j1; ++j) {
                                    const int32_t b = j + i * d2 + k * plane12;
                                    work[b] = x[i + j * d1 + k * plane12] - invRho * u2[b];
                                }
                            }
                        }
                    }
                }
#pragma omp for schedule(static)
                for (int32_t l = 0; l < lines2; ++l) {
                    tvProx1d(work + l * d2, z2 + l * d2, d2, splitWeight);
                }
#pragma omp for schedule(static)
                for (int32_t j = 0; j < d2; ++j) {
                    for (int32_t i0 = 0; i0 < d1; i0 += planeTile) {
                        const int32_t i1 = minOf(i0 + planeTile, d1);
                        for (int32_t k0 = 0; k0 < d3; k0 += planeTile) {
                            const int32_t k1 = minOf(k0 + planeTile, d3);
                            for (int32_t i = i0; i < i1; ++i) {
                                for (int32_t k = k0; k < k1; ++k) {
                                    const int32_t c = k + j * d3 + i * plane23;
                                    work[c] = x[i + j * d1 + k * plane12] - invRho * u3[c];
                                }
                            }
                        }
                    }
                }
#pragma omp for schedule(static)
                for (int32_t l = 0; l < plane12; ++l) {
                    tvProx1d(work + l * d3, z3 + l * d3, d3, splitWeight);
                }
                // xUpdate and multiplierUpdate fused: each element's new x is
                // used at once by its three multipliers, all in one sweep. The
                // end of the region is the barrier of this last loop.
                int32_t jFirst = 0;
                int32_t jEnd = 0;
                staticBlock(d2, &jFirst, &jEnd);
                for (int32_t j0 = jFirst; j0 < jEnd; j0 += blockTile) {
                    const int32_t j1 = minOf(j0 + blockTile, jEnd);
                    for (int32_t i0 = 0; i0 < d1; i0 += blockTile) {
                        const int32_t i1 = minOf(i0 + blockTile, d1);
                        for (int32_t k = 0; k < d3; ++k) {
                            for (int32_t j = j0; j < j1; ++j) {
                                for (int32_t i = i0; i < i1; ++i) {
                                    const int32_t a = i + j * d1 + k * plane12;
                                    const int32_t b = j + i * d2 + k * plane12;
                                    const int32_t c = k + j * d3 + i * plane23;
                                    const double xv = ((((y[a] + u1[a]) + u2[b]) + u3[c])
                                                       + ((z2[b] + out[a]) + z3[c]) * rho) * xScale;
                                    x[a] = xv;
                                    u1[a] = (out[a] - xv) * rho + u1[a];
                                    u2[b] = (z2[b] - xv) * rho + u2[b];
                                    u3[c] = (z3[c] - xv) * rho + u3[c];
                                }
                            }
                        }
                    }
                }
            }
            if (dualConverged3d(x, xPrev, u1, u2, u3, d1, d2, d3, rho, epsAbs, epsRel, verbose)
                && primalConverged3d(out, z2, z3, x, d1, d2, d3, epsAbs, epsRel, verbose)) {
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

    // finalAverage: the mean of the three split variables, not x.
#pragma omp parallel
    {
        int32_t jFirst = 0;
        int32_t jEnd = 0;
        staticBlock(d2, &jFirst, &jEnd);
        for (int32_t j0 = jFirst; j0 < jEnd; j0 += blockTile) {
            const int32_t j1 = minOf(j0 + blockTile, jEnd);
            for (int32_t i0 = 0; i0 < d1; i0 += blockTile) {
                const int32_t i1 = minOf(i0 + blockTile, d1);
                for (int32_t k = 0; k < d3; ++k) {
                    for (int32_t j = j0; j < j1; ++j) {
                        for (int32_t i = i0; i < i1; ++i) {
                            const int32_t a = i + j * d1 + k * plane12;
                            out[a] = ((z2[j + i * d2 + k * plane12] + z3[k + j * d3 + i * plane23]) + out[a])
                                     / 3.0;
                        }
                    }
                }
            }
        }
    }

    std::free(work);
    std::free(z2);
    std::free(z3);
    std::free(x);
    std::free(u1);
    std::free(u2);
    std::free(u3);
    std::free(xPrev);
    return iter;
}

} // namespace volumeproxpar
