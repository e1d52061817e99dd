// The sums of the stopping tests, one routine per geometry, written once over
// an execution policy (common/execution.h): OneThread forms each sum as one
// running double sum in storage order, Team as a sum per thread over its
// block of that order, added by a reduction. The per-element terms
// (common/stopping.h) are the same either way; float iterates are widened to
// double before they are subtracted or squared. The decision is
// common/stopping.
#pragma once

#include <cstdint>

#include "common/execution.h"
#include "common/stopping.h"

namespace tvprox {

// 2-D: x, xPrev, u1, u2 and z1 natural (pixel (r, c) at r + c*M), z2
// transposed (r*N + c); all only read.
// diff = sum of (x - xPrev)^2, mult = sum of (u2^2 + u1^2), over the
// storage index k = 0 .. count - 1. The solvers form these terms inside
// their x and multiplier update, as they go: update(s, range) updates the
// elements of a range of storage indices in increasing order and adds each
// one's terms to s (addDualTerms with its new x, its x before, its new
// multipliers).
template <class Exec, class Update>
DualSums planarDualSums(int32_t count, Update&& update)
{
    return Exec::template sumRanges<DualSums>(count, update);
}

// The same sums of arrays that hold the iterates.
template <class Exec, class T>
DualSums planarDualSums(const T* x, const T* xPrev, const T* u1, const T* u2, int32_t M, int32_t N)
{
    return planarDualSums<Exec>(M * N, [&](DualSums& s, Range r) {
        for (int32_t k = r.first; k < r.end; ++k) {
            addDualTerms(s, x[k], xPrev[k], u1[k], u2[k]);
        }
    });
}

// residual = sum of ((z1 - x)^2 + (z2 - x)^2), split = sum of (z2^2 + z1^2),
// x = sum of x^2, over the storage index of x, taken as M blocks of N
// consecutive indices (a block may start mid-column and run across column
// ends): the blocks are what the team shares out. z2's rows lie z2Stride
// apart (N, or more where the solver pads them).
template <class Exec, class T>
PrimalSums planarPrimalSums(const T* z1, const T* z2, const T* x, int32_t M, int32_t N, int32_t z2Stride)
{
    return sumTerms<Exec, PrimalSums>(M, [&](PrimalSums& s, int32_t g) {
        const int32_t first = g * N;
        // Pixel (r, c) of storage index k is (k mod M, k div M), followed
        // incrementally along the block instead of dividing per element.
        int32_t r = first % M;
        int32_t c = first / M;
        for (int32_t k = first; k < first + N; ++k) {
            const double a = z1[k];
            const double b = z2[r * z2Stride + c];
            const double v = x[k];
            s.residual += ((a - v) * (a - v) + (b - v) * (b - v));
            s.split += (b * b + a * a);
            s.x += v * v;
            if (++r == M) {
                r = 0;
                ++c;
            }
        }
    });
}

template <class Exec, class T>
PrimalSums planarPrimalSums(const T* z1, const T* z2, const T* x, int32_t M, int32_t N)
{
    return planarPrimalSums<Exec>(z1, z2, x, M, N, N);
}

// 3-D, for element (i, j, k) of a d1 x d2 x d3 volume: x, xPrev, u1 and z1
// natural (i + j*d1 + k*d1*d2), u2 and z2 swapped (j + i*d2 + k*d1*d2), u3
// and z3 reversed (k + j*d3 + i*d2*d3); all only read.
// diff = sum of (x - xPrev)^2, mult = sum of ((u2^2 + u1^2) + u3^2), each
// array over its own storage index (every element is counted once, wherever
// it sits).
//
// The terms of two consecutive elements are formed at once in a pair of
// double lanes where the compiler has vector types (the same operations on
// each lane, so the same doubles as addDualTerms), and added to the sums one
// element after the other. Their float forms spent most of their time
// widening one value at a time: at 64^3 in cache the float sums took twice
// as long as the double ones.
template <class Exec, class T>
DualSums volumeDualSums(const T* x, const T* xPrev, const T* u1, const T* u2, const T* u3, int32_t count)
{
    return Exec::template sumRanges<DualSums>(count, [&](DualSums& s, Range r) {
        // In locals: the loads cannot be taken to touch them.
        DualSums sums = s;
        int32_t m = r.first;
#if defined(__GNUC__) || defined(__clang__)
        typedef double Pair __attribute__((vector_size(16)));
        for (; r.end - m >= 2; m += 2) {
            const Pair d = Pair{static_cast<double>(x[m]), static_cast<double>(x[m + 1])}
                           - Pair{static_cast<double>(xPrev[m]), static_cast<double>(xPrev[m + 1])};
            const Pair v1 = {static_cast<double>(u1[m]), static_cast<double>(u1[m + 1])};
            const Pair v2 = {static_cast<double>(u2[m]), static_cast<double>(u2[m + 1])};
            const Pair v3 = {static_cast<double>(u3[m]), static_cast<double>(u3[m + 1])};
            const Pair change = d * d;
            const Pair mult = (v2 * v2 + v1 * v1) + v3 * v3;
            sums.diff += change[0];
            sums.mult += mult[0];
            sums.diff += change[1];
            sums.mult += mult[1];
        }
#endif
        for (; m < r.end; ++m) {
            addDualTerms(sums, x[m], xPrev[m], u1[m], u2[m], u3[m]);
        }
        s = sums;
    });
}

// residual = sum of (z1 - x)^2, (z2 - x)^2, (z3 - x)^2 one after the other,
// split = sum of ((z2^2 + z1^2) + z3^2), x = sum of x^2; j outermost (what
// the team shares out), then i, then k, which keeps z3's lines (contiguous
// in k) in order.
template <class Exec, class T>
PrimalSums volumePrimalSums(const T* z1, const T* z2, const T* z3, const T* x, int32_t d1, int32_t d2,
                            int32_t d3)
{
    const int32_t plane12 = d1 * d2;
    const int32_t plane23 = d2 * d3;
    return sumTerms<Exec, PrimalSums>(d2, [&](PrimalSums& s, int32_t j) {
        for (int32_t i = 0; i < d1; ++i) {
            for (int32_t k = 0; k < d3; ++k) {
                const int32_t nat = i + j * d1 + k * plane12;
                const double v = x[nat];
                const double a = z1[nat];
                const double b = z2[j + i * d2 + k * plane12];
                const double c = z3[k + j * d3 + i * plane23];
                s.residual += (a - v) * (a - v);
                s.residual += (b - v) * (b - v);
                s.residual += (c - v) * (c - v);
                s.split += ((b * b + a * a) + c * c);
                s.x += v * v;
            }
        }
    });
}

} // namespace tvprox
