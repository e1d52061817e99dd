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

// The scan, for either precision: every operation is done in T, in the same
// order and grouping for both.
template <class T>
inline void solveLine(const T* in, T* out, int32_t n, T lambda, tvprox::kernel::LineStop* stop)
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
    int32_t untilAsked = tvprox::kernel::LineStop::cadence;

    for (;;) {
        if (--untilAsked == 0) {
            if (stop != nullptr && stop->shouldStop()) {
                return;
            }
            untilAsked = tvprox::kernel::LineStop::cadence;
        }
        if (pos < last) {
            const T t = in[pos + 1];
            lowSum = lowSum + (t - lowValue);
            if (lowSum < negLambda) {
                // Even the lowest admissible value leaves too little residual:
                // the segment ends with a downward jump after lowBreak.
                segStart = writeRun(out, segStart, lowBreak, lowValue);
                if (segStart == n) {
                    return;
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
                segStart = writeRun(out, segStart, highBreak, highValue);
                if (segStart == n) {
                    return;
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

} // namespace

void tvProx1d(const double* in, double* out, int32_t n, double lambda, tvprox::kernel::LineStop* stop)
{
    solveLine(in, out, n, lambda, stop);
}

void tvProx1d(const float* in, float* out, int32_t n, float lambda, tvprox::kernel::LineStop* stop)
{
    solveLine(in, out, n, lambda, stop);
}
