// The stopping decision every solver takes after each iteration, written once:
// the tolerances, the constants, the test report and the two console lines.
// A solver forms only its sums (in its own order, serial or by reduction) and
// hands them here. Host-free; prints through the Console it is given.
#pragma once

#include <cstdint>

#include "common/console.h"

namespace tvprox {

// sqrt(2) and sqrt(3) as the tests use them: each stored one unit in the last
// place below the double nearest to the root (1.4142135623730951 and
// 1.7320508075688772). They are constants, never computed by a square root.
constexpr double stoppingSqrtTwo = 1.414213562373095;
constexpr double stoppingSqrtThree = 1.732050807568877;

// What the tests need to know of the array besides its sums.
struct StoppingGeometry {
    double constant;  // sqrt of the number of axes, as stored above
    double sizeTerm;  // the size term of both absolute tolerances
    bool strictDual;  // the dual test passes only strictly below its tolerance
};

// An M x N image: constant sqrt(2), size term max(M, N) (the signed extents
// compared, then converted), strict dual test.
StoppingGeometry planarStopping(int32_t M, int32_t N);

// A d1 x d2 x d3 volume: constant sqrt(3), size term sqrt((d1*d2)*d3) with
// the extents converted to double before they are multiplied (no 32-bit
// product), dual test accepting equality.
StoppingGeometry volumeStopping(int32_t d1, int32_t d2, int32_t d3);

// The sums of the dual test: diff = sum of (x - xPrev)^2, mult = sum of the
// squared multipliers. Doubles whatever the element type of the iterates.
struct DualSums {
    double diff = 0.0;
    double mult = 0.0;

    DualSums& operator+=(const DualSums& o)
    {
        diff += o.diff;
        mult += o.mult;
        return *this;
    }
};

// One element's terms of the dual sums, as every solver forms them, the
// iterates widened to double first: (x - xPrev)^2, and the squared
// multipliers (u2^2 + u1^2), then + u3^2 in 3-D.
template <class T>
inline double squaredChange(T x, T xPrev)
{
    const double d = static_cast<double>(x) - static_cast<double>(xPrev);
    return d * d;
}

template <class T>
inline double squaredMultipliers(T u1, T u2)
{
    const double v1 = u1;
    const double v2 = u2;
    return v2 * v2 + v1 * v1;
}

template <class T>
inline double squaredMultipliers(T u1, T u2, T u3)
{
    const double v3 = u3;
    return squaredMultipliers(u1, u2) + v3 * v3;
}

// Adds one element's terms to the dual sums: (x - xPrev)^2 to diff and the
// squared multipliers to mult.
template <class T, class... U>
inline void addDualTerms(DualSums& s, T x, T xPrev, U... u)
{
    s.diff += squaredChange(x, xPrev);
    s.mult += squaredMultipliers(u...);
}

// The sums of the primal test: residual = sum of the squared distances of the
// split variables from x, split = sum of their squares, x = sum of x^2.
struct PrimalSums {
    double residual = 0.0;
    double split = 0.0;
    double x = 0.0;

    PrimalSums& operator+=(const PrimalSums& o)
    {
        residual += o.residual;
        split += o.split;
        x += o.x;
        return *this;
    }
};

// Dual test, with c = g.constant:
//   residual  = sqrt(diff) * (rho * c)
//   tolerance = (g.sizeTerm * c) * epsAbs + sqrt(mult) * epsRel
// Reports (residual, tolerance) to console.testDecided, prints
// "DualError and Resideual is %f %f\n" (tolerance first, both rounded to
// single precision) when verbose > 0, and returns residual < tolerance, or
// residual <= tolerance when g.strictDual is false. NaN fails.
bool dualDecision(const StoppingGeometry& g, const DualSums& sums, double rho, double epsAbs, double epsRel,
                  int32_t verbose, const Console& console);

// Primal test, with c = g.constant:
//   residual  = sqrt(residual sum)
//   tolerance = (g.sizeTerm * c) * epsAbs + max(sqrt(split), sqrt(x) * c) * epsRel
// where a NaN split norm is never the larger. Reports, prints
// "PriError and Resideual is %f %f\n" likewise, and returns residual <=
// tolerance. NaN fails.
bool primalDecision(const StoppingGeometry& g, const PrimalSums& sums, double epsAbs, double epsRel,
                    int32_t verbose, const Console& console);

} // namespace tvprox
