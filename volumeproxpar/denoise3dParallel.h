// Parallel 3-D anisotropic total-variation denoising by ADMM (module volumeproxpar).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "common/solverState.h"

namespace volumeproxpar {

using tvprox::Console;
using tvprox::Settings;
using tvprox::SolveResult;

// Layouts of the 3-D arrays, for element (i, j, k) of a d1 x d2 x d3 volume:
//   natural  (d1, d2, d3): i + j*d1 + k*d1*d2, lines along dimension 1 contiguous;
//   swapped  (d2, d1, d3): j + i*d2 + k*d1*d2, lines along dimension 2 contiguous;
//   reversed (d3, d2, d1): k + j*d3 + i*d2*d3, lines along dimension 3 contiguous.

// Denoises the d1 x d2 x d3 volume y (natural layout, only read) into out
// (natural layout, owned by the caller; its content on entry is not read).
// During the iterations out is the dimension-1 split variable z1, and on
// return the mean of the three split variables. The solver obtains its work
// arrays itself (eight of N elements; when s.maxIter <= 0 three, for the
// initial passes alone, or none from a filled state) and releases them
// before it returns. Every phase
// runs on an OpenMP thread team of the runtime's default size; the volume
// does not depend on the number of threads (the stopping sums may differ in
// their last bits with it, and so, in a borderline case, the count).
// d1*d2*d3, d1*d2, d2*d3 and d1*d3 must fit in a signed 32-bit integer. The
// result is described at SolveResult (common/solveResult.h). s.lambda[a]
// weighs the differences along dimension a + 1. The stopping tests print on
// `console`, whose interrupt poll is asked once per iteration on the calling
// thread, between parallel regions.
// With a state (common/solverState.h: the multipliers u[0] natural, u[1]
// swapped, u[2] reversed) the solve starts from it when it is filled and
// leaves its final multipliers there when it is done.
SolveResult denoise3dParallel(double* out, const double* y, int32_t d1, int32_t d2, int32_t d3,
                              const Settings& s, const Console& console,
                              tvprox::SolverState<double>* state = nullptr);

// Single precision: the same solve with float iterates, work arrays of half
// the bytes and the float kernel, one template core with the double solve.
// The scalars of the call (1/rho, the x scale, the line weights) are formed
// in double as the double solve forms them and rounded to float once. The
// stopping sums are accumulated in double from the float iterates (each value
// widened before it is subtracted or squared), so the tests keep their
// meaning at tolerances far below float resolution of a single element, and
// they decide with the caller's double rho.
SolveResult denoise3dParallel(float* out, const float* y, int32_t d1, int32_t d2, int32_t d3,
                              const Settings& s, const Console& console,
                              tvprox::SolverState<float>* state = nullptr);


// Dual test: sqrt(sum (x - xPrev)^2) * (rho*sqrt(3)) at most
// sqrt(d1*d2*d3)*sqrt(3) * epsAbs + |(u1, u2, u3)| * epsRel. The sums run over
// the storage index of each array, so the layouts do not matter here (x,
// xPrev, u1 natural, u2 swapped, u3 reversed in the solver). The arrays are
// only read. Prints one line when verbose > 0. For T double and float
// (float iterates: the same sums, each value widened to double first, and
// the same decisions).
template <class T>
bool dualConverged3d(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t d1, int32_t d2,
                     int32_t d3, double rho, double epsAbs, double epsRel, int32_t verbose,
                     const Console& console = tvprox::defaultConsole());

// Primal test: distance of the split triple (z1, z2, z3) from (x, x, x) at
// most sqrt(d1*d2*d3)*sqrt(3) * epsAbs + max(|(z1, z2, z3)|, sqrt(3)*|x|) * epsRel.
// z1 and x are in the natural layout, z2 swapped, z3 reversed. The arrays are
// only read. Prints one line when verbose > 0. For T double and float.
template <class T>
bool primalConverged3d(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2, int32_t d3,
                       double epsAbs, double epsRel, int32_t verbose,
                       const Console& console = tvprox::defaultConsole());

} // namespace volumeproxpar
