// Isotropic and colour total variation by the accelerated primal-dual
// method (the method and the layouts are described in isoTv.h).
#include "isotropic/isoTv.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/hugePages.h"
#include "common/iterate.h"

namespace isotropic {

namespace {

// The grid and its weights, as every pass reads them.
struct Grid {
    int64_t n0, n1, n2;
    int64_t count;   // n0 n1 n2, one channel
    int64_t lines;   // n1 n2, the lines along axis 0
    int32_t axes;
    int32_t channels;
    int32_t blocks;  // axes * channels: the dual blocks
    double lambda[3];
    bool team;       // large enough for the passes to run on the team
};

constexpr size_t scratchAlign = 128;

// bytes from malloc, the start rounded up to a multiple of align (raw: what
// free takes).
template <class U>
U* alignedBlock(size_t bytes, void*& raw, size_t align = scratchAlign)
{
    raw = std::malloc(bytes + align);
    if (raw == nullptr) {
        return nullptr;
    }
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + align - 1) & ~(uintptr_t(align) - 1);
    return reinterpret_cast<U*>(at);
}

// The elements of a U-array rounded up to whole 128-byte units (two cache
// lines, for the adjacent-line prefetch).
template <class U>
constexpr int64_t roundedUp(int64_t elements)
{
    constexpr int64_t unit = static_cast<int64_t>(scratchAlign / sizeof(U));
    return (elements + unit - 1) / unit * unit;
}

// Each thread's scratch, in pages of its own: blocks + 1 lines of n0 T
// (the steps of a line's dual blocks and their squared norms, or z), then
// n0 doubles (a gap test's terms of a line). Packed side by side, threads
// wrote the cache line at their parts' border in every line's step, and a
// team of three ran at the speed of one (128^3: 3.9 ms an iteration
// against 1.3); on lines of their own but within one page, some threads'
// gap tests still took twice as long as others'.
constexpr int64_t scratchPage = 4096;

template <class T>
inline int64_t scratchBytes(const Grid& g)
{
    const int64_t lines = roundedUp<T>((g.blocks + 1) * g.n0) * static_cast<int64_t>(sizeof(T));
    const int64_t bytes = lines + g.n0 * static_cast<int64_t>(sizeof(double));
    return (bytes + scratchPage - 1) / scratchPage * scratchPage;
}

template <class T>
inline T* threadLines(char* scratch, const Grid& g)
{
    return reinterpret_cast<T*>(scratch + omp_get_thread_num() * scratchBytes<T>(g));
}

template <class T>
inline double* threadTerms(char* scratch, const Grid& g)
{
    return reinterpret_cast<double*>(scratch + omp_get_thread_num() * scratchBytes<T>(g) +
                                     roundedUp<T>((g.blocks + 1) * g.n0) * static_cast<int64_t>(sizeof(T)));
}

// The start of the dual block of (axis a, channel c).
template <class T>
inline T* block(T* p, const Grid& g, int32_t a, int32_t c)
{
    return p + (static_cast<int64_t>(a) * g.channels + c) * g.count;
}

template <class T>
inline const T* block(const T* p, const Grid& g, int32_t a, int32_t c)
{
    return p + (static_cast<int64_t>(a) * g.channels + c) * g.count;
}

// One line of z = y - K^T q = y + sum_a lambda_a (q_a(i) - q_a(i - e_a)),
// channel c, the term of an edge that does not exist left out (q_a is 0 on
// the last plane of axis a, which the updates keep). The terms are added
// axis by axis, in that order.
template <class T>
inline void lineDual(T* zr, const T* y, const T* q, const Grid& g, int64_t r, int32_t c, const T la[3])
{
    const int64_t n0 = g.n0, plane = g.n0 * g.n1, base = r * n0;
    const int64_t i1 = r % g.n1, i2 = r / g.n1;
    const T* yr = y + base + c * g.count;
    const T* q0 = block(q, g, 0, c) + base;
    zr[0] = yr[0] + la[0] * q0[0];
    for (int64_t i = 1; i < n0; ++i) {
        zr[i] = yr[i] + la[0] * (q0[i] - q0[i - 1]);
    }
    const T* q1 = block(q, g, 1, c) + base;
    if (i1 > 0) {
        for (int64_t i = 0; i < n0; ++i) {
            zr[i] += la[1] * (q1[i] - q1[i - n0]);
        }
    } else {
        for (int64_t i = 0; i < n0; ++i) {
            zr[i] += la[1] * q1[i];
        }
    }
    if (g.axes == 3) {
        const T* q2 = block(q, g, 2, c) + base;
        if (i2 > 0) {
            for (int64_t i = 0; i < n0; ++i) {
                zr[i] += la[2] * (q2[i] - q2[i - plane]);
            }
        } else {
            for (int64_t i = 0; i < n0; ++i) {
                zr[i] += la[2] * q2[i];
            }
        }
    }
}

template <class T>
inline void weights(T la[3], const Grid& g)
{
    for (int a = 0; a < 3; ++a) {
        la[a] = static_cast<T>(g.lambda[a]);
    }
}

// x = y - K^T q over the whole grid.
template <class T>
void xFromDual(T* x, const T* y, const T* q, const Grid& g, int nt)
{
    T la[3];
    weights(la, g);
#pragma omp parallel for schedule(static) num_threads(nt) if (g.team)
    for (int64_t r = 0; r < g.lines; ++r) {
        for (int32_t c = 0; c < g.channels; ++c) {
            lineDual(x + r * g.n0 + c * g.count, y, q, g, r, c, la);
        }
    }
}

// The neighbour of line r along axis a (a = 1, 2) and whether it exists.
inline bool hasNext(const Grid& g, int64_t r, int32_t a)
{
    const int64_t i1 = r % g.n1, i2 = r / g.n1;
    return a == 1 ? i1 + 1 < g.n1 : i2 + 1 < g.n2;
}

inline int64_t stride(const Grid& g, int32_t a)
{
    return a == 0 ? 1 : a == 1 ? g.n0 : g.n0 * g.n1;
}

// (K x)_{a,c} along line r into d (n0 elements; 0 where no edge leaves).
template <class T>
inline void lineDifferences(T* d, const T* x, const Grid& g, int64_t r, int32_t a, int32_t c, T la)
{
    const int64_t n0 = g.n0, base = r * n0 + c * g.count;
    const T* xr = x + base;
    if (a == 0) {
        for (int64_t i = 0; i + 1 < n0; ++i) {
            d[i] = la * (xr[i + 1] - xr[i]);
        }
        d[n0 - 1] = T(0);
    } else if (hasNext(g, r, a)) {
        const T* xn = xr + stride(g, a);
        for (int64_t i = 0; i < n0; ++i) {
            d[i] = la * (xn[i] - xr[i]);
        }
    } else {
        for (int64_t i = 0; i < n0; ++i) {
            d[i] = T(0);
        }
    }
}

// n_i = 1 / sqrt(n_i) where n_i > 1, else 1: the scale that projects a
// vector of squared norm n_i onto the unit ball. The vector form takes
// 1 / sqrt(max(n_i, 1)), the same bits (1 / sqrt(1) is 1; a NaN gives 1 in
// both), four or two lanes at a time, since the compiler keeps the branch
// of the scalar form.
inline void ballScales(float* n, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_max_ps(_mm_loadu_ps(n + i), one);
        _mm_storeu_ps(n + i, _mm_div_ps(one, _mm_sqrt_ps(v)));
    }
#endif
    for (; i < count; ++i) {
        n[i] = n[i] > 1.0f ? 1.0f / std::sqrt(n[i]) : 1.0f;
    }
}

inline void ballScales(double* n, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    for (; i + 2 <= count; i += 2) {
        const __m128d v = _mm_max_pd(_mm_loadu_pd(n + i), one);
        _mm_storeu_pd(n + i, _mm_div_pd(one, _mm_sqrt_pd(v)));
    }
#endif
    for (; i < count; ++i) {
        n[i] = n[i] > 1.0 ? 1.0 / std::sqrt(n[i]) : 1.0;
    }
}

// v_i = sqrt(v_i), two lanes at a time where the vector form exists (the
// same bits: the square root is correctly rounded in both).
inline void squareRoots(double* v, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= count; i += 2) {
        _mm_storeu_pd(v + i, _mm_sqrt_pd(_mm_loadu_pd(v + i)));
    }
#endif
    for (; i < count; ++i) {
        v[i] = std::sqrt(v[i]);
    }
}

// The dual step of line r: p = P(p + sigma K xbar), P the projection of
// every pixel's vector onto the unit ball. sl[a] = sigma lambda_a. q holds
// (blocks + 1) * n0 elements: the line's steps of each block and their
// squared norms. It reads xbar on lines r, r + 1 and r + n1 (their edges).
template <class T>
inline void dualLine(T* p, const T* xbar, const Grid& g, int64_t r, const T sl[3], T* q)
{
    const int64_t n0 = g.n0, base = r * n0;
    T* norm2 = q + static_cast<int64_t>(g.blocks) * n0;
    for (int64_t i = 0; i < n0; ++i) {
        norm2[i] = T(0);
    }
    for (int32_t b = 0; b < g.blocks; ++b) {
        const int32_t a = b / g.channels, c = b % g.channels;
        T* qb = q + static_cast<int64_t>(b) * n0;
        lineDifferences(qb, xbar, g, r, a, c, sl[a]);
        const T* pb = block(p, g, a, c) + base;
        for (int64_t i = 0; i < n0; ++i) {
            const T qi = pb[i] + qb[i];
            qb[i] = qi;
            norm2[i] += qi * qi;
        }
    }
    // The scale of the projection; an edge that does not exist keeps
    // q = p = 0.
    ballScales(norm2, n0);
    for (int32_t b = 0; b < g.blocks; ++b) {
        const T* qb = q + static_cast<int64_t>(b) * n0;
        T* pb = block(p, g, b / g.channels, b % g.channels) + base;
        for (int64_t i = 0; i < n0; ++i) {
            pb[i] = qb[i] * norm2[i];
        }
    }
}

// The dual step over the whole grid (the projection of a warm start: sl = 0).
template <class T>
void dualStep(T* p, const T* xbar, const Grid& g, const T sl[3], char* scratch, int nt)
{
#pragma omp parallel num_threads(nt) if (g.team)
    {
        T* q = threadLines<T>(scratch, g);
#pragma omp for schedule(static)
        for (int64_t r = 0; r < g.lines; ++r) {
            dualLine(p, xbar, g, r, sl, q);
        }
    }
}

// The sums of a gap test, each formed per line in four lanes: element i of
// a channel's line goes to lane i mod 4 (in order of i within a lane, the
// channels in order), and the line's sum is (l0 + l1) + (l2 + l3); the
// lines' sums are then added in line order. Four lanes instead of one chain
// of adds per line, which the adds' latency bounded; with the sums formed
// in the sweep a test costs about one iteration (most of it the square
// roots of the TV term) instead of 1.7 to 2.3 (128^3, 1 to 3 threads).
struct Lanes {
    double l[4] = {0.0, 0.0, 0.0, 0.0};
    double sum() const { return (l[0] + l[1]) + (l[2] + l[3]); }
};

inline void addLanes(Lanes& s, const double* v, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE2__)
    __m128d a01 = _mm_loadu_pd(s.l), a23 = _mm_loadu_pd(s.l + 2);
    for (; i + 4 <= count; i += 4) {
        a01 = _mm_add_pd(a01, _mm_loadu_pd(v + i));
        a23 = _mm_add_pd(a23, _mm_loadu_pd(v + i + 2));
    }
    _mm_storeu_pd(s.l, a01);
    _mm_storeu_pd(s.l + 2, a23);
#endif
    for (; i < count; ++i) {
        s.l[i % 4] += v[i];
    }
}

// Where a gap test keeps its sums of each line (lineSums, 4 lines
// elements): the fit and the dual value of the lines, then their gap and
// objective.
struct LineSums {
    double* fit;
    double* dual;
    double* gap;
    double* obj;
};

inline LineSums lineSumsOf(double* lineSums, const Grid& g)
{
    return LineSums{lineSums, lineSums + g.lines, lineSums + 2 * g.lines, lineSums + 3 * g.lines};
}

// One channel's line of the fit 0.5 (x - y)^2 and of the dual value
// 0.5 y^2 - 0.5 z^2 (z = y - K^T p) into their lanes, in double; v holds n0
// doubles.
template <class T>
inline void fitAndDual(Lanes& fit, Lanes& dual, const T* xr, const T* yr, const T* z, int64_t n0, double* v)
{
    for (int64_t i = 0; i < n0; ++i) {
        const double e = static_cast<double>(xr[i]) - static_cast<double>(yr[i]);
        v[i] = 0.5 * (e * e);
    }
    addLanes(fit, v, n0);
    for (int64_t i = 0; i < n0; ++i) {
        const double yi = yr[i], zi = z[i];
        v[i] = 0.5 * (yi * yi) - 0.5 * (zi * zi);
    }
    addLanes(dual, v, n0);
}

// The rest of line r's sums once x is final on lines r, r + 1 and r + n1:
// the term sum_i |(K x)_i| of the objective, and the line's gap and
// objective from its fit and dual value. d holds blocks * n0 elements,
// norms n0 doubles.
template <class T>
inline void closeLine(const LineSums& ls, const T* x, const Grid& g, int64_t r, const T la[3], T* d, double* norms)
{
    const int64_t n0 = g.n0;
    for (int64_t i = 0; i < n0; ++i) {
        norms[i] = 0.0;
    }
    for (int32_t b = 0; b < g.blocks; ++b) {
        T* db = d + static_cast<int64_t>(b) * n0;
        lineDifferences(db, x, g, r, b / g.channels, b % g.channels, la[b / g.channels]);
        for (int64_t i = 0; i < n0; ++i) {
            const double di = db[i];
            norms[i] += di * di;
        }
    }
    squareRoots(norms, n0);
    Lanes tv;
    addLanes(tv, norms, n0);
    const double obj = ls.fit[r] + tv.sum();
    ls.obj[r] = obj;
    ls.gap[r] = obj - ls.dual[r];
}

// The primal step of line r: with z = y - K^T p,
//   xNew = (x + tau z) / (1 + tau) = x + (tau / (1 + tau)) (z - x),
//   xbar = xNew + theta (xNew - x),  x = xNew,
// in the second form, which keeps a fixed point (z = x) to the bit. z holds
// n0 elements. It reads p on lines r, r - 1 and r - n1 (the edges that
// arrive), and writes x and xbar on line r only. With ls (a gap test) it
// also keeps the line's fit and dual value of the new iterate (v: n0
// doubles).
template <class T>
inline void primalLine(T* x, T* xbar, const T* y, const T* p, const Grid& g, int64_t r, const T la[3], T relax,
                       T theta, T* z, const LineSums* ls, double* v)
{
    const int64_t n0 = g.n0;
    Lanes fit, dual;
    for (int32_t c = 0; c < g.channels; ++c) {
        lineDual(z, y, p, g, r, c, la);
        const int64_t off = r * n0 + c * g.count;
        T* xr = x + off;
        T* br = xbar + off;
        for (int64_t i = 0; i < n0; ++i) {
            const T xn = xr[i] + relax * (z[i] - xr[i]);
            br[i] = xn + theta * (xn - xr[i]);
            xr[i] = xn;
        }
        if (ls != nullptr) {
            fitAndDual(fit, dual, xr, y + off, z, n0, v);
        }
    }
    if (ls != nullptr) {
        ls->fit[r] = fit.sum();
        ls->dual[r] = dual.sum();
    }
}

// Sum of the lines' sums, in line order.
inline double addLines(const double* s, int64_t lines)
{
    double t = 0.0;
    for (int64_t r = 0; r < lines; ++r) {
        t += s[r];
    }
    return t;
}

inline GapSums totals(const LineSums& ls, const Grid& g)
{
    return GapSums{addLines(ls.gap, g.lines), addLines(ls.obj, g.lines)};
}

// One iteration, the dual step and then the primal step, in one sweep over
// the lines. The dual step of line r reads xbar on lines r, r + 1, r + n1
// (before the primal step), the primal step of line r reads p on lines r,
// r - 1, r - n1 (after the dual step): so in line order each line takes its
// dual step and then its primal step, and every value read is the one the
// two passes in turn would read. On a team each thread sweeps its block of
// lines; the primal steps of a block's first `reach` lines (reach = n1 in
// 3-D, 1 in 2-D) read the dual steps of the block before and overwrite
// xbar that its dual steps read, so they wait for a barrier. Each element
// is the same formula of the same values at every team size.
//
// With lineSums (an iteration that ends in a gap test) the sweep also forms
// the test's sums of the new iterate: each line's fit and dual value in its
// primal step (z is at hand there), and the rest once x is final on the
// lines it reads, `reach` lines later in the sweep; the lines whose
// neighbours are primal steps after the barrier close after a second one.
// The sums are those of gapOf, to the bit, and the test reads no array again.
template <class T>
GapSums iterationSweep(T* x, T* xbar, const T* y, T* p, const Grid& g, const T sl[3], T relax, T theta, char* scratch,
                       double* lineSums, int nt)
{
    T la[3];
    weights(la, g);
    const int64_t reach = g.axes == 3 ? g.n1 : 1;
    LineSums sums{};
    const LineSums* ls = nullptr;
    if (lineSums != nullptr) {
        sums = lineSumsOf(lineSums, g);
        ls = &sums;
    }
#pragma omp parallel num_threads(nt) if (g.team)
    {
        T* q = threadLines<T>(scratch, g);
        double* v = threadTerms<T>(scratch, g);
        const int64_t parts = omp_get_num_threads(), me = omp_get_thread_num();
        // The block of lines of this thread, as a static schedule deals them.
        const int64_t each = g.lines / parts, extra = g.lines % parts;
        const int64_t first = me * each + (me < extra ? me : extra);
        const int64_t last = first + each + (me < extra ? 1 : 0);
        const int64_t held = first + reach < last ? first + reach : last;
        for (int64_t r = first; r < last; ++r) {
            dualLine(p, xbar, g, r, sl, q);
            if (r >= held) {
                primalLine(x, xbar, y, p, g, r, la, relax, theta, q, ls, v);
                if (ls != nullptr && r - reach >= held) {
                    closeLine(*ls, x, g, r - reach, la, q, v);
                }
            }
        }
#pragma omp barrier
        for (int64_t r = first; r < held; ++r) {
            primalLine(x, xbar, y, p, g, r, la, relax, theta, q, ls, v);
        }
        if (ls != nullptr) {
#pragma omp barrier
            for (int64_t r = first; r < held; ++r) {
                closeLine(*ls, x, g, r, la, q, v);
            }
            for (int64_t r = last - reach > held ? last - reach : held; r < last; ++r) {
                closeLine(*ls, x, g, r, la, q, v);
            }
        }
    }
    return ls != nullptr ? totals(*ls, g) : GapSums{0.0, 0.0};
}

// The gap P(x) - D(p) and the objective P(x) on their own (the sums above,
// lineSums as there): P(x) = sum 0.5 (x - y)^2 + |(K x)_i|, and
// D(p) = sum 0.5 y^2 - 0.5 z^2 with z = y - K^T p.
template <class T>
GapSums gapOf(const T* x, const T* y, const T* p, const Grid& g, char* scratch, double* lineSums, int nt)
{
    const int64_t n0 = g.n0;
    T la[3];
    weights(la, g);
    const LineSums ls = lineSumsOf(lineSums, g);
#pragma omp parallel num_threads(nt) if (g.team)
    {
        T* d = threadLines<T>(scratch, g);
        double* v = threadTerms<T>(scratch, g);
#pragma omp for schedule(static)
        for (int64_t r = 0; r < g.lines; ++r) {
            Lanes fit, dual;
            for (int32_t c = 0; c < g.channels; ++c) {
                const int64_t off = r * n0 + c * g.count;
                lineDual(d, y, p, g, r, c, la);
                fitAndDual(fit, dual, x + off, y + off, d, n0, v);
            }
            ls.fit[r] = fit.sum();
            ls.dual[r] = dual.sum();
            closeLine(ls, x, g, r, la, d, v);
        }
    }
    return totals(ls, g);
}

// The work arrays of one solve, obtained together and released together,
// each from malloc (so that the tests' allocation watch sees them) and
// started on a 128-byte boundary.
template <class T>
struct Work {
    T* p = nullptr;
    T* xbar = nullptr;
    char* scratch = nullptr;
    double* lineSums = nullptr;
    void* raw[4] = {nullptr, nullptr, nullptr, nullptr};
    bool ok() const { return p && xbar && scratch && lineSums; }
    ~Work()
    {
        for (void* r : raw) {
            std::free(r);
        }
    }
};

constexpr int64_t teamElements = 1 << 15;

Grid makeGrid(const int32_t n[3], int32_t axes, int32_t channels, const double lambda[3])
{
    Grid g;
    g.n0 = n[0];
    g.n1 = n[1];
    g.n2 = axes == 3 ? n[2] : 1;
    g.count = g.n0 * g.n1 * g.n2;
    g.lines = g.n1 * g.n2;
    g.axes = axes;
    g.channels = channels;
    g.blocks = axes * channels;
    // An axis with one plane has no edge; its weight is never used.
    g.lambda[0] = g.n0 > 1 ? lambda[0] : 0.0;
    g.lambda[1] = g.n1 > 1 ? lambda[1] : 0.0;
    g.lambda[2] = axes == 3 && g.n2 > 1 ? lambda[2] : 0.0;
    // Below this many dual elements a pass takes a few microseconds, less
    // than waking a team; the values do not depend on it.
    g.team = g.count * g.blocks >= teamElements;
    return g;
}

template <class T>
IsoResult solve(T* out, const T* y, const int32_t n[3], int32_t axes, int32_t channels, const IsoSettings& s,
                const Console& console, IsoState<T>* state)
{
    const Grid g = makeGrid(n, axes, channels, s.lambda);
    const int64_t total = g.count * g.channels;
    if (total == 0) {
        return {SolveStatus::done, 0, 0.0, 0.0};
    }
    // L^2 = 4 sum_a lambda_a^2 >= |K|^2.
    const double lipschitz2 =
        4.0 * (g.lambda[0] * g.lambda[0] + g.lambda[1] * g.lambda[1] + g.lambda[2] * g.lambda[2]);
    if (!(lipschitz2 > 0.0)) {
        // No weighted edge: the minimiser is y.
        std::memcpy(out, y, static_cast<size_t>(total) * sizeof(T));
        return {SolveStatus::done, 0, 0.0, 0.0};
    }
    const int64_t dualCount = total * g.axes;
    const size_t dualBytes = static_cast<size_t>(dualCount) * sizeof(T);
    const size_t bytes = static_cast<size_t>(total) * sizeof(T);
    const int nt = s.threads > 0 ? s.threads : omp_get_max_threads();
    const int64_t threads = nt;
    Work<T> w;
    w.p = alignedBlock<T>(dualBytes, w.raw[0]);
    w.xbar = alignedBlock<T>(bytes, w.raw[1]);
    w.scratch = alignedBlock<char>(static_cast<size_t>(threads * scratchBytes<T>(g)), w.raw[2], scratchPage);
    w.lineSums = alignedBlock<double>(static_cast<size_t>(4 * g.lines) * sizeof(double), w.raw[3]);
    if (!w.ok()) {
        return {SolveStatus::outOfMemory, 0, 0.0, 0.0};
    }
    tvprox::adviseHugePages(w.p, dualBytes);
    tvprox::adviseHugePages(w.xbar, bytes);
    const bool warm = state != nullptr && state->filled;
    // First touch by the threads that use each line. A warm start takes
    // p = w / lambda_a projected onto the ball (the weights may have changed
    // since the state was left). An axis whose 1 / lambda_a is beyond T's
    // range (a weight that T rounds to 0) starts from p = 0, as a cold start.
    T inverse[3];
    for (int a = 0; a < 3; ++a) {
        inverse[a] = g.lambda[a] > 0.0 ? static_cast<T>(1.0 / g.lambda[a]) : T(0);
        if (!std::isfinite(inverse[a])) {
            inverse[a] = T(0);
        }
    }
#pragma omp parallel for schedule(static) num_threads(nt) if (g.team)
    for (int64_t r = 0; r < g.lines; ++r) {
        for (int32_t b = 0; b < g.blocks; ++b) {
            const int64_t off = static_cast<int64_t>(b) * g.count + r * g.n0;
            if (warm) {
                const T f = inverse[b / g.channels];
                for (int64_t i = 0; i < g.n0; ++i) {
                    w.p[off + i] = state->p[off + i] * f;
                }
            } else {
                std::memset(w.p + off, 0, static_cast<size_t>(g.n0) * sizeof(T));
            }
        }
    }
    if (warm) {
        const T zero[3] = {T(0), T(0), T(0)};
        dualStep(w.p, w.p, g, zero, w.scratch, nt);
    }
    // The start: x = y - K^T p (y when cold), xbar = x.
    xFromDual(out, y, w.p, g, nt);
    std::memcpy(w.xbar, out, bytes);

    // The steps of the accelerated method: tau0 sigma0 L^2 = 1 with
    // tau0 = sigma0 = 1/L; each iteration theta = 1/sqrt(1 + 2 gamma tau),
    // tau *= theta, sigma /= theta, gamma below the strong convexity (1) of
    // the fit, as its authors advise. Iterations to a certified gap of 1e-4
    // on the bench's phantoms (noise 0.1; tau0 from 0.3/L to 3/L changed
    // little): 512^2, lambda 0.1: gamma 0.3 179, 0.4 169, 0.5 159, 0.7 159;
    // 64^3, lambda 0.1: 0.2 319, 0.3 299, 0.4 299, 0.5 319, 0.7 459;
    // lambda 0.2: 0.2 419, 0.3 549, 0.4 629, 0.5 749, 0.7 1239; 128^3,
    // lambda 0.1: 0.15 379, 0.2 339, 0.25 319, 0.3 319, 0.4 399. The projected gradient on the dual (Beck
    // and Teboulle's fast method) needed 304 on that image, with or without
    // its gradient restart (which never fired), at the same cost per
    // iteration.
    const double gamma = g.axes == 3 ? 0.3 : 0.5;
    const double lipschitz = std::sqrt(lipschitz2);
    double tau = 1.0 / lipschitz, sigma = 1.0 / lipschitz;
    // sigma lambda_a grows like the iterations over lambda_a; past the bound
    // the steps stay as they are (theta = 1: the method with constant steps,
    // tau sigma L^2 still 1), so that the dual steps and their squares stay
    // finite in T even for weights near T's smallest numbers. At weights of
    // 1e-6 and below in float it can take effect after thousands of
    // iterations; at the weights of images, never.
    const double stepBound = sizeof(T) == sizeof(float) ? 1e15 : 1e150;
    const double lambdaMax = std::max(std::fabs(g.lambda[0]), std::max(std::fabs(g.lambda[1]), std::fabs(g.lambda[2])));
    const int32_t every = s.checkEvery > 0 ? s.checkEvery : 1;
    GapSums last{0.0, 0.0};
    bool tested = false;  // last holds the gap of the current iterate
    int32_t iter = 0;
    const tvprox::SolveResult run = tvprox::runIterations(
        s.maxIter, console,
        [&] {
            const T sl[3] = {static_cast<T>(sigma * g.lambda[0]), static_cast<T>(sigma * g.lambda[1]),
                             static_cast<T>(sigma * g.lambda[2])};
            double theta = 1.0 / std::sqrt(1.0 + 2.0 * gamma * tau);
            if (sigma / theta * lambdaMax > stepBound) {
                theta = 1.0;
            }
            // Every `every` iterations and the last end in a gap test,
            // whose sums the sweep forms.
            tested = (iter + 1) % every == 0 || iter + 1 == s.maxIter;
            last = iterationSweep(out, w.xbar, y, w.p, g, sl, static_cast<T>(tau / (1.0 + tau)),
                                  static_cast<T>(theta), w.scratch, tested ? w.lineSums : nullptr, nt);
            tau *= theta;
            sigma /= theta;
        },
        [&] {
            ++iter;
            if (!tested) {
                return false;
            }
            // The gap test reports as the dual test: the gap and its bound.
            tvprox::reportTest(console, tvprox::StoppingTest::dual, last.gap, s.gapRel * last.objective);
            if (s.verbose > 0) {
                tvprox::printLine(console, "  iteration %6d  duality gap %.4e  objective %.10e\n",
                                  static_cast<int>(iter - 1), last.gap, last.objective);
            }
            return last.gap <= s.gapRel * last.objective;
        });
    if (!run.ok()) {
        return {run.status, run.iterations, 0.0, 0.0};
    }
    if (!tested && s.maxIter > 0) {
        last = gapOf(out, y, w.p, g, w.scratch, w.lineSums, nt);
    }
    if (state != nullptr && s.maxIter > 0) {
#pragma omp parallel for schedule(static) num_threads(nt) if (g.team)
        for (int64_t r = 0; r < g.lines; ++r) {
            for (int32_t b = 0; b < g.blocks; ++b) {
                const int64_t off = static_cast<int64_t>(b) * g.count + r * g.n0;
                const T la = static_cast<T>(g.lambda[b / g.channels]);
                for (int64_t i = 0; i < g.n0; ++i) {
                    state->p[off + i] = la * w.p[off + i];
                }
            }
        }
        state->filled = true;
    }
    return {SolveStatus::done, run.iterations, last.gap, last.objective};
}

template <class T>
GapSums gapFor(T* x, const T* y, const T* p, const int32_t n[3], int32_t axes, int32_t channels,
               const double lambda[3])
{
    const Grid g = makeGrid(n, axes, channels, lambda);
    const int nt = omp_get_max_threads();
    const int64_t threads = nt;
    void* raw[2] = {nullptr, nullptr};
    char* scratch = alignedBlock<char>(static_cast<size_t>(threads * scratchBytes<T>(g)), raw[0], scratchPage);
    double* sums = alignedBlock<double>(static_cast<size_t>(4 * g.lines) * sizeof(double), raw[1]);
    GapSums r{0.0, 0.0};
    if (scratch != nullptr && sums != nullptr) {
        // The gap of x(p) = y - K^T p against p itself.
        xFromDual(x, y, p, g, nt);
        r = gapOf(x, y, p, g, scratch, sums, nt);
    }
    std::free(raw[0]);
    std::free(raw[1]);
    return r;
}

} // namespace

IsoResult denoiseIso(double* out, const double* y, const int32_t n[3], int32_t axes, int32_t channels,
                     const IsoSettings& s, const Console& console, IsoState<double>* state)
{
    return solve(out, y, n, axes, channels, s, console, state);
}

IsoResult denoiseIso(float* out, const float* y, const int32_t n[3], int32_t axes, int32_t channels,
                     const IsoSettings& s, const Console& console, IsoState<float>* state)
{
    return solve(out, y, n, axes, channels, s, console, state);
}

GapSums isoGap(double* x, const double* y, const double* p, const int32_t n[3], int32_t axes,
               int32_t channels, const double lambda[3])
{
    return gapFor(x, y, p, n, axes, channels, lambda);
}

GapSums isoGap(float* x, const float* y, const float* p, const int32_t n[3], int32_t axes, int32_t channels,
               const double lambda[3])
{
    return gapFor(x, y, p, n, axes, channels, lambda);
}

} // namespace isotropic
