// Parallel 3-D ADMM solver: split x = z1, z2, z3 along the three dimensions,
// each split subproblem solved line by line by the exact 1-D kernel, every
// phase an OpenMP work-sharing loop. The solver reads as its list of phases;
// each phase is one function below, called inside a parallel region by every
// thread of the team. The core is written once over the element type.
#include "denoise3dParallel.h"

#include "common/iterate.h"
#include "volumePhases.h"

namespace volumeproxpar {

namespace {

using namespace volume;

template <class T>
SolveResult solve(T* out, const T* y, int32_t d1, int32_t d2, int32_t d3, const Settings& s,
                  const Console& console, tvprox::SolverState<T>* state)
{
    Arrays<T> a{d1, d2, d3, out, y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const size_t bytes = arrayBytes<T>(a.count());
    const bool iterating = s.maxIter > 0;
    const bool warm = state != nullptr && state->filled;
    if (warm && !iterating) {
        // No pass runs, so there are no split variables to average: the
        // start, y plus the multipliers, is the answer, and the state stays
        // as it is.
        const Arrays<T> start{d1, d2, d3, out, y, nullptr, nullptr, state->u[0], state->u[1], state->u[2],
                              out, nullptr, nullptr};
#pragma omp parallel
        warmX(start);
        return {SolveStatus::done, 0};
    }
    // Without iterations only the initial passes run: they need z2, z3 and
    // work. The multipliers start at +0.0 and come zero-filled, their pages
    // first touched by the threads of the first iteration.
    a.z2 = obtain<T>(bytes, false);
    a.z3 = obtain<T>(bytes, false);
    a.work = obtain<T>(bytes, false);
    if (iterating) {
        a.u1 = obtain<T>(bytes, true);
        a.u2 = obtain<T>(bytes, true);
        a.u3 = obtain<T>(bytes, true);
        a.x = obtain<T>(bytes, false);
        a.xPrev = obtain<T>(bytes, false);
    }
    // An empty volume asks for zero bytes, for which a null pointer is a
    // valid answer; only a null for a non-empty request is a failure.
    const bool missing = bytes > 0
                         && (!a.z2 || !a.z3 || !a.work
                             || (iterating && (!a.u1 || !a.u2 || !a.u3 || !a.x || !a.xPrev)));
    if (missing) {
        release(a);
        return {SolveStatus::outOfMemory, 0};
    }

    const tvprox::VolumeScalars<T> sc = tvprox::volumeScalars<T>(s);

    // The console's poll, also asked inside long lines when it says so.
    tvprox::kernel::LineStop stop(console.pollsInsideLines ? tvprox::interruptRequestedOf : nullptr,
                                  const_cast<void*>(static_cast<const void*>(&console)));
    a.stop = &stop;

    // Initialisation: the three line passes on y with three times the
    // weights, their mean in out, and x0 from it.
    if (!iterating) {
#pragma omp parallel
        {
            initPasses(a, sc.initWeight);
            initialMeanAveraged(a);
        }
        release(a);
        return {stop.raised() ? SolveStatus::interrupted : SolveStatus::done, 0};
    }
    if (warm) {
        for (int axis = 0; axis < 3; ++axis) {
            tvprox::copyState(a.multiplier(axis), state->u[axis], a.count());
        }
#pragma omp parallel
        warmX(a);
    } else {
#pragma omp parallel
        {
            initPasses(a, sc.initWeight);
            initAverageAndX(a, sc.threeRho, sc.xScale);
        }
    }
    if (stop.raised()) {
        release(a);
        return {SolveStatus::interrupted, 0};
    }

    // One region per iteration; its end is the barrier of the last phase.
    // Each pass's line input is x - u / rho in its layout. The update
    // writes the new x into xPrev, and the two are swapped after it: x the
    // new x, xPrev the one before this iteration.
    const SolveResult result = tvprox::runIterations(
        s.maxIter, console,
        [&] {
#pragma omp parallel
            {
                pass1(a, sc);
                pass2(a, sc);
                pass3(a, sc);
                xAndMultiplierUpdate(a, sc.rho, sc.xScale);
            }
            swapIterates(a);
            return !stop.raised();
        },
        [&] {
            return dualConverged3d(a.x, a.xPrev, a.u1, a.u2, a.u3, d1, d2, d3, s.rho, s.epsAbs, s.epsRel,
                                   s.verbose, console)
                   && primalConverged3d(a.out, a.z2, a.z3, a.x, d1, d2, d3, s.epsAbs, s.epsRel, s.verbose,
                                        console);
        });
    if (!result.ok()) {
        release(a);
        return result;
    }

#pragma omp parallel
    finalAverage(a);

    if (state != nullptr) {
        for (int axis = 0; axis < 3; ++axis) {
            tvprox::copyState(state->u[axis], a.multiplier(axis), a.count());
        }
        state->filled = true;
    }
    release(a);
    return result;
}

} // namespace

SolveResult denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                              const Settings& s, const Console& console, tvprox::SolverState<double>* state)
{
    return solve<double>(out, y, d1, d2, d3, s, console, state);
}

SolveResult denoise3dParallel(float* out, const float* y, int32_t d1, int32_t d2, int32_t d3,
                              const Settings& s, const Console& console, tvprox::SolverState<float>* state)
{
    return solve<float>(out, y, d1, d2, d3, s, console, state);
}

} // namespace volumeproxpar
