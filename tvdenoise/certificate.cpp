// Proofs that the minimiser is constant, for the front-ends' large weights.
//
// The problem of a frame is to minimise
//
//     F(x) = 0.5 * ||x - y||^2 + sum over the grid edges e of lambda_a(e) * |(Dx)_e|,
//
// where an edge joins two neighbours along axis a(e) and (Dx)_e is the
// difference of x across it. F is strictly convex; x is its minimiser exactly
// when y - x lies in the subdifferential of the weighted total variation at
// x. At a constant x = c (Dx = 0) that subdifferential is the set of D^T p
// with |p_e| <= lambda_a(e) on every edge, and since the entries of any D^T p
// sum to 0, c can only be the mean of y. So:
//
//     the mean m is the minimiser  <=>  D^T p = y - m for some p with
//                                       |p_e| <= lambda_a(e) on every edge.
//
// A path v_1, ..., v_n through all elements, each step an edge e_t from v_t
// to v_{t+1}, gives such a p when its partial sums are small enough: put
// p = 0 off the path and p_{e_t} = -S_t (up to the sign of the edge's
// orientation) with S_t = sum_{s <= t} (y(v_s) - m). Then at v_t,
// (D^T p)(v_t) = p_{e_(t-1)} - p_{e_t} = S_t - S_(t-1) = y(v_t) - m, also at
// both ends (S_0 = S_n = 0). Hence
//
//     |S_t| <= lambda of the axis of e_t, for t = 1 .. n-1,  proves it.
//
// On a line the path is the line itself and p is the only solution of
// D^T p = y - m, so there the condition is also necessary. On a grid we
// try the snake paths (boustrophedon) of every order of the axes: along the
// first axis to the end, one step along the second, back along the first,
// and so on, one step along the third after each plane; any one that passes
// is a proof, none passing proves nothing.
//
// The sums are formed in floating point, so each test leaves room for their
// rounding: with u = 2^-53, M = max |y_i|, R = max |y_i - y_0| and
// A = sum |y_i - m|, the compensated mean is within 3 u |m| + 2 n u^2 M of
// the exact one, which delta = 4 u |m| + 2 n u^2 M + (n + 2) u R exceeds,
// and every computed S_t is within n delta + (n + 1) u A (1 + u) of the
// exact one; the test adds twice that.
#include "certificate.h"

#include <cmath>
#include <limits>

namespace tvdenoise {

namespace {


constexpr double unitRoundoff = 1.1102230246251565e-16;  // 2^-53

struct Sums {
    double mean;
    double slack;     // the room left for rounding in each test
    bool constant;    // every element equals y[0]
};

template <class T>
Sums sumsOf(const T* y, int64_t n)
{
    Sums s;
    s.mean = accurateMean(y, n);
    double range = 0, absolute = 0, largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = y[i];
        const double r = std::fabs(v - static_cast<double>(y[0]));
        range = r > range || std::isnan(r) ? r : range;
        largest = std::fabs(v) > largest ? std::fabs(v) : largest;
        absolute += std::fabs(v - s.mean);
    }
    const double count = static_cast<double>(n);
    const double u = unitRoundoff;
    const double delta = 4 * u * std::fabs(s.mean) + 2 * count * u * u * largest + (count + 2) * u * range;
    s.slack = 2 * (count * delta + (count + 1) * unitRoundoff * absolute * (1 + unitRoundoff));
    s.constant = range == 0;
    return s;
}

// Whether the range of the values alone rules out every path, so that the
// sums need not be formed: on a path that certifies, every
// y(v_t) - m = S_t - S_(t-1) with |S_t|, |S_(t-1)| <= lambda (the computed
// test leaves the rounding's room, so the exact sums pass too), hence
// max y - min y <= 4 * the largest weight. The computed max - min is within
// a factor 1 + 2^-53 of the exact one; the margin 2^-50 covers it. The usual
// frame fails here after one pass of comparisons, which vectorises, instead
// of the compensated sum's two passes.
template <class T>
bool rangeRulesOut(const T* y, int64_t n, const double* lambda, int weights)
{
    double largest = 0;
    for (int a = 0; a < weights; ++a) {
        if (!(lambda[a] <= std::numeric_limits<double>::max())) {
            return false;  // NaN or infinite: left to the sums
        }
        largest = lambda[a] > largest ? lambda[a] : largest;
    }
    if (n == 0) {
        return false;
    }
    T low = y[0], high = y[0];
    for (int64_t i = 0; i < n; ++i) {
        low = y[i] < low ? y[i] : low;
        high = y[i] > high ? y[i] : high;
    }
    const double bound = 4 * largest * (1 + 0x1p-50);
    return static_cast<double>(high) - static_cast<double>(low) > bound;
}

// Whether the snake path whose axes run in the order first, second, third
// certifies; strides and extents of the three axes (an extent of 1 for a
// missing axis).
template <class T>
bool snakeCertifies(const T* y, const int64_t* extent, const int64_t* stride, const double* lambda,
                    const int* order, const Sums& sums)
{
    const int f = order[0], m = order[1], s = order[2];
    const int64_t ef = extent[f], em = extent[m], es = extent[s];
    double sum = 0;
    int64_t run = 0;  // the number of runs along the first axis begun so far
    for (int64_t is = 0; is < es; ++is) {
        for (int64_t jm = 0; jm < em; ++jm, ++run) {
            const int64_t im = is % 2 == 0 ? jm : em - 1 - jm;
            const bool forward = run % 2 == 0;
            for (int64_t jf = 0; jf < ef; ++jf) {
                const int64_t i = forward ? jf : ef - 1 - jf;
                sum += static_cast<double>(y[i * stride[f] + im * stride[m] + is * stride[s]]) - sums.mean;
                // The axis of the step to the next element, if there is one.
                int axis;
                if (jf + 1 < ef) {
                    axis = f;
                } else if (jm + 1 < em) {
                    axis = m;
                } else if (is + 1 < es) {
                    axis = s;
                } else {
                    return true;
                }
                if (!(std::fabs(sum) + sums.slack <= lambda[axis])) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

template <class T>
double accurateMean(const T* y, int64_t n)
{
    // Neumaier's compensated sum: the error of every addition is kept.
    double sum = 0, compensation = 0;
    bool constant = true;
    for (int64_t i = 0; i < n; ++i) {
        const double v = y[i];
        constant = constant && y[i] == y[0];
        const double t = sum + v;
        compensation += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
        sum = t;
    }
    return constant ? static_cast<double>(y[0]) : (sum + compensation) / static_cast<double>(n);
}


template <class T>
bool constantCertified1d(const T* y, int64_t n, double lambda, double* mean)
{
    const int64_t extent[3] = {n, 1, 1};
    const int64_t stride[3] = {1, n, n};
    const double weights[3] = {lambda, lambda, lambda};
    const int order[3] = {0, 1, 2};
    const Sums sums = sumsOf(y, n);
    const bool proved = sums.constant ? lambda >= 0 : snakeCertifies(y, extent, stride, weights, order, sums);
    if (proved) {
        *mean = sums.mean;
    }
    return proved;
}

template <class T>
bool constantCertified(const T* y, const int32_t* extents, int rank, const double* lambda, double* mean)
{
    int64_t extent[3] = {1, 1, 1};
    double weights[3] = {0, 0, 0};
    int64_t n = 1;
    for (int a = 0; a < rank; ++a) {
        extent[a] = extents[a];
        weights[a] = lambda[a];
        n *= extent[a];
    }
    const int64_t stride[3] = {1, extent[0], extent[0] * extent[1]};
    if (rangeRulesOut(y, n, weights, rank)) {
        return false;
    }
    const Sums sums = sumsOf(y, n);
    bool proved = false;
    if (sums.constant) {
        // Every S_t is exactly 0: any weights >= 0 do.
        proved = weights[0] >= 0 && weights[1] >= 0 && weights[2] >= 0;
    } else {
        static const int orders[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
        const int tries = rank == 3 ? 6 : 2;
        for (int k = 0; k < tries && !proved; ++k) {
            proved = snakeCertifies(y, extent, stride, weights, orders[k], sums);
        }
    }
    if (proved) {
        *mean = sums.mean;
    }
    return proved;
}

template double accurateMean(const double*, int64_t);
template double accurateMean(const float*, int64_t);
template bool constantCertified1d(const double*, int64_t, double, double*);
template bool constantCertified1d(const float*, int64_t, double, double*);
template bool constantCertified(const double*, const int32_t*, int, const double*, double*);
template bool constantCertified(const float*, const int32_t*, int, const double*, double*);

} // namespace tvdenoise
