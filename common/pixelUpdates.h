// The element formulas of the 2-D ADMM iteration, written once for both 2-D
// solvers (and any element type): each takes the values at one pixel and
// fixes the grouping of its operations, so that every solver that calls them
// gives the same bits whatever order it visits the pixels in.
#pragma once

namespace tvprox {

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
