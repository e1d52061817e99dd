// The picture test of the two-pass stop.
#include "stopRule.h"

#include <algorithm>
#include <cmath>

#include "defaults.h"

namespace tvdenoise {

namespace {

// Decides from a first-pass result whether a frame needs the tighter solve, by sampling the
// differences between neighbours and measuring how much of their sum lies in the largest ones and
// in those above the noise. The extents, padded to three axes, give the number of differences, and
// that number gives the sampling step. The picture is walked twice with the same step, so both
// passes see the same differences in the same order. The caller owns the work array and must size
// it with pictureSamples.
struct Walk {
    int64_t extent[3];
    int64_t total;  // differences along every axis
};

Walk walkOf(int rank, const int32_t* extents)
{
    Walk w{{1, 1, 1}, 0};
    for (int a = 0; a < rank && a < 3; ++a) {
        // A zero or negative extent becomes 0, which makes n and the total 0, so nothing is
        // sampled.
        w.extent[a] = extents[a] > 0 ? extents[a] : 0;
    }
    const int64_t n = w.extent[0] * w.extent[1] * w.extent[2];
    for (int a = 0; a < 3; ++a) {
        if (w.extent[a] > 1) {
            // Lines along this axis times the differences in each: a 4 x 3 image has 3 * 3 = 9
            // along axis 0 and 4 * 2 = 8 along axis 1, 17 in all.
            w.total += n / w.extent[a] * (w.extent[a] - 1);
        }
    }
    return w;
}

int64_t stepOf(int64_t total)
{
    // Rounded up so the samples stay within the limit: with a limit of 10, 25 differences give
    // step 3 and 9 samples. It is at least 1, as pictureSamples divides by it.
    return total > RhoRule::samples ? (total + RhoRule::samples - 1) / RhoRule::samples : 1;
}

// Calls take(|x(i + stride) - x(i)|) for every step-th difference, axis 0
// first, in column-major order within an axis.
template <class T, class Take>
void forEachSampled(const T* x, const Walk& w, int64_t step, Take&& take)
{
    const int64_t strides[3] = {1, w.extent[0], w.extent[0] * w.extent[1]};
    int64_t next = 0;  // the index of the next difference to take
    int64_t index = 0;
    for (int a = 0; a < 3; ++a) {
        if (w.extent[a] < 2) {
            continue;
        }
        const int64_t s = strides[a];
        int64_t limit[3] = {w.extent[0], w.extent[1], w.extent[2]};
        // The last element along this axis has no neighbour after it.
        --limit[a];
        for (int64_t k = 0; k < limit[2]; ++k) {
            for (int64_t j = 0; j < limit[1]; ++j) {
                const T* line = x + j * strides[1] + k * strides[2];
                // index runs on across lines and axes without a reset, so the number taken matches
                // pictureSamples and work cannot overflow.
                for (int64_t i = 0; i < limit[0]; ++i, ++index) {
                    if (index == next) {
                        take(std::fabs(static_cast<double>(line[i + s]) - static_cast<double>(line[i])));
                        next += step;
                    }
                }
            }
        }
    }
}

} // namespace

int64_t pictureSamples(int rank, const int32_t* extents)
{
    const Walk w = walkOf(rank, extents);
    const int64_t step = stepOf(w.total);
    return (w.total + step - 1) / step;
}

template <class T>
PictureMeasures pictureMeasures(const T* x, int rank, const int32_t* extents, double delta, double* work)
{
    const Walk w = walkOf(rank, extents);
    const int64_t step = stepOf(w.total);
    int64_t m = 0;
    double total = 0.0;
    forEachSampled(x, w, step, [&](double d) {
        work[m++] = d;
        total += d;
    });
    // Must come before the selection: NaN has no place in the ordering that nth_element needs.
    if (std::isnan(total)) {
        return {total, total};
    }
    // Also catches an empty walk, so m is at least 1 from here on.
    if (!(total > 0.0)) {
        return {1.0, 1.0};
    }
    // At least 1, since top = 0 would read work[m], past the samples.
    const int64_t top = std::max<int64_t>(1, static_cast<int64_t>(StopRule::pictureTop * static_cast<double>(m)));
    // The top-th largest; the sum of the largest `top` taken in the walk's
    // order (those above it, then as many times it as are missing), so that
    // it does not depend on how the selection reorders the array.
    std::nth_element(work, work + (m - top), work + m);
    const double threshold = work[m - top];
    const double noise = StopRule::pictureEdge * delta;
    double above = 0.0;
    double edges = 0.0;
    int64_t count = 0;
    // Walks x again because the selection has reordered work, and a floating-point sum depends on
    // its order.
    forEachSampled(x, w, step, [&](double d) {
        if (d > threshold) {
            above += d;
            ++count;
        }
        if (!(d <= noise)) {
            edges += d;
        }
    });
    // Ties at the threshold fill the missing places: for 5, 3, 3, 3, 1 and top = 2, the threshold
    // is 3, above is 5 and count is 1, giving (5 + 3) / 15.
    return {(above + static_cast<double>(top - count) * threshold) / total, edges / total};
}

template <class T>
double pictureConcentration(const T* x, int rank, const int32_t* extents, double* work)
{
    // delta affects only the edge share, which is dropped here, so 0 will do.
    return pictureMeasures(x, rank, extents, 0.0, work).concentration;
}

template <class T>
bool pictureDone(const T* x, int rank, const int32_t* extents, bool automaticWeight, double weight, double delta,
                 double* work)
{
    // Written as a negation so that a NaN weight or delta also returns false, before the picture
    // is read.
    if (!automaticWeight && !(weight >= StopRule::pictureWeightFloor * delta)) {
        return false;
    }
    const PictureMeasures p = pictureMeasures(x, rank, extents, delta, work);
    // A NaN concentration fails both comparisons, so the frame is not stopped early.
    return p.concentration < StopRule::pictureConcentration ||
           (p.concentration < StopRule::pictureConcentrationEdges && p.edges < StopRule::pictureEdgeShare);
}

template PictureMeasures pictureMeasures(const double*, int, const int32_t*, double, double*);
template PictureMeasures pictureMeasures(const float*, int, const int32_t*, double, double*);
template double pictureConcentration(const double*, int, const int32_t*, double*);
template double pictureConcentration(const float*, int, const int32_t*, double*);
template bool pictureDone(const double*, int, const int32_t*, bool, double, double, double*);
template bool pictureDone(const float*, int, const int32_t*, bool, double, double, double*);

} // namespace tvdenoise
