// The lines of one batched kernel call as the instruction-set units see them,
// and those units' entry points.
#pragma once

#include <cstdint>

#include "kernel/tvProx1dBatch.h"

namespace tvprox::kernel::lanes {

template <class T>
struct LineBatch {
    // Equal lines: line l at in + l*n and out + l*n ...
    const T* in;
    T* out;
    int32_t n;
    // ... or, when inList is set, line l at inList[l] and outList[l], nList[l] samples.
    const T* const* inList;
    T* const* outList;
    const int32_t* nList;
    int32_t count;
    // Asked by long scans (null: none); see tvProx1d.
    LineStop* stop;
};

// Line l's length and where it lives.
template <class T>
inline int32_t lineAt(const LineBatch<T>& b, int32_t l, const T** in, T** out)
{
    if (b.inList) {
        *in = b.inList[l];
        *out = b.outList[l];
        return b.nList[l];
    }
    const int64_t offset = static_cast<int64_t>(l) * b.n;
    *in = b.in + offset;
    *out = b.out + offset;
    return b.n;
}

// What each instruction set of TVPROX_KERNEL_ISAS(X) provides, in its unit
// (tvProx1dBatch<Unit>.cpp; the scalar one in tvProx1dBatch.cpp):
//   cpuHas<Unit>()      whether this build and the running CPU (and its
//                       operating system) can run the unit's code; a build
//                       that cannot compile it returns false
//   lanes<Unit>()       how many double lines it solves at once (its double
//                       unit's width; 1 for scalar, 0 in a build without it)
//   solveLines<Unit>()  every line of a batch of at least two, in double and
//                       in float; called only when cpuHas<Unit>() is true
#define TVPROX_KERNEL_UNIT(id, Unit)                                \
    bool cpuHas##Unit();                                            \
    int32_t lanes##Unit();                                          \
    void solveLines##Unit(const LineBatch<double>& batch, double lambda); \
    void solveLines##Unit(const LineBatch<float>& batch, float lambda);
TVPROX_KERNEL_ISAS(TVPROX_KERNEL_UNIT)
#undef TVPROX_KERNEL_UNIT

} // namespace tvprox::kernel::lanes
