// The lines of one batched kernel call as the instruction-set units see them,
// and those units' entry points.
#pragma once

#include <cstdint>

namespace tvlanes {

struct LineBatch {
    // Equal lines: line l at in + l*n and out + l*n ...
    const double* in;
    double* out;
    int32_t n;
    // ... or, when inList is set, line l at inList[l] and outList[l], nList[l] samples.
    const double* const* inList;
    double* const* outList;
    const int32_t* nList;
    int32_t count;
};

// Line l's length and where it lives.
inline int32_t lineAt(const LineBatch& b, int32_t l, const double** in, double** out)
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
void solveLinesAvx2(const LineBatch& batch, double lambda);
void solveLinesAvx512(const LineBatch& batch, double lambda);

} // namespace tvlanes
