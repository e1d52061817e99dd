// The lane engine of the batched kernel, written once over a lane unit V
// (an instruction set and an element type) and compiled by each
// instruction-set unit with its own target attributes (TVPROX_LANES_TARGET
// and TVPROX_LANE_OP, defined before this header is included).
//
// Every lane runs tvProx1d's scan on a line of its own. In a pass through
// tvProx1d's loop every lane computes the operands of all the branches it
// could take, with the same operations in the same order and grouping as the
// scalar kernel, and keeps the ones of the branch its own comparisons select
// (masks, no jumps). Equal operations on equal operands give equal IEEE
// results, so each lane follows its line's scalar run bit for bit. What the
// scalar kernel does in a loop of its own, writing a run of equal outputs,
// is done by vector stores here; a lane whose line is finished takes the
// next line of the batch.
//
// Only the schedule differs from the scalar kernel's, to keep memory loads
// off the chain of dependent operations from one step to the next:
// - a step makes up to two passes in each lane (see step), and loads the
//   two samples after those, for the next step;
// - a lane that jumps begins its new segment at once, but waits for the
//   segment's first two samples (loaded in the step of the jump) until the
//   middle of the next step, sitting out its first pass, and only then
//   takes the values that depend on them, as the scalar kernel's restart
//   does; its full pass it makes with the other lanes.
//
// Positions (the scan position, the start of the open segment, the two
// breakpoints, the last sample) are kept in integer lanes as byte positions
// of input samples: byte addresses in 64-bit lanes, or, for a unit with
// `relative` set (32-bit lanes beside 32-bit floats), byte offsets from an
// input base that all lanes share, the lowest input address of the lines of
// a span of the batch (see spanFrom); the bases are in memory (`base`, the
// same in every lane). The output position is the input position plus the
// lane's `toOut` (output minus input, each from its base when relative).
// The segment length, used as a divisor, is kept as a Scalar: the scalar
// kernel converts the same integer, which is exact up to 2^digits (2^53 for
// double, 2^24 for float); a float line longer than that is solved by
// tvProx1d itself.
//
// THE CONTRACT OF A LANE UNIT. A unit is a struct V of static functions,
// each marked TVPROX_LANE_OP (always inlined, the unit's target), deriving
// from LaneOps<V> (below), which writes the derived operations once over the
// primitives. A unit provides every primitive and, where its instruction set
// has a native form of a derived operation, a member of the same name, which
// hides the derived one (a primitive that only derived operations use, and
// that the unit overrides all of, it may leave out). "In m" forms act on the
// lanes of mask m only and are false (masks) outside them.
//   Types and constants
//     Scalar          double or float: what a Real lane holds and what the
//                     lines are made of
//     Index           int64_t or int32_t: what an Addr lane holds
//     Real, Addr, Mask  vectors of `width` Scalars, Indexes and lane flags
//     width           lanes per vector (at most 16)
//     groups          lane groups stepped in turn (1 or 2; two where the
//                     overlap of their steps measured faster)
//     chunk           longest run (samples) that storeRuns writes
//     relative        false: positions are byte addresses; true: byte
//                     offsets from bases shared by all lanes (base[i] in
//                     memory, equal for every i)
//     skipQuietSteps  true: a step in which no lane jumps or ends its line
//                     skips the loads and stores of jumps (worth its branch
//                     in every unit measured: on lines with long segments,
//                     such as a photograph's rows, many steps are quiet)
//   Primitives
//   - memory of the lanes' state
//     real(s)         s in every lane
//     load(p), store(p, v)  width aligned Scalars or Indexes to/from a Real
//                     or an Addr
//   - arithmetic, one IEEE operation per lane, rounded to nearest, never
//     fused with another (these are the scalar kernel's operations)
//     add(a, b), sub(a, b), div(a, b)    a + b, a - b, a / b
//   - comparisons of Reals: ordered quiet <, >, >=, <= (false on NaN)
//     less, greater, greaterEqual, lessEqual
//     and the negations of < and > (true on NaN, as the scalar `else`)
//     notLess, notGreater
//   - selection
//     pick(m, yes, no)                   yes in m, no elsewhere; for Real
//                                        and for Addr
//   - positions, signed integers (no overflow in the range used)
//     plus(a, k)                         a + k for a constant k
//     plusAddr(a, b), minusAddr(a, b)    a + b, a - b
//     samplesOf(a)                       a / sizeof(Scalar), for a >= 0
//     lessAddr, equalAddr                <, == (every lane)
//   - masks
//     both(a, b), either(a, b), without(a, b)   a and b, a or b, a and not b
//     all()                              every lane set
//     any(m)                             some lane set
//     bitsOf(m), maskOf(bits)            lane i <-> bit i
//   - memory of the lines
//     gatherPairs(m, at, spare, base, low, high)
//         for each lane i in m, the sample at input position at[i] into
//         low[i] and the one after it into high[i]; the other lanes read
//         `spare` (chunk Scalars) or, in a relative unit, the two samples at
//         the input base (a line of two samples or more starts there), and
//         get any values
//     storeRuns(m, near, at, count, value, spare, base)
//         for each lane i in m, count[i] (1..chunk) copies of value[i] from
//         output position at[i] on. It may also write up to the end of a
//         whole chunk from at[i] in lanes outside `near` (their chunk ends
//         inside their line; the excess is written again later), and never
//         anything else
//   Derived (LaneOps), each the same bits whether derived or native
//     lessIn, notLessIn, greaterIn, notGreaterIn, greaterEqualIn,
//     lessEqualIn(m, a, b)               the comparison, in m
//     addIn(m, other, a, b)              a + b in m, other elsewhere
//     lessEqualAddr(a, b)                <= (every lane)
//     lessAddrIn, lessEqualAddrIn, equalAddrIn, notEqualAddrIn(m, a, b)
//                                        <, <=, ==, != in m
//     maxAddr(a, b)                      the larger
// A new unit: a struct with the primitives (and any native forms) in its
// instruction set's file, instantiated by solveLanes<V> from that file's
// solveLines entry points.
#pragma once

#if !defined(TVPROX_LANES_TARGET) || !defined(TVPROX_LANE_OP)
#error "TVPROX_LANES_TARGET and TVPROX_LANE_OP must name the including unit's target attributes"
#endif

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kernel/lineBatch.h"
#include "kernel/tvProx1d.h"

namespace tvprox::kernel::lanes {
namespace {

// The derived operations of the contract, over the primitives of V (which
// derives from this struct). Each is a template over its arguments' types,
// so that nothing of V is needed before V is complete; a member of V of the
// same name hides it.
template <class V>
struct LaneOps {
    template <class M, class R>
    TVPROX_LANE_OP M lessIn(M m, R a, R b) { return V::both(m, V::less(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP M notLessIn(M m, R a, R b) { return V::both(m, V::notLess(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP M greaterIn(M m, R a, R b) { return V::both(m, V::greater(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP M notGreaterIn(M m, R a, R b) { return V::both(m, V::notGreater(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP M greaterEqualIn(M m, R a, R b) { return V::both(m, V::greaterEqual(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP M lessEqualIn(M m, R a, R b) { return V::both(m, V::lessEqual(a, b)); }
    template <class M, class R>
    TVPROX_LANE_OP R addIn(M m, R other, R a, R b) { return V::pick(m, V::add(a, b), other); }

    template <class A>
    TVPROX_LANE_OP auto lessEqualAddr(A a, A b) { return V::without(V::all(), V::lessAddr(b, a)); }
    template <class M, class A>
    TVPROX_LANE_OP M lessAddrIn(M m, A a, A b) { return V::both(m, V::lessAddr(a, b)); }
    template <class M, class A>
    TVPROX_LANE_OP M lessEqualAddrIn(M m, A a, A b) { return V::without(m, V::lessAddr(b, a)); }
    template <class M, class A>
    TVPROX_LANE_OP M equalAddrIn(M m, A a, A b) { return V::both(m, V::equalAddr(a, b)); }
    template <class M, class A>
    TVPROX_LANE_OP M notEqualAddrIn(M m, A a, A b) { return V::without(m, V::equalAddr(a, b)); }
    template <class A>
    TVPROX_LANE_OP A maxAddr(A a, A b) { return V::pick(V::lessAddr(a, b), b, a); }
};

// The lanes' state in memory, as the scalar code that hands out lines sees
// it, and the addresses of the lanes' lines (0 unless V::relative).
template <class V>
struct Spill {
    using T = typename V::Scalar;
    using I = typename V::Index;
    static constexpr int W = V::width;
    alignas(64) T lowValue[W], highValue[W], lowSum[W], highSum[W], segLen[W], next[W], afterNext[W];
    alignas(64) I pos[W], segStart[W], lowBreak[W], highBreak[W], last[W], toOut[W];
    alignas(64) int64_t inBase[W], outBase[W];
    // The batch index of each lane's line, and the step of the lane group by
    // which it should be done (see solveSpan).
    int32_t line[W];
    int64_t deadline[W];
    // A relative unit's bases of the current span (see solveLanes).
    int64_t spanIn, spanOut;
};

inline int64_t addressOf(const void* p)
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

template <class T>
inline T* outputAt(int64_t address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// The lane group's steps within which a line of n samples is normally done
// (a step takes up to two samples in a lane; the scan of a typical line
// takes a small multiple of n steps). A line that takes longer is one that
// the scan keeps scanning again, such as a long smooth ramp, which tvProx1d
// settles in far fewer steps: it is handed to tvProx1d (see solveSpan).
constexpr int64_t lineStepBudget(int32_t n)
{
    return 2 * static_cast<int64_t>(n) + 4096;
}

// Whether the lanes take a line of n samples. Longer than 2^digits, a
// segment's length is no longer counted exactly in T; in a relative unit a
// line of one sample is left to tvProx1d as well, so that every line a lane
// holds has two samples (see solveLanes).
template <class V>
constexpr bool inLanes(int32_t n)
{
    return n <= (int64_t(1) << std::numeric_limits<typename V::Scalar>::digits) && (!V::relative || n >= 2);
}

// Puts the next line of the batch with at least one sample into lane i, in
// tvProx1d's initial state, and returns true; returns false (the lane stays
// idle) when none is left. An idle lane's positions point into `idle`, a
// scratch block of a chunk, with the scan position past the last sample, so
// that it neither scans nor ends a line. A line the lanes do not take
// (inLanes) is solved here by tvProx1d.
template <class V>
TVPROX_LANES_TARGET bool takeLine(Spill<V>& s, int i, const LineBatch<typename V::Scalar>& batch, int32_t& next,
                                  typename V::Scalar lambda, typename V::Scalar* idle, int64_t now)
{
    using T = typename V::Scalar;
    using I = typename V::Index;
    constexpr I step = sizeof(T);
    while (next < batch.count) {
        const T* in;
        T* out;
        const int32_t n = lineAt(batch, next++, &in, &out);
        if (n <= 0) {
            continue;
        }
        if (!inLanes<V>(n)) {
            tvProx1d(in, out, n, lambda, batch.stop);
            continue;
        }
        s.inBase[i] = V::relative ? s.spanIn : 0;
        s.outBase[i] = V::relative ? s.spanOut : 0;
        s.line[i] = next - 1;
        s.deadline[i] = now + lineStepBudget(n);
        const I first = static_cast<I>(addressOf(in) - s.inBase[i]);
        s.pos[i] = s.segStart[i] = s.lowBreak[i] = s.highBreak[i] = first;
        s.last[i] = first + static_cast<I>(n - 1) * step;
        s.toOut[i] = static_cast<I>((addressOf(out) - s.outBase[i]) - (addressOf(in) - s.inBase[i]));
        s.lowValue[i] = in[0] - lambda;
        s.highValue[i] = in[0] + lambda;
        s.lowSum[i] = lambda;
        s.highSum[i] = -lambda;
        s.segLen[i] = 1;
        s.next[i] = n > 1 ? in[1] : T(0);
        s.afterNext[i] = n > 2 ? in[2] : T(0);
        return true;
    }
    s.inBase[i] = V::relative ? s.spanIn : 0;
    s.outBase[i] = V::relative ? s.spanOut : 0;
    const I first = V::relative ? 0 : static_cast<I>(addressOf(idle));
    s.segStart[i] = s.lowBreak[i] = s.highBreak[i] = s.last[i] = first;
    s.pos[i] = first + step;
    s.toOut[i] = 0;
    s.lowValue[i] = s.highValue[i] = s.lowSum[i] = s.highSum[i] = s.next[i] = s.afterNext[i] = T(0);
    s.segLen[i] = 1;
    s.line[i] = -1;
    s.deadline[i] = std::numeric_limits<int64_t>::max();
    return false;
}

// Gives each lane in `lanes` (bits) the next line, or leaves it idle, in the
// lanes' state in memory; returns the lanes that have a line.
template <class V>
TVPROX_LANES_TARGET __attribute__((noinline)) unsigned refill(Spill<V>& s, unsigned activeBits, unsigned lanes,
                                                              const LineBatch<typename V::Scalar>& batch,
                                                              int32_t& next, typename V::Scalar lambda,
                                                              typename V::Scalar* idle, int64_t now)
{
    for (; lanes != 0; lanes &= lanes - 1) {
        const int i = __builtin_ctz(lanes);
        if (takeLine<V>(s, i, batch, next, lambda, idle, now)) {
            activeBits |= 1u << i;
        } else {
            activeBits &= ~(1u << i);
        }
    }
    return activeBits;
}

// One vector of lanes: every variable of tvProx1d's scan, a lane each, and
// what the schedule adds.
template <class V>
struct LaneGroup {
    typename V::Real lowValue, highValue, lowSum, highSum, segLen;
    typename V::Addr pos, segStart, lowBreak, highBreak, last, toOut;
    typename V::Real next, afterNext;  // in[pos + 1] and in[pos + 2], when the lane scans
    // Lanes waiting for their new segment's first samples, and the values
    // they take when the wait ends (computed from those samples).
    typename V::Mask waiting;
    typename V::Real waitLowValue, waitHighValue, waitLowSum, waitHighSum, waitNext;
    unsigned activeBits;  // lanes that have a line
};

template <class V>
TVPROX_LANES_TARGET inline void spill(const LaneGroup<V>& g, Spill<V>& s)
{
    V::store(s.lowValue, g.lowValue);
    V::store(s.highValue, g.highValue);
    V::store(s.lowSum, g.lowSum);
    V::store(s.highSum, g.highSum);
    V::store(s.segLen, g.segLen);
    V::store(s.next, g.next);
    V::store(s.afterNext, g.afterNext);
    V::store(s.pos, g.pos);
    V::store(s.segStart, g.segStart);
    V::store(s.lowBreak, g.lowBreak);
    V::store(s.highBreak, g.highBreak);
    V::store(s.last, g.last);
    V::store(s.toOut, g.toOut);
}

template <class V>
TVPROX_LANES_TARGET inline void reload(LaneGroup<V>& g, const Spill<V>& s)
{
    g.lowValue = V::load(s.lowValue);
    g.highValue = V::load(s.highValue);
    g.lowSum = V::load(s.lowSum);
    g.highSum = V::load(s.highSum);
    g.segLen = V::load(s.segLen);
    g.next = V::load(s.next);
    g.afterNext = V::load(s.afterNext);
    g.pos = V::load(s.pos);
    g.segStart = V::load(s.segStart);
    g.lowBreak = V::load(s.lowBreak);
    g.highBreak = V::load(s.highBreak);
    g.last = V::load(s.last);
    g.toOut = V::load(s.toOut);
}

// The constants of one call (the weight and its multiples, 0 and 1), in
// vectors, and the memory the lanes share.
template <class V>
struct CallConstants {
    typename V::Real lambda, negLambda, twoLambda, zero, one;
    typename V::Scalar* spare;  // a chunk that lanes with nothing to load or store use instead
    const int64_t* inBase;      // the lanes' line addresses (Spill)
    const int64_t* outBase;
};

// The jumps and ends of line of a step's full pass, for the lanes in
// `event`, whose state in g is the one that pass started from (`scan`,
// `notDown` and the two sums are that pass's): writes their runs and
// restarts their segments; returns the lanes whose line is done.
template <class V>
TVPROX_LANES_TARGET inline unsigned jumps(LaneGroup<V>& g, const CallConstants<V>& k, typename V::Mask event,
                                          typename V::Mask scan, typename V::Mask notDown,
                                          typename V::Real lowSumNext, typename V::Real highSumNext)
{
    using Real = typename V::Real;
    using Addr = typename V::Addr;
    using Mask = typename V::Mask;
    using T = typename V::Scalar;
    using I = typename V::Index;
    constexpr int W = V::width;
    constexpr I step = sizeof(T);
    // Runs of up to `chunk` outputs take no loop.
    constexpr I chunkBytes = step * V::chunk;

    // The jump each lane takes: while scanning, downward before upward; in
    // the end step (lanes of `event` that do not scan) downward, upward, or
    // the settled last segment.
    if (V::skipQuietSteps && !V::any(event)) {
        g.waiting = V::maskOf(0);
        return 0;
    }
    const Mask ending = V::without(event, scan);
    const Mask down = V::lessIn(scan, lowSumNext, k.negLambda);
    const Mask up = V::greaterIn(notDown, highSumNext, k.lambda);
    const Mask endLow = V::lessIn(ending, g.lowSum, k.zero);
    const Mask endHigh = V::greaterIn(V::notLessIn(ending, g.lowSum, k.zero), g.highSum, k.zero);
    const Mask lowJump = V::either(down, endLow);
    const Mask highJump = V::either(up, endHigh);
    Real settled = g.lowValue;
    if (V::any(V::without(ending, V::either(endLow, endHigh)))) {
        settled = V::add(g.lowValue, V::div(g.lowSum, g.segLen));
    }

    // The run segStart..max(break, segStart) gets one value; the line is done
    // when the run reaches its end, otherwise the scan restarts after the
    // run, where the first two samples are loaded (as the pair ending at the
    // last sample when the segment starts there).
    const Real runValue = V::pick(lowJump, g.lowValue, V::pick(highJump, g.highValue, settled));
    const Addr runBreak = V::pick(lowJump, g.lowBreak, V::pick(highJump, g.highBreak, g.last));
    const Addr runEnd = V::maxAddr(runBreak, g.segStart);
    const Mask done = V::equalAddrIn(event, runEnd, g.last);
    const Mask restart = V::notEqualAddrIn(event, runEnd, g.last);
    const Addr resume = V::plus(runEnd, step);
    const Mask resumeAtLast = V::equalAddr(resume, g.last);
    Real pairLow, pairHigh;
    V::gatherPairs(restart, V::pick(resumeAtLast, runEnd, resume), k.spare, k.inBase, pairLow, pairHigh);

    // The runs, unless one is longer than a chunk (an exact loop then). For
    // an instruction set without masked stores, the lanes whose chunk would
    // pass the end of their line are named as well.
    const Addr chunkEnd = V::plus(g.segStart, chunkBytes - step);
    const Mask longRun = V::both(event, V::lessAddr(chunkEnd, runEnd));
    if (!V::any(longRun)) {
        V::storeRuns(event, V::both(event, V::lessAddr(g.last, chunkEnd)), V::plusAddr(g.segStart, g.toOut),
                     V::plus(V::samplesOf(V::minusAddr(runEnd, g.segStart)), 1), runValue, k.spare, k.outBase);
    } else {
        alignas(64) I from[W], to[W], shift[W];
        alignas(64) T value[W];
        V::store(from, g.segStart);
        V::store(to, runEnd);
        V::store(shift, g.toOut);
        V::store(value, runValue);
        for (unsigned bits = V::bitsOf(event); bits != 0; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            T* o = outputAt<T>(k.outBase[i] + from[i] + shift[i]);
            const int64_t count = (to[i] - from[i]) / step + 1;
            for (int64_t j = 0; j < count; ++j) {
                o[j] = value[i];
            }
        }
    }

    // Restarting lanes begin a segment at `resume` now, with what does not
    // depend on its first sample: after a jump found while scanning both
    // bounds and sums start afresh; after one found in the end step the
    // other bound and its breakpoint stay, and the other sum waits. What the
    // first sample x gives them they take when their wait ends, as the
    // scalar restart computes it: lowValue = x, highValue = twoLambda + x
    // after a downward jump; highValue = x, lowValue = x - twoLambda after an
    // upward one; after a jump found in the end step the new bound is x and
    // the other sum (x + lambda) - highValue or (-lambda + x) - lowValue.
    const Mask resetLow = V::without(restart, endHigh);
    const Mask resetHigh = V::without(restart, endLow);
    g.lowSum = V::pick(resetLow, k.lambda, g.lowSum);
    g.highSum = V::pick(resetHigh, k.negLambda, g.highSum);
    g.lowBreak = V::pick(resetLow, resume, g.lowBreak);
    g.highBreak = V::pick(resetHigh, resume, g.highBreak);
    g.pos = V::pick(restart, resume, g.pos);
    g.segLen = V::pick(restart, k.one, g.segLen);
    g.segStart = V::pick(restart, resume, g.segStart);
    const Real x = V::pick(resumeAtLast, pairHigh, pairLow);
    g.waitLowValue = V::pick(endHigh, g.lowValue, V::pick(up, V::sub(x, k.twoLambda), x));
    g.waitHighValue = V::pick(endLow, g.highValue, V::pick(down, V::add(k.twoLambda, x), x));
    g.waitLowSum = V::pick(endHigh, V::sub(V::add(k.negLambda, x), g.lowValue), k.lambda);
    g.waitHighSum = V::pick(endLow, V::sub(V::add(x, k.lambda), g.highValue), k.negLambda);
    g.waitNext = pairHigh;
    g.waiting = restart;
    return V::bitsOf(done);
}

// Up to two passes through tvProx1d's loop in every lane of g that has a
// line: a first one that only absorbs (lanes whose next sample would jump
// leave it unchanged; waiting lanes sit it out), then a full one, which
// handles the jumps and ends of line; returns the lanes whose line it
// finished. Most
// samples are absorbed, so a step takes two of them in most lanes while the
// work of jumps and loads is done once.
template <class V>
TVPROX_LANES_TARGET inline unsigned step(LaneGroup<V>& g, const CallConstants<V>& k)
{
    using Real = typename V::Real;
    using Addr = typename V::Addr;
    using Mask = typename V::Mask;
    constexpr typename V::Index step = sizeof(typename V::Scalar);

    // The two samples that follow the two this step may absorb are loaded
    // now, for the next step (for a waiting lane, the third of its segment),
    // so that no step waits for a load. A pair that would pass the last
    // sample is loaded one sample earlier.
    const Mask live = V::without(V::lessEqualAddr(g.pos, g.last), g.waiting);
    const Mask scan0 = V::lessAddrIn(live, g.pos, g.last);
    const Addr want = V::pick(g.waiting, V::plus(g.pos, 2 * step), V::plus(g.pos, 3 * step));
    const Mask wantAtLast = V::equalAddr(want, g.last);
    Real pairLow, pairHigh;
    V::gatherPairs(V::lessEqualAddrIn(V::either(scan0, g.waiting), want, g.last),
                   V::pick(wantAtLast, V::plus(want, -step), want), k.spare, k.inBase, pairLow, pairHigh);
    const Real wanted = V::pick(wantAtLast, pairHigh, pairLow);

    // The first pass: a scanning lane absorbs its next sample unless the
    // downward test (first) or the upward one asks for a jump; then the lower
    // clamp and the upper one, both over the incremented length. The masked
    // comparisons are false outside their mask; the negated ones are true
    // for NaN, as the scalar kernel's `else` is.
    {
        const Real lowSumNext = V::add(g.lowSum, V::sub(g.next, g.lowValue));
        const Real highSumNext = V::add(g.highSum, V::sub(g.next, g.highValue));
        const Mask absorb = V::notGreaterIn(V::notLessIn(scan0, lowSumNext, k.negLambda), highSumNext, k.lambda);
        const Real grown = V::add(g.segLen, k.one);
        const Addr advanced = V::plus(g.pos, step);
        const Mask clampLow = V::greaterEqualIn(absorb, lowSumNext, k.lambda);
        const Mask clampHigh = V::lessEqualIn(absorb, highSumNext, k.negLambda);
        g.lowValue = V::addIn(clampLow, g.lowValue, g.lowValue, V::div(V::sub(lowSumNext, k.lambda), grown));
        g.highValue = V::addIn(clampHigh, g.highValue, g.highValue, V::div(V::add(highSumNext, k.lambda), grown));
        g.lowSum = V::pick(clampLow, k.lambda, V::pick(absorb, lowSumNext, g.lowSum));
        g.highSum = V::pick(clampHigh, k.negLambda, V::pick(absorb, highSumNext, g.highSum));
        g.lowBreak = V::pick(clampLow, advanced, g.lowBreak);
        g.highBreak = V::pick(clampHigh, advanced, g.highBreak);
        g.pos = V::pick(absorb, advanced, g.pos);
        g.segLen = V::pick(absorb, grown, g.segLen);
        g.next = V::pick(absorb, g.afterNext, g.next);
        g.afterNext = V::pick(absorb, wanted, g.afterNext);
    }

    // Lanes that waited this step take what their segment's first samples
    // gave (and the third, loaded above), and join the full pass: their
    // values come from loads of the step before, off this step's chain.
    const Mask waited = g.waiting;
    g.lowValue = V::pick(waited, g.waitLowValue, g.lowValue);
    g.highValue = V::pick(waited, g.waitHighValue, g.highValue);
    g.lowSum = V::pick(waited, g.waitLowSum, g.lowSum);
    g.highSum = V::pick(waited, g.waitHighSum, g.highSum);
    g.next = V::pick(waited, g.waitNext, g.next);
    g.afterNext = V::pick(waited, wanted, g.afterNext);

    // The full pass on what the first one left. A lane that did not absorb
    // there repeats the same tests on the same values and now jumps; only a
    // lane that absorbed there (or waited) can absorb here, and then it has
    // absorbed the samples before the pair loaded above. The jumps and ends
    // of line come after, from the state this pass started from.
    const Mask running = V::either(live, waited);
    const Mask scan = V::lessAddrIn(running, g.pos, g.last);
    const Real lowSumNext = V::add(g.lowSum, V::sub(g.next, g.lowValue));
    const Real highSumNext = V::add(g.highSum, V::sub(g.next, g.highValue));
    const Mask notDown = V::notLessIn(scan, lowSumNext, k.negLambda);
    const Mask absorb = V::notGreaterIn(notDown, highSumNext, k.lambda);
    const Real grown = V::add(g.segLen, k.one);
    const Addr advanced = V::plus(g.pos, step);
    const Mask clampLow = V::greaterEqualIn(absorb, lowSumNext, k.lambda);
    const Mask clampHigh = V::lessEqualIn(absorb, highSumNext, k.negLambda);
    g.lowValue = V::addIn(clampLow, g.lowValue, g.lowValue, V::div(V::sub(lowSumNext, k.lambda), grown));
    g.highValue = V::addIn(clampHigh, g.highValue, g.highValue, V::div(V::add(highSumNext, k.lambda), grown));
    g.lowSum = V::pick(clampLow, k.lambda, V::pick(absorb, lowSumNext, g.lowSum));
    g.highSum = V::pick(clampHigh, k.negLambda, V::pick(absorb, highSumNext, g.highSum));
    g.lowBreak = V::pick(clampLow, advanced, g.lowBreak);
    g.highBreak = V::pick(clampHigh, advanced, g.highBreak);
    g.pos = V::pick(absorb, advanced, g.pos);
    g.segLen = V::pick(absorb, grown, g.segLen);
    g.next = V::pick(absorb, g.afterNext, g.next);
    g.afterNext = V::pick(absorb, pairHigh, g.afterNext);
    return jumps(g, k, V::without(running, absorb), scan, notDown, lowSumNext, highSumNext);
}

// The lanes of `active` whose line is past its deadline.
template <class V>
inline unsigned overdue(const Spill<V>& s, unsigned active, int64_t now)
{
    unsigned late = 0;
    for (unsigned bits = active; bits != 0; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        if (s.deadline[i] < now) {
            late |= 1u << i;
        }
    }
    return late;
}

// Solves every line of the batch on V::groups lane groups of V::width lanes
// each, stepped in turn: one group's step does not depend on the other's,
// so the processor can overlap their chains of dependent operations. The
// state stays in registers; only handing out lines goes through memory (a
// Spill per group; the bases, equal in every lane, are read from the first
// group's). A group without lines is not stepped.
template <class V>
TVPROX_LANES_TARGET void solveSpan(const LineBatch<typename V::Scalar>& batch, typename V::Scalar lambda,
                                   Spill<V>* s, typename V::Scalar* spare, typename V::Scalar* idle)
{
    using T = typename V::Scalar;
    constexpr int G = V::groups;
    const CallConstants<V> k{V::real(lambda), V::real(-lambda), V::real(lambda * 2), V::real(T(0)), V::real(T(1)),
                       spare, s[0].inBase, s[0].outBase};
    int32_t next = 0;
    LaneGroup<V> g[G];
    // Rounds so far (each group steps once per round).
    int64_t now = 0;
    unsigned anyActive = 0;
    for (int j = 0; j < G; ++j) {
        g[j].activeBits = refill<V>(s[j], 0, (1u << V::width) - 1, batch, next, lambda, idle, now);
        reload(g[j], s[j]);
        g[j].waiting = V::maskOf(0);
        g[j].waitLowValue = g[j].waitHighValue = g[j].waitLowSum = g[j].waitHighSum = g[j].waitNext = k.zero;
        anyActive |= g[j].activeBits;
    }
    // Rounds since a line last ended: the stop is asked only within lines
    // of more than LineStop::cadence steps, as tvProx1d asks it.
    int32_t untilAsked = LineStop::cadence;
    while (anyActive != 0) {
        unsigned finished[G];
        for (int j = 0; j < G; ++j) {
            finished[j] = G == 1 || g[j].activeBits != 0 ? step(g[j], k) : 0u;
        }
        ++now;
        bool ended = false;
        bool late = false;
        for (int j = 0; j < G; ++j) {
            if (finished[j] != 0) {
                spill(g[j], s[j]);
                g[j].activeBits = refill<V>(s[j], g[j].activeBits, finished[j], batch, next, lambda, idle, now);
                reload(g[j], s[j]);
                ended = true;
            } else if ((now & 4095) == 0 && overdue<V>(s[j], g[j].activeBits, now) != 0) {
                // Lines past their budget are solved again by tvProx1d, whose
                // results are the lanes' bit for bit and which writes every
                // output of the line; their lanes take the next lines.
                const unsigned lateBits = overdue<V>(s[j], g[j].activeBits, now);
                spill(g[j], s[j]);
                for (unsigned bits = lateBits; bits != 0; bits &= bits - 1) {
                    const int i = __builtin_ctz(bits);
                    const T* in;
                    T* out;
                    const int32_t n = lineAt(batch, s[j].line[i], &in, &out);
                    tvProx1d(in, out, n, lambda, batch.stop);
                }
                g[j].activeBits = refill<V>(s[j], g[j].activeBits, lateBits, batch, next, lambda, idle, now);
                reload(g[j], s[j]);
                g[j].waiting = V::without(g[j].waiting, V::maskOf(lateBits));
                late = true;
            }
        }
        anyActive = 0;
        for (int j = 0; j < G; ++j) {
            anyActive |= g[j].activeBits;
        }
        if (late && batch.stop != nullptr && batch.stop->raised()) {
            return;
        }
        if (ended) {
            untilAsked = LineStop::cadence;
        } else if (!late && --untilAsked == 0) {
            if (batch.stop != nullptr && batch.stop->shouldStop()) {
                return;
            }
            untilAsked = LineStop::cadence;
        }
    }
}

// Lines first .. end-1 of a batch, as a batch.
template <class T>
LineBatch<T> part(const LineBatch<T>& b, int32_t first, int32_t end)
{
    if (b.inList) {
        return LineBatch<T>{nullptr, nullptr, 0, b.inList + first, b.outList + first, b.nList + first, end - first, b.stop};
    }
    const int64_t offset = static_cast<int64_t>(first) * b.n;
    return LineBatch<T>{b.in + offset, b.out + offset, b.n, nullptr, nullptr, nullptr, end - first, b.stop};
}

// A relative unit's positions are 32-bit byte offsets from one input base
// and one output base for all lanes: the lowest input and output addresses
// of the lines in lanes. The batch is solved in spans of consecutive lines
// whose inputs, and whose outputs, lie within `reach` bytes of each other;
// the lowest input line has two samples, which lanes that load nothing read
// instead. Returns the end of the span from `first` and sets its bases.
template <class V>
int32_t spanFrom(const LineBatch<typename V::Scalar>& batch, int32_t first, int64_t& inLow, int64_t& outLow,
                 const void* idle)
{
    using T = typename V::Scalar;
    constexpr int64_t reach = int64_t(1) << 30;
    inLow = outLow = addressOf(idle);
    int64_t inHigh = 0, outHigh = 0;
    bool any = false;
    int32_t l = first;
    for (; l < batch.count; ++l) {
        const T* in;
        T* out;
        const int32_t n = lineAt(batch, l, &in, &out);
        if (n <= 0 || !inLanes<V>(n)) {
            continue;
        }
        const int64_t bytes = static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T));
        const int64_t a = addressOf(in), b = addressOf(out);
        const int64_t newInLow = any ? std::min(inLow, a) : a, newInHigh = any ? std::max(inHigh, a + bytes) : a + bytes;
        const int64_t newOutLow = any ? std::min(outLow, b) : b;
        const int64_t newOutHigh = any ? std::max(outHigh, b + bytes) : b + bytes;
        if (any && (newInHigh - newInLow > reach || newOutHigh - newOutLow > reach)) {
            break;
        }
        inLow = newInLow;
        inHigh = newInHigh;
        outLow = newOutLow;
        outHigh = newOutHigh;
        any = true;
    }
    return l;
}

template <class V>
TVPROX_LANES_TARGET void solveLanes(const LineBatch<typename V::Scalar>& batch, typename V::Scalar lambda)
{
    using T = typename V::Scalar;
    alignas(64) T spare[V::chunk] = {};
    alignas(64) T idle[V::chunk] = {};
    Spill<V> s[V::groups];
    if constexpr (!V::relative) {
        for (Spill<V>& one : s) {
            one.spanIn = one.spanOut = 0;
        }
        solveSpan<V>(batch, lambda, s, spare, idle);
    } else {
        for (int32_t first = 0; first < batch.count;) {
            const int32_t end = spanFrom<V>(batch, first, s[0].spanIn, s[0].spanOut, idle);
            for (Spill<V>& one : s) {
                one.spanIn = s[0].spanIn;
                one.spanOut = s[0].spanOut;
            }
            const LineBatch<T> span = part(batch, first, end);
            solveSpan<V>(span, lambda, s, spare, idle);
            if (batch.stop != nullptr && batch.stop->raised()) {
                return;
            }
            first = end;
        }
    }
}

} // namespace
} // namespace tvprox::kernel::lanes
