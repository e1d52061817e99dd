// Independent checks used by the tests; none of them calls the solvers.
#include "tvReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tvref {

// Walks the signal once with the running residual r and returns at the first broken condition. For
// in = {0, 4}, lambda = 1 and out = {1, 3}, r is -1 at the upward jump, as required, and then
// returns to 0.
std::string checkCharacterisation(const double* in, const double* out, int n, double lambda)
{
    if (n <= 0) {
        return "";
    }
    // The tolerances follow the largest magnitude among lambda and the input, so the check works
    // alike for small and large data.
    double scale = lambda;
    for (int i = 0; i < n; ++i) {
        scale = std::max(scale, std::fabs(in[i]));
    }
    const double eps = std::numeric_limits<double>::epsilon();
    // Rounding grows with the length of the sums; allow a generous multiple.
    const double sumTol = 64.0 * eps * scale * (n + 4);
    // A step is a single difference with no accumulated error, hence no factor for the length.
    const double stepTol = 64.0 * eps * scale;
    char buf[256];
    double r = 0.0;
    for (int j = 0; j < n; ++j) {
        // Must come before the other checks: comparisons with NaN are false, so a NaN would pass
        // them unnoticed.
        if (!std::isfinite(out[j])) {
            std::snprintf(buf, sizeof buf, "out[%d] = %g is not finite", j, out[j]);
            return buf;
        }
        r += in[j] - out[j];
        if (std::fabs(r) > lambda + sumTol) {
            std::snprintf(buf, sizeof buf, "|r_%d| = %.17g exceeds lambda %.17g", j, std::fabs(r), lambda);
            return buf;
        }
        // The last element has no successor, and its residual is held to 0 after the loop instead.
        if (j + 1 < n) {
            const double step = out[j + 1] - out[j];
            if (step < -stepTol && std::fabs(r - lambda) > sumTol) {
                std::snprintf(buf, sizeof buf, "downward jump after %d with r = %.17g, not +lambda", j, r);
                return buf;
            }
            if (step > stepTol && std::fabs(r + lambda) > sumTol) {
                std::snprintf(buf, sizeof buf, "upward jump after %d with r = %.17g, not -lambda", j, r);
                return buf;
            }
        }
    }
    // A final residual of 0 means that input and output have the same sum.
    if (std::fabs(r) > sumTol) {
        std::snprintf(buf, sizeof buf, "final residual %.17g is not 0", r);
        return buf;
    }
    return "";
}

namespace {

// Strides of a column-major array.
std::vector<long> strides(const std::vector<int>& extents)
{
    std::vector<long> s(extents.size());
    long stride = 1;
    for (size_t a = 0; a < extents.size(); ++a) {
        // The stride is stored before it is multiplied: extents {4, 3, 2} give strides 1, 4 and
        // 12.
        s[a] = stride;
        stride *= extents[a];
    }
    return s;
}

long total(const std::vector<int>& extents)
{
    long n = 1;
    for (int e : extents) {
        n *= e;
    }
    return n;
}

// Visits every edge (element, element + stride along axis a) once, with its axis.
template <class F>
void forEachEdge(const std::vector<int>& extents, F f)
{
    const std::vector<long> s = strides(extents);
    const long n = total(extents);
    for (size_t a = 0; a < extents.size(); ++a) {
        for (long m = 0; m < n; ++m) {
            // Recovers the coordinate along axis a. With extents {4, 3}, element 6 has coordinates
            // 2 and 1, giving edges (6, 7) and (6, 10). A zero extent makes n zero, so the
            // division by it is never reached.
            const long coord = (m / s[a]) % extents[a];
            if (coord + 1 < extents[a]) {
                f(m, m + s[a], a);
            }
        }
    }
}

} // namespace

double objective(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<int>& extents, double lambda)
{
    return objective(x, y, extents, std::vector<double>(extents.size(), lambda));
}

double objective(const std::vector<double>& x, const std::vector<double>& y,
                 const std::vector<int>& extents, const std::vector<double>& lambdas)
{
    double fit = 0.0;
    for (size_t m = 0; m < x.size(); ++m) {
        fit += (x[m] - y[m]) * (x[m] - y[m]);
    }
    std::vector<double> tv(extents.size(), 0.0);
    // Differences are summed per axis first and weighted once afterwards.
    forEachEdge(extents, [&](long p, long q, size_t a) { tv[a] += std::fabs(x[q] - x[p]); });
    double weighted = 0.0;
    for (size_t a = 0; a < extents.size(); ++a) {
        weighted += lambdas[a] * tv[a];
    }
    return 0.5 * fit + weighted;
}

double dualLowerBound(const std::vector<double>& y, const std::vector<int>& extents,
                      double lambda, int iterations)
{
    return dualLowerBound(y, extents, std::vector<double>(extents.size(), lambda), iterations);
}

double dualLowerBound(const std::vector<double>& y, const std::vector<int>& extents,
                      const std::vector<double>& lambdas, int iterations)
{
    // Dual of min 0.5|x - y|^2 + sum_e lambda_e |(D x)_e| (lambda_e the weight
    // of the edge's axis):
    //   max_{|w_e| <= lambda_e} 0.5|y|^2 - 0.5|y - D^T w|^2,  x = y - D^T w.
    // Every feasible w gives a lower bound; FISTA drives it to the optimum.
    std::vector<std::pair<long, long>> edges;
    std::vector<double> bound;
    // edges and bound grow together, so index e means the same edge in both, and in w and v below.
    forEachEdge(extents, [&](long p, long q, size_t a) {
        edges.emplace_back(p, q);
        bound.push_back(lambdas[a]);
    });
    const size_t E = edges.size();
    // Each axis adds at most 4 to the squared norm of D, so an image uses a step of 1/8.
    const double step = 1.0 / (4.0 * static_cast<double>(extents.size()));  // 1/|D|^2
    std::vector<double> w(E, 0.0), v(E, 0.0), wOld(E, 0.0), x(y.size());
    // Overwrites the shared x, so whoever reads x must first call this with the dual vector it
    // means.
    auto primalOf = [&](const std::vector<double>& dual) {
        x = y;
        for (size_t e = 0; e < E; ++e) {  // (D w) on edge (p, q) is x_q - x_p
            x[edges[e].second] -= dual[e];
            x[edges[e].first] += dual[e];
        }
    };
    double t = 1.0;
    for (int it = 0; it < iterations; ++it) {
        primalOf(v);
        wOld = w;
        for (size_t e = 0; e < E; ++e) {
            const double g = x[edges[e].second] - x[edges[e].first];  // ascent direction
            // The clamp keeps w feasible after every step, which is what makes the final value a
            // bound.
            w[e] = std::clamp(v[e] + step * g, -bound[e], bound[e]);
        }
        const double tNext = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
        for (size_t e = 0; e < E; ++e) {
            // With t = 1 the first factor is 0, so v equals w; the next t is 1.618 and the second
            // factor about 0.28.
            v[e] = w[e] + ((t - 1.0) / tNext) * (w[e] - wOld[e]);
        }
        t = tNext;
    }
    // Evaluated at w and not at v, because the extrapolation can carry v outside the box. With no
    // iterations w is zero and the bound is 0.
    primalOf(w);
    double yy = 0.0, rr = 0.0;
    for (size_t m = 0; m < y.size(); ++m) {
        yy += y[m] * y[m];
        rr += x[m] * x[m];
    }
    return 0.5 * yy - 0.5 * rr;
}

double Random::uniform()
{
    // Unsigned arithmetic wraps modulo 2^64, which this generator relies on.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 53 bits and divides by 2^53, so the result is exact and stays below 1.
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

double Random::normal()
{
    // Box-Muller transform. Taking 1 - uniform() gives a value in (0, 1], so the logarithm stays
    // finite. Separate statements fix the order of the two draws.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::vector<double> phantom(int M, int N, double sigma, uint64_t seed)
{
    Random rng(seed);
    std::vector<double> y(static_cast<size_t>(M) * N);
    // Noise is drawn in storage order, so swapping the loops would change the image that a seed
    // produces.
    for (int c = 0; c < N; ++c) {
        for (int r = 0; r < M; ++r) {
            double v = 0.2;
            // For 8 by 10, rows 2 to 5 of columns 2 to 4 become 0.8, and rows 4 to 7 of columns 6
            // to 9 become 0.5.
            if (r >= M / 4 && r < (3 * M) / 4 && c >= N / 5 && c < N / 2) {
                v = 0.8;
            }
            if (r >= M / 2 && c >= (2 * N) / 3) {
                v = 0.5;
            }
            y[static_cast<size_t>(r) + static_cast<size_t>(c) * M] = v + sigma * rng.normal();
        }
    }
    return y;
}

std::vector<double> phantom3d(int d1, int d2, int d3, double sigma, uint64_t seed)
{
    Random rng(seed);
    std::vector<double> y(static_cast<size_t>(d1) * d2 * d3);
    size_t m = 0;
    for (int k = 0; k < d3; ++k) {
        for (int j = 0; j < d2; ++j) {
            for (int i = 0; i < d1; ++i, ++m) {
                double v = 0.2;
                // Outer box over the middle half of every extent, inner box
                // over the middle sixth, a ball in the far corner.
                if (4 * i >= d1 && 4 * i < 3 * d1 && 4 * j >= d2 && 4 * j < 3 * d2 && 4 * k >= d3 && 4 * k < 3 * d3) {
                    // The limits are compared in integers, without rounding: with d1 = 8 the outer
                    // box spans i = 2 to 5 and the inner one only i = 4.
                    v = 0.6;
                    if (12 * i >= 5 * d1 && 12 * i < 7 * d1 && 12 * j >= 5 * d2 && 12 * j < 7 * d2
                        && 12 * k >= 5 * d3 && 12 * k < 7 * d3) {
                        v = 0.9;
                    }
                }
                const double di = (i + 0.5) / d1 - 0.8, dj = (j + 0.5) / d2 - 0.8, dk = (k + 0.5) / d3 - 0.8;
                // Radius 0.2 in coordinates scaled to the unit cube, measured at voxel centres. It
                // is tested last, so the ball wins where it overlaps the outer box.
                if (di * di + dj * dj + dk * dk < 0.04) {
                    v = 0.4;
                }
                y[m] = v + sigma * rng.normal();
            }
        }
    }
    return y;
}

} // namespace tvref
