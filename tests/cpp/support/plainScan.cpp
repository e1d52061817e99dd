// The 1-D scan step by step (see plainScan.h), written from the scan's
// steps: the open segment's two bounds and their sums, a jump when a sum
// leaves the tube, clamps that move the breakpoints, the end step that
// brings the residual to 0.
#include "plainScan.h"

namespace tvref {

namespace {

// Keeps two candidate levels for the open segment, lowValue and highValue, each with its own
// running residual sum, and reads ahead until one sum shows that the segment must end. The samples
// up to that level's breakpoint are then written, and reading resumes at the first unwritten one,
// so a sample may be read several times. At the last sample the scan either jumps once more or
// fills the remainder with one level. Both overloads forward here, so double and float take the
// same steps.
template <class T>
void scan(const T* in, T* out, int32_t n, T lambda)
{
    if (n <= 0) {
        return;
    }
    const T negLambda = -lambda;
    const T twoLambda = lambda * 2;
    const int32_t last = n - 1;
    int32_t segStart = 0, pos = 0, lowBreak = 0, highBreak = 0;
    T lowValue = in[0] - lambda, highValue = in[0] + lambda;
    T lowSum = lambda, highSum = negLambda;
    // Writes v over segStart..max(b, segStart); true when the line is full.
    auto writeOut = [&](int32_t b, T v) {
        // At least one sample is written even if b lies before segStart, as a breakpoint kept by
        // an end-step jump can, so each jump advances.
        int32_t j = segStart;
        do {
            out[j++] = v;
        } while (j <= b);
        segStart = j;
        return segStart == n;
    };
    for (;;) {
        if (pos < last) {
            const T t = in[pos + 1];
            lowSum = lowSum + (t - lowValue);
            if (lowSum < negLambda) {
                if (writeOut(lowBreak, lowValue)) {
                    return;
                }
                // The written segment leaves a residual of +lambda, hence the shifted bounds. With
                // lambda 0.5, {5, -5} takes lowSum to -9, writes 4.5 and reopens at -5 and -4.
                lowValue = in[segStart];
                highValue = twoLambda + lowValue;
                pos = lowBreak = highBreak = segStart;
                lowSum = lambda;
                highSum = negLambda;
                continue;
            }
            highSum = highSum + (t - highValue);
            if (highSum > lambda) {
                if (writeOut(highBreak, highValue)) {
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
            const T length = static_cast<T>(pos - segStart + 1);
            if (lowSum >= lambda) {
                // The excess is spread over the segment: for {0, 1} and lambda 0.5, lowSum is 2
                // and the level becomes -0.5 + 1.5 / 2 = 0.25.
                lowValue = lowValue + (lowSum - lambda) / length;
                lowSum = lambda;
                lowBreak = pos;
            }
            if (highSum <= negLambda) {
                highValue = highValue + (highSum + lambda) / length;
                highSum = negLambda;
                highBreak = pos;
            }
            continue;
        }
        if (lowSum < 0) {
            if (writeOut(lowBreak, lowValue)) {
                return;
            }
            lowValue = in[segStart];
            lowBreak = pos = segStart;
            lowSum = lambda;
            highSum = (lowValue + lambda) - highValue;
            continue;
        }
        if (highSum > 0) {
            if (writeOut(highBreak, highValue)) {
                return;
            }
            highValue = in[segStart];
            highBreak = pos = segStart;
            highSum = negLambda;
            // lowValue is kept, so its sum is rebuilt for one sample with -lambda carried in.
            lowSum = (negLambda + highValue) - lowValue;
            continue;
        }
        const T v = lowValue + lowSum / static_cast<T>(pos - segStart + 1);
        while (segStart <= last) {
            out[segStart++] = v;
        }
        return;
    }
}

} // namespace

void plainScan(const double* in, double* out, int32_t n, double lambda)
{
    scan(in, out, n, lambda);
}

void plainScan(const float* in, float* out, int32_t n, float lambda)
{
    scan(in, out, n, lambda);
}

} // namespace tvref
