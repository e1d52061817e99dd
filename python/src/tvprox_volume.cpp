// The extension module tvprox._volume: the phases of one iteration of the
// parallel 3-D solve (volumeproxpar), each applied to one block of a volume,
// so that tvprox.dask.denoise_volume can run the very same iterations on a
// volume split over the workers of a cluster. Every element is computed by
// the solver's own formula, in its order and in the element type of the
// block (float64 or float32), so at a given iteration count the assembled
// result is the solver's bit for bit; the stopping sums are each block's in
// its storage order, summed by the caller.
//
// The blocks are C-ordered numpy arrays of one shape (b0, b1, b2), all in
// the same layout; numpy axis a is the solver's dimension a + 1, whose split
// variable is z<a+1> with multiplier u<a+1> and weight lam[a]. The scalars
// (1/rho, the x scale, the line weights) are formed here from the double
// rho and weights exactly as the solver forms them, in double and rounded to
// the element type once.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/console.h"
#include "common/pixelUpdates.h"
#include "common/stopping.h"
#include "kernel/tvProx1dBatch.h"
#include "tvdenoise/defaults.h"

using tvprox::kernel::tvProx1dLines;

namespace py = pybind11;

namespace {

template <class T>
using Block = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Lines per call of the batched kernel: as in the solvers, enough for its
// lanes to stay busy while lines need different numbers of steps.
constexpr int64_t batchLines = 32;

struct Shape {
    int64_t n[3];
    int64_t count() const { return n[0] * n[1] * n[2]; }
};

template <class T>
Shape shapeOf(const Block<T>& b, const char* name)
{
    if (b.ndim() != 3) {
        throw py::value_error(std::string(name) + " must be a 3-D block");
    }
    Shape s{{b.shape(0), b.shape(1), b.shape(2)}};
    // The kernel counts a line's samples in 32 bits.
    for (int a = 0; a < 3; ++a) {
        if (s.n[a] > INT32_MAX) {
            throw py::value_error("a block's extent is beyond 2^31 - 1");
        }
    }
    return s;
}

template <class T>
void requireShape(const Block<T>& b, const Shape& s, const char* name)
{
    if (b.ndim() != 3 || b.shape(0) != s.n[0] || b.shape(1) != s.n[1] || b.shape(2) != s.n[2]) {
        throw py::value_error(std::string(name) + " must have the shape of the other blocks");
    }
}

template <class T>
Block<T> like(const Shape& s)
{
    return Block<T>({static_cast<py::ssize_t>(s.n[0]), static_cast<py::ssize_t>(s.n[1]),
                     static_cast<py::ssize_t>(s.n[2])});
}

// The weight of a pass: the initial passes solve the lines of y with three
// times the weights, the iterations' passes with the weights over rho.
template <class T>
T passWeight(double lam, double rho, bool initial)
{
    return initial ? static_cast<T>(lam * 3.0) : static_cast<T>((1.0 / rho) * lam);
}

// Every line of v along `axis` solved by the exact kernel into z. Lines along
// the last axis are contiguous and go to the kernel as they are; the others
// are gathered batchLines at a time into a buffer and scattered back. Which
// batch holds which line changes no result: each line is solved on its own.
template <class T>
void solveLines(const T* v, T* z, const Shape& s, int axis, T weight)
{
    const int64_t n = s.n[axis];
    if (s.count() == 0) {
        return;
    }
    if (axis == 2) {
        const int64_t lines = s.n[0] * s.n[1];
        for (int64_t first = 0; first < lines; first += batchLines) {
            const int64_t count = std::min(batchLines, lines - first);
            tvProx1dLines(v + first * n, z + first * n, static_cast<int32_t>(n), static_cast<int32_t>(count),
                          weight);
        }
        return;
    }
    // Element (i0, i1, i2) is at i0*n1*n2 + i1*n2 + i2: a line along axis 0
    // steps n1*n2, along axis 1 n2. The lines are numbered by the two other
    // indices, the last one fastest, so consecutive lines are neighbours in
    // memory and a batch's gather reads whole cache lines.
    const int64_t stride = axis == 0 ? s.n[1] * s.n[2] : s.n[2];
    const int64_t lines = s.count() / n;
    std::vector<T> in(static_cast<size_t>(batchLines * n));
    std::vector<T> out(static_cast<size_t>(batchLines * n));
    std::vector<int64_t> start(static_cast<size_t>(batchLines));
    for (int64_t first = 0; first < lines; first += batchLines) {
        const int64_t count = std::min(batchLines, lines - first);
        for (int64_t l = 0; l < count; ++l) {
            const int64_t line = first + l;
            // axis 0: line = i1*n2 + i2 starts at that offset; axis 1: line =
            // i0*n2 + i2 starts at i0*n1*n2 + i2.
            start[l] = axis == 0 ? line : (line / s.n[2]) * s.n[1] * s.n[2] + line % s.n[2];
        }
        for (int64_t l = 0; l < count; ++l) {
            const T* from = v + start[l];
            T* to = in.data() + l * n;
            for (int64_t m = 0; m < n; ++m) {
                to[m] = from[m * stride];
            }
        }
        tvProx1dLines(in.data(), out.data(), static_cast<int32_t>(n), static_cast<int32_t>(count), weight);
        for (int64_t l = 0; l < count; ++l) {
            const T* from = out.data() + l * n;
            T* to = z + start[l];
            for (int64_t m = 0; m < n; ++m) {
                to[m * stride] = from[m];
            }
        }
    }
}

int checkedAxis(int axis)
{
    if (axis < 0 || axis > 2) {
        throw py::value_error("axis must be 0, 1 or 2");
    }
    return axis;
}

// A pass's split variable from its line inputs v: the lines along `axis`
// solved with the pass's weight.
template <class T>
Block<T> linePass(const Block<T>& v, int axis, double lam, double rho, bool initial)
{
    const Shape s = shapeOf(v, "v");
    checkedAxis(axis);
    Block<T> z = like<T>(s);
    const T* in = v.data();
    T* out = z.mutable_data();
    const T weight = passWeight<T>(lam, rho, initial);
    {
        py::gil_scoped_release release;
        solveLines(in, out, s, axis, weight);
    }
    return z;
}

// The line inputs of a pass: x - u / rho, as x - (1/rho) * u.
template <class T>
Block<T> passInput(const Block<T>& x, const Block<T>& u, double rho)
{
    const Shape s = shapeOf(x, "x");
    requireShape(u, s, "u");
    Block<T> v = like<T>(s);
    const T invRho = static_cast<T>(1.0 / rho);
    const T* xp = x.data();
    const T* up = u.data();
    T* vp = v.mutable_data();
    const int64_t count = s.count();
    py::gil_scoped_release release;
    for (int64_t m = 0; m < count; ++m) {
        vp[m] = xp[m] - invRho * up[m];
    }
    return v;
}

// x0 from the mean of the three initial passes: (3 rho mean + y) / (3 rho + 1).
template <class T>
Block<T> initialX(const Block<T>& y, const Block<T>& z1, const Block<T>& z2, const Block<T>& z3, double rho)
{
    const Shape s = shapeOf(y, "y");
    requireShape(z1, s, "z1");
    requireShape(z2, s, "z2");
    requireShape(z3, s, "z3");
    Block<T> x = like<T>(s);
    const T rho3 = static_cast<T>(rho * 3.0);
    const T xScale = static_cast<T>(1.0 / (rho * 3.0 + 1.0));
    const T *yp = y.data(), *a = z1.data(), *b = z2.data(), *c = z3.data();
    T* xp = x.mutable_data();
    const int64_t count = s.count();
    py::gil_scoped_release release;
    for (int64_t m = 0; m < count; ++m) {
        const T mean = ((c[m] + b[m]) + a[m]) / T(3.0);
        xp[m] = (rho3 * mean + yp[m]) * xScale;
    }
    return x;
}

// A new block whose element m is f(z1[m], z2[m], z3[m]): the element-wise
// phases over the three split variables alone.
template <class T, class F>
Block<T> ofSplitVariables(const Block<T>& z1, const Block<T>& z2, const Block<T>& z3, F f)
{
    const Shape s = shapeOf(z1, "z1");
    requireShape(z2, s, "z2");
    requireShape(z3, s, "z3");
    Block<T> out = like<T>(s);
    const T *a = z1.data(), *b = z2.data(), *c = z3.data();
    T* o = out.mutable_data();
    const int64_t count = s.count();
    py::gil_scoped_release release;
    for (int64_t m = 0; m < count; ++m) {
        o[m] = f(a[m], b[m], c[m]);
    }
    return out;
}

// The result of a solve without iterations: the final average of the
// initial passes' state (their mean stands for x's split variables).
template <class T>
Block<T> initialMeanAveraged(const Block<T>& z1, const Block<T>& z2, const Block<T>& z3)
{
    return ofSplitVariables(z1, z2, z3, [](T a, T b, T c) {
        const T mean = ((c + b) + a) / T(3.0);
        return ((b + c) + mean) / T(3.0);
    });
}

// The x update and the three multiplier updates of one iteration, and the
// block's dual sums: (x, u1, u2, u3, diff, mult), diff = sum (x - xOld)^2 and
// mult = sum of the new multipliers' squares, in double, in storage order.
template <class T>
py::tuple update(const Block<T>& y, const Block<T>& z1, const Block<T>& z2, const Block<T>& z3,
                 const Block<T>& u1, const Block<T>& u2, const Block<T>& u3, const Block<T>& xOld, double rho)
{
    const Shape s = shapeOf(y, "y");
    requireShape(z1, s, "z1");
    requireShape(z2, s, "z2");
    requireShape(z3, s, "z3");
    requireShape(u1, s, "u1");
    requireShape(u2, s, "u2");
    requireShape(u3, s, "u3");
    requireShape(xOld, s, "x");
    Block<T> x = like<T>(s), n1 = like<T>(s), n2 = like<T>(s), n3 = like<T>(s);
    const T r = static_cast<T>(rho);
    const T xScale = static_cast<T>(1.0 / (rho * 3.0 + 1.0));
    const T *yp = y.data(), *a = z1.data(), *b = z2.data(), *c = z3.data();
    const T *p1 = u1.data(), *p2 = u2.data(), *p3 = u3.data(), *xo = xOld.data();
    T *xp = x.mutable_data(), *q1 = n1.mutable_data(), *q2 = n2.mutable_data(), *q3 = n3.mutable_data();
    const int64_t count = s.count();
    double diff = 0.0;
    double mult = 0.0;
    {
        py::gil_scoped_release release;
        for (int64_t m = 0; m < count; ++m) {
            const T xv = ((((yp[m] + p1[m]) + p2[m]) + p3[m]) + ((b[m] + a[m]) + c[m]) * r) * xScale;
            xp[m] = xv;
            q1[m] = tvprox::updatedMultiplier(a[m], xv, r, p1[m]);
            q2[m] = tvprox::updatedMultiplier(b[m], xv, r, p2[m]);
            q3[m] = tvprox::updatedMultiplier(c[m], xv, r, p3[m]);
            // As the solver's dual sums: each value widened before it is
            // subtracted or squared.
            const double d = static_cast<double>(xv) - static_cast<double>(xo[m]);
            const double v1 = q1[m];
            const double v2 = q2[m];
            const double v3 = q3[m];
            diff += d * d;
            mult += ((v2 * v2 + v1 * v1) + v3 * v3);
        }
    }
    return py::make_tuple(x, n1, n2, n3, diff, mult);
}

// The block's primal sums: (residual, split, x) as the solver forms them.
template <class T>
py::tuple primalSums(const Block<T>& z1, const Block<T>& z2, const Block<T>& z3, const Block<T>& x)
{
    const Shape s = shapeOf(x, "x");
    requireShape(z1, s, "z1");
    requireShape(z2, s, "z2");
    requireShape(z3, s, "z3");
    const T *a = z1.data(), *b = z2.data(), *c = z3.data(), *xp = x.data();
    const int64_t count = s.count();
    double residual = 0.0, split = 0.0, xNorm = 0.0;
    {
        py::gil_scoped_release release;
        for (int64_t m = 0; m < count; ++m) {
            const double v = xp[m];
            const double za = a[m];
            const double zb = b[m];
            const double zc = c[m];
            residual += (za - v) * (za - v);
            residual += (zb - v) * (zb - v);
            residual += (zc - v) * (zc - v);
            split += ((zb * zb + za * za) + zc * zc);
            xNorm += v * v;
        }
    }
    return py::make_tuple(residual, split, xNorm);
}

// The result: the mean of the three split variables.
template <class T>
Block<T> finalAverage(const Block<T>& z1, const Block<T>& z2, const Block<T>& z3)
{
    return ofSplitVariables(z1, z2, z3, [](T a, T b, T c) { return ((b + c) + a) / T(3.0); });
}

// What a stopping test decided, and the console line it prints.
struct Decision {
    bool passed = false;
    double residual = 0.0;
    double tolerance = 0.0;
    std::string line;
};

void keepLine(void* context, const char* text)
{
    static_cast<Decision*>(context)->line += text;
}

void keepTest(void* context, tvprox::StoppingTest, double residual, double tolerance)
{
    Decision* d = static_cast<Decision*>(context);
    d->residual = residual;
    d->tolerance = tolerance;
}

int32_t extent(int64_t n)
{
    if (n < 0 || n > INT32_MAX) {
        throw py::value_error("a volume's extent must lie within 0 .. 2^31 - 1");
    }
    return static_cast<int32_t>(n);
}

py::tuple dualTest(const std::vector<int64_t>& shape, double diff, double mult, double rho, double epsAbs,
                   double epsRel, int verbose)
{
    if (shape.size() != 3) {
        throw py::value_error("the shape of a volume has three extents");
    }
    Decision d;
    const tvprox::Console console{keepLine, nullptr, &d, keepTest};
    d.passed = tvprox::dualDecision(tvprox::volumeStopping(extent(shape[0]), extent(shape[1]), extent(shape[2])),
                                    tvprox::DualSums{diff, mult}, rho, epsAbs, epsRel, verbose, console);
    return py::make_tuple(d.passed, d.residual, d.tolerance, d.line);
}

py::tuple primalTest(const std::vector<int64_t>& shape, double residual, double split, double xNorm,
                     double epsAbs, double epsRel, int verbose)
{
    if (shape.size() != 3) {
        throw py::value_error("the shape of a volume has three extents");
    }
    Decision d;
    const tvprox::Console console{keepLine, nullptr, &d, keepTest};
    d.passed = tvprox::primalDecision(
        tvprox::volumeStopping(extent(shape[0]), extent(shape[1]), extent(shape[2])),
        tvprox::PrimalSums{residual, split, xNorm}, epsAbs, epsRel, verbose, console);
    return py::make_tuple(d.passed, d.residual, d.tolerance, d.line);
}

// The element type of a call: float32 when its first block is float32,
// float64 otherwise; every block is taken as a C-ordered array of that type
// (converted or made contiguous only when it is not one already).
bool single(const py::array& first)
{
    return first.dtype().equal(py::dtype::of<float>());
}

template <class T>
Block<T> as(const py::array& a)
{
    return Block<T>::ensure(a);
}

py::object linePassOf(const py::array& v, int axis, double lam, double rho, bool initial)
{
    return single(v) ? py::object(linePass<float>(as<float>(v), axis, lam, rho, initial))
                     : py::object(linePass<double>(as<double>(v), axis, lam, rho, initial));
}

py::object passInputOf(const py::array& x, const py::array& u, double rho)
{
    return single(x) ? py::object(passInput<float>(as<float>(x), as<float>(u), rho))
                     : py::object(passInput<double>(as<double>(x), as<double>(u), rho));
}

py::object initialXOf(const py::array& y, const py::array& z1, const py::array& z2, const py::array& z3,
                      double rho)
{
    return single(y) ? py::object(initialX<float>(as<float>(y), as<float>(z1), as<float>(z2), as<float>(z3), rho))
                     : py::object(initialX<double>(as<double>(y), as<double>(z1), as<double>(z2), as<double>(z3),
                                                   rho));
}

py::object initialMeanAveragedOf(const py::array& z1, const py::array& z2, const py::array& z3)
{
    return single(z1) ? py::object(initialMeanAveraged<float>(as<float>(z1), as<float>(z2), as<float>(z3)))
                      : py::object(initialMeanAveraged<double>(as<double>(z1), as<double>(z2), as<double>(z3)));
}

template <class T>
py::tuple updateAs(const py::array& y, const py::array& z1, const py::array& z2, const py::array& z3,
                   const py::array& u1, const py::array& u2, const py::array& u3, const py::array& x, double rho)
{
    return update<T>(as<T>(y), as<T>(z1), as<T>(z2), as<T>(z3), as<T>(u1), as<T>(u2), as<T>(u3), as<T>(x), rho);
}

py::tuple updateOf(const py::array& y, const py::array& z1, const py::array& z2, const py::array& z3,
                   const py::array& u1, const py::array& u2, const py::array& u3, const py::array& x, double rho)
{
    return single(y) ? updateAs<float>(y, z1, z2, z3, u1, u2, u3, x, rho)
                     : updateAs<double>(y, z1, z2, z3, u1, u2, u3, x, rho);
}

py::tuple primalSumsOf(const py::array& z1, const py::array& z2, const py::array& z3, const py::array& x)
{
    return single(x) ? primalSums<float>(as<float>(z1), as<float>(z2), as<float>(z3), as<float>(x))
                     : primalSums<double>(as<double>(z1), as<double>(z2), as<double>(z3), as<double>(x));
}

py::object finalAverageOf(const py::array& z1, const py::array& z2, const py::array& z3)
{
    return single(z1) ? py::object(finalAverage<float>(as<float>(z1), as<float>(z2), as<float>(z3)))
                      : py::object(finalAverage<double>(as<double>(z1), as<double>(z2), as<double>(z3)));
}

} // namespace

PYBIND11_MODULE(_volume, m)
{
    m.doc() = "The per-block phases of the 3-D solve, for tvprox.dask.denoise_volume.";
    m.def("line_pass", &linePassOf, py::arg("v"), py::arg("axis"), py::arg("lam"), py::arg("rho"),
          py::arg("initial"),
          "The split variable of the pass along axis: every line of v along it solved exactly, with weight "
          "3*lam (initial) or lam/rho.");
    m.def("pass_input", &passInputOf, py::arg("x"), py::arg("u"), py::arg("rho"),
          "x - u/rho, the line inputs of a pass.");
    m.def("initial_x", &initialXOf, py::arg("y"), py::arg("z1"), py::arg("z2"), py::arg("z3"), py::arg("rho"),
          "x0 from the three initial passes.");
    m.def("initial_mean_averaged", &initialMeanAveragedOf, py::arg("z1"), py::arg("z2"), py::arg("z3"),
          "The result of a solve without iterations.");
    m.def("update", &updateOf, py::arg("y"), py::arg("z1"), py::arg("z2"), py::arg("z3"), py::arg("u1"),
          py::arg("u2"), py::arg("u3"), py::arg("x"), py::arg("rho"),
          "(x, u1, u2, u3, diff, mult): one iteration's updates and the block's dual sums.");
    m.def("primal_sums", &primalSumsOf, py::arg("z1"), py::arg("z2"), py::arg("z3"), py::arg("x"),
          "(residual, split, x): the block's primal sums.");
    m.def("final_average", &finalAverageOf, py::arg("z1"), py::arg("z2"), py::arg("z3"),
          "The mean of the three split variables.");
    m.def("dual_test", &dualTest, py::arg("shape"), py::arg("diff"), py::arg("mult"), py::arg("rho"),
          py::arg("eps_abs"), py::arg("eps_rel"), py::arg("verbose"),
          "(passed, residual, tolerance, console line) of the dual test of a volume of this shape.");
    m.def("primal_test", &primalTest, py::arg("shape"), py::arg("residual"), py::arg("split"), py::arg("x"),
          py::arg("eps_abs"), py::arg("eps_rel"), py::arg("verbose"),
          "(passed, residual, tolerance, console line) of the primal test of a volume of this shape.");
    m.def("rho_sample_step", &tvdenoise::rhoSampleStep, py::arg("n"),
          "The step between the differences the rho rule samples in a frame of n elements (0: none).");
    m.def(
        "rho_of_differences",
        [](py::array_t<double, py::array::c_style | py::array::forcecast> d, const std::vector<double>& lam, int rank) {
            std::vector<double> work(d.data(), d.data() + d.size());
            return tvdenoise::rhoOfDifferences(work.data(), static_cast<int64_t>(work.size()), rank, lam.data(),
                                               static_cast<int>(lam.size()));
        },
        py::arg("differences"), py::arg("lam"), py::arg("rank"),
        "The rho rule on the sampled differences |y(i+1) - y(i)| of a frame.");
}
