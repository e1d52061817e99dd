// The lane engine of the batched kernel, written once over an instruction-set
// policy V and compiled by each instruction-set unit with its own target
// attribute (TVPROX_LANES_TARGET, defined before this header is included).
//
// Every lane runs tvProx1d's scan on a line of its own. One step of the loop
// below is one pass through tvProx1d's loop in every active lane at once: each
// lane computes the operands of all the branches it could take, with the same
// operations in the same order and grouping as the scalar kernel, and keeps the
// ones of the branch its own comparisons select (masks, no jumps). Equal
// operations on equal operands give equal IEEE results, so each lane follows
// its line's scalar run bit for bit. What the scalar kernel does in a loop of
// its own, writing a run of equal outputs, is done by plain stores here; a lane
// whose line is finished takes the next line of the batch.
//
// Positions (the scan position, the start of the open segment, the two
// breakpoints, the last sample) are kept as byte addresses of input samples
// in 64-bit lanes, so that a lane's next sample is one gather away; the
// output address is the input address plus the lane's line offset `toOut`.
// The segment length, used as a divisor, is kept as a double: the scalar
// kernel converts the same integer exactly.
#pragma once

#ifndef TVPROX_LANES_TARGET
#error "TVPROX_LANES_TARGET must name the including unit's target attribute"
#endif

#include <cstdint>

#include "kernel/lineBatch.h"

namespace tvlanes {
namespace {

// A lane's state in memory, as the scalar code that hands out lines sees it.
template <int W>
struct Spill {
    alignas(64) double lowValue[W], highValue[W], lowSum[W], highSum[W], segLen[W];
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
// idle) when none is left. An idle lane's positions all point at `idle`, an
// 8-element scratch block, so the stores every lane makes each step land there.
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
        return true;
    }
    s.pos[i] = s.segStart[i] = s.lowBreak[i] = s.highBreak[i] = s.last[i] = addressOf(idle);
    s.toOut[i] = 0;
    s.lowValue[i] = s.highValue[i] = s.lowSum[i] = s.highSum[i] = 0.0;
    s.segLen[i] = 1.0;
    return false;
}

// One vector of lanes: every variable of tvProx1d's scan, a lane each.
template <class V>
struct LaneGroup {
    typename V::Real lowValue, highValue, lowSum, highSum, segLen;
    typename V::Addr pos, segStart, lowBreak, highBreak, last, toOut;
    typename V::Mask active;
    unsigned activeBits;
};

template <class V>
TVPROX_LANES_TARGET inline void spill(const LaneGroup<V>& g, Spill<V::width>& s)
{
    V::store(s.lowValue, g.lowValue);
    V::store(s.highValue, g.highValue);
    V::store(s.lowSum, g.lowSum);
    V::store(s.highSum, g.highSum);
    V::store(s.segLen, g.segLen);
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
    g.pos = V::load(s.pos);
    g.segStart = V::load(s.segStart);
    g.lowBreak = V::load(s.lowBreak);
    g.highBreak = V::load(s.highBreak);
    g.last = V::load(s.last);
    g.toOut = V::load(s.toOut);
    g.active = V::maskOf(g.activeBits);
}

// Gives each lane in `lanes` (bits) the next line, or leaves it idle, in
// the lanes' state in memory; returns the lanes that have a line.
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

// Constants of a call, in vectors.
template <class V>
struct Weights {
    typename V::Real lambda, negLambda, twoLambda, zero, one;
    const double* spare;  // what the lanes that need no sample read
};

// One pass through tvProx1d's loop in every active lane of g; returns the
// lanes whose line it finished.
template <class V>
TVPROX_LANES_TARGET inline unsigned step(LaneGroup<V>& g, const Weights<V>& k)
{
    using Real = typename V::Real;
    using Addr = typename V::Addr;
    using Mask = typename V::Mask;
    constexpr int W = V::width;
    // A run of up to `chunk` outputs is written by whole-vector stores.
    constexpr int64_t chunkBytes = 8 * V::chunk;

    // Which branch of tvProx1d's loop each lane takes. A scanning lane tests
    // the downward jump first, and decides on it before the upward one; a
    // lane at its last sample does the end step.
    const Mask scan = V::both(g.active, V::lessAddr(g.pos, g.last));
    const Mask ending = V::without(g.active, scan);
    const Real t = V::gather(scan, V::plus(g.pos, 8), k.spare);
    const Real lowSumNext = V::add(g.lowSum, V::sub(t, g.lowValue));
    const Real highSumNext = V::add(g.highSum, V::sub(t, g.highValue));
    const Mask down = V::both(scan, V::less(lowSumNext, k.negLambda));
    const Mask up = V::without(V::both(scan, V::greater(highSumNext, k.lambda)), down);
    const Mask absorb = V::without(scan, V::either(down, up));
    const Mask endLow = V::both(ending, V::less(g.lowSum, k.zero));
    const Mask endHigh = V::without(V::both(ending, V::greater(g.highSum, k.zero)), endLow);
    const Mask settle = V::without(ending, V::either(endLow, endHigh));
    const Mask lowJump = V::either(down, endLow);
    const Mask highJump = V::either(up, endHigh);
    const Mask event = V::without(g.active, absorb);

    // Absorbing lanes: the lower clamp, then the upper one, both over the
    // incremented length. A settling lane never absorbs, and its final value
    // lowValue + lowSum / length takes the lower clamp's division.
    const Real grown = V::add(g.segLen, k.one);
    const Mask clampLow = V::both(absorb, V::greaterEqual(lowSumNext, k.lambda));
    const Mask clampHigh = V::both(absorb, V::lessEqual(highSumNext, k.negLambda));
    const Real lowShift = V::div(V::pick(settle, g.lowSum, V::sub(lowSumNext, k.lambda)),
                                 V::pick(settle, g.segLen, grown));
    const Real highShift = V::div(V::add(highSumNext, k.lambda), grown);
    const Real lowMoved = V::add(g.lowValue, lowShift);
    const Real highMoved = V::add(g.highValue, highShift);

    // Jumping and settling lanes: the run segStart..max(break, segStart) gets
    // one value; the line is done when the run reaches its end, otherwise the
    // scan restarts after the run.
    const Real runValue = V::pick(lowJump, g.lowValue, V::pick(highJump, g.highValue, lowMoved));
    const Addr runBreak = V::pick(lowJump, g.lowBreak, V::pick(highJump, g.highBreak, g.last));
    const Addr runEnd = V::maxAddr(runBreak, g.segStart);
    const Mask done = V::both(event, V::equalAddr(runEnd, g.last));
    const Mask restart = V::without(event, done);
    const Addr resume = V::plus(runEnd, 8);
    const Real x = V::gather(restart, resume, k.spare);

    // The runs of the lanes that jump. With exact stores (a masked vector
    // store of the run's length) every lane takes part, the others with
    // length 0. Without them each lane stores `chunk` copies at its segment's
    // start: for a lane that jumps this is its run and samples after it,
    // which later runs overwrite; for any other lane the elements are still
    // open and will be written again; lanes near the end of their line take
    // the exact loop. So do runs longer than a chunk.
    const Addr chunkEnd = V::plus(g.segStart, chunkBytes - 8);
    const Mask longRun = V::both(event, V::lessAddr(chunkEnd, runEnd));
    const Mask cramped = V::exactRuns ? longRun
                                      : V::either(longRun, V::both(g.active, V::lessAddr(g.last, chunkEnd)));
    if (!V::any(cramped)) {
        alignas(64) int64_t at[W];
        alignas(64) double value[W];
        V::store(at, V::plusAddr(g.segStart, g.toOut));
        V::store(value, runValue);
        if (V::exactRuns) {
            alignas(64) int64_t count[W];
            V::store(count, V::pick(event, V::plus(V::eighth(V::minusAddr(runEnd, g.segStart)), 1), V::noAddr()));
            for (int i = 0; i < W; ++i) {
                V::storeRun(outputAt(at[i]), value[i], count[i]);
            }
        } else {
            for (int i = 0; i < W; ++i) {
                V::fillChunk(outputAt(at[i]), value[i]);
            }
        }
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

    // The new state. Absorbing lanes move one sample on and take their
    // clamps; restarting lanes begin a segment at `resume` with x, its first
    // sample: after a jump found while scanning both bounds start afresh;
    // after one found in the end step the other bound, its breakpoint and
    // (through its sum) its residual stay.
    const Addr advanced = V::plus(g.pos, 8);
    const Mask restartLow = V::without(restart, endHigh);  // restarts that reset lowBreak and lowSum
    const Mask restartHigh = V::without(restart, endLow);  // ... highBreak and highSum
    const Mask freshLow = V::either(V::both(restart, down), V::both(restart, endLow));
    const Mask freshHigh = V::either(V::both(restart, up), V::both(restart, endHigh));
    const Real oldLowValue = g.lowValue, oldHighValue = g.highValue;
    g.lowValue = V::pick(clampLow, lowMoved,
                         V::pick(freshLow, x, V::pick(V::both(restart, up), V::sub(x, k.twoLambda), g.lowValue)));
    g.highValue = V::pick(clampHigh, highMoved,
                          V::pick(freshHigh, x, V::pick(V::both(restart, down), V::add(k.twoLambda, x), g.highValue)));
    g.lowSum = V::pick(absorb, V::pick(clampLow, k.lambda, lowSumNext),
                       V::pick(restartLow, k.lambda,
                               V::pick(restart, V::sub(V::add(k.negLambda, x), oldLowValue), g.lowSum)));
    g.highSum = V::pick(absorb, V::pick(clampHigh, k.negLambda, highSumNext),
                        V::pick(restartHigh, k.negLambda,
                                V::pick(restart, V::sub(V::add(x, k.lambda), oldHighValue), g.highSum)));
    g.lowBreak = V::pick(clampLow, advanced, V::pick(restartLow, resume, g.lowBreak));
    g.highBreak = V::pick(clampHigh, advanced, V::pick(restartHigh, resume, g.highBreak));
    g.pos = V::pick(absorb, advanced, V::pick(restart, resume, g.pos));
    g.segStart = V::pick(restart, resume, g.segStart);
    g.segLen = V::pick(absorb, grown, V::pick(restart, k.one, g.segLen));
    return V::bitsOf(done);
}

// Solves every line of the batch on the V::width lanes of V. The state
// stays in registers; only handing out lines goes through memory.
template <class V>
TVPROX_LANES_TARGET void solveLanes(const LineBatch& batch, double lambda)
{
    alignas(64) double idle[V::chunk] = {};
    const Weights<V> k{V::real(lambda), V::real(-lambda), V::real(lambda * 2), V::real(0.0), V::real(1.0), idle};
    int32_t next = 0;
    Spill<V::width> s;
    LaneGroup<V> g;
    g.activeBits = refill(s, 0, (1u << V::width) - 1, batch, next, lambda, idle);
    reload(g, s);
    while (g.activeBits != 0) {
        const unsigned finished = step(g, k);
        if (finished != 0) {
            spill(g, s);
            g.activeBits = refill(s, g.activeBits, finished, batch, next, lambda, idle);
            reload(g, s);
        }
    }
}

// G vectors of an instruction set's lanes side by side, as one policy of
// G times the width: every operation is G independent instructions, so the
// processor overlaps the groups' chains of dependent operations (a gather
// and a division in each step) instead of waiting on one.
template <class V, int G>
struct Lanes {
    static constexpr int width = G * V::width;
    static constexpr int chunk = V::chunk;
    static constexpr bool exactRuns = V::exactRuns;
    struct Real {
        typename V::Real v[G];
    };
    struct Addr {
        typename V::Addr v[G];
    };
    struct Mask {
        typename V::Mask v[G];
    };

#define TVPROX_EACH(Type, expr)    \
    Type r;                        \
    for (int j = 0; j < G; ++j) {  \
        r.v[j] = expr;             \
    }                              \
    return r

    TVPROX_LANE_OP Real real(double x) { TVPROX_EACH(Real, V::real(x)); }
    TVPROX_LANE_OP Real load(const double* p) { TVPROX_EACH(Real, V::load(p + j * V::width)); }
    TVPROX_LANE_OP Addr load(const int64_t* p) { TVPROX_EACH(Addr, V::load(p + j * V::width)); }
    TVPROX_LANE_OP void store(double* p, const Real& a)
    {
        for (int j = 0; j < G; ++j) {
            V::store(p + j * V::width, a.v[j]);
        }
    }
    TVPROX_LANE_OP void store(int64_t* p, const Addr& a)
    {
        for (int j = 0; j < G; ++j) {
            V::store(p + j * V::width, a.v[j]);
        }
    }
    TVPROX_LANE_OP Real add(const Real& a, const Real& b) { TVPROX_EACH(Real, V::add(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Real sub(const Real& a, const Real& b) { TVPROX_EACH(Real, V::sub(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Real div(const Real& a, const Real& b) { TVPROX_EACH(Real, V::div(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask less(const Real& a, const Real& b) { TVPROX_EACH(Mask, V::less(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask greater(const Real& a, const Real& b) { TVPROX_EACH(Mask, V::greater(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask lessEqual(const Real& a, const Real& b) { TVPROX_EACH(Mask, V::lessEqual(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask greaterEqual(const Real& a, const Real& b)
    {
        TVPROX_EACH(Mask, V::greaterEqual(a.v[j], b.v[j]));
    }
    TVPROX_LANE_OP Real pick(const Mask& m, const Real& a, const Real& b) { TVPROX_EACH(Real, V::pick(m.v[j], a.v[j], b.v[j])); }
    TVPROX_LANE_OP Addr plus(const Addr& a, int64_t x) { TVPROX_EACH(Addr, V::plus(a.v[j], x)); }
    TVPROX_LANE_OP Addr plusAddr(const Addr& a, const Addr& b) { TVPROX_EACH(Addr, V::plusAddr(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Addr minusAddr(const Addr& a, const Addr& b) { TVPROX_EACH(Addr, V::minusAddr(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Addr eighth(const Addr& a) { TVPROX_EACH(Addr, V::eighth(a.v[j])); }
    TVPROX_LANE_OP Addr noAddr() { TVPROX_EACH(Addr, V::noAddr()); }
    TVPROX_LANE_OP Addr maxAddr(const Addr& a, const Addr& b) { TVPROX_EACH(Addr, V::maxAddr(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask lessAddr(const Addr& a, const Addr& b) { TVPROX_EACH(Mask, V::lessAddr(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask equalAddr(const Addr& a, const Addr& b) { TVPROX_EACH(Mask, V::equalAddr(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Addr pick(const Mask& m, const Addr& a, const Addr& b) { TVPROX_EACH(Addr, V::pick(m.v[j], a.v[j], b.v[j])); }
    TVPROX_LANE_OP Real gather(const Mask& m, const Addr& at, const double* spare) { TVPROX_EACH(Real, V::gather(m.v[j], at.v[j], spare)); }
    TVPROX_LANE_OP Mask both(const Mask& a, const Mask& b) { TVPROX_EACH(Mask, V::both(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask either(const Mask& a, const Mask& b) { TVPROX_EACH(Mask, V::either(a.v[j], b.v[j])); }
    TVPROX_LANE_OP Mask without(const Mask& a, const Mask& b) { TVPROX_EACH(Mask, V::without(a.v[j], b.v[j])); }
    TVPROX_LANE_OP unsigned bitsOf(const Mask& m)
    {
        unsigned bits = 0;
        for (int j = 0; j < G; ++j) {
            bits |= V::bitsOf(m.v[j]) << (j * V::width);
        }
        return bits;
    }
    TVPROX_LANE_OP bool any(const Mask& m)
    {
        Mask all = m;
        for (int j = 1; j < G; ++j) {
            all.v[0] = V::either(all.v[0], m.v[j]);
        }
        return V::any(all.v[0]);
    }
    TVPROX_LANE_OP Mask maskOf(unsigned bits) { TVPROX_EACH(Mask, V::maskOf(bits >> (j * V::width))); }
    TVPROX_LANE_OP void storeRun(double* p, double x, int64_t count) { V::storeRun(p, x, count); }
    TVPROX_LANE_OP void fillChunk(double* p, double x) { V::fillChunk(p, x); }
#undef TVPROX_EACH
};

} // namespace
} // namespace tvlanes
