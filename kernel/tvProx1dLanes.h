// The lane engine of the batched kernel, written once over an instruction-set
// policy V and compiled by each instruction-set unit with its own target
// attribute (TVPROX_LANES_TARGET and TVPROX_LANE_OP, defined before this
// header is included).
//
// Every lane runs tvProx1d's scan on a line of its own. One step of the loop
// below is one pass through tvProx1d's loop in every lane at once: each lane
// computes the operands of all the branches it could take, with the same
// operations in the same order and grouping as the scalar kernel, and keeps
// the ones of the branch its own comparisons select (masks, no jumps). Equal
// operations on equal operands give equal IEEE results, so each lane follows
// its line's scalar run bit for bit. What the scalar kernel does in a loop of
// its own, writing a run of equal outputs, is done by plain stores here; a
// lane whose line is finished takes the next line of the batch.
//
// Two changes of schedule keep memory loads off the chain of dependent
// operations from one step to the next (they do not change any operation):
// - a lane's next sample is loaded one step ahead, on the guess that the lane
//   absorbs its current one;
// - a lane that jumps restarts its segment at once, but waits one step for
//   the first two samples of the new segment (loaded in the step of the jump)
//   and only then takes the values that depend on them, as the scalar
//   kernel's restart does.
//
// Positions (the scan position, the start of the open segment, the two
// breakpoints, the last sample) are kept as byte addresses of input samples
// in 64-bit lanes; the output address is the input address plus the lane's
// line offset `toOut`. The segment length, used as a divisor, is kept as a
// double: the scalar kernel converts the same integer exactly.
#pragma once

#if !defined(TVPROX_LANES_TARGET) || !defined(TVPROX_LANE_OP)
#error "TVPROX_LANES_TARGET and TVPROX_LANE_OP must name the including unit's target attributes"
#endif

#include <cstdint>

#include "kernel/lineBatch.h"

namespace tvlanes {
namespace {

// The lanes' state in memory, as the scalar code that hands out lines sees it.
template <int W>
struct Spill {
    alignas(64) double lowValue[W], highValue[W], lowSum[W], highSum[W], segLen[W], next[W], afterNext[W];
    alignas(64) int64_t pos[W], segStart[W], lowBreak[W], highBreak[W], last[W], toOut[W];
};

inline int64_t addressOf(const void* p)
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

inline double* outputAt(int64_t address)
{
    return reinterpret_cast<double*>(static_cast<uintptr_t>(address));
}

// Puts the next line of the batch with at least one sample into lane i, in
// tvProx1d's initial state, and returns true; returns false (the lane stays
// idle) when none is left. An idle lane's positions point into `idle`, a
// scratch block of a chunk, with the scan position past the last sample, so
// that it neither scans nor ends a line.
template <int W>
TVPROX_LANES_TARGET bool takeLine(Spill<W>& s, int i, const LineBatch& batch, int32_t& next, double lambda,
                                  double* idle)
{
    while (next < batch.count) {
        const double* in;
        double* out;
        const int32_t n = lineAt(batch, next++, &in, &out);
        if (n <= 0) {
            continue;
        }
        const int64_t first = addressOf(in);
        s.pos[i] = s.segStart[i] = s.lowBreak[i] = s.highBreak[i] = first;
        s.last[i] = first + static_cast<int64_t>(n - 1) * 8;
        s.toOut[i] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in));
        s.lowValue[i] = in[0] - lambda;
        s.highValue[i] = in[0] + lambda;
        s.lowSum[i] = lambda;
        s.highSum[i] = -lambda;
        s.segLen[i] = 1.0;
        s.next[i] = n > 1 ? in[1] : 0.0;
        s.afterNext[i] = n > 2 ? in[2] : 0.0;
        return true;
    }
    s.segStart[i] = s.lowBreak[i] = s.highBreak[i] = s.last[i] = addressOf(idle);
    s.pos[i] = addressOf(idle + 1);
    s.toOut[i] = 0;
    s.lowValue[i] = s.highValue[i] = s.lowSum[i] = s.highSum[i] = s.next[i] = s.afterNext[i] = 0.0;
    s.segLen[i] = 1.0;
    return false;
}

// Gives each lane in `lanes` (bits) the next line, or leaves it idle, in the
// lanes' state in memory; returns the lanes that have a line.
template <int W>
TVPROX_LANES_TARGET __attribute__((noinline)) unsigned refill(Spill<W>& s, unsigned activeBits, unsigned lanes,
                                                              const LineBatch& batch, int32_t& next, double lambda,
                                                              double* idle)
{
    for (; lanes != 0; lanes &= lanes - 1) {
        const int i = __builtin_ctz(lanes);
        if (takeLine(s, i, batch, next, lambda, idle)) {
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
TVPROX_LANES_TARGET inline void spill(const LaneGroup<V>& g, Spill<V::width>& s)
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
TVPROX_LANES_TARGET inline void reload(LaneGroup<V>& g, const Spill<V::width>& s)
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

// Constants of a call, in vectors.
template <class V>
struct Weights {
    typename V::Real lambda, negLambda, twoLambda, zero, one;
    double* spare;  // a chunk that lanes with nothing to load or store use instead
};

// The state of a step's absorbing lanes, before it becomes the group's.
template <class V>
struct StepState {
    typename V::Real lowValue, highValue, lowSum, highSum, segLen, next, afterNext;
    typename V::Addr pos, lowBreak, highBreak;
};

// The jumps and ends of line of one step, for the lanes in `event`, whose
// state in g is still the one before the step: writes their runs and
// restarts their segments; returns the lanes whose line is done.
template <class V>
TVPROX_LANES_TARGET inline unsigned jumps(LaneGroup<V>& g, const Weights<V>& k, typename V::Mask event, typename V::Mask scan,
                                          typename V::Mask notDown, typename V::Real lowSumNext,
                                          typename V::Real highSumNext)
{
    using Real = typename V::Real;
    using Addr = typename V::Addr;
    using Mask = typename V::Mask;
    constexpr int W = V::width;
    // Runs of up to `chunk` outputs take no loop.
    constexpr int64_t chunkBytes = 8 * V::chunk;

    // The jump each lane takes: while scanning, downward before upward; in
    // the end step (lanes of `event` that do not scan) downward, upward, or
    // the settled last segment.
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
    const Addr resume = V::plus(runEnd, 8);
    const Mask resumeAtLast = V::equalAddr(resume, g.last);
    Real pairLow, pairHigh;
    V::gatherPairs(restart, V::pick(resumeAtLast, runEnd, resume), k.spare, pairLow, pairHigh);

    // The runs, unless one is longer than a chunk (an exact loop then). For
    // an instruction set without masked stores, the lanes whose chunk would
    // pass the end of their line are named as well.
    const Addr chunkEnd = V::plus(g.segStart, chunkBytes - 8);
    const Mask longRun = V::both(event, V::lessAddr(chunkEnd, runEnd));
    if (!V::any(longRun)) {
        V::storeRuns(event, V::both(event, V::lessAddr(g.last, chunkEnd)), V::plusAddr(g.segStart, g.toOut),
                     V::plus(V::eighth(V::minusAddr(runEnd, g.segStart)), 1), runValue, k.spare);
    } else {
        alignas(64) int64_t from[W], to[W], shift[W];
        alignas(64) double value[W];
        V::store(from, g.segStart);
        V::store(to, runEnd);
        V::store(shift, g.toOut);
        V::store(value, runValue);
        for (unsigned bits = V::bitsOf(event); bits != 0; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            double* o = outputAt(from[i] + shift[i]);
            const int64_t count = (to[i] - from[i]) / 8 + 1;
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

// One pass through tvProx1d's loop in every lane of g that has a line and is
// not waiting; returns the lanes whose line it finished.
template <class V>
TVPROX_LANES_TARGET inline unsigned step(LaneGroup<V>& g, const Weights<V>& k)
{
    using Real = typename V::Real;
    using Addr = typename V::Addr;
    using Mask = typename V::Mask;

    // A scanning lane absorbs its next sample unless the downward test
    // (first) or the upward one asks for a jump. The masked comparisons are
    // false outside their mask; the negated ones are true for NaN, as the
    // scalar kernel's `else` is. The third sample ahead is loaded now for
    // the step after next (a waiting lane's second, for the step after its
    // wait), so that no step waits for a load.
    const Mask live = V::without(V::lessEqualAddr(g.pos, g.last), g.waiting);
    const Mask scan = V::lessAddrIn(live, g.pos, g.last);
    const Addr advanced = V::plus(g.pos, 8);
    const Addr ahead2 = V::pick(g.waiting, V::plus(g.pos, 8), V::plus(g.pos, 16));
    const Real ahead = V::gather(V::lessAddrIn(V::either(scan, g.waiting), ahead2, g.last), V::plus(ahead2, 8), k.spare);
    const Real lowSumNext = V::add(g.lowSum, V::sub(g.next, g.lowValue));
    const Real highSumNext = V::add(g.highSum, V::sub(g.next, g.highValue));
    const Mask notDown = V::notLessIn(scan, lowSumNext, k.negLambda);
    const Mask absorb = V::notGreaterIn(notDown, highSumNext, k.lambda);

    // Absorbing lanes: the lower clamp, then the upper one, both over the
    // incremented length.
    const Real grown = V::add(g.segLen, k.one);
    const Mask clampLow = V::greaterEqualIn(absorb, lowSumNext, k.lambda);
    const Mask clampHigh = V::lessEqualIn(absorb, highSumNext, k.negLambda);
    StepState<V> n;
    n.lowValue = V::addIn(clampLow, g.lowValue, g.lowValue, V::div(V::sub(lowSumNext, k.lambda), grown));
    n.highValue = V::addIn(clampHigh, g.highValue, g.highValue, V::div(V::add(highSumNext, k.lambda), grown));
    n.lowSum = V::pick(clampLow, k.lambda, V::pick(absorb, lowSumNext, g.lowSum));
    n.highSum = V::pick(clampHigh, k.negLambda, V::pick(absorb, highSumNext, g.highSum));
    n.lowBreak = V::pick(clampLow, advanced, g.lowBreak);
    n.highBreak = V::pick(clampHigh, advanced, g.highBreak);
    n.pos = V::pick(absorb, advanced, g.pos);
    n.segLen = V::pick(absorb, grown, g.segLen);
    n.next = V::pick(absorb, g.afterNext, g.next);
    n.afterNext = V::pick(absorb, ahead, g.afterNext);

    // Lanes that waited this step take what their segment's first samples
    // gave. The jumps and ends of line come after: their lanes kept their
    // state so far.
    const Mask waited = g.waiting;
    g.lowValue = V::pick(waited, g.waitLowValue, n.lowValue);
    g.highValue = V::pick(waited, g.waitHighValue, n.highValue);
    g.lowSum = V::pick(waited, g.waitLowSum, n.lowSum);
    g.highSum = V::pick(waited, g.waitHighSum, n.highSum);
    g.next = V::pick(waited, g.waitNext, n.next);
    g.afterNext = V::pick(waited, ahead, n.afterNext);
    g.segLen = n.segLen;
    g.pos = n.pos;
    g.lowBreak = n.lowBreak;
    g.highBreak = n.highBreak;
    const Mask event = V::without(live, absorb);
    unsigned done = 0;
    g.waiting = V::maskOf(0);
    if (V::any(event)) {
        done = jumps(g, k, event, scan, notDown, lowSumNext, highSumNext);
    }
    return done;
}

// Solves every line of the batch on the V::width lanes of V. The state stays
// in registers; only handing out lines goes through memory.
template <class V>
TVPROX_LANES_TARGET void solveLanes(const LineBatch& batch, double lambda)
{
    alignas(64) double spare[V::chunk] = {};
    alignas(64) double idle[V::chunk] = {};
    const Weights<V> k{V::real(lambda), V::real(-lambda), V::real(lambda * 2), V::real(0.0), V::real(1.0), spare};
    int32_t next = 0;
    Spill<V::width> s;
    LaneGroup<V> g;
    g.activeBits = refill(s, 0, (1u << V::width) - 1, batch, next, lambda, idle);
    reload(g, s);
    g.waiting = V::maskOf(0);
    g.waitLowValue = g.waitHighValue = g.waitLowSum = g.waitHighSum = g.waitNext = k.zero;
    while (g.activeBits != 0) {
        const unsigned finished = step(g, k);
        if (finished != 0) {
            spill(g, s);
            g.activeBits = refill(s, g.activeBits, finished, batch, next, lambda, idle);
            reload(g, s);
        }
    }
}

} // namespace
} // namespace tvlanes
