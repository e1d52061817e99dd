// The benchmark's inputs, built on the tests' random numbers and phantoms.
#include "data.h"

#include <cmath>

#include "tvReference.h"

namespace bench {

const char* signalName(Signal s)
{
    switch (s) {
    case Signal::piecewiseConstant: return "pwconst";
    case Signal::noise: return "noise";
    case Signal::ramp: return "ramp";
    case Signal::rescan: return "rescan";
    case Signal::dithered: return "dithered";
    case Signal::texture: return "texture";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "?";
}

// The generator is seeded on each call, so equal arguments give the same line. Of the signals,
// rescan alone reads lambda.
std::vector<double> makeSignal(Signal s, int32_t n, double lambda, uint64_t seed)
{
    tvref::Random rng(seed);
    std::vector<double> v(static_cast<size_t>(n));
    double level = 0.0;
    int32_t runLeft = 0;
    for (int32_t j = 0; j < n; ++j) {
        switch (s) {
        case Signal::piecewiseConstant:
            if (runLeft == 0) {
                level = rng.uniform();
                // With uniform() in [0, 1) this gives 1 to 200: a draw of 0.5 gives 101. The
                // counter starts at 0, so sample 0 draws the first level.
                runLeft = 1 + static_cast<int32_t>(rng.uniform() * 200.0);
            }
            --runLeft;
            v[j] = level + 0.1 * rng.normal();
            break;
        case Signal::noise:
            v[j] = 0.1 * rng.normal();
            break;
        case Signal::ramp:
            v[j] = static_cast<double>(j) / n;
            break;
        case Signal::rescan:
            // n is widened before it is squared, so n * n cannot overflow int32_t. For n = 1000
            // and lambda = 0.1 the line falls by 2e-6 per sample.
            v[j] = -static_cast<double>(j) * (20.0 * lambda / (static_cast<double>(n) * n));
            break;
        case Signal::dithered:
            // In units of 1/n the samples run 0, -1, 2, 1, 4, 3: steps of -1 and +3 in turn.
            v[j] = (static_cast<double>(j) - (j % 2 ? 2.0 : 0.0)) / n;
            break;
        case Signal::texture:
            if (runLeft == 0) {
                level = 0.6 * rng.uniform();
                runLeft = 40 + static_cast<int32_t>(rng.uniform() * 360.0);
            }
            --runLeft;
            v[j] = level + 0.3 * std::sin(j * 0.003) + 0.05 * std::sin(j * 0.9) + 0.02 * rng.normal();
            break;
        }
    }
    return v;
}

// The reference is to a static buffer: a call with other extents replaces its contents, so copy
// what must outlive that call.
const std::vector<double>& solverInput(const std::vector<int32_t>& extents)
{
    constexpr double sigma = 0.1;
    constexpr uint64_t seed = 7;
    static std::vector<int32_t> kept;
    static std::vector<double> input;
    if (extents != kept) {
        // The old array is released before the new one is built, so that two large volumes need
        // not be held together.
        input.clear();
        input.shrink_to_fit();
        input = extents.size() == 2 ? tvref::phantom(extents[0], extents[1], sigma, seed)
                                    : tvref::phantom3d(extents[0], extents[1], extents[2], sigma, seed);
        kept = extents;
    }
    return input;
}

} // namespace bench
