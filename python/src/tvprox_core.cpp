// The extension module tvprox._core: the three solvers and the 1-D kernel over
// numpy arrays. The Python package checks and converts the arguments; this
// layer insists on what the solvers need (float64, column-major, sizes within
// 32 bits), runs the solve with the GIL released and turns the solver's status
// into a return value or a Python exception.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/console.h"
#include "common/solveResult.h"
#include "kernel/tvProx1d.h"
#include "planarprox/denoise2d.h"
#include "tvdenoise/autoLambda.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/noiseEstimate.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

#ifndef TVPROX_VERSION
#error "TVPROX_VERSION must be defined by the build (from the VERSION file)"
#endif

namespace py = pybind11;

namespace {

// Sets the OpenMP team size of the calling thread for one call and restores
// it afterwards; omp_set_num_threads changes only the calling thread's
// setting, so other Python threads keep theirs. 0 leaves the runtime's own.
class TeamSize {
public:
    explicit TeamSize(int threads) : previous_(omp_get_max_threads()), set_(threads > 0)
    {
        if (set_) {
            omp_set_num_threads(threads);
        }
    }
    ~TeamSize()
    {
        if (set_) {
            omp_set_num_threads(previous_);
        }
    }
    TeamSize(const TeamSize&) = delete;
    TeamSize& operator=(const TeamSize&) = delete;

private:
    int previous_;
    bool set_;
};

// What the console of one solve needs: where the lines go, whether signals
// are looked at, and the first Python exception raised while the GIL was
// released (by sys.stdout.write or a signal handler), kept to be raised when
// the solve has returned. Lives on the calling thread's stack; the solvers
// call the console on that thread only.
struct CallState {
    bool checkSignals = false;
    std::chrono::steady_clock::time_point lastCheck;
    std::unique_ptr<py::error_already_set> error;
};

// Python runs its signal handlers on the main thread only, so a solve on any
// other thread never looks. Taking the GIL can wait up to a switch interval
// (5 ms) while another Python thread runs, so the main thread looks after an
// iteration only when 20 ms have passed since it last did: Ctrl-C then stops
// a solve within 20 ms or one iteration, whichever is longer.
constexpr std::chrono::milliseconds signalCheckInterval{20};

bool onMainThread()
{
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("main_thread")().attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

void writeToSysStdout(void* context, const char* text)
{
    CallState* state = static_cast<CallState*>(context);
    py::gil_scoped_acquire gil;
    if (state->error) {
        return;  // a write failed already: the solve stops at its next poll
    }
    try {
        const py::object out = py::module_::import("sys").attr("stdout");
        if (!out.is_none()) {
            out.attr("write")(py::str(text));
            if (py::hasattr(out, "flush")) {
                out.attr("flush")();
            }
        }
    } catch (py::error_already_set& e) {
        state->error = std::make_unique<py::error_already_set>(std::move(e));
    }
}

bool stopRequested(void* context)
{
    CallState* state = static_cast<CallState*>(context);
    if (state->error) {
        return true;
    }
    if (!state->checkSignals) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - state->lastCheck < signalCheckInterval) {
        return false;
    }
    state->lastCheck = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        // A handler raised (KeyboardInterrupt for Ctrl-C): keep its exception.
        state->error = std::make_unique<py::error_already_set>();
        return true;
    }
    return false;
}

tvprox::Console consoleFor(CallState* state, bool verbose)
{
    state->checkSignals = onMainThread();
    state->lastCheck = std::chrono::steady_clock::now();
    return tvprox::Console{verbose ? writeToSysStdout : nullptr, stopRequested, state};
}

// The input as the solvers read it: float64, column-major, of the given rank.
const double* columnMajorData(const py::array& y, int ndim)
{
    if (!y.dtype().equal(py::dtype::of<double>())) {
        throw py::type_error("the array must be float64");
    }
    if (y.ndim() != ndim) {
        throw py::value_error("the array must have " + std::to_string(ndim) + " dimensions");
    }
    if (!(y.flags() & py::array::f_style)) {
        throw py::value_error("the array must be column-major (Fortran order)");
    }
    return static_cast<const double*>(y.data());
}

// An extent, or a product of extents, as the solvers index: within 2^31 - 1.
bool fits(int64_t v)
{
    return v <= INT32_MAX;
}

py::array_t<double> columnMajorArray(const py::array& y)
{
    std::vector<py::ssize_t> shape(y.shape(), y.shape() + y.ndim());
    return py::array_t<double, py::array::f_style>(shape);
}

// The solver's status as Python sees it: the count, or the exception.
py::tuple finish(const tvprox::SolveResult& result, CallState& state, py::array_t<double> out,
                 const std::string& what)
{
    if (state.error) {
        throw *state.error;
    }
    switch (result.status) {
    case tvprox::SolveStatus::done:
        break;
    case tvprox::SolveStatus::outOfMemory:
        PyErr_SetString(PyExc_MemoryError, ("not enough memory for the work arrays of " + what).c_str());
        throw py::error_already_set();
    case tvprox::SolveStatus::interrupted:
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    return py::make_tuple(std::move(out), result.iterations);
}

tvprox::Settings settings(const double* lambda, double rho, int32_t maxIter, double epsAbs, double epsRel,
                          bool verbose)
{
    return tvprox::Settings{{lambda[0], lambda[1], lambda[2]}, rho, maxIter, epsAbs, epsRel, verbose ? 1 : 0};
}

py::tuple denoise2d(const py::array& y, double lambda0, double lambda1, double rho, int32_t maxIter,
                    double epsAbs, double epsRel, bool verbose, int threads, bool serial)
{
    const double* in = columnMajorData(y, 2);
    const int64_t M = y.shape(0), N = y.shape(1);
    if (!fits(M) || !fits(N) || !fits(M * N)) {
        throw py::value_error("the image has more than 2^31 - 1 elements");
    }
    py::array_t<double> out = columnMajorArray(y);
    double* x = out.mutable_data();
    const double lambda[3] = {lambda0, lambda1, lambda1};
    const tvprox::Settings s = settings(lambda, rho, maxIter, epsAbs, epsRel, verbose);
    CallState state;
    const tvprox::Console console = consoleFor(&state, verbose);
    tvprox::SolveResult result;
    {
        py::gil_scoped_release release;
        if (M * N > 0) {
            std::memcpy(x, in, static_cast<size_t>(M * N) * sizeof(double));
        }
        if (serial) {
            result = planarprox::denoise2d(x, in, static_cast<int32_t>(M), static_cast<int32_t>(N), s, console);
        } else {
            TeamSize team(threads);
            result = planarproxpar::denoise2dParallel(x, in, static_cast<int32_t>(M), static_cast<int32_t>(N), s,
                                                      console);
        }
    }
    return finish(result, state, std::move(out),
                  "a " + std::to_string(M) + " x " + std::to_string(N) + " image");
}

py::tuple denoise3d(const py::array& y, double lambda0, double lambda1, double lambda2, double rho,
                    int32_t maxIter, double epsAbs, double epsRel, bool verbose, int threads)
{
    const double* in = columnMajorData(y, 3);
    const int64_t d1 = y.shape(0), d2 = y.shape(1), d3 = y.shape(2);
    // The solver indexes the volume and each of its planes in 32 bits.
    if (!fits(d1) || !fits(d2) || !fits(d3) || !fits(d1 * d2) || !fits(d2 * d3) || !fits(d1 * d3)
        || !fits(d1 * d2 * d3)) {
        throw py::value_error("the volume has more than 2^31 - 1 elements, or a plane that large");
    }
    py::array_t<double> out = columnMajorArray(y);
    double* v = out.mutable_data();
    const double lambda[3] = {lambda0, lambda1, lambda2};
    const tvprox::Settings s = settings(lambda, rho, maxIter, epsAbs, epsRel, verbose);
    CallState state;
    const tvprox::Console console = consoleFor(&state, verbose);
    tvprox::SolveResult result;
    {
        py::gil_scoped_release release;
        TeamSize team(threads);
        result = volumeproxpar::denoise3dParallel(v, in, static_cast<int32_t>(d1), static_cast<int32_t>(d2),
                                                  static_cast<int32_t>(d3), s, console);
    }
    return finish(result, state, std::move(out),
                  "a " + std::to_string(d1) + " x " + std::to_string(d2) + " x " + std::to_string(d3) + " volume");
}

// Every row of the C-ordered (lines, n) array denoised by the exact kernel,
// the rows shared out over a thread team when there is more than one.
py::array_t<double> prox1dLines(const py::array& lines, double lambda, int threads)
{
    if (!lines.dtype().equal(py::dtype::of<double>())) {
        throw py::type_error("the array must be float64");
    }
    if (lines.ndim() != 2 || !(lines.flags() & py::array::c_style)) {
        throw py::value_error("the lines must be the rows of a C-ordered 2-D array");
    }
    const int64_t count = lines.shape(0), n = lines.shape(1);
    if (!fits(n)) {
        throw py::value_error("a line has more than 2^31 - 1 samples");
    }
    const double* in = static_cast<const double*>(lines.data());
    py::array_t<double> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(n)});
    double* x = out.mutable_data();
    {
        py::gil_scoped_release release;
        TeamSize team(threads);
        // A team costs more than it saves below some ten thousand samples.
        const bool parallel = count > 1 && count * n >= 16384;
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t i = 0; i < count; ++i) {
            tvProx1d(in + i * n, x + i * n, static_cast<int32_t>(n), lambda);
        }
    }
    return out;
}


// The noise estimate of one float64 column-major image or volume.
double estimateSigma(const py::array& y)
{
    const int ndim = static_cast<int>(y.ndim());
    if (ndim != 2 && ndim != 3) {
        throw py::value_error("the array must have 2 or 3 dimensions");
    }
    const double* in = columnMajorData(y, ndim);
    int32_t extents[3] = {1, 1, 1};
    for (int a = 0; a < ndim; ++a) {
        if (!fits(y.shape(a))) {
            throw py::value_error("an extent beyond 2^31 - 1");
        }
        extents[a] = static_cast<int32_t>(y.shape(a));
    }
    double sigma;
    {
        py::gil_scoped_release release;
        sigma = tvdenoise::estimateNoise(in, ndim, extents);
    }
    return sigma;
}

// The automatic weight and the denoised array, by tvdenoise::denoise: y
// float64 column-major with frames along frame_dim (-1: one image or
// volume), each frame's weights chosen from its own data. sigma NaN:
// estimated per frame; rho NaN: the rule at each weight; ratios: the
// weights' proportions per axis (empty: alike). threads 0: the core's
// default team. Returns (x, frames) with one dict per frame.
py::tuple denoiseAuto(const py::array& y, int frameDim, double sigma, const std::vector<double>& ratios, double rho,
                      int32_t maxIter, double epsAbs, double epsRel, bool verbose, int threads)
{
    const int dims = static_cast<int>(y.ndim());
    const double* in = columnMajorData(y, dims);
    std::vector<int64_t> extents(y.shape(), y.shape() + dims);
    tvdenoise::Request request;
    request.y = in;
    request.extents = extents.data();
    request.dims = dims;
    request.frameDim = frameDim;
    request.lambdaAuto = true;
    request.lambda = ratios.empty() ? nullptr : ratios.data();
    request.lambdaCount = static_cast<int>(ratios.size());
    request.sigma = sigma;
    request.rho = &rho;
    request.rhoCount = std::isnan(rho) ? 0 : 1;
    request.maxIter = maxIter;
    request.epsAbs = epsAbs;
    request.epsRel = epsRel;
    request.verbose = verbose ? 1 : 0;
    request.threads = threads;
    tvdenoise::Outcome outcome;
    if (tvdenoise::check(request, &outcome) != tvdenoise::Status::done) {
        throw py::value_error(std::string(tvdenoise::reasonName(outcome.status)) + ": " + outcome.message);
    }
    const tvdenoise::Frames f = outcome.frames;
    py::array_t<double> out = columnMajorArray(y);
    double* x = out.mutable_data();
    CallState state;
    const tvprox::Console console = consoleFor(&state, verbose);
    tvdenoise::Status status;
    {
        py::gil_scoped_release release;
        status = tvdenoise::denoise(x, request, console, &outcome);
    }
    if (state.error) {
        throw *state.error;
    }
    if (status == tvdenoise::Status::outOfMemory) {
        PyErr_SetString(PyExc_MemoryError, outcome.message.c_str());
        throw py::error_already_set();
    }
    if (status == tvdenoise::Status::interrupted) {
        PyErr_SetString(PyExc_KeyboardInterrupt, outcome.message.c_str());
        throw py::error_already_set();
    }
    if (status != tvdenoise::Status::done) {
        throw py::value_error(std::string(tvdenoise::reasonName(status)) + ": " + outcome.message);
    }
    const std::vector<tvdenoise::AutoLambdaReport>& chosen = outcome.chosen;
    const std::vector<tvdenoise::FrameReport>& reports = outcome.reports;
    py::list frames;
    for (int64_t k = 0; k < f.count; ++k) {
        const tvdenoise::AutoLambdaReport& c = chosen[static_cast<size_t>(k)];
        const tvdenoise::FrameReport& r = reports[static_cast<size_t>(k)];
        py::list factors, sure;
        for (int i = 0; i < c.tried; ++i) {
            factors.append(c.factorTried[i]);
            sure.append(c.sureTried[i]);
        }
        py::list lambda;
        for (int a = 0; a < f.rank; ++a) {
            lambda.append(c.lambda[a]);
        }
        py::dict d;
        d["sigma"] = c.sigma;
        d["lam"] = lambda;
        d["factor"] = c.factor;
        d["rho"] = c.rho;
        d["factors_tried"] = factors;
        d["sure_tried"] = sure;
        d["search_solves"] = c.solves;
        d["count"] = r.count;
        d["iterations"] = r.iterations;
        d["converged"] = r.converged;
        frames.append(d);
    }
    return py::make_tuple(std::move(out), frames);
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled solvers of tvprox; call them through the tvprox package.";
    m.attr("__version__") = TVPROX_VERSION;
    m.def("denoise2d", &denoise2d, py::arg("y"), py::arg("lambda0"), py::arg("lambda1"), py::arg("rho"),
          py::arg("max_iter"), py::arg("eps_abs"), py::arg("eps_rel"), py::arg("verbose"), py::arg("threads"),
          py::arg("serial"),
          "(x, iterations) for a float64 Fortran-ordered image; serial picks the single-threaded solver.");
    m.def("denoise3d", &denoise3d, py::arg("y"), py::arg("lambda0"), py::arg("lambda1"), py::arg("lambda2"),
          py::arg("rho"), py::arg("max_iter"), py::arg("eps_abs"), py::arg("eps_rel"), py::arg("verbose"),
          py::arg("threads"), "(v, iterations) for a float64 Fortran-ordered volume.");
    m.def("prox1d_lines", &prox1dLines, py::arg("lines"), py::arg("lam"), py::arg("threads"),
          "The exact 1-D solution for every row of a C-ordered float64 2-D array.");
    m.def("estimate_sigma", &estimateSigma, py::arg("y"),
          "The noise estimate of a float64 Fortran-ordered image or volume.");
    m.def("denoise_auto", &denoiseAuto, py::arg("y"), py::arg("frame_dim"), py::arg("sigma"), py::arg("ratios"),
          py::arg("rho"), py::arg("max_iter"), py::arg("eps_abs"),
          py::arg("eps_rel"), py::arg("verbose"), py::arg("threads"),
          "(x, frames) with each frame's weight chosen by SURE; frames holds one dict per frame.");
    m.def("max_threads", [] { return omp_get_max_threads(); },
          "The calling thread's OpenMP team size (omp_get_max_threads).");
}
