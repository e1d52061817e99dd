// Host-free runner of the solvers, for comparing the host modules with them.
// Reads a file of doubles: module code (1 planarprox, 3 volumeproxpar), the
// extents (three for a volume, two otherwise), lambda, rho, maxIter, epsAbs,
// epsRel, then the data in column-major order. Writes the count and then the
// result, as doubles.
//   reference_solve INPUT OUTPUT
#include <cstdint>
#include <cstdio>
#include <vector>

#include "planarprox/denoise2d.h"
#include "planarproxpar/denoise2dParallel.h"
#include "volumeproxpar/denoise3d.h"

namespace {

bool readAll(const char* path, std::vector<double>* values)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        return false;
    }
    double v;
    while (std::fread(&v, sizeof v, 1, f) == 1) {
        values->push_back(v);
    }
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<double> in;
    if (argc != 3 || !readAll(argv[1], &in) || in.size() < 8) {
        std::fprintf(stderr, "usage: reference_solve INPUT OUTPUT (see the source for the format)\n");
        return 2;
    }
    const int code = static_cast<int>(in[0]);
    const int dims = code == 3 ? 3 : 2;
    const size_t header = 1 + dims + 5;
    if (in.size() < header) {
        return 2;
    }
    int64_t count = 1;
    int32_t extent[3] = {1, 1, 1};
    for (int a = 0; a < dims; ++a) {
        extent[a] = static_cast<int32_t>(in[1 + a]);
        count *= extent[a];
    }
    const double* p = &in[1 + dims];
    const double lambda = p[0], rho = p[1], epsAbs = p[3], epsRel = p[4];
    const int32_t maxIter = static_cast<int32_t>(p[2]);
    if (in.size() != header + static_cast<size_t>(count)) {
        std::fprintf(stderr, "reference_solve: expected %lld data values\n", static_cast<long long>(count));
        return 2;
    }
    const std::vector<double> y(in.begin() + static_cast<long>(header), in.end());
    std::vector<double> out = y;
    double iter = -1;
    switch (code) {
    case 1:
        iter = static_cast<double>(planarprox::denoise2d(out.data(), y.data(), extent[0], extent[1], lambda,
                                                         rho, maxIter, epsAbs, epsRel, 0));
        break;
    case 2:
        iter = static_cast<double>(planarproxpar::denoise2dParallel(out.data(), y.data(), extent[0], extent[1],
                                                                    lambda, rho, maxIter, epsAbs, epsRel, 0));
        break;
    case 3:
        iter = static_cast<double>(volumeproxpar::denoise3dParallel(out.data(), y.data(), extent[0], extent[1],
                                                                    extent[2], lambda, rho, maxIter, epsAbs,
                                                                    epsRel, 0));
        break;
    default:
        std::fprintf(stderr, "reference_solve: unknown module code %d\n", code);
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        return 1;
    }
    std::fwrite(&iter, sizeof iter, 1, f);
    std::fwrite(out.data(), sizeof(double), out.size(), f);
    std::fclose(f);
    return 0;
}
