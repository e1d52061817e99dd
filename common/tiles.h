// The one tile walker of the solvers: index ranges, a thread's block of a
// statically scheduled loop, and the tiled walks of the phases that mix
// layouts. Each phase hands its element formula to these as a lambda, so the
// loop skeleton is written here once.
#pragma once

#include <cstdint>

namespace tvprox {

// The indices first .. end - 1.
struct Range {
    int32_t first;
    int32_t end;
};

// The block of 0 .. extent - 1 that the static schedule gives the calling
// thread: the runtime itself hands out the indices of an (empty) statically
// scheduled loop of the same extent, so the block is exactly the one of any
// other `omp for schedule(static)` of that extent, and a tiled walk over it
// covers its own block and nothing else. Call it inside a parallel region, as
// every thread of the team would reach a loop. Has no barrier: the caller
// ends its phase with one. Outside a parallel region it is the whole range.
inline Range staticBlock(int32_t extent)
{
    int32_t lo = extent;
    int32_t hi = extent;
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < extent; ++i) {
        if (lo == extent) {
            lo = i;
        }
        hi = i + 1;
    }
    return Range{lo, hi};
}

// Calls tileBody(Range) for the consecutive tiles of at most `tile` indices
// that cover r, in increasing order. Each step goes to the end already
// clamped to r, so no index beyond r.end is ever formed: ranges that end at
// INT32_MAX are walked without overflow.
template <class TileBody>
inline void forEachTile(Range r, int32_t tile, TileBody&& tileBody)
{
    int32_t t0 = r.first;
    while (t0 < r.end) {
        const int32_t t1 = r.end - t0 > tile ? t0 + tile : r.end;
        tileBody(Range{t0, t1});
        t0 = t1;
    }
}

// The order of the elements within one tile of a two-index walk.
enum class Within {
    aOuter,  // a in the outer loop, b in the inner one
    bOuter,  // b in the outer loop, a in the inner one
};

// Calls body(a, b) for every a in ra and b in rb, by tiles of aTile x bTile:
// the tiles by increasing a, then increasing b; inside a tile in the order
// `within`. Used where one index walks one layout's lines and the other
// index another layout's, so that each cache line and page touched is used
// by a whole tile.
template <Within within, class Body>
inline void walkTiles(Range ra, int32_t aTile, Range rb, int32_t bTile, Body&& body)
{
    forEachTile(ra, aTile, [&](Range ta) {
        forEachTile(rb, bTile, [&](Range tb) {
            if (within == Within::aOuter) {
                for (int32_t a = ta.first; a < ta.end; ++a) {
                    for (int32_t b = tb.first; b < tb.end; ++b) {
                        body(a, b);
                    }
                }
            } else {
                for (int32_t b = tb.first; b < tb.end; ++b) {
                    for (int32_t a = ta.first; a < ta.end; ++a) {
                        body(a, b);
                    }
                }
            }
        });
    });
}

// Calls body(a, b, c) for every a in ra, b in rb and c in 0 .. cExtent - 1,
// by columns of aTile x bTile (a, b) that run through all of c: the columns
// by increasing a, then b; in each column c outermost, then the tile in the
// order `within`.
template <Within within, class Body>
inline void walkColumns(Range ra, int32_t aTile, Range rb, int32_t bTile, int32_t cExtent, Body&& body)
{
    forEachTile(ra, aTile, [&](Range ta) {
        forEachTile(rb, bTile, [&](Range tb) {
            for (int32_t c = 0; c < cExtent; ++c) {
                walkTiles<within>(ta, aTile, tb, bTile, [&](int32_t a, int32_t b) { body(a, b, c); });
            }
        });
    });
}

} // namespace tvprox
