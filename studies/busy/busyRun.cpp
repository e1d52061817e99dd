// A fixed solve for studies/busy/busy-machine.sh: one module's solver on the tests'
// noisy phantom, a given number of iterations with tolerances 0, repeated
// `repeats` times or until the runs have taken 10 s in all; prints the
// fastest and the median wall time and a hash of the output's bits, so that
// runs under different OpenMP settings can be compared for time and checked
// for identical results.
//
//   tvprox_busy_run planarprox|planarproxpar|volumeproxpar d1 d2 [d3] iterations repeats
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "tvReference.h"
#include "volumeproxpar/denoise3dParallel.h"

namespace {

uint64_t bitsHash(const std::vector<double>& v)
{
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    for (size_t i = 0; i < v.size() * sizeof(double); ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

int usage()
{
    std::fprintf(stderr, "usage: tvprox_busy_run planarprox|planarproxpar|volumeproxpar d1 d2 [d3] "
                         "iterations repeats\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        return usage();
    }
    const std::string module = argv[1];
    const bool volume = module == "volumeproxpar";
    if (!volume && module != "planarprox" && module != "planarproxpar") {
        return usage();
    }
    if (argc != (volume ? 7 : 6)) {
        return usage();
    }
    std::vector<int> ext;
    for (int a = 2; a < (volume ? 5 : 4); ++a) {
        ext.push_back(std::atoi(argv[a]));
    }
    const int32_t iterations = std::atoi(argv[volume ? 5 : 4]);
    const int repeats = std::max(1, std::atoi(argv[volume ? 6 : 5]));

    const std::vector<double> y = volume ? tvref::phantom3d(ext[0], ext[1], ext[2], 0.1, 7)
                                         : tvref::phantom(ext[0], ext[1], 0.1, 7);
    std::vector<double> out(y.size());
    const tvprox::Console silent{};
    auto solve = [&](int32_t maxIter) {
        const tvprox::Settings s = tvprox::uniformSettings(0.1, 1.0, maxIter, 0.0, 0.0, 0);
        std::copy(y.begin(), y.end(), out.begin());
        if (module == "planarprox") {
            return planarprox::denoise2d(out.data(), y.data(), ext[0], ext[1], s, silent);
        }
        if (module == "planarproxpar") {
            return planarproxpar::denoise2dParallel(out.data(), y.data(), ext[0], ext[1], s, silent);
        }
        return volumeproxpar::denoise3dParallel(out.data(), y.data(), ext[0], ext[1], ext[2], s, silent);
    };
    solve(1);  // untimed: the thread team is created here
    constexpr double budgetSeconds = 10.0;
    std::vector<double> seconds;
    double total = 0.0;
    tvprox::SolveResult result{};
    for (int r = 0; r < repeats && total < budgetSeconds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        result = solve(iterations);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        total += seconds.back();
        if (!result.ok()) {
            std::fprintf(stderr, "tvprox_busy_run: the solve failed (status %d)\n",
                         static_cast<int>(result.status));
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("min %.6f median %.6f iterations %d threads %d hash %016llx\n", seconds.front(),
                seconds[seconds.size() / 2], static_cast<int>(result.iterations), omp_get_max_threads(),
                static_cast<unsigned long long>(bitsHash(out)));
    return 0;
}
