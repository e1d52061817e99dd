// The two schedules of tvdenoise's frames side by side: for stacks of
// images and volumes of several sizes and frame counts, the time of one
// frame per thread against that of the frames one after another on the
// whole team, on the same team and data. The ratio is what chooseSchedule
// is set from.
//   tvdenoise_frames_bench [threads] [repetitions]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tvdenoise/denoiseFrames.h"
#include "plainFrames.h"

namespace {

// A piecewise-constant image or volume plus noise whose level varies from
// frame to frame, so that the frames take different iteration counts.
void fill(std::vector<double>& y, int64_t frameElements, int64_t frames, uint64_t seed)
{
    uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (int64_t k = 0; k < frames; ++k) {
        const double sigma = 0.05 + 0.05 * static_cast<double>(k % 3);
        for (int64_t m = 0; m < frameElements; ++m) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double u = static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
            const double base = (m % 97) < 40 ? 0.8 : 0.2;
            y[k * frameElements + m] = base + sigma * (u - 0.5) * 3.46;
        }
    }
}

double secondsOf(const tvdenoise::Frames& f, const std::vector<double>& y, std::vector<double>& out,
                 tvdenoise::Schedule schedule, int repetitions)
{
    const tvprox::Settings s = tvprox::uniformSettings(0.1, 4.0, 500, 1e-4, 1e-4, 0);
    std::vector<tvdenoise::FrameReport> reports(static_cast<size_t>(f.count));
    const tvprox::Console quiet{};
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        tvtest::plainFrames(out.data(), y.data(), f, s, schedule, quiet, reports.data());
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    omp_set_num_threads(threads);
    struct Case {
        int rank;
        int side;
    };
    const Case sizes[] = {{2, 64}, {2, 128}, {2, 256}, {2, 512}, {2, 1024}, {2, 2048},
                          {3, 16}, {3, 32}, {3, 64}, {3, 128}};
    // Frame counts as fractions of the team: too few frames to fill it, and
    // enough for one, two and four rounds.
    const double perThread[] = {0.25, 0.5, 0.75, 1.0, 2.0, 4.0};
    std::printf("| frame | frames | threads | frame per thread (s) | one after another (s) | ratio |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Case& c : sizes) {
        const int64_t frameElements = c.rank == 2 ? int64_t(c.side) * c.side : int64_t(c.side) * c.side * c.side;
        for (double p : perThread) {
            const int64_t frames = std::max<int64_t>(2, static_cast<int64_t>(p * threads + 0.5));
            // Keeps every case to a few seconds.
            if (frames * frameElements > (int64_t(1) << 23)) {
                continue;
            }
            std::vector<double> y(static_cast<size_t>(frames * frameElements)), out(y.size());
            fill(y, frameElements, frames, static_cast<uint64_t>(c.side));
            const int64_t extents[4] = {c.side, c.side, c.rank == 3 ? c.side : frames, frames};
            tvdenoise::Frames f;
            tvdenoise::describeFrames(extents, c.rank + 1, c.rank, &f);
            const double perFrame = secondsOf(f, y, out, tvdenoise::Schedule::framePerThread, repetitions);
            const double whole = secondsOf(f, y, out, tvdenoise::Schedule::oneAfterAnother, repetitions);
            std::printf("| %d^%d | %lld | %d | %.4f | %.4f | %.2f |\n", c.side, c.rank,
                        static_cast<long long>(frames), threads, perFrame, whole, whole / perFrame);
            std::fflush(stdout);
        }
    }
    return 0;
}
