// The extension module tvprox._core: the three solvers and the 1-D kernel over
// numpy arrays. The Python package checks and converts the arguments; this
// layer insists on what the solvers need (float64 or float32, column-major,
// sizes within 32 bits), runs the solve with the GIL released and turns the
// solver's status into a return value or a Python exception.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/console.h"
#include "common/solveResult.h"
#include "kernel/tvProx1d.h"
#include "kernel/tvProx1dBatch.h"
#include "tvdenoise/certificate.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/noiseEstimate.h"
#include "tvdenoise/team.h"


#ifndef TVPROX_VERSION
#error "TVPROX_VERSION must be defined by the build (from the VERSION file)"
#endif

namespace py = pybind11;

namespace {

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

// progress=callable: the core's progress reports (tvdenoise/progress.h)
// handed to callable(frame, frames, frames_done, iteration, search) with the
// GIL taken, at most every 50 ms, and whenever a frame is finished or the
// search ends. An exception it raises stops the solve at its next poll and
// is raised by the call.
constexpr std::chrono::milliseconds progressInterval{50};

struct ProgressState {
    py::object callback;
    CallState* call = nullptr;
    std::chrono::steady_clock::time_point last;
    tvdenoise::Progress previous;
    bool reported = false;
};

void reportProgress(void* context, const tvdenoise::Progress& p)
{
    ProgressState* s = static_cast<ProgressState*>(context);
    const auto now = std::chrono::steady_clock::now();
    const bool news = !s->reported || p.framesDone != s->previous.framesDone || p.search != s->previous.search;
    if (!news && now - s->last < progressInterval) {
        return;
    }
    s->last = now;
    s->previous = p;
    s->reported = true;
    py::gil_scoped_acquire gil;
    if (s->call->error) {
        return;
    }
    try {
        s->callback(p.frame, p.frames, p.framesDone, p.iteration, p.search);
    } catch (py::error_already_set& e) {
        s->call->error = std::make_unique<py::error_already_set>(std::move(e));
    }
}

tvprox::Console consoleFor(CallState* state, bool verbose)
{
    state->checkSignals = onMainThread();
    state->lastCheck = std::chrono::steady_clock::now();
    // Polled inside long lines too: Ctrl-C stops a call within about the
    // check interval whatever the line lengths.
    return tvprox::Console{verbose ? writeToSysStdout : nullptr, stopRequested, state, nullptr, true};
}

// An extent, or a product of extents, as the solvers index: within 2^31 - 1.
bool fits(int64_t v)
{
    return v <= INT32_MAX;
}

// A column of the frames' reports: one value per frame, of type V.
template <class V, class F>
py::array_t<V> reportColumn(const std::vector<tvdenoise::FrameReport>& reports, F field)
{
    py::array_t<V> column(static_cast<py::ssize_t>(reports.size()));
    V* at = column.mutable_data();
    for (const tvdenoise::FrameReport& r : reports) {
        *at++ = static_cast<V>(field(r));
    }
    return column;
}

// The report of every frame by name (tvdenoise::FrameReport), each field an
// array with one entry per frame: iterations run, converged, the last dual
// residual and tolerance, the last primal residual and tolerance, rho,
// certified, the scale exponent, the solver's count.
py::dict reportFields(const std::vector<tvdenoise::FrameReport>& reports)
{
    using R = tvdenoise::FrameReport;
    py::dict d;
    d["iterations"] = reportColumn<int64_t>(reports, [](const R& r) { return r.iterations; });
    d["converged"] = reportColumn<bool>(reports, [](const R& r) { return r.converged; });
    d["dual_residual"] = reportColumn<double>(reports, [](const R& r) { return r.dualResidual; });
    d["dual_tolerance"] = reportColumn<double>(reports, [](const R& r) { return r.dualTolerance; });
    d["primal_residual"] = reportColumn<double>(reports, [](const R& r) { return r.primalResidual; });
    d["primal_tolerance"] = reportColumn<double>(reports, [](const R& r) { return r.primalTolerance; });
    d["rho"] = reportColumn<double>(reports, [](const R& r) { return r.rho; });
    d["certified"] = reportColumn<bool>(reports, [](const R& r) { return r.certified; });
    d["scale_exponent"] = reportColumn<int64_t>(reports, [](const R& r) { return r.scaleExponent; });
    d["count"] = reportColumn<int64_t>(reports, [](const R& r) { return r.count; });
    return d;
}

// A refusal of the core as the Python exception of its kind, with the core's
// message; a ValueError or RuntimeError has the reason in front
// ("invalidRho: ...", "threadsUnavailable: ...").
[[noreturn]] void raiseRefusal(const tvdenoise::Outcome& outcome)
{
    PyObject* type = PyExc_ValueError;
    if (outcome.status == tvdenoise::Status::outOfMemory) {
        type = PyExc_MemoryError;
    } else if (outcome.status == tvdenoise::Status::threadsUnavailable) {
        type = PyExc_RuntimeError;
    } else if (outcome.status == tvdenoise::Status::interrupted) {
        type = PyExc_KeyboardInterrupt;
    }
    const bool named = type == PyExc_ValueError || type == PyExc_RuntimeError;
    const std::string text =
        named ? std::string(tvdenoise::reasonName(outcome.status)) + ": " + outcome.message : outcome.message;
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

// One call of the front-ends' computation (tvdenoise/denoise.h) on a float64
// or float32 (single precision: float iterates, a float32 result and state)
// Fortran-ordered array of 2 to 4 dimensions: one image or volume (frameDim
// -1), or a stack of them along axis frameDim, each frame denoised as it
// would be alone. lambda: one weight, or one per axis of a frame; rho: none
// (each frame's default), one, or one per frame; threads 0: the default
// team. Returns (x, report, team, schedule).
template <class T>
py::tuple denoiseAs(const py::array& y, const std::vector<double>& lambda, const std::vector<double>& rho,
                    int32_t maxIter, double epsAbs, double epsRel, bool verbose, int64_t threads, int frameDim,
                    double tau, const py::object& warmState, const py::object& filled, const py::object& stateWeights,
                    bool automatic, double sigma, const py::object& progress,
                    const std::string& tv)
{
    if (!(y.flags() & py::array::f_style)) {
        throw py::value_error("the array must be column-major (Fortran order)");
    }
    const int dims = static_cast<int>(y.ndim());
    std::vector<int64_t> extents(y.shape(), y.shape() + dims);
    int64_t elements = 1;
    for (int64_t e : extents) {
        elements *= e;
    }
    // An array without elements is described with its extents clamped to
    // 2^15, so that every plane fits the solvers' indexing: it has no
    // element to index either way.
    if (elements == 0) {
        for (int64_t& e : extents) {
            e = std::min<int64_t>(e, int64_t(1) << 15);
        }
    }
    tvdenoise::RequestOf<T> request;
    request.y = static_cast<const T*>(y.data());
    request.extents = extents.data();
    request.dims = dims;
    request.frameDim = frameDim;
    request.lambda = lambda.data();
    request.lambdaCount = static_cast<int>(lambda.size());
    request.rho = rho.data();
    request.rhoCount = static_cast<int64_t>(rho.size());
    request.maxIter = maxIter;
    // NaN tolerances: the stopping rule of defaults.h (the picture's own scale).
    request.ruleTolerance = std::isnan(epsAbs) || std::isnan(epsRel);
    if (!request.ruleTolerance) {
        request.epsAbs = epsAbs;
        request.epsRel = epsRel;
    }
    request.verbose = verbose ? 1 : 0;
    request.threads = threads;
    request.tau = tau;
    // The weights from the data: lambda gives their proportions (or none).
    request.lambdaAuto = automatic;
    request.sigma = sigma;
    // The model, a name of tvdenoise/solvers.h's list ("": the default).
    request.tv = tv.empty() ? nullptr : tv.c_str();
    // A warm start: the caller's state array (of y's dtype) and uint8 flags, one
    // per frame, refreshed in place by the call (see tvdenoise::Request).
    if (!warmState.is_none()) {
        py::array stateArray = py::reinterpret_borrow<py::array>(warmState);
        py::array flags = py::reinterpret_borrow<py::array>(filled);
        if (!stateArray.dtype().equal(py::dtype::of<T>()) || !(stateArray.flags() & py::array::c_style)
            || !stateArray.writeable() || !flags.dtype().equal(py::dtype::of<uint8_t>())
            || !(flags.flags() & py::array::c_style) || !flags.writeable()) {
            throw py::type_error("the state must be a writeable C-ordered array of y's dtype with uint8 flags");
        }
        request.state = static_cast<T*>(stateArray.mutable_data());
        request.stateCount = static_cast<int64_t>(stateArray.size());
        request.stateFilled = static_cast<uint8_t*>(flags.mutable_data());
        tvdenoise::Frames frames;
        if (tvdenoise::describeFrames(extents.data(), dims, frameDim, &frames) == tvdenoise::FramesCheck::ok) {
            if (static_cast<int64_t>(flags.size()) != frames.count) {
                throw py::value_error("the state's flags must hold one entry per frame");
            }
            // The weights each frame's state was made at: a float64 C-ordered
            // (frames, rank) array, refreshed in place; None: this call's.
            if (!stateWeights.is_none()) {
                py::array w = py::reinterpret_borrow<py::array>(stateWeights);
                if (!w.dtype().equal(py::dtype::of<double>()) || !(w.flags() & py::array::c_style)
                    || !w.writeable() || static_cast<int64_t>(w.size()) != frames.count * frames.rank) {
                    throw py::type_error("the state's weights must be a writeable C-ordered float64 array of "
                                         "one row of weights per frame");
                }
                request.stateWeights = static_cast<double*>(w.mutable_data());
            }
        }
    }
    tvdenoise::Outcome outcome;
    if (tvdenoise::check(request, &outcome) != tvdenoise::Status::done) {
        raiseRefusal(outcome);
    }
    py::array_t<T, py::array::f_style> out(std::vector<py::ssize_t>(y.shape(), y.shape() + dims));
    T* x = out.mutable_data();
    CallState state;
    const tvprox::Console console = consoleFor(&state, verbose);
    ProgressState progressState;
    if (!progress.is_none()) {
        progressState.callback = progress;
        progressState.call = &state;
        request.progress = tvdenoise::ProgressSink{reportProgress, &progressState};
    }
    tvdenoise::Status status;
    {
        py::gil_scoped_release release;
        status = tvdenoise::denoise(x, request, console, &outcome);
    }
    if (state.error) {
        if (state.error->matches(PyExc_KeyboardInterrupt) && status == tvdenoise::Status::interrupted) {
            // Ctrl-C: the message says how far the solve got, as the modules'.
            raiseRefusal(outcome);
        }
        throw *state.error;
    }
    if (status != tvdenoise::Status::done) {
        raiseRefusal(outcome);
    }
    if (!automatic) {
        return py::make_tuple(std::move(out), reportFields(outcome.reports), outcome.team,
                              static_cast<int>(outcome.schedule));
    }
    // The choice of each frame: a dict per frame.
    const int rank = outcome.frames.rank;
    py::list chosen;
    for (size_t k = 0; k < outcome.chosen.size(); ++k) {
        const tvdenoise::AutoLambdaReport& c = outcome.chosen[k];
        const tvdenoise::FrameReport& r = outcome.reports[k];
        py::list factors, sure, df, weights;
        for (int i = 0; i < c.tried; ++i) {
            factors.append(c.factorTried[i]);
            sure.append(c.sureTried[i]);
            df.append(c.dfTried[i]);
        }
        for (int a = 0; a < rank; ++a) {
            weights.append(c.lambda[a]);
        }
        py::dict d;
        d["sigma"] = c.sigma;
        d["lam"] = weights;
        d["factor"] = c.factor;
        d["rho"] = r.rho;
        d["factors_tried"] = factors;
        d["sure_tried"] = sure;
        d["df_tried"] = df;
        d["search_solves"] = c.solves;
        d["rising_noise"] = c.risingNoise;
        d["count"] = r.count;
        d["iterations"] = r.iterations;
        d["converged"] = r.converged;
        chosen.append(d);
    }
    return py::make_tuple(std::move(out), reportFields(outcome.reports), outcome.team,
                          static_cast<int>(outcome.schedule), chosen);
}

// The noise estimate of one float64 Fortran-ordered image or volume.
double estimateSigma(const py::array& y)
{
    const int ndim = static_cast<int>(y.ndim());
    if (!y.dtype().equal(py::dtype::of<double>()) || !(y.flags() & py::array::f_style) || (ndim != 2 && ndim != 3)) {
        throw py::value_error("the array must be a float64 Fortran-ordered image or volume");
    }
    int32_t extents[3] = {1, 1, 1};
    for (int a = 0; a < ndim; ++a) {
        if (!fits(y.shape(a))) {
            throw py::value_error("an extent beyond 2^31 - 1");
        }
        extents[a] = static_cast<int32_t>(y.shape(a));
    }
    const double* in = static_cast<const double*>(y.data());
    py::gil_scoped_release release;
    return tvdenoise::estimateNoise(in, ndim, extents);
}

py::tuple denoise(const py::array& y, const std::vector<double>& lambda, const std::vector<double>& rho,
                  int32_t maxIter, double epsAbs, double epsRel, bool verbose, int64_t threads, int frameDim,
                  double tau, const py::object& warmState, const py::object& filled, const py::object& stateWeights,
                  bool automatic, double sigma, const py::object& progress,
                  const std::string& tv)
{
    if (y.dtype().equal(py::dtype::of<float>())) {
        return denoiseAs<float>(y, lambda, rho, maxIter, epsAbs, epsRel, verbose, threads, frameDim, tau, warmState,
                                filled, stateWeights, automatic, sigma, progress, tv);
    }
    if (!y.dtype().equal(py::dtype::of<double>())) {
        throw py::type_error("the array must be float64 or float32");
    }
    return denoiseAs<double>(y, lambda, rho, maxIter, epsAbs, epsRel, verbose, threads, frameDim, tau, warmState,
                             filled, stateWeights, automatic, sigma, progress, tv);
}

// Every row of the C-ordered (lines, n) array denoised by the exact kernel,
// the rows shared out over a thread team when there is more than one. A row
// whose weight certifies a constant minimiser gets its mean exactly: for
// weights far above the data the kernel's rounding, which grows with lambda,
// would otherwise swamp the answer.
constexpr int64_t prox1dGroup = 32;

py::array_t<double> prox1dLines(const py::array& lines, double lambda, int64_t threads)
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
    const int team = tvdenoise::clampTeam(threads > 0 ? threads : tvdenoise::currentTeam());
    // Ctrl-C stops the call inside a long line: the calling thread asks the
    // binding's poll from the kernel, the team's other threads see the stop.
    CallState state;
    consoleFor(&state, false);
    tvprox::kernel::LineStop stop(stopRequested, &state);
    {
        py::gil_scoped_release release;
        tvdenoise::TeamScope size(team);
        // A team costs more than it saves below some ten thousand samples.
        const bool parallel = count > 1 && count * n >= 16384;
        // Rows go to the batched kernel in groups of prox1dGroup, which
        // solves each exactly as tvProx1d does, several rows per vector.
        const int64_t groups = (count + prox1dGroup - 1) / prox1dGroup;
#pragma omp parallel for schedule(static) if (parallel && groups > 1)
        for (int64_t g = 0; g < groups; ++g) {
            const double* rowIn[prox1dGroup];
            double* rowOut[prox1dGroup];
            int32_t rowN[prox1dGroup];
            int32_t pending = 0;
            for (int64_t i = g * prox1dGroup; i < std::min(count, (g + 1) * prox1dGroup); ++i) {
                double mean;
                if (n > 0 && tvdenoise::constantCertified1d(in + i * n, n, lambda, &mean)) {
                    std::fill(x + i * n, x + (i + 1) * n, mean);
                } else {
                    rowIn[pending] = in + i * n;
                    rowOut[pending] = x + i * n;
                    rowN[pending] = static_cast<int32_t>(n);
                    ++pending;
                }
            }
            tvprox::kernel::tvProx1dLineList(rowIn, rowOut, rowN, pending, lambda, &stop);
        }
    }
    if (state.error) {
        throw *state.error;
    }
    return out;
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled solvers of tvprox; call them through the tvprox package.";
    m.attr("__version__") = TVPROX_VERSION;
    m.def("denoise", &denoise, py::arg("y"), py::kw_only(), py::arg("lam") = std::vector<double>{},
          py::arg("rho") = std::vector<double>{}, py::arg("max_iter") = tvdenoise::defaultMaxIter,
          py::arg("eps_abs") = tvdenoise::defaultEpsAbs, py::arg("eps_rel") = tvdenoise::defaultEpsRel,
          py::arg("verbose") = false, py::arg("threads") = 0, py::arg("frame_dim") = -1, py::arg("tau") = 1.0,
          py::arg("state") = py::none(), py::arg("filled") = py::none(), py::arg("weights") = py::none(),
          py::arg("automatic") = false,
          py::arg("sigma") = std::numeric_limits<double>::quiet_NaN(), py::arg("progress") = py::none(),
          py::arg("tv") = std::string(),
          "(x, report, team, schedule[, chosen]) for a float64 or float32 Fortran-ordered array (x of its "
          "dtype): one image or volume, or frames along frame_dim (-1: none); every option by name, the "
          "defaults those of tvdenoise/defaults.h. report holds the frames' reports by name (iterations, "
          "converged, dual_residual, dual_tolerance, primal_residual, primal_tolerance, rho, certified, "
          "scale_exponent, count), an array with one entry per frame each.");
    m.def("estimate_sigma", &estimateSigma, py::arg("y"),
          "The noise estimate of a float64 Fortran-ordered image or volume (tvdenoise::estimateNoise).");
    m.def("prox1d_lines", &prox1dLines, py::arg("lines"), py::arg("lam"), py::arg("threads"),
          "The exact 1-D solution for every row of a C-ordered float64 2-D array.");
    m.def("max_threads", &tvdenoise::currentTeam,
          "The calling thread's OpenMP team size (omp_get_max_threads).");
    m.def(
        "default_team",
        [](int64_t elements, int64_t frames, std::optional<int> idle) {
            return idle ? tvdenoise::defaultTeam(elements, frames, *idle) : tvdenoise::defaultTeam(elements, frames);
        },
        py::arg("elements"), py::arg("frames"), py::arg("idle") = py::none(),
        "The team of a call that sets none, for frames of so many elements, with so many idle processors "
        "(None: as measured now).");
    m.def("idle_processors", &tvdenoise::idleProcessors,
          "The processors this process may use that nothing else runs on now.");
    m.def("max_team", &tvdenoise::maxTeam, "The largest team a call uses: the processors this process may run on.");
    m.def(
        "default_rho",
        [](const py::array_t<double, py::array::f_style | py::array::forcecast>& y, const std::vector<double>& lam) {
            return tvdenoise::defaultRho(y.data(), static_cast<int64_t>(y.size()), static_cast<int>(y.ndim()),
                                         lam.data(), static_cast<int>(lam.size()));
        },
        py::arg("y"), py::arg("lam"), "The rho a call that gives none takes for the image or volume y.");
    m.attr("DEFAULT_MAX_ITER") = tvdenoise::defaultMaxIter;
    m.attr("DEFAULT_EPS_ABS") = tvdenoise::defaultEpsAbs;
    m.attr("DEFAULT_EPS_REL") = tvdenoise::defaultEpsRel;
    m.def("state_values", [](const std::vector<int64_t>& extents, int frameDim, const std::string& tv) {
        tvdenoise::Frames frames;
        if (tvdenoise::describeFrames(extents.data(), static_cast<int>(extents.size()), frameDim, &frames)
            != tvdenoise::FramesCheck::ok) {
            throw py::value_error("the shape is neither an image, a volume, nor a stack of them");
        }
        const tvdenoise::SolverInfo* solver = tvdenoise::findSolver(tv.empty() ? nullptr : tv.c_str(), frames.rank);
        if (solver == nullptr) {
            throw py::value_error("tv '" + tv + "' has no solver for frames of this rank");
        }
        return py::make_tuple(tvdenoise::stateValues(frames, solver), frames.count);
    }, py::arg("extents"), py::arg("frame_dim"), py::arg("tv") = std::string(),
          "(values, frames): the size of a warm-start state for an array of these extents.");
}
