// The scalars and element formulas of the ADMM iterations, written once for
// both 2-D solvers and the 3-D one (and any element type): each takes the
// values at one pixel or voxel and fixes the grouping of its operations, so
// that every solver that calls them gives the same bits whatever order it
// visits the elements in.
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

// The scalars of one 3-D call, formed once in double as the 2-D ones are and
// rounded to T once: the weights of the initial passes are three times the
// axis weights.
template <class T>
struct VolumeScalars {
    T rho, invRho, threeRho, xScale;
    T initWeight[3];  // the weights of the three initial passes
    T weight[3];      // invRho times the axis weights: the iterations' weights
};

template <class T>
VolumeScalars<T> volumeScalars(const Settings& s)
{
    const double invRho = 1.0 / s.rho;
    const double threeRho = s.rho * 3.0;
    return {T(s.rho),
            T(invRho),
            T(threeRho),
            T(1.0 / (threeRho + 1.0)),
            {T(s.lambda[0] * 3.0), T(s.lambda[1] * 3.0), T(s.lambda[2] * 3.0)},
            {T(invRho * s.lambda[0]), T(invRho * s.lambda[1]), T(invRho * s.lambda[2])}};
}

// x0 from the initial split variable (2-D: the row pass's, 3-D: the mean of
// the three passes) and the data: kRho is 2 rho or 3 rho.
template <class T>
inline T initialX(T z, T y, T kRho, T xScale)
{
    return (kRho * z + y) * xScale;
}

// A line pass's input: x minus the multiplier over rho.
template <class T>
inline T lineInput(T x, T invRho, T u)
{
    return x - invRho * u;
}

// A warm start's x: y plus the multipliers, from left to right.
template <class T>
inline T warmX(T y, T u1, T u2)
{
    return (y + u1) + u2;
}

template <class T>
inline T warmX(T y, T u1, T u2, T u3)
{
    return warmX(y, u1, u2) + u3;
}

// The x-update: the old multipliers and the data summed from left to right,
// plus rho times the sum of the split variables, scaled by 1/(2 rho + 1).
template <class T>
inline T updatedX2d(T u1, T y, T u2, T z1, T z2, T rho, T xScale)
{
    return (((u1 + y) + u2) + rho * (z1 + z2)) * xScale;
}

// The 3-D x update: the data and the old multipliers summed from left to
// right, plus rho times the sum of the split variables ((z2 + z1) + z3).
template <class T>
inline T updatedX3d(T y, T u1, T u2, T u3, T z1, T z2, T z3, T rho, T xScale)
{
    return ((((y + u1) + u2) + u3) + ((z2 + z1) + z3) * rho) * xScale;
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
