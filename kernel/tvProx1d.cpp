// Exact 1-D total-variation denoiser (direct taut-string style scan).
//
// The open segment [segStart, pos] carries two candidate values, lowValue and
// highValue, with the cumulative residuals lowSum and highSum they would give
// at pos. A sample that pushes lowSum below -lambda forces a downward jump at
// lowBreak (the last place lowSum was clamped); one that pushes highSum above
// +lambda forces an upward jump at highBreak. At the end of the line the
// residual must return to 0, which may force further jumps. The order of the
// tests, their strictness and the grouping of every operation are fixed: the
// results are meant to be reproducible to the bit on every build.
#include "tvProx1d.h"

#include <cmath>
#include <limits>

namespace tvprox::kernel {
namespace {

// Writes v to out[segStart..b] (only out[segStart] when b < segStart) and
// returns the index after the last element written.
template <class T>
inline int32_t writeRun(T* out, int32_t segStart, int32_t b, T v)
{
    const int32_t last = b < segStart ? segStart : b;
    for (int32_t j = segStart; j <= last; ++j) {
        out[j] = v;
    }
    return last + 1;
}

// Samples scanned past the breakpoint of a jump from which the next segments
// are first tried by settleMonotone.
constexpr int32_t monotoneTrigger = 64;

// The segments that the scan would find next on a monotone stretch, settled
// without scanning it again for each of them: the restart work that makes
// the scan super-linear on smooth monotone lines (each segment of a ramp is
// a sample or a few, and each is found only after a stretch of about
// 2*sqrt(lambda/slope) samples is scanned again).
//
// Called right after an upward jump (`rising`; a downward one otherwise)
// whose restart would begin a segment at a: highValue = h = in[a], the sums
// reset (lowValue = in[a], after a downward jump). On samples that do not
// decrease from a on (increase, after a downward jump), the scan's steps are
// then known up to rounding bounds, without computing them:
// - the upper sum only grows (each t - h >= 0). It is clamped, with a zero
//   change, while -lambda + (t - h) rounds to -lambda, which is a prefix
//   a+1..b of the stretch; it never is again; the segment is a..b with the
//   value h + 0 (h when b == a), ended by an upward jump at b as soon as the
//   sum passes lambda.
// - the lower bound never jumps: it stays within delta = 5u(M + lambda) of
//   the samples' running maximum (M their largest magnitude, u the unit
//   roundoff of T), so each step can lower its sum by at most 2*delta, and
//   below -lambda it would need lambda/delta steps.
// - the upper sum after the samples b+1..q is at least
//   -lambda + (1 - 2.01u)*D - (q - b)*u*lambda, D = sum of (t - h) exactly,
//   as long as it has not jumped; once that bound passes lambda, the jump
//   has come at q or before.
// D is taken from a sliding sum of the window b+1..q in long double, with a
// bound on its rounding. A segment is settled when the jump is proven
// within the stretch, the lower bound's steps and the window limit; its
// outputs are then those the scan writes, bit for bit, and the scan's
// restart after it is again the one at the new a. Returns the start of the
// first segment not settled (a itself when none is); the caller restarts
// there as the jump does.
template <class T>
int32_t settleMonotone(const T* in, T* out, int32_t a, int32_t last, T lambda, bool rising, int64_t windowLimit)
{
    using W = long double;
    const W u = static_cast<W>(std::numeric_limits<T>::epsilon()) / 2;
    const W uw = std::numeric_limits<W>::epsilon() / 2;
    const W tiny = static_cast<W>(std::numeric_limits<T>::min());
    if (!(lambda > 0) || !(lambda <= std::numeric_limits<T>::max())) {
        return a;
    }
    const W lam = lambda;
    const T negLambda = -lambda;
    // in[j] follows in[j - 1] on the stretch.
    auto ordered = [&](int32_t j) { return rising ? in[j] >= in[j - 1] : in[j] <= in[j - 1]; };
    // The window b+1..q: the sum of its samples, and a bound on the error.
    int32_t left = a, q = a;
    W sum = 0, err = 0;
    for (;;) {
        const T h = in[a];
        // The clamped prefix: the sum rounds back to its bound.
        int32_t b = a;
        while (b < last && ordered(b + 1)
               && (rising ? negLambda + (in[b + 1] - h) == negLambda : lambda + (in[b + 1] - h) == lambda)) {
            ++b;
        }
        if (b == last || !ordered(b + 1)) {
            return a;
        }
        if (q <= b) {
            left = q = b;
            sum = err = 0;
        }
        while (left < b) {
            ++left;
            sum -= in[left];
            err += uw * std::fabs(sum);
        }
        for (;;) {
            if (err > lam / 16) {
                sum = err = 0;
                for (int32_t j = b + 1; j <= q; ++j) {
                    sum += in[j];
                    err += uw * std::fabs(sum);
                }
            }
            const W count = static_cast<W>(q - b);
            const W product = count * static_cast<W>(h);
            const W d = rising ? sum - product : product - sum;
            const W dLow = d - (err + uw * (std::fabs(product) + std::fabs(d))) * W(1.01);
            const W magnitude = std::fmax(std::fabs(static_cast<W>(h)), std::fabs(static_cast<W>(in[q])));
            const W delta = 5 * u * (magnitude + lam) + tiny;
            if (!(static_cast<W>(q - a) * delta < lam / 2)) {
                return a;
            }
            if (q > b && (1 - 4 * u) * dLow > (2 * lam + count * (u * lam + 2 * tiny)) * (1 + 4 * uw)) {
                break;
            }
            if (q == last || !ordered(q + 1) || q - a >= windowLimit) {
                return a;
            }
            ++q;
            sum += in[q];
            err += uw * std::fabs(sum);
        }
        // The segment a..b, as the scan's clamps and its jump leave it.
        const T value = b == a ? h : rising ? h + (negLambda + lambda) / static_cast<T>(b - a + 1)
                                            : h + (lambda - lambda) / static_cast<T>(b - a + 1);
        for (int32_t j = a; j <= b; ++j) {
            out[j] = value;
        }
        a = b + 1;
    }
}

} // namespace

// The scan, for either precision: every operation is done in T, in the same
// order and grouping for both.
template <class T>
void tvProx1d(const T* in, T* out, int32_t n, WeightOf<T> lambda, LineStop* stop)
{
    if (n <= 0) {
        return;
    }
    const T negLambda = -lambda;
    const T twoLambda = lambda * 2;
    const int32_t last = n - 1;

    int32_t segStart = 0;
    int32_t pos = 0;
    int32_t lowBreak = 0;
    int32_t highBreak = 0;
    T lowValue = in[0] - lambda;
    T highValue = in[0] + lambda;
    T lowSum = lambda;
    T highSum = negLambda;
    // Steps left before the stop is asked (if there is one).
    int32_t untilAsked = LineStop::cadence;

    for (;;) {
        if (--untilAsked == 0) {
            if (stop != nullptr && stop->shouldStop()) {
                return;
            }
            untilAsked = LineStop::cadence;
        }
        if (pos < last) {
            const T t = in[pos + 1];
            lowSum = lowSum + (t - lowValue);
            if (lowSum < negLambda) {
                // Even the lowest admissible value leaves too little residual:
                // the segment ends with a downward jump after lowBreak.
                const int32_t scannedPast = pos + 1 - lowBreak;
                segStart = writeRun(out, segStart, lowBreak, lowValue);
                if (segStart == n) {
                    return;
                }
                if (scannedPast >= monotoneTrigger) {
                    segStart = settleMonotone(in, out, segStart, last, lambda, false, 4 * int64_t(scannedPast) + 4096);
                }
                lowValue = in[segStart];
                highValue = twoLambda + lowValue;
                pos = lowBreak = highBreak = segStart;
                lowSum = lambda;
                highSum = negLambda;
                continue;
            }
            highSum = highSum + (t - highValue);
            if (highSum > lambda) {
                const int32_t scannedPast = pos + 1 - highBreak;
                segStart = writeRun(out, segStart, highBreak, highValue);
                if (segStart == n) {
                    return;
                }
                if (scannedPast >= monotoneTrigger) {
                    segStart = settleMonotone(in, out, segStart, last, lambda, true, 4 * int64_t(scannedPast) + 4096);
                }
                highValue = in[segStart];
                lowValue = highValue - twoLambda;
                pos = lowBreak = highBreak = segStart;
                lowSum = lambda;
                highSum = negLambda;
                continue;
            }
            ++pos;
            // Clamp the bounds that the new sample pushed past the tube; the
            // lower bound first. Ties clamp (with a zero change) but never jump.
            if (lowSum >= lambda) {
                lowValue = lowValue + (lowSum - lambda) / static_cast<T>(pos - segStart + 1);
                lowSum = lambda;
                lowBreak = pos;
            }
            if (highSum <= negLambda) {
                highValue = highValue + (highSum + lambda) / static_cast<T>(pos - segStart + 1);
                highSum = negLambda;
                highBreak = pos;
            }
            continue;
        }

        // End of the line: the cumulative residual has to end at 0.
        if (lowSum < 0) {
            segStart = writeRun(out, segStart, lowBreak, lowValue);
            if (segStart == n) {
                return;
            }
            // The upper bound and its breakpoint stay as they are, so the scan
            // that resumes here may meet highBreak ahead of pos.
            lowValue = in[segStart];
            lowBreak = segStart;
            pos = segStart;
            lowSum = lambda;
            highSum = (lowValue + lambda) - highValue;
            continue;
        }
        if (highSum > 0) {
            segStart = writeRun(out, segStart, highBreak, highValue);
            if (segStart == n) {
                return;
            }
            highValue = in[segStart];
            highBreak = segStart;
            pos = segStart;
            highSum = negLambda;
            lowSum = (negLambda + highValue) - lowValue;
            continue;
        }
        // Last segment settled (also reached when a NaN stopped every test).
        const T v = lowValue + lowSum / static_cast<T>(pos - segStart + 1);
        for (int32_t j = segStart; j <= last; ++j) {
            out[j] = v;
        }
        return;
    }
}


template void tvProx1d<double>(const double*, double*, int32_t, double, LineStop*);
template void tvProx1d<float>(const float*, float*, int32_t, float, LineStop*);

} // namespace tvprox::kernel
