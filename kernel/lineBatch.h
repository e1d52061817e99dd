// The lines of one batched kernel call as the instruction-set units see them,
// and those units' entry points.
#pragma once

#include <cstdint>

namespace tvlanes {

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

// Defined only where the build can target x86-64 vector units; the caller
// makes sure the CPU has them.
void solveLinesAvx2(const LineBatch<double>& batch, double lambda);
void solveLinesAvx512(const LineBatch<double>& batch, double lambda);

} // namespace tvlanes
