// The bench's comparator: fast gradient projection on the dual of anisotropic
// total-variation denoising (see fgpComparator.h for the method).
#include "fgpComparator.h"

#include <algorithm>
#include <cmath>

namespace fgp {

namespace {

// The rows of the array: row r = j + d2*k starts at r*d1.
inline int64_t rowCount(const std::vector<int32_t>& e)
{
    // Widened before the product, so that large extents do not overflow int32_t. An image has e[2]
    // = 1, which leaves its columns as the rows.
    return static_cast<int64_t>(e[1]) * e[2];
}

} // namespace

// The initializers rely on the members' declaration order: n_ reads ext_, and step_ reads axes_.
// The step is 1/8 for an image and 1/12 for a volume.
template <class T>
Fgp<T>::Fgp(const std::vector<double>& y, const std::vector<int32_t>& extents, double lambda, bool isotropic)
    : ext_{extents[0], extents[1], extents.size() > 2 ? extents[2] : 1},
      axes_(static_cast<int>(extents.size())),
      isotropic_(isotropic),
      n_(static_cast<int64_t>(ext_[0]) * ext_[1] * ext_[2]),
      lambda_(static_cast<T>(lambda)),
      step_(static_cast<T>(1.0 / (4.0 * axes_))),
      y_(y.begin(), y.end()),
      x_(y.size())
{
    // For an image w_[2] and v_[2] stay empty, so code that touches the third axis must first
    // check axes_ == 3.
    for (int a = 0; a < axes_; ++a) {
        w_[a].resize(n_);
        v_[a].resize(n_);
    }
    reset();
}

template <class T>
void Fgp<T>::reset()
{
    const int64_t rows = rowCount(ext_), d1 = ext_[0];
    // Zeroed in parallel, so that each page lies near the thread that uses it.
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < rows; ++r) {
        for (int a = 0; a < axes_; ++a) {
            std::fill_n(w_[a].data() + r * d1, d1, T(0));
            std::fill_n(v_[a].data() + r * d1, d1, T(0));
        }
        std::fill_n(x_.data() + r * d1, d1, T(0));
    }
    // With t_ = 1 the first momentum is (1 - 1) / tNext = 0, so the first iteration is a plain
    // projected gradient step.
    t_ = 1.0;
}

// out = y - D^T src = y + sum_a (src_a[i] - src_a[i - s_a]), the terms of an
// edge that does not exist left out. src_a is 0 at the last element of every
// line along axis a (no edge leaves it), which the updates keep.
template <class T>
static void xFrom(const std::vector<T>* src, const std::vector<T>& y, const std::vector<int32_t>& e, int axes,
                  T* out)
{
    const int64_t d1 = e[0], d2 = e[1], rows = rowCount(e), plane = d1 * d2;
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < rows; ++r) {
        // Undoes r = j + d2*k: with d2 = 4, row 6 is column 2 of plane 1. Each row writes its own
        // part of out and only reads src, so the rows can run in any order.
        const int64_t j = r % d2, k = r / d2, base = r * d1;
        const T* yr = y.data() + base;
        const T* s0 = src[0].data() + base;
        const T* s1 = src[1].data() + base;
        T* xr = out + base;
        // The first element has no edge entering it along axis 0, so there is nothing to subtract
        // and the loop starts at 1.
        xr[0] = yr[0] + s0[0];
        for (int64_t i = 1; i < d1; ++i) {
            xr[i] = yr[i] + (s0[i] - s0[i - 1]);
        }
        // At j = 0 the row before belongs to the previous plane, or lies before the array when r =
        // 0, so the entering term is left out.
        if (j > 0) {
            const T* p1 = s1 - d1;
            for (int64_t i = 0; i < d1; ++i) {
                xr[i] += s1[i] - p1[i];
            }
        } else {
            for (int64_t i = 0; i < d1; ++i) {
                xr[i] += s1[i];
            }
        }
        if (axes == 3) {
            const T* s2 = src[2].data() + base;
            if (k > 0) {
                const T* p2 = s2 - plane;
                for (int64_t i = 0; i < d1; ++i) {
                    xr[i] += s2[i] - p2[i];
                }
            } else {
                for (int64_t i = 0; i < d1; ++i) {
                    xr[i] += s2[i];
                }
            }
        }
    }
}

// Evaluated at the extrapolated point v, not at the iterate w, so x_ is working storage for the
// next update and not the result; primal computes that from w.
template <class T>
void Fgp<T>::xFromV()
{
    xFrom(v_, y_, ext_, axes_, x_.data());
}

// One projected gradient step along an axis' edges of a row, and the momentum.
template <class T>
static inline void stepEdges(const T* x, const T* xNext, T* w, T* v, int64_t count, T step, T lambda, T momentum)
{
    for (int64_t i = 0; i < count; ++i) {
        // With v = 0.09, step 0.125, a difference of 0.4 and lambda 0.1, the step reaches 0.14 and
        // is clamped to 0.1.
        const T wn = std::min(std::max(v[i] + step * (xNext[i] - x[i]), -lambda), lambda);
        // Must come before w[i] is overwritten, as it needs the previous iterate. Continuing the
        // numbers with momentum 0.5 and an old w of 0.06, v becomes 0.12: v may leave the box, w
        // may not.
        v[i] = wn + momentum * (wn - w[i]);
        w[i] = wn;
    }
}

// x_ stays fixed during the pass, so a row may read its neighbours' x while other threads update
// their own w and v.
template <class T>
void Fgp<T>::updateWV(T momentum)
{
    const int64_t d1 = ext_[0], d2 = ext_[1], d3 = ext_[2], rows = rowCount(ext_), plane = d1 * d2;
    const T* x = x_.data();
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t j = r % d2, k = r / d2, base = r * d1;
        // The count d1 - 1 skips the last element, whose w and v keep the 0 from reset; xFrom
        // relies on that.
        stepEdges(x + base, x + base + 1, w_[0].data() + base, v_[0].data() + base, d1 - 1, step_, lambda_,
                  momentum);
        // The last column has no next one: x + base + d1 would point into the next plane or past
        // the end.
        if (j + 1 < d2) {
            stepEdges(x + base, x + base + d1, w_[1].data() + base, v_[1].data() + base, d1, step_, lambda_,
                      momentum);
        }
        if (axes_ == 3 && k + 1 < d3) {
            stepEdges(x + base, x + base + plane, w_[2].data() + base, v_[2].data() + base, d1, step_, lambda_,
                      momentum);
        }
    }
}

// The isotropic step: every axis' gradient step at an element, then their
// vector projected onto the ball of radius lambda (an edge that does not
// exist keeps w = v = 0).
template <class T>
void Fgp<T>::updateWVIsotropic(T momentum)
{
    const int64_t d1 = ext_[0], d2 = ext_[1], d3 = ext_[2], rows = rowCount(ext_), plane = d1 * d2;
    const T* x = x_.data();
    // Squared norms are compared with this, so the square root is taken only for vectors outside
    // the ball.
    const T lambda2 = lambda_ * lambda_;
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t j = r % d2, k = r / d2, base = r * d1;
        const bool next1 = j + 1 < d2, next2 = axes_ == 3 && k + 1 < d3;
        T* w0 = w_[0].data() + base;
        T* v0 = v_[0].data() + base;
        T* w1 = w_[1].data() + base;
        T* v1 = v_[1].data() + base;
        // Null for an image; next2 and the axes_ == 3 test below keep these pointers from being
        // read then.
        T* w2 = axes_ == 3 ? w_[2].data() + base : nullptr;
        T* v2 = axes_ == 3 ? v_[2].data() + base : nullptr;
        const T* xr = x + base;
        for (int64_t i = 0; i < d1; ++i) {
            const T q0 = i + 1 < d1 ? v0[i] + step_ * (xr[i + 1] - xr[i]) : T(0);
            const T q1 = next1 ? v1[i] + step_ * (xr[i + d1] - xr[i]) : T(0);
            const T q2 = next2 ? v2[i] + step_ * (xr[i + plane] - xr[i]) : T(0);
            const T n2 = q0 * q0 + q1 * q1 + q2 * q2;
            // One factor scales the whole vector, keeping its direction: for q = (0.3, 0.4) and
            // lambda = 0.1, n2 = 0.25, s = 0.1 / 0.5 = 0.2, and the result (0.06, 0.08) has norm
            // 0.1.
            const T s = n2 > lambda2 ? lambda_ / std::sqrt(n2) : T(1);
            const T a0 = q0 * s, a1 = q1 * s;
            v0[i] = a0 + momentum * (a0 - w0[i]);
            w0[i] = a0;
            v1[i] = a1 + momentum * (a1 - w1[i]);
            w1[i] = a1;
            if (axes_ == 3) {
                const T a2 = q2 * s;
                v2[i] = a2 + momentum * (a2 - w2[i]);
                w2[i] = a2;
            }
        }
    }
}

// t_, w and v carry over between calls, so iterate(10) twice does the same work as iterate(20). A
// caller can therefore check the gap between batches without restarting the momentum.
template <class T>
void Fgp<T>::iterate(int k)
{
    for (int it = 0; it < k; ++it) {
        xFromV();
        // From t_ = 1 the sequence is 1, 1.618, 2.194, so the momentum is 0 at first and then
        // 0.618 / 2.194 = 0.28. It is kept in double for both T and rounded to T only as it is
        // passed on.
        const double tNext = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t_ * t_));
        if (isotropic_) {
            updateWVIsotropic(static_cast<T>((t_ - 1.0) / tNext));
        } else {
            updateWV(static_cast<T>((t_ - 1.0) / tNext));
        }
        t_ = tNext;
    }
}

// Uses w, which satisfies the dual constraint, where v need not. It leaves the solver's state
// alone, so it can be called between iterate calls.
template <class T>
void Fgp<T>::primal(T* x) const
{
    xFrom(w_, y_, ext_, axes_, x);
}

// Allocates an array of n_ values and makes a full primal pass on each call, so it is not meant
// for the inside of a timed loop.
template <class T>
double Fgp<T>::dualValue() const
{
    std::vector<T> x(n_);
    primal(x.data());
    double yy = 0.0, xx = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : yy, xx)
    for (int64_t m = 0; m < n_; ++m) {
        // The cast makes the product double too, so for float neither the squares nor the sums are
        // rounded to single precision.
        yy += static_cast<double>(y_[m]) * y_[m];
        xx += static_cast<double>(x[m]) * x[m];
    }
    return 0.5 * yy - 0.5 * xx;
}

// The header declares these two instances extern, and the member definitions are in this source,
// so another T needs its own line here.
template class Fgp<float>;
template class Fgp<double>;

// Each edge is counted once, from its lower end. For a 2 x 2 image with x = y and both columns (0,
// 1), the fit is 0 and tv is 2, so lambda = 0.1 gives 0.2.
template <class T>
double objective(const T* x, const std::vector<double>& y, const std::vector<int32_t>& extents, double lambda)
{
    const int64_t d1 = extents[0], d2 = extents[1], d3 = extents.size() > 2 ? extents[2] : 1;
    const int64_t rows = d2 * d3, plane = d1 * d2;
    double fit = 0.0, tv = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : fit, tv)
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t j = r % d2, k = r / d2, base = r * d1;
        for (int64_t i = 0; i < d1; ++i) {
            const double xi = x[base + i], d = xi - y[base + i];
            fit += d * d;
            if (i + 1 < d1) {
                // Widened before subtracting, so a float x is measured without adding
                // single-precision rounding to the differences.
                tv += std::fabs(static_cast<double>(x[base + i + 1]) - xi);
            }
            if (j + 1 < d2) {
                tv += std::fabs(static_cast<double>(x[base + i + d1]) - xi);
            }
            if (d3 > 1 && k + 1 < d3) {
                tv += std::fabs(static_cast<double>(x[base + i + plane]) - xi);
            }
        }
    }
    return 0.5 * fit + lambda * tv;
}

template double objective<float>(const float*, const std::vector<double>&, const std::vector<int32_t>&, double);
template double objective<double>(const double*, const std::vector<double>&, const std::vector<int32_t>&, double);

// Differs from objective in how an element's forward differences combine: 3 and 4 add 5 to tv
// here, and 7 there.
template <class T>
double isotropicObjective(const T* x, const std::vector<double>& y, const std::vector<int32_t>& extents,
                          double lambda)
{
    const int64_t d1 = extents[0], d2 = extents[1], d3 = extents.size() > 2 ? extents[2] : 1;
    const int64_t rows = d2 * d3, plane = d1 * d2;
    double fit = 0.0, tv = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : fit, tv)
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t j = r % d2, k = r / d2, base = r * d1;
        for (int64_t i = 0; i < d1; ++i) {
            const double xi = x[base + i], d = xi - y[base + i];
            fit += d * d;
            // A difference across the border counts as 0, which matches the zero dual value that
            // updateWVIsotropic keeps on such an edge.
            const double g0 = i + 1 < d1 ? static_cast<double>(x[base + i + 1]) - xi : 0.0;
            const double g1 = j + 1 < d2 ? static_cast<double>(x[base + i + d1]) - xi : 0.0;
            const double g2 = d3 > 1 && k + 1 < d3 ? static_cast<double>(x[base + i + plane]) - xi : 0.0;
            tv += std::sqrt(g0 * g0 + g1 * g1 + g2 * g2);
        }
    }
    return 0.5 * fit + lambda * tv;
}

template double isotropicObjective<float>(const float*, const std::vector<double>&, const std::vector<int32_t>&,
                                          double);
template double isotropicObjective<double>(const double*, const std::vector<double>&,
                                           const std::vector<int32_t>&, double);

} // namespace fgp
