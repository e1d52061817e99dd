// The stopping decision of every solver (see stopping.h).
#include "common/stopping.h"

#include <cmath>

namespace tvprox {

namespace {

// The console lines show the single-precision roundings of the doubles that
// the tests compare.
double asPrinted(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

} // namespace

// Why the two dual tests differ at equality: the 2-D modules have always
// asked for a dual residual strictly below its tolerance, the 3-D module has
// always accepted equality, and users' iteration counts rest on both. The
// difference shows where both sides can be exactly equal, above all when
// everything is zero: an empty image, or epsAbs = 0 with multipliers that are
// still zero, never passes the 2-D dual test (0 < 0 is false), while an empty
// volume stops in its first iteration. The primal tests accept equality in
// both.
StoppingGeometry planarStopping(int32_t M, int32_t N)
{
    return {stoppingSqrtTwo, static_cast<double>(M > N ? M : N), true};
}

StoppingGeometry volumeStopping(int32_t d1, int32_t d2, int32_t d3)
{
    const double size = std::sqrt((static_cast<double>(d1) * static_cast<double>(d2)) * static_cast<double>(d3));
    return {stoppingSqrtThree, size, false};
}

// The two terms of each tolerance are added in one order here for both
// geometries; a sum of two doubles does not depend on the order of its
// operands.
bool dualDecision(const StoppingGeometry& g, const DualSums& sums, double rho, double epsAbs, double epsRel,
                  int32_t verbose, const Console& console)
{
    const double residual = std::sqrt(sums.diff) * (rho * g.constant);
    const double tolerance = (g.sizeTerm * g.constant) * epsAbs + std::sqrt(sums.mult) * epsRel;
    reportTest(console, StoppingTest::dual, residual, tolerance);
    if (verbose > 0) {
        printLine(console, "DualError and Resideual is %f %f\n", asPrinted(tolerance), asPrinted(residual));
    }
    return g.strictDual ? residual < tolerance : residual <= tolerance;
}

bool primalDecision(const StoppingGeometry& g, const PrimalSums& sums, double epsAbs, double epsRel,
                    int32_t verbose, const Console& console)
{
    const double residual = std::sqrt(sums.residual);
    const double splitNorm = std::sqrt(sums.split);
    const double xNorm = std::sqrt(sums.x) * g.constant;
    // The larger of the two norms; a NaN split norm is never chosen.
    const double relativeNorm = splitNorm > xNorm ? splitNorm : xNorm;
    const double tolerance = (g.sizeTerm * g.constant) * epsAbs + relativeNorm * epsRel;
    reportTest(console, StoppingTest::primal, residual, tolerance);
    if (verbose > 0) {
        printLine(console, "PriError and Resideual is %f %f\n", asPrinted(tolerance), asPrinted(residual));
    }
    return residual <= tolerance;
}

} // namespace tvprox
