// What the automatic weight costs: for images and a volume, the time of a
// call with lambda chosen from the data (noise estimate, SURE search, final
// solve) against a plain solve at the weight it chose, on the same team and
// data, interleaved, best of the repetitions. Also the noise estimate alone.
// The goal: 'auto' within 6 plain solves.
//   tvdenoise_auto_lambda_bench [threads] [repetitions]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tvReference.h"
#include "tvdenoise/autoLambda.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/noiseEstimate.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Case {
    std::string name;
    std::vector<int64_t> extents;
    std::vector<double> y;
};

// A textured image: the phantom plus stripes of a period of 3 to 5 pixels.
std::vector<double> textured(int M, int N, double sigma, uint64_t seed)
{
    std::vector<double> y = tvref::phantom(M, N, sigma, seed);
    for (int c = 0; c < N; ++c) {
        for (int r = 0; r < M; ++r) {
            y[static_cast<size_t>(r + c * M)] += 0.1 * std::sin(6.283185307179586 * (0.31 * r + 0.17 * c));
        }
    }
    return y;
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    omp_set_num_threads(threads);
    std::vector<Case> cases = {
        {"phantom 256x256 sigma 0.1", {256, 256}, tvref::phantom(256, 256, 0.1, 1)},
        {"phantom 512x512 sigma 0.05", {512, 512}, tvref::phantom(512, 512, 0.05, 2)},
        {"textured 512x512 sigma 0.1", {512, 512}, textured(512, 512, 0.1, 3)},
        {"volume 64x64x64 sigma 0.1", {64, 64, 64}, tvref::phantom3d(64, 64, 64, 0.1, 4)},
    };
    std::printf("| case | threads | auto / plain | estimate / plain | weights tried | chosen lambda/sigma |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const tvprox::Console quiet{};
    for (const Case& c : cases) {
        tvdenoise::Request request;
        request.y = c.y.data();
        request.extents = c.extents.data();
        request.dims = static_cast<int>(c.extents.size());
        request.lambdaAuto = true;
        request.threads = threads;
        std::vector<double> out(c.y.size());
        double bestAuto = 1e300, bestPlain = 1e300, bestEstimate = 1e300;
        tvdenoise::AutoLambdaReport chosen{};
        for (int rep = 0; rep < repetitions; ++rep) {
            tvdenoise::Outcome outcome;
            Clock::time_point t0 = Clock::now();
            if (tvdenoise::denoise(out.data(), request, quiet, &outcome) != tvdenoise::Status::done) {
                return 1;
            }
            bestAuto = std::min(bestAuto, since(t0));
            chosen = outcome.chosen[0];

            tvdenoise::Request plain = request;
            plain.lambdaAuto = false;
            plain.lambda = chosen.lambda;
            plain.lambdaCount = 1;
            t0 = Clock::now();
            if (tvdenoise::denoise(out.data(), plain, quiet, &outcome) != tvdenoise::Status::done) {
                return 1;
            }
            bestPlain = std::min(bestPlain, since(t0));

            t0 = Clock::now();
            volatile double sigma = tvdenoise::estimateNoise(c.y.data(), outcome.frames.rank, outcome.frames.extents);
            (void)sigma;
            bestEstimate = std::min(bestEstimate, since(t0));
        }
        std::printf("| %s | %d | %.2f | %.2f | %d | %.2f |\n", c.name.c_str(), threads, bestAuto / bestPlain,
                    bestEstimate / bestPlain, chosen.tried, chosen.factor);
    }
    return 0;
}
