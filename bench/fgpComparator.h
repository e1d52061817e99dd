// A COMPARATOR for the benchmarks, not part of the library: the fast
// gradient projection method (FGP) of Beck and Teboulle (2009) for
// anisotropic total-variation denoising of an image or a volume, written from
// its mathematics, so that `make bench` can state our solvers' speed against
// the standard first-order dual method at the same objective gap.
//
// The problem is the modules' one, min_x 0.5 |x - y|^2 + lambda sum_e |(D x)_e|,
// D the forward differences along every axis. Its dual is
//   max_{|w_e| <= lambda} 0.5 |y|^2 - 0.5 |y - D^T w|^2,   x(w) = y - D^T w,
// a smooth concave function over a box: FGP is projected gradient ascent on it
// with step 1/L (L = 4 x axes >= |D|^2) and Nesterov's momentum,
//   w_k = clamp(v_k + (1/L) D x(v_k), -lambda, lambda),
//   t_{k+1} = (1 + sqrt(1 + 4 t_k^2)) / 2,
//   v_{k+1} = w_k + ((t_k - 1) / t_{k+1}) (w_k - w_{k-1}).
// Every w_k is dual feasible, so the dual value at w_k is a lower bound on the
// optimum (the double-precision instance certifies the bench's optima), and
// x(w_k) is the primal iterate whose objective the bench compares.
//
// The isotropic form (isotropic = true) takes the norm over the axes at each
// element, min_x 0.5 |x - y|^2 + lambda sum_i |(D x)_i|_2, whose dual box
// becomes a ball at each element: the clamp is the projection onto
// |w_i|_2 <= lambda (the same step, the same passes).
//
// Each iteration is two passes over the array, each an OpenMP loop over the
// planes (volumes) or columns (images) with a static schedule: x from v, then
// w and v from x. T is float for the timed comparator, double for the
// certificate.
#pragma once

#include <cstdint>
#include <vector>

namespace fgp {

template <class T>
class Fgp {
public:
    // y: column-major, extents.size() = 2 or 3; the values are converted to T.
    Fgp(const std::vector<double>& y, const std::vector<int32_t>& extents, double lambda, bool isotropic = false);

    // w = v = 0 and t = 1: the state before the first iteration.
    void reset();
    // k iterations.
    void iterate(int k);
    // x(w) of the last iterate into x (size of y).
    void primal(T* x) const;
    // 0.5 |y|^2 - 0.5 |x(w)|^2 at the last iterate, accumulated in double:
    // a lower bound on the optimal objective.
    double dualValue() const;
    int64_t size() const { return n_; }

private:
    void xFromV();  // x_ = y - D^T v
    void updateWV(T momentum);
    void updateWVIsotropic(T momentum);

    std::vector<int32_t> ext_;  // three extents, 1 for an image's third
    int axes_;
    bool isotropic_;
    int64_t n_;
    T lambda_, step_;
    double t_ = 1.0;
    std::vector<T> y_, x_;
    std::vector<T> w_[3], v_[3];  // w_[a][i]: the edge from i to its next element along axis a
};

extern template class Fgp<float>;
extern template class Fgp<double>;

// 0.5 |x - y|^2 + lambda sum |differences| along every axis, in double, with
// OpenMP (the bench's objective for both methods; the tests' serial
// tvref::objective gives the same value to rounding).
template <class T>
double objective(const T* x, const std::vector<double>& y, const std::vector<int32_t>& extents, double lambda);

// The same with the isotropic term lambda sum_i |(D x)_i|_2.
template <class T>
double isotropicObjective(const T* x, const std::vector<double>& y, const std::vector<int32_t>& extents,
                          double lambda);

} // namespace fgp
