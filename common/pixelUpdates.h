// The scalars and element formulas of the 2-D ADMM iteration, written once
// for both 2-D solvers (and any element type): each takes the values at one pixel and
// fixes the grouping of its operations, so that every solver that calls them
// gives the same bits whatever order it visits the pixels in.
#pragma once

#include "common/solveResult.h"

namespace tvprox {

// The scalars of one 2-D call, formed once in double and rounded to T once.
template <class T>
struct PlanarScalars {
    T rho, invRho, twoRho, xScale;
    T initColumnWeight, initRowWeight;  // the weights of the two initial passes
    T columnWeight, rowWeight;          // invRho times them: the iterations' weights
};

template <class T>
PlanarScalars<T> planarScalars(const Settings& s)
{
    const double invRho = 1.0 / s.rho;
    const double twoRho = s.rho * 2.0;
    return {T(s.rho),       T(invRho),        T(twoRho),               T(1.0 / (twoRho + 1.0)),
            T(s.lambda[0]), T(s.lambda[1]),   T(invRho * s.lambda[0]), T(invRho * s.lambda[1])};
}

// x0 from the row-pass split variable and the data.
template <class T>
inline T initialX2d(T z2, T y, T twoRho, T xScale)
{
    return (twoRho * z2 + y) * xScale;
}

// The x-update: the old multipliers and the data summed from left to right,
// plus rho times the sum of the split variables, scaled by 1/(2 rho + 1).
template <class T>
inline T updatedX2d(T u1, T y, T u2, T z1, T z2, T rho, T xScale)
{
    return (((u1 + y) + u2) + rho * (z1 + z2)) * xScale;
}

// A multiplier's update from its split variable and the new x.
template <class T>
inline T updatedMultiplier(T z, T x, T rho, T u)
{
    return (z - x) * rho + u;
}

// The result at a pixel: the mean of the two split variables.
template <class T>
inline T splitMean2d(T z1, T z2)
{
    return (z1 + z2) * T(0.5);
}

} // namespace tvprox
