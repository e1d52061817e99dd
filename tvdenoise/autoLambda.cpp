// The automatic weight: SURE with a Monte-Carlo divergence, searched over
// factors of the noise level.
#include "autoLambda.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "defaults.h"
#include "noiseEstimate.h"

namespace tvdenoise {

namespace {

using tvprox::Settings;
using tvprox::SolveResult;
using tvprox::SolveStatus;

// The probe's +-1 values: bit 63 of a splitmix64 sequence from a fixed seed,
// so every frame of every call sees the same draw.
struct Probe {
    // A new Probe restarts the sequence at this seed. sureOf relies on that: it draws the signs
    // once to perturb the data and again, from a second Probe, to form the divergence.
    uint64_t state = 0x5DEECE66DULL;
    double next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return (z >> 63) != 0 ? 1.0 : -1.0;
    }
};

// The coarse walk starts at steps -1 and 1 and moves by 2, so it visits odd steps only and can
// land exactly on both limits. That is at most 8 coarse steps (-9, -7, ..., 5) plus one fine step,
// 9 in all, which fits the arrays of maxTried entries.
constexpr int lowestStep = -9;  // factor 2^(-9/2), about 0.044
constexpr int highestStep = 5;  // factor 2^(5/2), about 5.7
constexpr int firstSteps[2] = {-1, 1};

// The step is a double because the final choice may fall between the whole steps tried.
double factorOf(double step)
{
    return std::exp2(step / 2.0);
}

// The vertex of the parabola through (x[i], y[i]), i = 0, 1, 2, with
// x0 < x1 < x2 and y1 the smallest; x1 when the parabola does not open
// upwards.
double vertexOf(const int* steps, const double* y)
{
    const double x0 = steps[0], x1 = steps[1], x2 = steps[2];
    // With x0 < x1 < x2 all three differences are negative, so d is negative and never 0. For
    // steps -1, 1, 3 with values 5, 2, 3: d = -16, a = 0.5, b = -1.5, and the vertex is 1.5 / 1 =
    // 1.5.
    const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
    const double a = (x2 * (y[1] - y[0]) + x1 * (y[0] - y[2]) + x0 * (y[2] - y[1])) / d;
    const double b = (x2 * x2 * (y[0] - y[1]) + x1 * x1 * (y[2] - y[0]) + x0 * x0 * (y[1] - y[2])) / d;
    // A NaN coefficient also fails this test and gives x1.
    return a > 0.0 ? -b / (2.0 * a) : x1;
}

} // namespace

namespace {

// sureAt for double or float frames (autoLambda.h).
template <class T, class Solve>
SolveStatus sureOf(const T* y, int64_t n, const double* lambda, double sigma, double rho, const Settings& base,
                   const Solve& solve, T* x, T* work, double* sure, double* df)
{
    Settings s = base;
    // Three weights are read whatever the rank, so callers must fill all three.
    for (int a = 0; a < 3; ++a) {
        s.lambda[a] = lambda[a];
    }
    s.rho = rho;
    s.verbose = 0;
    SolveResult first = solve(x, y, s);
    if (!first.ok()) {
        return first.status;
    }
    // The same number of iterations, without the stopping tests.
    const int32_t ran = first.iterations < s.maxIter ? first.iterations + 1 : first.iterations;
    // The step scales with the noise, and the divergence is divided by it below, so sigma must be
    // > 0. chooseOf returns before any solve when it is not.
    const double eps = sigma / 100.0;
    // The first half of work holds the perturbed data, the second half its solution. x must stay
    // untouched by the second solve because the two results are subtracted afterwards.
    T* yp = work;
    T* xp = work + n;
    Probe probe;
    for (int64_t i = 0; i < n; ++i) {
        yp[i] = static_cast<T>(y[i] + eps * probe.next());
    }
    Settings fixed = s;
    fixed.maxIter = ran;
    fixed.epsAbs = 0.0;
    fixed.epsRel = 0.0;
    SolveResult second = solve(xp, yp, fixed);
    if (!second.ok()) {
        return second.status;
    }
    // The draw has to start over: element i must be multiplied by the same sign that perturbed it.
    // Continuing with the first Probe would pair each difference with an unrelated sign.
    Probe again;
    double divergence = 0.0;
    double residual = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        divergence += again.next() * (static_cast<double>(xp[i]) - static_cast<double>(x[i]));
        double r = static_cast<double>(y[i]) - static_cast<double>(x[i]);
        residual += r * r;
    }
    *df = divergence / eps;
    *sure = residual - static_cast<double>(n) * sigma * sigma + 2.0 * sigma * sigma * *df;
    return SolveStatus::done;
}

} // namespace

SolveStatus sureAt(const double* y, int64_t n, const double* lambda, double sigma, double rho,
                   const Settings& base, const FrameSolve& solve, double* x, double* work, double* sure,
                   double* df)
{
    return sureOf(y, n, lambda, sigma, rho, base, solve, x, work, sure, df);
}

SolveStatus sureAt(const float* y, int64_t n, const double* lambda, double sigma, double rho,
                   const Settings& base, const FrameSolveFloat& solve, float* x, float* work, double* sure,
                   double* df)
{
    return sureOf(y, n, lambda, sigma, rho, base, solve, x, work, sure, df);
}

// For a 512 x 512 image each part is 128 long and each tile 64, with starts 32, 160, 288 and 416.
// The mosaic is 256 x 256 = 65536 elements. *sample is filled even when the result is false.
bool searchSample(int rank, const int32_t* extents, SearchSample* sample)
{
    const int axes = rank;
    SearchSample r{};
    int64_t n = 1;
    r.elements = 1;
    for (int a = 0; a < 3; ++a) {
        const int32_t e = a < axes ? extents[a] : 1;
        n *= e;
        const int32_t part = e / sampleTiles;
        r.tile[a] = a < axes ? part / 2 : 1;
        r.extents[a] = a < axes ? sampleTiles * r.tile[a] : 1;
        for (int h = 0; h < sampleTiles; ++h) {
            // Centred in part h, which starts at h * part.
            r.start[a][h] = a < axes ? h * part + (part - r.tile[a]) / 2 : 0;
        }
        r.elements *= r.extents[a];
    }
    *sample = r;
    // An axis shorter than 8 gives a part of at most 1 and so a tile of 0, which makes elements 0.
    // Such a frame is searched whole, however large its other axes are.
    return n >= sampleFrom && r.elements > 1;
}

namespace {

template <class T>
void gatherOf(const T* y, int rank, const int32_t* extents, const SearchSample& s, T* out)
{
    const int64_t d1 = extents[0];
    const int64_t d2 = extents[1];
    const int planes = rank == 3 ? s.extents[2] : 1;
    int64_t o = 0;
    for (int k = 0; k < planes; ++k) {
        // The quotient picks the tile and the remainder the place inside it. With tile 64 and
        // starts 32, 160, ..., mosaic index 70 is place 6 of tile 1, frame index 166. An image
        // never reaches the division and reads plane 0.
        const int64_t pk = planes > 1 ? s.start[2][k / s.tile[2]] + k % s.tile[2] : 0;
        for (int j = 0; j < s.extents[1]; ++j) {
            const int64_t pj = s.start[1][j / s.tile[1]] + j % s.tile[1];
            const T* column = y + (pk * d2 + pj) * d1;
            for (int i = 0; i < s.extents[0]; ++i) {
                out[o++] = column[s.start[0][i / s.tile[0]] + i % s.tile[0]];
            }
        }
    }
}

} // namespace

void gatherSample(const double* y, int rank, const int32_t* extents, const SearchSample& s, double* out)
{
    gatherOf(y, rank, extents, s, out);
}

void gatherSample(const float* y, int rank, const int32_t* extents, const SearchSample& s, float* out)
{
    gatherOf(y, rank, extents, s, out);
}

namespace {

// chooseLambda for double or float frames (autoLambda.h).
template <class T, class Solve>
SolveStatus chooseOf(const T* y, int rank, const int32_t* extents, const AutoLambda& request, const Settings& base,
                     const Solve& solve, const RhoFor& rhoFor, AutoLambdaReport* report)
{
    AutoLambdaReport r{};
    const int axes = rank;
    int64_t n = 1;
    for (int a = 0; a < axes; ++a) {
        n *= extents[a];
    }
    r.sigma = std::isnan(request.sigma) ? estimateNoise(y, axes, extents) : request.sigma;
    r.risingNoise = std::isnan(request.sigma) && noiseRisesWithIntensity(y, axes, extents);
    double ratioSum = 0.0;
    for (int a = 0; a < axes; ++a) {
        ratioSum += request.axisRatio[a];
    }
    double unit[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < axes; ++a) {
        // Dividing by the mean ratio makes the units average 1, so factor * sigma is the mean
        // weight. Ratios 1 and 3 on an image give units 0.5 and 1.5.
        unit[a] = request.axisRatio[a] / (ratioSum / axes);
    }
    // This reads r.sigma by reference, so the noise level must be settled before the first call.
    auto weightsAt = [&](double factor, double* lambda) {
        for (int a = 0; a < 3; ++a) {
            lambda[a] = a < axes ? factor * r.sigma * unit[a] : 0.0;
        }
        if (axes == 2) {
            lambda[2] = lambda[1];
        }
    };

    // Written as a negation so that a NaN sigma takes this branch too.
    if (!(r.sigma > 0.0) || n < 2) {
        // No noise to remove (or NaN data): weight 0, or NaN for NaN.
        r.factor = std::isnan(r.sigma) ? r.sigma : 0.0;
        weightsAt(r.factor, r.lambda);
        if (std::isnan(r.sigma)) {
            for (double& l : r.lambda) {
                l = r.sigma;
            }
        }
        r.rho = rhoFor(r.lambda);
        *report = r;
        return SolveStatus::done;
    }

    // One block serves as x (n elements) and work (2n), so the single free below releases both.
    T* x = static_cast<T*>(std::malloc(static_cast<size_t>(3 * n) * sizeof(T)));
    if (x == nullptr) {
        return SolveStatus::outOfMemory;
    }
    T* work = x + n;
    int steps[maxTried];
    auto evaluate = [&](int step) -> SolveStatus {
        double lambda[3];
        double factor = factorOf(step);
        weightsAt(factor, lambda);
        double sure = 0.0, df = 0.0;
        Settings b = base;
        b.epsAbs = searchTolerance;
        b.epsRel = searchTolerance;
        // This leaves the fixed tolerances set just above in place when the weight is not positive
        // and finite.
        searchTolerances(extents, rank, factor * r.sigma, &b.epsAbs, &b.epsRel);
        SolveStatus st = sureOf(y, n, lambda, r.sigma, rhoFor(lambda), b, solve, x, work, &sure, &df);
        if (st != SolveStatus::done) {
            return st;
        }
        // Kept in order of the factor.
        int at = 0;
        // The order matters: the code below takes the entries beside the smallest SURE as its
        // neighbours in factor, and the first and last entries as the ends of the walk.
        while (at < r.tried && steps[at] < step) {
            ++at;
        }
        for (int i = r.tried; i > at; --i) {
            steps[i] = steps[i - 1];
            r.factorTried[i] = r.factorTried[i - 1];
            r.sureTried[i] = r.sureTried[i - 1];
            r.dfTried[i] = r.dfTried[i - 1];
        }
        steps[at] = step;
        r.factorTried[at] = factor;
        r.sureTried[at] = sure;
        r.dfTried[at] = df;
        ++r.tried;
        r.solves += 2;
        return SolveStatus::done;
    };
    SolveStatus status = SolveStatus::done;
    for (int step : firstSteps) {
        status = evaluate(step);
        if (status != SolveStatus::done) {
            break;
        }
    }
    auto smallest = [&]() {
        int best = 0;
        for (int i = 1; i < r.tried; ++i) {
            // The strict comparison keeps the smaller factor on a tie.
            if (r.sureTried[i] < r.sureTried[best]) {
                best = i;
            }
        }
        return best;
    };
    // Coarse: factors 2 apart, until the smallest SURE is inside or at a limit.
    while (status == SolveStatus::done) {
        // Each pass adds one step beyond an end or stops, so the limits bound the loop. If step 1
        // is smallest after the first pair, step 3 is tried; if its SURE is higher, step 1 lies
        // inside and the walk ends.
        const int best = smallest();
        if (best == 0 && steps[0] - 2 >= lowestStep) {
            status = evaluate(steps[0] - 2);
        } else if (best == r.tried - 1 && steps[best] + 2 <= highestStep) {
            status = evaluate(steps[best] + 2);
        } else {
            break;
        }
    }
    // Fine: one factor sqrt(2) from the smallest, on the side where the
    // parabola through it and its neighbours has its vertex (towards the
    // inside at a limit).
    if (status == SolveStatus::done) {
        const int best = smallest();
        int side;
        if (best == 0) {
            side = 1;
        } else if (best == r.tried - 1) {
            side = -1;
        } else {
            side = vertexOf(steps + best - 1, r.sureTried + best - 1) > steps[best] ? 1 : -1;
        }
        // Coarse steps are odd, so this one is even and never repeats a factor. At a limit it
        // turns inwards: from -9 to -8, or from 5 to 4.
        status = evaluate(steps[best] + side);
    }
    // Freed before the status is tested, so a failed solve releases the buffers as well.
    std::free(x);
    if (status != SolveStatus::done) {
        return status;
    }
    // The vertex of the parabola (in log factor) through the smallest SURE
    // and its neighbours, kept within half the way to each neighbour.
    const int best = smallest();
    double step = steps[best];
    // With the smallest SURE at either end there is no parabola to fit, and the factor tried there
    // is taken as it is.
    if (best > 0 && best + 1 < r.tried) {
        const double vertex = vertexOf(steps + best - 1, r.sureTried + best - 1);
        // Since the middle value is the smallest, the exact vertex already lies between these
        // midpoints; the clamp holds it there against rounding. The spacing may be uneven after
        // the fine step: steps -1, 1, 2 around 1 allow 0 to 1.5.
        step = std::min((steps[best] + steps[best + 1]) / 2.0, std::max((steps[best - 1] + steps[best]) / 2.0, vertex));
    }
    r.factor = factorOf(step);
    weightsAt(r.factor, r.lambda);
    // rho is computed afresh because the chosen weights usually differ from those of every solve
    // in the search. The report is written only on success, so after a failure the caller's copy
    // is unchanged.
    r.rho = rhoFor(r.lambda);
    *report = r;
    return SolveStatus::done;
}

} // namespace

SolveStatus chooseLambda(const double* y, int rank, const int32_t* extents, const AutoLambda& request,
                         const Settings& base, const FrameSolve& solve, const RhoFor& rhoFor,
                         AutoLambdaReport* report)
{
    return chooseOf(y, rank, extents, request, base, solve, rhoFor, report);
}

SolveStatus chooseLambda(const float* y, int rank, const int32_t* extents, const AutoLambda& request,
                         const Settings& base, const FrameSolveFloat& solve, const RhoFor& rhoFor,
                         AutoLambdaReport* report)
{
    return chooseOf(y, rank, extents, request, base, solve, rhoFor, report);
}

} // namespace tvdenoise
