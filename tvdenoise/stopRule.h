// When the picture is done: the two-pass stop of a call without tolerances
// (defaults.h's StopRule), for the anisotropic solvers. Host-free.
//
// A frame is first solved to the picture tolerance (StopRule::pictureShare
// of its weight per element). Photographs are done there: an early iterate
// is as good as the minimiser, often slightly better. Piecewise-constant
// scenes are not: their minimiser lies close to the clean scene, and they
// need StopRule::weightShare (2^-12). The result of the first pass tells
// the two apart: a piecewise-constant result carries its total variation in
// a few large steps (its edges), a photograph's is spread over many small
// ones. The first pass stops the frame when the share of the total
// variation in the largest StopRule::pictureTop of the result's
// differences (its concentration) lies below
// StopRule::pictureConcentration, or below
// StopRule::pictureConcentrationEdges while less than
// StopRule::pictureEdgeShare of it lies in steps above StopRule::pictureEdge
// times delta, the rho rule's median difference of the data (about the
// noise level; at high noise a photograph's steps are below it, a
// phantom's edges above). Otherwise the frame is solved again from the
// start to the tight tolerance (the bits of a solve with the tight
// tolerance alone). A weight the caller gives (not the automatic one) may
// lie well below the one that suits the data, and an under-regularised
// solve needs the tight tolerance on every kind of scene: it stops early
// only when it is at least StopRule::pictureWeightFloor times delta.
// Measured by studies/stopping_study.py (docs/stopping-study.md).
//
// Every quantity is free of the data's units (data and weights multiplied
// by c: the same decision), and computed on one thread in a fixed order, so
// that the decision does not depend on the team or the front-end.
#pragma once

#include <cstdint>

namespace tvdenoise {

// How many differences pictureConcentration looks at (at most): the size of
// its work array.
int64_t pictureSamples(int rank, const int32_t* extents);

// The share of the total variation of x (rank 2 or 3, column-major, these
// extents) in the largest StopRule::pictureTop of its differences between
// neighbours along every axis: the differences along axis 0 over the whole
// frame, then along axis 1, then axis 2, every step-th of them when there
// are more than pictureSamples (step the least that brings them within it).
// 1 when the differences are all 0 or there are none; NaN with NaN among
// them. work holds pictureSamples(rank, extents) doubles (overwritten).
template <class T>
double pictureConcentration(const T* x, int rank, const int32_t* extents, double* work);

// Both measures of x: the concentration, and the share of the total
// variation in differences above StopRule::pictureEdge * delta (not at most
// it: every difference with NaN delta); (1, 1) when the differences are all
// 0 or there are none, NaN with NaN among them.
struct PictureMeasures {
    double concentration;
    double edges;
};
template <class T>
PictureMeasures pictureMeasures(const T* x, int rank, const int32_t* extents, double delta, double* work);

// Whether the first pass's result x stops the frame (above), delta the
// rho rule's delta of the frame's data (rhoDelta).
template <class T>
bool pictureDone(const T* x, int rank, const int32_t* extents, bool automaticWeight, double weight, double delta,
                 double* work);

} // namespace tvdenoise
