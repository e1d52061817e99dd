// The front-end's solvers, one line each in TVDENOISE_SOLVERS: the model a
// call names ('tv'), the frames' axes it solves, and the unit that says what
// it needs. The dispatch of a frame's solve, the work arrays the schedule
// counts, the warm-start state's layout and the stopping geometry all follow
// from this one list (docs/ARCHITECTURE.md, "Adding a solver").
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "common/solverState.h"
#include "common/stopping.h"
#include "isotropic/isoTv.h"
#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace tvdenoise {

// What a unit provides (static members):
//   rank         the frame's axes (2: images, 3: volumes)
//   workArrays   arrays of a frame's size one solve holds on one thread
//   stateArrays  arrays of a frame's size in its warm-start state, the
//                multipliers: state.u[a] for a < stateArrays, in the
//                solver's layout (common/solverState.h)
//   certify      whether certificate.h's constant-minimiser test holds
//                for the unit's problem (the anisotropic weighted TV)
//   scaledRule   whether a call without tolerances stops this unit by
//                defaults.h's rule in the frame's own scale (ruleTolerances,
//                made for the ADMM residuals); else by the default epsAbs
//                and epsRel
//   stopping(extents)  the geometry of its stopping tests (common/stopping.h)
//   solve(out, y, extents, s, console, state, team)  one frame, for T
//                double and float: out holds a copy of y on entry; the
//                solve runs on a team of `team` threads (1: one thread)

// The anisotropic model of the modules, on images: the serial solver of
// planarprox on one thread, planarproxpar's on a team (the same bits).
struct Anisotropic2d {
    static constexpr int rank = 2;
    static constexpr int workArrays = 5;
    static constexpr int stateArrays = 2;
    static constexpr bool certify = true;
    static constexpr bool scaledRule = true;
    static tvprox::StoppingGeometry stopping(const int32_t* e) { return tvprox::planarStopping(e[0], e[1]); }
    template <class T>
    static tvprox::SolveResult solve(T* out, const T* y, const int32_t* e, const tvprox::Settings& s,
                                     const tvprox::Console& console, tvprox::SolverState<T>* state, int team)
    {
        if (team == 1) {
            return planarprox::denoise2d(out, y, e[0], e[1], s, console, state);
        }
        return planarproxpar::denoise2dParallel(out, y, e[0], e[1], s, console, state);
    }
};

// The anisotropic model on volumes: volumeproxpar's solver.
struct Anisotropic3d {
    static constexpr int rank = 3;
    static constexpr int workArrays = 8;
    static constexpr int stateArrays = 3;
    static constexpr bool certify = true;
    static constexpr bool scaledRule = true;
    static tvprox::StoppingGeometry stopping(const int32_t* e) { return tvprox::volumeStopping(e[0], e[1], e[2]); }
    template <class T>
    static tvprox::SolveResult solve(T* out, const T* y, const int32_t* e, const tvprox::Settings& s,
                                     const tvprox::Console& console, tvprox::SolverState<T>* state, int)
    {
        return volumeproxpar::denoise3dParallel(out, y, e[0], e[1], e[2], s, console, state);
    }
};

// The isotropic models (isotropic/isoTv.h): the norm over the axes (and,
// for colour, the channels) at each pixel, by the accelerated primal-dual
// method. epsRel is the relative duality gap it stops at (the gap test is
// reported as the dual test); epsAbs and rho are not used. Channels: a
// colour frame is a rank-3 array whose last axis holds the channels.
template <int Axes, bool Colour>
struct IsotropicUnit {
    static constexpr int rank = Colour ? Axes + 1 : Axes;
    // xbar, the dual (Axes arrays) and the line buffers.
    static constexpr int workArrays = Axes + 1;
    static constexpr int stateArrays = Axes;
    static constexpr bool certify = false;
    // The relative gap is already free of the data's units: a call without
    // tolerances stops at the default relative gap.
    static constexpr bool scaledRule = false;
    // The gap test is relative: no size term.
    static tvprox::StoppingGeometry stopping(const int32_t*) { return tvprox::StoppingGeometry{1.0, 0.0, false}; }
    // Gap tests every 10 iterations: 5, 10 and 20 took the same time on the
    // bench's 512^2 phantom (a test costs about half an iteration).
    static constexpr int32_t checkEvery = 10;
    template <class T>
    static tvprox::SolveResult solve(T* out, const T* y, const int32_t* e, const tvprox::Settings& s,
                                     const tvprox::Console& console, tvprox::SolverState<T>* state, int team)
    {
        const int32_t n[3] = {e[0], e[1], Axes == 3 ? e[2] : 1};
        const int32_t channels = Colour ? e[Axes] : 1;
        const isotropic::IsoSettings is{{s.lambda[0], s.lambda[1], s.lambda[2]}, s.maxIter, s.epsRel, checkEvery,
                                        s.verbose, team};
        isotropic::IsoState<T> st;
        if (state != nullptr) {
            st.p = state->u[0];
            st.filled = state->filled;
        }
        const isotropic::IsoResult r =
            isotropic::denoiseIso(out, y, n, Axes, channels, is, console, state != nullptr ? &st : nullptr);
        if (state != nullptr) {
            state->filled = st.filled;
        }
        return tvprox::SolveResult{r.status, r.iterations};
    }
};
using Isotropic2d = IsotropicUnit<2, false>;
using Isotropic3d = IsotropicUnit<3, false>;
using Colour2d = IsotropicUnit<2, true>;

// X(id, model, Unit): model is the name a call gives ('tv'); the first
// model is the default. A (model, rank) pair appears once.
#define TVDENOISE_SOLVERS(X)                              \
    X(anisotropic2d, "anisotropic", Anisotropic2d)        \
    X(anisotropic3d, "anisotropic", Anisotropic3d)        \
    X(isotropic2d, "isotropic", Isotropic2d)              \
    X(isotropic3d, "isotropic", Isotropic3d)              \
    X(colour2d, "colour", Colour2d)

enum class SolverId : int32_t {
#define TVDENOISE_SOLVER_ID(id, model, Unit) id,
    TVDENOISE_SOLVERS(TVDENOISE_SOLVER_ID)
#undef TVDENOISE_SOLVER_ID
};

#define TVDENOISE_SOLVER_ONE(id, model, Unit) +1
constexpr int solverCount = 0 TVDENOISE_SOLVERS(TVDENOISE_SOLVER_ONE);
#undef TVDENOISE_SOLVER_ONE

// One line of the list, as values.
struct SolverInfo {
    SolverId id;
    const char* model;
    int rank;
    int workArrays;
    int stateArrays;
    bool certify;
    bool scaledRule;
};

// The default model, the first line's.
const char* defaultModel();

// The index-th model of the list (0-based, each name once, in the order of
// its first line), or null past the last: anisotropic, isotropic, colour.
const char* modelName(int index);

// The line for this model (null: the default) and frame rank, or null when
// the list has none.
const SolverInfo* findSolver(const char* model, int rank);
const SolverInfo& solverInfo(SolverId id);

// The stopping geometry of the solver for these frame extents.
tvprox::StoppingGeometry stoppingGeometry(SolverId id, const int32_t* extents);

// One frame's solve by the solver id (see the units above), for T double
// and float.
template <class T>
tvprox::SolveResult solveWith(SolverId id, T* out, const T* y, const int32_t* extents, const tvprox::Settings& s,
                              const tvprox::Console& console, tvprox::SolverState<T>* state, int team);

} // namespace tvdenoise
