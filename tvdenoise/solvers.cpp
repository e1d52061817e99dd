// The front-end's list of solvers as values, and the dispatch of one frame's
// solve (solvers.h).
#include "solvers.h"

#include <cstring>

namespace tvdenoise {

namespace {

// Expands the one solver list three ways: into a table of plain values that name lookups read, and
// into two switches that call a unit's static functions. A caller gets a row from a model name and
// frame rank, then passes the row's id on to the stopping geometry and the solve. The rows and the
// SolverId enumerators come from the same macro in the same order, so an id doubles as the row's
// index.
const SolverInfo solverList[] = {
#define TVDENOISE_SOLVER_INFO(id, model, Unit) \
    {SolverId::id, model, Unit::rank, Unit::workArrays, Unit::stateArrays, Unit::certify, Unit::scaledRule},
    TVDENOISE_SOLVERS(TVDENOISE_SOLVER_INFO)
#undef TVDENOISE_SOLVER_INFO
};

} // namespace

const char* defaultModel()
{
    return solverList[0].model;
}

const char* modelName(int index)
{
    // Counts the distinct names passed so far. For index 1, row 0 raises it to 1, row 1 repeats
    // "anisotropic" and is skipped, and row 2 returns "isotropic".
    int seen = 0;
    for (int i = 0; i < solverCount; ++i) {
        bool first = true;
        for (int j = 0; j < i; ++j) {
            first = first && std::strcmp(solverList[j].model, solverList[i].model) != 0;
        }
        if (first && seen++ == index) {
            return solverList[i].model;
        }
    }
    // A negative index ends here too, since seen starts at 0 and only grows.
    return nullptr;
}

const SolverInfo* findSolver(const char* model, int rank)
{
    if (model == nullptr) {
        model = defaultModel();
    }
    for (const SolverInfo& info : solverList) {
        // Both must match: "colour" has a row for rank 3 only, so rank 2 gives null.
        if (info.rank == rank && std::strcmp(info.model, model) == 0) {
            return &info;
        }
    }
    return nullptr;
}

const SolverInfo& solverInfo(SolverId id)
{
    // No range check: id must be one of the enumerators.
    return solverList[static_cast<int>(id)];
}

tvprox::StoppingGeometry stoppingGeometry(SolverId id, const int32_t* extents)
{
    switch (id) {
#define TVDENOISE_SOLVER_CASE(id, model, Unit) \
    case SolverId::id: return Unit::stopping(extents);
        TVDENOISE_SOLVERS(TVDENOISE_SOLVER_CASE)
#undef TVDENOISE_SOLVER_CASE
    }
    return tvprox::StoppingGeometry{};
}

template <class T>
tvprox::SolveResult solveWith(SolverId id, T* out, const T* y, const int32_t* extents, const tvprox::Settings& s,
                              const tvprox::Console& console, tvprox::SolverState<T>* state, int team)
{
    switch (id) {
#define TVDENOISE_SOLVER_CASE(id, model, Unit) \
    case SolverId::id: return Unit::solve(out, y, extents, s, console, state, team);
        TVDENOISE_SOLVERS(TVDENOISE_SOLVER_CASE)
#undef TVDENOISE_SOLVER_CASE
    }
    return tvprox::SolveResult{tvprox::SolveStatus::done, 0};
}

// The template's body is visible only here, so callers elsewhere link to these two instantiations.
template tvprox::SolveResult solveWith(SolverId, double*, const double*, const int32_t*, const tvprox::Settings&,
                                       const tvprox::Console&, tvprox::SolverState<double>*, int);
template tvprox::SolveResult solveWith(SolverId, float*, const float*, const int32_t*, const tvprox::Settings&,
                                       const tvprox::Console&, tvprox::SolverState<float>*, int);

} // namespace tvdenoise
