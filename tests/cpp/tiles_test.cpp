// The tile walker: every index visited once, in the documented order, tiles
// no larger than asked, and no overflow for ranges that end at INT32_MAX.
#include <gtest/gtest.h>

#include <omp.h>

#include <climits>
#include <cstdint>
#include <tuple>
#include <vector>

#include "common/tiles.h"
#include "testSupport.h"

namespace {

using tvprox::Range;
using tvprox::Within;

// Writes out with plain 64-bit loops the index sequence that each tile walk should produce,
// records what the tvprox walker hands to its callback, and compares the two vectors, so a
// missing, repeated or misplaced index fails. Ranges are half-open, and several end at INT32_MAX,
// where a 32-bit start plus a tile would overflow. The last test compares no sequences: it checks
// the block each OpenMP thread computes against the indices that a static loop gives that thread.
struct TileCase {
    int32_t first, end, tile;
};

// GoogleTest prints a failing parameter through this operator, for example as "[3, 100) by 16".
std::ostream& operator<<(std::ostream& os, const TileCase& c)
{
    return os << "[" << c.first << ", " << c.end << ") by " << c.tile;
}

class ForEachTile : public ::testing::TestWithParam<TileCase> {};

TEST_P(ForEachTile, CoversTheRangeInOrderWithTilesOfAtMostTheSize)
{
    const TileCase c = GetParam();
    // Expected tiles, formed in 64 bits.
    std::vector<std::pair<int64_t, int64_t>> expected;
    // A reversed range such as {7, 3} yields no tile, while {0, 65} by 32 yields [0, 32), [32, 64)
    // and [64, 65).
    for (int64_t t0 = c.first; t0 < c.end; t0 += c.tile) {
        expected.emplace_back(t0, std::min<int64_t>(t0 + c.tile, c.end));
    }
    std::vector<std::pair<int64_t, int64_t>> seen;
    tvprox::forEachTile(Range{c.first, c.end}, c.tile, [&](Range t) {
        seen.emplace_back(t.first, t.end);
        // A single surplus tile passes here and is left to the comparison below; further ones are
        // reported as they arrive.
        ASSERT_LE(seen.size(), expected.size() + 1) << "runaway walk";
    });
    EXPECT_EQ(seen, expected);
}

// Ranges are long only where the tile is long too, so no case needs more than seven tiles. The
// last one fits its range exactly and must give a single tile.
INSTANTIATE_TEST_SUITE_P(
    Table, ForEachTile,
    ::testing::Values(TileCase{0, 0, 32}, TileCase{7, 3, 32}, TileCase{0, 1, 32}, TileCase{0, 64, 32},
                      TileCase{0, 65, 32}, TileCase{3, 100, 16}, TileCase{0, 5, INT32_MAX},
                      // Within a tile of 2^31: t0 + tile would overflow.
                      TileCase{INT32_MAX - 40, INT32_MAX, 32}, TileCase{INT32_MAX - 32, INT32_MAX, 32},
                      TileCase{INT32_MAX - 1, INT32_MAX, 512}, TileCase{0, INT32_MAX, 1 << 30},
                      TileCase{INT32_MAX - 5, INT32_MAX, INT32_MAX}, TileCase{1, INT32_MAX, INT32_MAX - 1}));

// (a, b) of every body call of walkTiles / walkColumns, against the plain
// loops that the walk stands for, written out in 64 bits.
TEST(WalkTiles, VisitsEveryPairInTileOrderNearTheTopOfTheIndexRange)
{
    // Each axis in turn lies at the top of the index range, and the third pair has a partial tile
    // on both axes. A length of 70 splits into 32, 32 and 6.
    for (const auto& [ra, rb] : {std::pair{Range{INT32_MAX - 70, INT32_MAX}, Range{0, 3}},
                                 std::pair{Range{0, 3}, Range{INT32_MAX - 45, INT32_MAX}},
                                 std::pair{Range{5, 40}, Range{2, 37}}}) {
        for (Within within : {Within::aOuter, Within::bOuter}) {
            const int64_t tile = 32;
            std::vector<std::pair<int64_t, int64_t>> expected;
            for (int64_t a0 = ra.first; a0 < ra.end; a0 += tile) {
                for (int64_t b0 = rb.first; b0 < rb.end; b0 += tile) {
                    const int64_t a1 = std::min<int64_t>(a0 + tile, ra.end), b1 = std::min<int64_t>(b0 + tile, rb.end);
                    // Tiles follow each other in the same order in both modes, b0 advancing
                    // fastest; Within only swaps the two loops inside a tile.
                    if (within == Within::aOuter) {
                        for (int64_t a = a0; a < a1; ++a)
                            for (int64_t b = b0; b < b1; ++b) expected.emplace_back(a, b);
                    } else {
                        for (int64_t b = b0; b < b1; ++b)
                            for (int64_t a = a0; a < a1; ++a) expected.emplace_back(a, b);
                    }
                }
            }
            std::vector<std::pair<int64_t, int64_t>> seen;
            auto record = [&](int32_t a, int32_t b) { seen.emplace_back(a, b); };
            // Within is a template argument of the walker, so the loop variable has to be turned
            // into one of two instantiations.
            if (within == Within::aOuter) {
                tvprox::walkTiles<Within::aOuter>(ra, 32, rb, 32, record);
            } else {
                tvprox::walkTiles<Within::bOuter>(ra, 32, rb, 32, record);
            }
            EXPECT_EQ(seen, expected) << "a from " << ra.first << ", b from " << rb.first;
        }
    }
}

TEST(WalkColumns, VisitsEveryTripleColumnByColumn)
{
    // Neither length is a multiple of its tile: 11 splits into 8 and 3, and 9 into 4, 4 and 1.
    const Range ra{INT32_MAX - 11, INT32_MAX}, rb{1, 10};
    const int32_t aTile = 8, bTile = 4, cExtent = 3;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> expected, seen;
    for (int64_t a0 = ra.first; a0 < ra.end; a0 += aTile) {
        for (int64_t b0 = rb.first; b0 < rb.end; b0 += bTile) {
            // c is not tiled: its whole extent runs inside one a-b tile before the next b tile
            // starts.
            for (int64_t c = 0; c < cExtent; ++c) {
                for (int64_t b = b0; b < std::min<int64_t>(b0 + bTile, rb.end); ++b) {
                    for (int64_t a = a0; a < std::min<int64_t>(a0 + aTile, ra.end); ++a) {
                        expected.emplace_back(a, b, c);
                    }
                }
            }
        }
    }
    tvprox::walkColumns<Within::bOuter>(ra, aTile, rb, bTile, cExtent,
                                        [&](int32_t a, int32_t b, int32_t c) { seen.emplace_back(a, b, c); });
    EXPECT_EQ(seen, expected);
}

TEST(StaticBlock, IsTheThreadsShareOfAStaticLoop)
{
    for (int threads : {1, 3, 4}) {
        const tvtest::Threads team(threads);
        for (int32_t extent : {0, 1, 2, 7, 100}) {
            // A slot that no thread fills stays an empty block, which contains no index and adds 0
            // to the sum below.
            std::vector<std::pair<int32_t, int32_t>> blocks(static_cast<size_t>(threads), {-1, -1});
            std::vector<int> owner(static_cast<size_t>(extent), -1);
#pragma omp parallel
            {
                // The call receives only the extent, so it has to run inside the parallel region
                // to depend on the calling thread. Each thread writes its own slot, so no lock is
                // needed.
                const Range r = tvprox::staticBlock(extent);
                blocks[static_cast<size_t>(omp_get_thread_num())] = {r.first, r.end};
#pragma omp for schedule(static)
                for (int32_t i = 0; i < extent; ++i) {
                    owner[static_cast<size_t>(i)] = omp_get_thread_num();
                }
            }
            for (int32_t i = 0; i < extent; ++i) {
                const auto [first, end] = blocks[static_cast<size_t>(owner[static_cast<size_t>(i)])];
                EXPECT_TRUE(first <= i && i < end) << extent << " on " << threads << ": index " << i;
            }
            // Containment alone would accept blocks that are too long: three blocks of [0, 7) hold
            // every index of 7 but sum to 21.
            int32_t covered = 0;
            for (const auto& [first, end] : blocks) covered += end - first;
            EXPECT_EQ(covered, extent) << extent << " on " << threads;
        }
    }
}

} // namespace
