// The extension module tvprox._core: the three solvers and the 1-D kernel over
// numpy arrays. The Python package checks and converts the arguments; this
// layer insists on what the solvers need (float64, column-major, sizes within
// 32 bits), runs the solve with the GIL released and turns the solver's status
// into a return value or a Python exception.
#include <sched.h>

#include <algorithm>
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
#include "tvdenoise/denoiseFrames.h"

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
    // Polls so far: one after every iteration that leaves another to run.
    int64_t iterationsPolled = 0;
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
    ++state->iterationsPolled;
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

// An extent, or a product of extents, as the solvers index: within 2^31 - 1.
bool fits(int64_t v)
{
    return v <= INT32_MAX;
}

// The largest team worth asking for: the processors this process may run
// on. More threads only take turns on them, and a team of thousands can fail
// to start, which ends the process.
int maxTeam()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return n;
        }
    }
    const int n = omp_get_num_procs();
    return n > 0 ? n : 1;
}

int clampTeam(int64_t requested)
{
    const int most = maxTeam();
    return requested < 1 ? 1 : requested > most ? most : static_cast<int>(requested);
}

// The team of a call that sets none, for `frames` frames of `elements`
// elements each: one thread per 2^17 elements of work, at least one, at most
// the runtime's default for the calling thread (OMP_NUM_THREADS) and the
// processors. Every barrier of an iteration waits for the slowest thread, and
// on a machine where other work runs a thread that lost its core holds up
// the rest: a 64^2 image took 90 ms per iteration on 15 threads against 0.36
// on one, a 512^2 one 159 against 30 (tvprox.denoise on 15 cores under a
// load average of 25 to 40).
int defaultTeam(int64_t elements, int64_t frames)
{
    const int64_t perThread = int64_t(1) << 17;
    const int64_t work = frames > 0 && elements > INT64_MAX / frames ? INT64_MAX : elements * frames;
    const int most = std::min(clampTeam(omp_get_max_threads()), maxTeam());
    const int64_t team = work / perThread;
    return team < 1 ? 1 : team > most ? most : static_cast<int>(team);
}

// The report of every frame as the rows of a (count, 6) float64 array:
// iterations run, converged (0 or 1), the last dual residual and tolerance,
// the last primal residual and tolerance.
py::array_t<double> reportArray(const std::vector<tvdenoise::FrameReport>& reports)
{
    py::array_t<double> table({static_cast<py::ssize_t>(reports.size()), static_cast<py::ssize_t>(6)});
    double* row = table.mutable_data();
    for (const tvdenoise::FrameReport& r : reports) {
        row[0] = r.iterations;
        row[1] = r.converged ? 1.0 : 0.0;
        row[2] = r.dualResidual;
        row[3] = r.dualTolerance;
        row[4] = r.primalResidual;
        row[5] = r.primalTolerance;
        row += 6;
    }
    return table;
}

// One call of the front-ends' computation on a float64 Fortran-ordered array
// of 2 to 4 dimensions: one image or volume (frameDim -1), or a stack of them
// along axis frameDim, each frame denoised as it would be alone, scheduled as
// tvdenoise schedules its 'frames'. rho holds one value, or one per frame.
// threads 0 takes the default team. Returns (x, report, team, schedule).
py::tuple denoise(const py::array& y, const std::vector<double>& lambda, const std::vector<double>& rho,
                  int32_t maxIter, double epsAbs, double epsRel, bool verbose, int64_t threads, int frameDim)
{
    if (!y.dtype().equal(py::dtype::of<double>())) {
        throw py::type_error("the array must be float64");
    }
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
    tvdenoise::Frames frames;
    const tvdenoise::FramesCheck check = tvdenoise::describeFrames(extents.data(), dims, frameDim, &frames);
    if (check == tvdenoise::FramesCheck::wrongRank) {
        throw py::value_error(frameDim >= 0 ? "frames must be images or volumes"
                                            : "y must be a 2-D image or a 3-D volume");
    }
    if (check == tvdenoise::FramesCheck::tooLarge) {
        throw py::value_error(std::string(frameDim >= 0 ? "a frame" : "y")
                              + " has more than 2^31 - 1 elements, or a plane that large");
    }
    if (lambda.size() != 3) {
        throw py::value_error("three weights, one per axis (the third unread for images)");
    }
    tvprox::Settings s{{lambda[0], lambda[1], lambda[2]}, rho.empty() ? 1.0 : rho[0], maxIter, epsAbs, epsRel,
                       verbose ? 1 : 0};
    if (rho.size() == static_cast<size_t>(frames.count) && frames.count > 1) {
        frames.rhoPerFrame = rho.data();
    } else if (rho.size() != 1) {
        throw py::value_error("one rho, or one per frame");
    }
    const int team = threads > 0 ? clampTeam(threads) : defaultTeam(frames.elements(), frames.count);
    const tvdenoise::Schedule schedule = tvdenoise::chooseSchedule(frames, team);
    std::vector<tvdenoise::FrameReport> reports(static_cast<size_t>(frames.count));
    py::array_t<double, py::array::f_style> out(std::vector<py::ssize_t>(y.shape(), y.shape() + dims));
    double* x = out.mutable_data();
    const double* in = static_cast<const double*>(y.data());
    CallState state;
    const tvprox::Console console = consoleFor(&state, verbose);
    tvprox::SolveStatus status;
    {
        py::gil_scoped_release release;
        TeamSize size(team);
        status = tvdenoise::denoiseFrames(x, in, frames, s, schedule, console, reports.data());
    }
    if (state.error) {
        if (state.error->matches(PyExc_KeyboardInterrupt)) {
            // Ctrl-C: the count of the interrupted solve, as the modules say it.
            PyErr_SetString(PyExc_KeyboardInterrupt,
                            ("interrupted by the user after " + std::to_string(state.iterationsPolled)
                             + " iterations").c_str());
            throw py::error_already_set();
        }
        throw *state.error;
    }
    if (status == tvprox::SolveStatus::outOfMemory) {
        PyErr_SetString(PyExc_MemoryError, "not enough memory for the work arrays of the solver");
        throw py::error_already_set();
    }
    if (status == tvprox::SolveStatus::interrupted) {
        PyErr_SetString(PyExc_KeyboardInterrupt,
                        ("interrupted by the user after " + std::to_string(state.iterationsPolled) + " iterations")
                            .c_str());
        throw py::error_already_set();
    }
    return py::make_tuple(std::move(out), reportArray(reports), team, static_cast<int>(schedule));
}

// The mean of a line, y[0] + sum(y[i] - y[0]) / n, so that a constant line
// gives its value exactly; true when lambda >= max_k |sum_{j<=k} (y_j -
// mean)| with room for the rounding of the sums. That proves the line's
// minimiser to be the constant mean, which is then returned as it is: for
// weights far above the data the kernel's rounding, which grows with
// lambda, would otherwise swamp the answer.
bool lineIsConstant(const double* y, int64_t n, double lambda, double* mean)
{
    if (n < 1 || !(lambda >= 0)) {
        return false;
    }
    double shifted = 0;
    double magnitude = 0;
    for (int64_t i = 0; i < n; ++i) {
        shifted += y[i] - y[0];
        magnitude += std::fabs(y[i] - y[0]);
    }
    const double m = y[0] + shifted / static_cast<double>(n);
    double partial = 0;
    double largest = 0;
    double total = 0;
    for (int64_t i = 0; i < n; ++i) {
        partial += y[i] - m;
        total += std::fabs(y[i] - m);
        largest = std::fmax(largest, std::fabs(partial));
    }
    if (!std::isfinite(m) || !std::isfinite(total) || !std::isfinite(magnitude)) {
        return false;
    }
    // The computed partial sums are off by at most about n * eps * sum |y - m|
    // from those of m, and m from the mean by eps * (sum |y - y[0]| / n + |m|),
    // which the partial sums take up to n times.
    const double slack = 4.0 * static_cast<double>(n) * 2.220446049250313e-16 * (total + magnitude + std::fabs(m));
    if (lambda >= largest + slack) {
        *mean = m;
        return true;
    }
    return false;
}

// Every row of the C-ordered (lines, n) array denoised by the exact kernel,
// the rows shared out over a thread team when there is more than one. A row
// whose weight certifies a constant minimiser gets its mean.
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
    const int team = threads > 0 ? clampTeam(threads) : clampTeam(omp_get_max_threads());
    {
        py::gil_scoped_release release;
        TeamSize size(team);
        // A team costs more than it saves below some ten thousand samples.
        const bool parallel = count > 1 && count * n >= 16384;
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t i = 0; i < count; ++i) {
            double mean;
            if (lineIsConstant(in + i * n, n, lambda, &mean)) {
                std::fill(x + i * n, x + (i + 1) * n, mean);
            } else {
                tvProx1d(in + i * n, x + i * n, static_cast<int32_t>(n), lambda);
            }
        }
    }
    return out;
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled solvers of tvprox; call them through the tvprox package.";
    m.attr("__version__") = TVPROX_VERSION;
    m.def("denoise", &denoise, py::arg("y"), py::arg("lam"), py::arg("rho"), py::arg("max_iter"),
          py::arg("eps_abs"), py::arg("eps_rel"), py::arg("verbose"), py::arg("threads"), py::arg("frame_dim"),
          "(x, report, team, schedule) for a float64 Fortran-ordered array: one image or volume, or frames "
          "along frame_dim (-1: none). report has a row per frame: iterations, converged, dual residual and "
          "tolerance, primal residual and tolerance.");
    m.def("prox1d_lines", &prox1dLines, py::arg("lines"), py::arg("lam"), py::arg("threads"),
          "The exact 1-D solution for every row of a C-ordered float64 2-D array.");
    m.def("max_threads", [] { return omp_get_max_threads(); },
          "The calling thread's OpenMP team size (omp_get_max_threads).");
    m.def("default_team", &defaultTeam, py::arg("elements"), py::arg("frames"),
          "The team of a call that sets none, for frames of so many elements.");
    m.def("max_team", &maxTeam, "The largest team a call uses: the processors this process may run on.");
}
