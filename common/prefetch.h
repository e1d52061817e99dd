// Asking for cache lines ahead of their use, for the sweeps that read an
// array across its lines (a value or a short piece per line, lines a column
// or a plane apart), where the hardware sees no stream to fetch ahead. Only
// hints: no value depends on them.
#pragma once

#include <cstdint>

namespace tvprox {

// The cache line that holds p.
template <class T>
inline void prefetchLine(const T* p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Every cache line of the `count` consecutive values from p, for pieces of
// 1 to 128 bytes: such a piece spans at most three lines (one more than its
// length suggests where it does not start on a line boundary), which its
// first, middle and last values reach. Three plain hints, no loop: in the
// 2-D row gather a loop over the piece's lines made the gather of a float
// image 1.2 to 1.6 times slower for the same two lines.
template <class T>
inline void prefetchShortPiece(const T* p, int32_t count)
{
    prefetchLine(p);
    prefetchLine(p + count / 2);
    prefetchLine(p + (count - 1));
}

} // namespace tvprox
