// Whether an image or a volume fits the solvers' signed 32-bit indexing: the
// one rule every front-end (the gateways, the frames, the Python binding)
// applies before it calls a solver.
#pragma once

#include <cstdint>

namespace tvprox {

// True when the dims extents (2 or 3) fit the solvers' signed 32-bit
// indexing: every extent, every plane (in 3-D d1*d2, d2*d3 and d1*d3, the
// counts of lines along an axis) and the element count are at most
// 2^31 - 1; then out[0..dims-1] holds the extents as int32_t. A negative
// signed extent, converted to uint64_t, is huge and refused too. No product
// formed here can overflow: each factor is checked before it is multiplied.
inline bool fitsIndexing(const uint64_t* extents, int dims, int32_t* out)
{
    const uint64_t limit = INT32_MAX;
    for (int a = 0; a < dims; ++a) {
        if (extents[a] > limit) {
            return false;
        }
    }
    const uint64_t d1 = extents[0], d2 = extents[1], d3 = dims == 3 ? extents[2] : 1;
    if (d1 * d2 > limit || d2 * d3 > limit || d1 * d3 > limit || d1 * d2 * d3 > limit) {
        return false;
    }
    for (int a = 0; a < dims; ++a) {
        out[a] = static_cast<int32_t>(extents[a]);
    }
    return true;
}

} // namespace tvprox
