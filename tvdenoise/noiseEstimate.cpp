// The noise estimate of tvdenoise's automatic weight: the smallest eigenvalue
// of the covariance of weakly textured patches, and the Haar estimator for
// frames too small for patches.
#include "noiseEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tvdenoise {

namespace {

constexpr int patch = 7;                 // patch side
constexpr int dims = patch * patch;      // 49 values per patch
constexpr int64_t maxPatches = 1 << 14;  // patches sampled at most
constexpr int64_t blockPatches = 256;    // patches per partial sum
constexpr int reselections = 3;
// Gaussian quantile of the 1 % upper tail.
constexpr double upperQuantile = 2.326347874040841;
constexpr double madScale = 0.6744897501960817;  // median |N(0, 1)|

const double nan = std::numeric_limits<double>::quiet_NaN();

// A frame's values read as doubles: every value of single-precision data is
// widened where it is read, so a float frame gives the estimate the same
// values give in double, bit for bit, without a widened copy.
template <class T>
struct Values {
    const T* at;
    double operator[](int64_t i) const { return static_cast<double>(at[i]); }
    Values operator+(int64_t i) const { return Values{at + i}; }
};

double median(std::vector<double>& v)
{
    if (v.empty()) {
        return 0.0;
    }
    const size_t half = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half), v.end());
    double upper = v[half];
    if (v.size() % 2 == 1) {
        return upper;
    }
    double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(half));
    return 0.5 * (lower + upper);
}

// The grid of patch corners: every `step`-th row and column of a plane
// (starting at 0) and every `planeStep`-th plane.
struct PatchGrid {
    int64_t M, N, planes;
    int64_t step, planeStep;
    int64_t rows, cols, usedPlanes;

    int64_t count() const { return rows * cols * usedPlanes; }
    // The offset of patch k's corner in the array.
    int64_t corner(int64_t k) const
    {
        int64_t r = k % rows;
        int64_t rest = k / rows;
        int64_t c = rest % cols;
        int64_t q = rest / cols;
        return r * step + c * step * M + q * planeStep * M * N;
    }
};

PatchGrid makeGrid(int64_t M, int64_t N, int64_t planes)
{
    PatchGrid g{M, N, planes, 3, 1, 0, 0, 0};
    for (;;) {
        g.rows = (M - patch) / g.step + 1;
        g.cols = (N - patch) / g.step + 1;
        g.usedPlanes = (planes - 1) / g.planeStep + 1;
        if (g.count() <= maxPatches) {
            return g;
        }
        // Thin out the planes while they are denser than the rows.
        if (g.usedPlanes > 1 && g.planeStep < g.step) {
            g.planeStep *= 2;
        } else {
            g.step += 1;
        }
    }
}

// Sum of squared differences of vertical (along the first axis) and then
// horizontal neighbours inside a patch of gathered values x[c * patch + r].
double patchEnergy(const double* x)
{
    double e = 0.0;
    for (int c = 0; c < patch; ++c) {
        for (int r = 0; r + 1 < patch; ++r) {
            double d = x[c * patch + r + 1] - x[c * patch + r];
            e += d * d;
        }
    }
    for (int c = 0; c + 1 < patch; ++c) {
        for (int r = 0; r < patch; ++r) {
            double d = x[(c + 1) * patch + r] - x[c * patch + r];
            e += d * d;
        }
    }
    return e;
}

// The rotation of rows p and q of the row-major dims x dims matrix a by
// (c, s): a[p][k] = c a[p][k] - s a[q][k], a[q][k] = s a[p][k] + c a[q][k].
void rotateRowsPlain(double* a, int p, int q, double c, double s)
{
    double* rp = a + p * dims;
    double* rq = a + q * dims;
    for (int k = 0; k < dims; ++k) {
        double apk = rp[k];
        double aqk = rq[k];
        rp[k] = c * apk - s * aqk;
        rq[k] = s * apk + c * aqk;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// rotateRowsPlain four lanes at a time, each lane's operations those of the
// plain loop.
__attribute__((target("avx2"))) void rotateRowsAvx2(double* a, int p, int q, double c, double s)
{
    double* rp = a + p * dims;
    double* rq = a + q * dims;
    const __m256d vc = _mm256_set1_pd(c);
    const __m256d vs = _mm256_set1_pd(s);
    int k = 0;
    for (; k + 4 <= dims; k += 4) {
        const __m256d apk = _mm256_loadu_pd(rp + k);
        const __m256d aqk = _mm256_loadu_pd(rq + k);
        _mm256_storeu_pd(rp + k, _mm256_sub_pd(_mm256_mul_pd(vc, apk), _mm256_mul_pd(vs, aqk)));
        _mm256_storeu_pd(rq + k, _mm256_add_pd(_mm256_mul_pd(vs, apk), _mm256_mul_pd(vc, aqk)));
    }
    for (; k < dims; ++k) {
        double apk = rp[k];
        double aqk = rq[k];
        rp[k] = c * apk - s * aqk;
        rq[k] = s * apk + c * aqk;
    }
}

const bool avx2 = hasAvx2();

void rotateRows(double* a, int p, int q, double c, double s)
{
    if (avx2) {
        rotateRowsAvx2(a, p, q, c, s);
    } else {
        rotateRowsPlain(a, p, q, c, s);
    }
}

#else

const bool avx2 = false;

void rotateRows(double* a, int p, int q, double c, double s)
{
    rotateRowsPlain(a, p, q, c, s);
}

#endif

// Symmetric dims x dims matrix (full storage, row-major); returns its
// smallest eigenvalue by cyclic Jacobi rotations.
double smallestEigenvalue(std::vector<double> a)
{
    const int n = dims;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0.0;
        double diag = 0.0;
        for (int i = 0; i < n; ++i) {
            diag += a[i * n + i] * a[i * n + i];
            for (int j = i + 1; j < n; ++j) {
                off += a[i * n + j] * a[i * n + j];
            }
        }
        if (!(off > 1e-30 * diag)) {  // also stops on NaN
            break;
        }
        for (int p = 0; p < n; ++p) {
            for (int q = p + 1; q < n; ++q) {
                double apq = a[p * n + q];
                if (apq == 0.0) {
                    continue;
                }
                double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                double c = 1.0 / std::sqrt(t * t + 1.0);
                double s = t * c;
                // Columns p and q, then rows p and q (which read the
                // columns' new values where they cross).
                for (int k = 0; k < n; ++k) {
                    double akp = a[k * n + p];
                    double akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                rotateRows(a.data(), p, q, c, s);
            }
        }
    }
    double smallest = a[0];
    for (int i = 1; i < n; ++i) {
        if (std::isnan(a[i * n + i])) {
            return nan;
        }
        smallest = std::min(smallest, a[i * n + i]);
    }
    return std::isnan(a[0]) ? nan : smallest;
}

// A block's patches, gathered: row k holds patch k's values (column by
// column) less the shift, padded with zeros to `lanesWide` values.
constexpr int lanesWide = 52;  // dims rounded up to four lanes
constexpr int entries = dims * (dims + 1) / 2 + dims;

// The sums of one block of `count` gathered patches: sums[e] the products
// v[i] * v[j] (j >= i, entries in the order of i, then j), then first[i]
// the values v[i]; each sum started at zero and taken over the patches in
// their order.
void blockSumsPlain(const double* v, int64_t count, double* sums)
{
    double* first = sums + dims * (dims + 1) / 2;
    for (int64_t k = 0; k < count; ++k) {
        const double* x = v + k * lanesWide;
        int e = 0;
        for (int i = 0; i < dims; ++i) {
            first[i] += x[i];
            for (int j = i; j < dims; ++j) {
                sums[e++] += x[i] * x[j];
            }
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)

// Rows i0 .. i0 + 3 times the column chunks c0 .. c0 + C - 1 (four columns
// each), every lane its own entry's sum over the patches in their order:
// the bits of blockSumsPlain, with the twelve sums of a tile in registers.
template <int C>
__attribute__((target("avx2"), always_inline)) inline void tileSums(const double* v, int64_t count, int i0, int c0,
                                                                     double* square)
{
    __m256d acc[4][C];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < C; ++c) {
            acc[r][c] = _mm256_setzero_pd();
        }
    }
    for (int64_t k = 0; k < count; ++k) {
        const double* x = v + k * lanesWide;
        __m256d col[C];
        for (int c = 0; c < C; ++c) {
            col[c] = _mm256_loadu_pd(x + 4 * (c0 + c));
        }
        for (int r = 0; r < 4; ++r) {
            const __m256d row = _mm256_broadcast_sd(x + i0 + r);
            for (int c = 0; c < C; ++c) {
                acc[r][c] = _mm256_add_pd(acc[r][c], _mm256_mul_pd(row, col[c]));
            }
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < C; ++c) {
            _mm256_storeu_pd(square + (i0 + r) * lanesWide + 4 * (c0 + c), acc[r][c]);
        }
    }
}

__attribute__((target("avx2"))) void blockSumsAvx2(const double* v, int64_t count, double* sums)
{
    // The products of the upper triangle in whole tiles of 4 x 4, in a
    // square of lanesWide x lanesWide; entries below the diagonal are left.
    alignas(32) double square[lanesWide * lanesWide];
    constexpr int chunks = lanesWide / 4;
    for (int g = 0; g < chunks; ++g) {
        int c0 = g;
        for (; c0 + 3 <= chunks; c0 += 3) {
            tileSums<3>(v, count, 4 * g, c0, square);
        }
        if (chunks - c0 == 2) {
            tileSums<2>(v, count, 4 * g, c0, square);
        } else if (chunks - c0 == 1) {
            tileSums<1>(v, count, 4 * g, c0, square);
        }
    }
    __m256d first[chunks];
    for (int c = 0; c < chunks; ++c) {
        first[c] = _mm256_setzero_pd();
    }
    for (int64_t k = 0; k < count; ++k) {
        for (int c = 0; c < chunks; ++c) {
            first[c] = _mm256_add_pd(first[c], _mm256_loadu_pd(v + k * lanesWide + 4 * c));
        }
    }
    alignas(32) double firstSums[lanesWide];
    for (int c = 0; c < chunks; ++c) {
        _mm256_store_pd(firstSums + 4 * c, first[c]);
    }
    int e = 0;
    for (int i = 0; i < dims; ++i) {
        for (int j = i; j < dims; ++j) {
            sums[e++] = square[i * lanesWide + j];
        }
    }
    for (int i = 0; i < dims; ++i) {
        sums[e++] = firstSums[i];
    }
}

void blockSums(const double* v, int64_t count, double* sums)
{
    if (avx2) {
        blockSumsAvx2(v, count, sums);
    } else {
        blockSumsPlain(v, count, sums);
    }
}

#else

void blockSums(const double* v, int64_t count, double* sums)
{
    blockSumsPlain(v, count, sums);
}

#endif

// sigma^2 from the gathered patches listed in `chosen` (their numbers), or
// NaN when they are too few. shift is subtracted from every value before
// the sums.
double patchVariance(const double* patches, const std::vector<int64_t>& chosen, double shift)
{
    const int64_t n = static_cast<int64_t>(chosen.size());
    if (n < 2 * dims) {
        return nan;
    }
    const int64_t blocks = (n + blockPatches - 1) / blockPatches;
    std::vector<double> partial(static_cast<size_t>(blocks) * entries, 0.0);

#pragma omp parallel
    {
        std::vector<double> gathered(static_cast<size_t>(blockPatches) * lanesWide, 0.0);
#pragma omp for schedule(static)
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t begin = b * blockPatches;
            const int64_t count = std::min(n, begin + blockPatches) - begin;
            for (int64_t k = 0; k < count; ++k) {
                const double* p = patches + chosen[static_cast<size_t>(begin + k)] * lanesWide;
                double* x = gathered.data() + k * lanesWide;
                for (int i = 0; i < dims; ++i) {
                    x[i] = p[i] - shift;
                }
            }
            blockSums(gathered.data(), count, partial.data() + b * entries);
        }
    }
    std::vector<double> total(entries, 0.0);
    for (int64_t b = 0; b < blocks; ++b) {
        const double* sums = partial.data() + b * entries;
        for (int e = 0; e < entries; ++e) {
            total[static_cast<size_t>(e)] += sums[e];
        }
    }
    const double* first = total.data() + dims * (dims + 1) / 2;
    std::vector<double> cov(dims * dims);
    const double dn = static_cast<double>(n);
    int e = 0;
    for (int i = 0; i < dims; ++i) {
        for (int j = i; j < dims; ++j) {
            double cij = (total[static_cast<size_t>(e++)] - first[i] * first[j] / dn) / dn;
            cov[static_cast<size_t>(i * dims + j)] = cij;
            cov[static_cast<size_t>(j * dims + i)] = cij;
        }
    }
    double smallest = smallestEigenvalue(std::move(cov));
    double shrink = 1.0 - std::sqrt(static_cast<double>(dims) / dn);
    return std::max(smallest, 0.0) / (shrink * shrink);
}

// The Haar estimator over the planes of the first two axes; for planes with
// an axis of one element, the differences along the first axis that has
// more than one.
template <class T>
double haarSigma(Values<T> y, int64_t M, int64_t N, int64_t planes)
{
    std::vector<double> coefficients;
    if (M >= 2 && N >= 2) {
        coefficients.reserve(static_cast<size_t>((M / 2) * (N / 2) * planes));
        for (int64_t q = 0; q < planes; ++q) {
            const Values<T> plane = y + q * M * N;
            for (int64_t c = 0; c + 1 < N; c += 2) {
                for (int64_t r = 0; r + 1 < M; r += 2) {
                    const Values<T> p = plane + r + c * M;
                    coefficients.push_back(std::fabs((p[0] - p[1] - p[M] + p[M + 1]) / 2.0));
                }
            }
        }
        return median(coefficients) / madScale;
    }
    // Differences along the first axis of more than one element.
    const int64_t extent[3] = {M, N, planes};
    const int64_t stride[3] = {1, M, M * N};
    int axis = 0;
    while (axis < 3 && extent[axis] < 2) {
        ++axis;
    }
    if (axis == 3) {
        return 0.0;
    }
    const int64_t total = M * N * planes;
    for (int64_t i = 0; i < total; ++i) {
        if ((i / stride[axis]) % extent[axis] + 1 < extent[axis]) {
            coefficients.push_back(std::fabs(y[i + stride[axis]] - y[i]) / std::sqrt(2.0));
        }
    }
    return median(coefficients) / madScale;
}

// Whether any of the n values is NaN: runs of 4096 values without a branch
// per value (the compiler's vector lanes), the runs shared by the team.
template <class T>
bool anyNaN(Values<T> y, int64_t n)
{
    constexpr int64_t run = 4096;
    const int64_t runs = (n + run - 1) / run;
    bool found = false;
#pragma omp parallel for schedule(static) reduction(|| : found) if (runs >= 64)
    for (int64_t b = 0; b < runs; ++b) {
        const int64_t end = std::min(n, (b + 1) * run);
        bool bad = false;
        for (int64_t i = b * run; i < end; ++i) {
            const double v = y[i];
            bad |= v != v;
        }
        found = found || bad;
    }
    return found;
}

// The signal-dependence test (noiseRisesWithIntensity): enough blocks in
// each third, and a spread of intensities between the darkest and the
// brightest third. Measured on 12 bundled photographs: Gaussian noise of
// 0.04 to 0.2 reads a ratio of the thirds' noise of 0.77 to 1.31 (1.31 on
// coins at 0.04, whose bright coins are textured, against the 1.47 asked
// there); Poisson counts at peaks of 10 to 100 read 1.0 to 7.
constexpr size_t minBlocksPerThird = 300;
constexpr double minMeanRatio = 1.2;

void frameShape(int rank, const int32_t* extents, int64_t* M, int64_t* N, int64_t* planes)
{
    *M = extents[0];
    *N = rank >= 2 ? extents[1] : 1;
    *planes = rank >= 3 ? extents[2] : 1;
}

template <class T>
bool risesWithIntensity(Values<T> y, int rank, const int32_t* extents)
{
    int64_t M, N, planes;
    frameShape(rank, extents, &M, &N, &planes);
    if (M < 2 || N < 2 || anyNaN(y, M * N * planes)) {
        return false;
    }
    // Each 2 x 2 block's mean and finest diagonal Haar coefficient, the
    // blocks ordered by their mean; the noise of the darkest and of the
    // brightest third from the median coefficient of each.
    std::vector<std::pair<double, double>> blocks;
    blocks.reserve(static_cast<size_t>((M / 2) * (N / 2) * planes));
    for (int64_t q = 0; q < planes; ++q) {
        const Values<T> plane = y + q * M * N;
        for (int64_t c = 0; c + 1 < N; c += 2) {
            for (int64_t r = 0; r + 1 < M; r += 2) {
                const Values<T> p = plane + r + c * M;
                blocks.emplace_back((p[0] + p[1] + p[M] + p[M + 1]) / 4.0,
                                    std::fabs((p[0] - p[1] - p[M] + p[M + 1]) / 2.0));
            }
        }
    }
    const size_t third = blocks.size() / 3;
    if (third < minBlocksPerThird) {
        return false;
    }
    std::sort(blocks.begin(), blocks.end());
    std::vector<double> dark, bright;
    double darkMean = 0.0, brightMean = 0.0;
    for (size_t k = 0; k < third; ++k) {
        dark.push_back(blocks[k].second);
        bright.push_back(blocks[blocks.size() - 1 - k].second);
        darkMean += blocks[k].first;
        brightMean += blocks[blocks.size() - 1 - k].first;
    }
    if (blocks.front().first < 0.0 || !(darkMean > 0.0) || brightMean < minMeanRatio * darkMean) {
        return false;
    }
    const double low = median(dark), high = median(bright);
    // Poisson noise's level grows as the square root of the intensity: half
    // of that rise is asked for.
    return high > low * (1.0 + 0.5 * (std::sqrt(brightMean / darkMean) - 1.0));
}

template <class T>
double haarEstimate(Values<T> y, int rank, const int32_t* extents)
{
    int64_t M, N, planes;
    frameShape(rank, extents, &M, &N, &planes);
    if (anyNaN(y, M * N * planes)) {
        return nan;
    }
    return haarSigma(y, M, N, planes);
}

template <class T>
double patchEstimate(Values<T> y, int rank, const int32_t* extents)
{
    int64_t M, N, planes;
    frameShape(rank, extents, &M, &N, &planes);
    if (anyNaN(y, M * N * planes)) {
        return nan;
    }
    if (M < patch || N < patch) {
        return haarSigma(y, M, N, planes);
    }
    PatchGrid grid = makeGrid(M, N, planes);
    const int64_t count = grid.count();
    if (count < 4 * dims) {
        return haarSigma(y, M, N, planes);
    }
    // Every patch's values gathered once (row k: patch k column by column),
    // read by every pass from there.
    std::vector<double> patches(static_cast<size_t>(count) * lanesWide);
    std::vector<int64_t> all(static_cast<size_t>(count));
    std::vector<double> energy(static_cast<size_t>(count));
#pragma omp parallel for schedule(static)
    for (int64_t k = 0; k < count; ++k) {
        const Values<T> p = y + grid.corner(k);
        double* x = patches.data() + k * lanesWide;
        for (int c = 0; c < patch; ++c) {
            for (int r = 0; r < patch; ++r) {
                x[c * patch + r] = p[r + c * M];
            }
        }
        all[static_cast<size_t>(k)] = k;
        energy[static_cast<size_t>(k)] = patchEnergy(x);
    }
    double shift = 0.0;
    for (int64_t k = 0; k < count; ++k) {
        shift += patches[static_cast<size_t>(k * lanesWide + (patch / 2) * patch + patch / 2)];
    }
    shift /= static_cast<double>(count);

    double variance = patchVariance(patches.data(), all, shift);
    // For noise of variance s2, a patch's energy has mean 4*7*6*s2; taken as
    // s2 * (4*7*6 / k) times a chi-square variable of k = 7*6 degrees of
    // freedom (the differences overlap, so fewer than their number), whose
    // 99th percentile is Wilson and Hilferty's approximation.
    const double k = patch * (patch - 1);
    const double m = 4.0 * k;
    const double h = 2.0 / (9.0 * k);
    const double chi = k * std::pow(1.0 - h + upperQuantile * std::sqrt(h), 3.0);
    std::vector<int64_t> chosen, previous = all;
    chosen.reserve(all.size());
    for (int it = 0; it < reselections && variance > 0.0; ++it) {
        double limit = variance * m * chi / k;
        chosen.clear();
        for (int64_t i = 0; i < count; ++i) {
            if (energy[static_cast<size_t>(i)] < limit) {
                chosen.push_back(all[static_cast<size_t>(i)]);
            }
        }
        if (chosen == previous) {
            break;  // the same patches give the same estimate
        }
        double next = patchVariance(patches.data(), chosen, shift);
        std::swap(previous, chosen);
        if (std::isnan(next)) {
            break;  // too few patches: keep the estimate of the larger set
        }
        bool same = next == variance;
        variance = next;
        if (same) {
            break;
        }
    }
    return std::sqrt(variance);
}

} // namespace

double estimateNoise(const double* y, int rank, const int32_t* extents)
{
    return patchEstimate(Values<double>{y}, rank, extents);
}

double estimateNoise(const float* y, int rank, const int32_t* extents)
{
    return patchEstimate(Values<float>{y}, rank, extents);
}

double estimateNoiseHaar(const double* y, int rank, const int32_t* extents)
{
    return haarEstimate(Values<double>{y}, rank, extents);
}

bool noiseRisesWithIntensity(const double* y, int rank, const int32_t* extents)
{
    return risesWithIntensity(Values<double>{y}, rank, extents);
}

bool noiseRisesWithIntensity(const float* y, int rank, const int32_t* extents)
{
    return risesWithIntensity(Values<float>{y}, rank, extents);
}

} // namespace tvdenoise
