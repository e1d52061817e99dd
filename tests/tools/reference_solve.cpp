// Host-free runner of the solvers, for comparing the host modules with them,
// and the source of the tests' data, so that the C++, Octave and Python
// tests denoise the very same arrays.
//   reference_solve MODULE INPUT OUTPUT
// MODULE is planarprox, planarproxpar or volumeproxpar. INPUT is a file of
// doubles: the extents (three for volumeproxpar, two otherwise), lambda, rho,
// maxIter, epsAbs, epsRel, then the data in column-major order. OUTPUT gets
// the count and then the result, as doubles. MODULE-single (planarprox-single,
// ...) runs the solver's single-precision entry point on the data rounded to
// float; the result is written widened to double (exactly).
//   reference_solve auto INPUT OUTPUT
// the automatic weight through tvdenoise::denoise on one thread (as
// tvdenoise and tvprox.denoise run it): INPUT holds the number of axes (2 or 3), the
// extents, sigma (NaN: estimated), rho (NaN: the rule), maxIter, epsAbs,
// epsRel (NaN: the stopping rule), then the data; OUTPUT gets the count, sigma, the chosen weight of
// axis 0 and then the result.
//   reference_solve isotropic INPUT OUTPUT
// the isotropic solver (isotropic/isoTv.h; colour TV with more than one
// channel) on the runtime's default team: INPUT holds the number of axes (2
// or 3), the channels, the extents, the weight of each axis, maxIter, the
// relative gap, the iterations between gap tests, then the data (channels
// slowest); OUTPUT gets the count, the gap, the objective and then the
// result. isotropic-single runs it in float on the data rounded to float.
//   reference_solve phantom M N SIGMA SEED OUTPUT
//   reference_solve phantom D1 D2 D3 SIGMA SEED OUTPUT
// writes tvref::phantom (or tvref::phantom3d) with those arguments to OUTPUT,
// as doubles in column-major order.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "isotropic/isoTv.h"
#include "planarprox/denoise2d.h"
#include "tvReference.h"
#include "planarproxpar/denoise2dParallel.h"
#include "tvdenoise/denoise.h"
#include "volumeproxpar/denoise3dParallel.h"
#include "uniformSolvers.h"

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

const char* const usage = "usage: reference_solve planarprox|planarproxpar|volumeproxpar|auto|isotropic INPUT OUTPUT\n"
                          "       reference_solve phantom M N [D3] SIGMA SEED OUTPUT\n";

int writePhantom(int argc, char** argv)
{
    const bool volume = argc == 8;
    const int e1 = std::atoi(argv[2]), e2 = std::atoi(argv[3]), e3 = volume ? std::atoi(argv[4]) : 1;
    const double sigma = std::atof(argv[volume ? 5 : 4]);
    const uint64_t seed = std::strtoull(argv[volume ? 6 : 5], nullptr, 10);
    const std::vector<double> y = volume ? tvref::phantom3d(e1, e2, e3, sigma, seed) : tvref::phantom(e1, e2, sigma, seed);
    std::FILE* f = std::fopen(argv[argc - 1], "wb");
    if (!f) {
        return 1;
    }
    std::fwrite(y.data(), sizeof(double), y.size(), f);
    std::fclose(f);
    return 0;
}

int runAuto(const char* input, const char* output)
{
    std::vector<double> in;
    if (!readAll(input, &in) || in.empty() || (in[0] != 2 && in[0] != 3) || in.size() < 1 + in[0] + 5) {
        std::fprintf(stderr, "reference_solve: cannot read %s\n", input);
        return 2;
    }
    const int dims = static_cast<int>(in[0]);
    std::vector<int64_t> extents(in.begin() + 1, in.begin() + 1 + dims);
    const double* p = &in[1 + static_cast<size_t>(dims)];
    const double sigma = p[0], rho = p[1], epsAbs = p[3], epsRel = p[4];
    const int32_t maxIter = static_cast<int32_t>(p[2]);
    const size_t header = 1 + static_cast<size_t>(dims) + 5;
    int64_t elements = 1;
    for (int64_t e : extents) {
        elements *= e;
    }
    if (in.size() != header + static_cast<size_t>(elements)) {
        std::fprintf(stderr, "reference_solve: the data do not match the extents\n");
        return 2;
    }
    const std::vector<double> y(in.begin() + static_cast<long>(header), in.end());
    std::vector<double> out(y.size());
    tvdenoise::Request request;
    request.y = y.data();
    request.extents = extents.data();
    request.dims = dims;
    request.lambdaAuto = true;
    request.sigma = sigma;
    request.rho = &rho;
    request.rhoCount = std::isnan(rho) ? 0 : 1;
    request.maxIter = maxIter;
    // NaN tolerances: the stopping rule, as the front-ends' calls without tol.
    request.ruleTolerance = std::isnan(epsAbs) || std::isnan(epsRel);
    if (!request.ruleTolerance) {
        request.epsAbs = epsAbs;
        request.epsRel = epsRel;
    }
    request.threads = 1;
    tvdenoise::Outcome outcome;
    if (tvdenoise::denoise(out.data(), request, tvprox::Console{}, &outcome) != tvdenoise::Status::done) {
        std::fprintf(stderr, "reference_solve: %s\n", outcome.message.c_str());
        return 1;
    }
    const tvdenoise::AutoLambdaReport& chosen = outcome.chosen[0];
    const tvdenoise::FrameReport& report = outcome.reports[0];
    std::FILE* file = std::fopen(output, "wb");
    if (!file) {
        return 1;
    }
    const double head[3] = {static_cast<double>(report.count), chosen.sigma, chosen.lambda[0]};
    std::fwrite(head, sizeof(double), 3, file);
    std::fwrite(out.data(), sizeof(double), out.size(), file);
    std::fclose(file);
    return 0;
}

template <class T>
isotropic::IsoResult solveIsotropic(std::vector<double>* out, const std::vector<double>& y, const int32_t n[3],
                                    int32_t axes, int32_t channels, const isotropic::IsoSettings& s)
{
    const std::vector<T> yt(y.begin(), y.end());
    std::vector<T> xt(y.size());
    const isotropic::IsoResult r = isotropic::denoiseIso(xt.data(), yt.data(), n, axes, channels, s, tvprox::Console{});
    out->assign(xt.begin(), xt.end());
    return r;
}

int runIsotropic(const char* input, const char* output, bool single)
{
    std::vector<double> in;
    if (!readAll(input, &in) || in.size() < 2 || (in[0] != 2 && in[0] != 3) || in[1] < 1
        || in.size() < 2 + 2 * static_cast<size_t>(in[0]) + 3) {
        std::fprintf(stderr, "reference_solve: cannot read %s\n", input);
        return 2;
    }
    const int32_t axes = static_cast<int32_t>(in[0]), channels = static_cast<int32_t>(in[1]);
    int32_t n[3] = {1, 1, 1};
    isotropic::IsoSettings s{{0.0, 0.0, 0.0}, 0, 0.0, 1, 0, 0};
    int64_t count = channels;
    for (int32_t a = 0; a < axes; ++a) {
        n[a] = static_cast<int32_t>(in[2 + static_cast<size_t>(a)]);
        s.lambda[a] = in[2 + static_cast<size_t>(axes + a)];
        count *= n[a];
    }
    const double* p = &in[2 + 2 * static_cast<size_t>(axes)];
    s.maxIter = static_cast<int32_t>(p[0]);
    s.gapRel = p[1];
    s.checkEvery = static_cast<int32_t>(p[2]);
    const size_t header = 2 + 2 * static_cast<size_t>(axes) + 3;
    if (in.size() != header + static_cast<size_t>(count)) {
        std::fprintf(stderr, "reference_solve: the data do not match the extents\n");
        return 2;
    }
    const std::vector<double> y(in.begin() + static_cast<long>(header), in.end());
    std::vector<double> out;
    const isotropic::IsoResult r = single ? solveIsotropic<float>(&out, y, n, axes, channels, s)
                                          : solveIsotropic<double>(&out, y, n, axes, channels, s);
    if (!r.ok()) {
        std::fprintf(stderr, "reference_solve: the solver could not run (out of memory)\n");
        return 1;
    }
    std::FILE* f = std::fopen(output, "wb");
    if (!f) {
        return 1;
    }
    const double head[3] = {static_cast<double>(r.iterations), r.gap, r.objective};
    std::fwrite(head, sizeof(double), 3, f);
    std::fwrite(out.data(), sizeof(double), out.size(), f);
    std::fclose(f);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "auto") == 0) {
        return runAuto(argv[2], argv[3]);
    }
    if (argc == 4 && (std::strcmp(argv[1], "isotropic") == 0 || std::strcmp(argv[1], "isotropic-single") == 0)) {
        return runIsotropic(argv[2], argv[3], argv[1][9] == '-');
    }
    if (argc >= 2 && std::strcmp(argv[1], "phantom") == 0 && (argc == 7 || argc == 8)) {
        return writePhantom(argc, argv);
    }
    if (argc != 4) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string name = argv[1];
    const std::string suffix = "-single";
    const bool single = name.size() > suffix.size()
                        && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (single) {
        name.resize(name.size() - suffix.size());
    }
    const char* module = name.c_str();
    const bool volume = std::strcmp(module, "volumeproxpar") == 0;
    if (!volume && std::strcmp(module, "planarprox") != 0 && std::strcmp(module, "planarproxpar") != 0) {
        std::fprintf(stderr, "reference_solve: unknown module %s\n%s", module, usage);
        return 2;
    }
    const int dims = volume ? 3 : 2;
    const size_t header = dims + 5;
    std::vector<double> in;
    if (!readAll(argv[2], &in) || in.size() < header) {
        std::fprintf(stderr, "reference_solve: cannot read %s\n", argv[2]);
        return 2;
    }
    int64_t count = 1;
    int32_t extent[3] = {1, 1, 1};
    for (int a = 0; a < dims; ++a) {
        extent[a] = static_cast<int32_t>(in[a]);
        count *= extent[a];
    }
    const double* p = &in[dims];
    const double lambda = p[0], rho = p[1], epsAbs = p[3], epsRel = p[4];
    const int32_t maxIter = static_cast<int32_t>(p[2]);
    if (in.size() != header + static_cast<size_t>(count)) {
        std::fprintf(stderr, "reference_solve: expected %lld data values\n", static_cast<long long>(count));
        return 2;
    }
    const std::vector<double> y(in.begin() + static_cast<long>(header), in.end());
    std::vector<double> out = y;
    tvprox::SolveResult r;
    if (single) {
        const std::vector<float> yf(y.begin(), y.end());
        std::vector<float> outf = yf;
        const tvprox::Settings s = tvprox::uniformSettings(lambda, rho, maxIter, epsAbs, epsRel, 0);
        const tvprox::Console quiet{};
        if (volume) {
            r = volumeproxpar::denoise3dParallel(outf.data(), yf.data(), extent[0], extent[1], extent[2], s, quiet);
        } else if (std::strcmp(module, "planarprox") == 0) {
            r = planarprox::denoise2d(outf.data(), yf.data(), extent[0], extent[1], s, quiet);
        } else {
            r = planarproxpar::denoise2dParallel(outf.data(), yf.data(), extent[0], extent[1], s, quiet);
        }
        out.assign(outf.begin(), outf.end());
    } else if (volume) {
        r = volumeproxpar::denoise3dParallel(out.data(), y.data(), extent[0], extent[1], extent[2], lambda, rho,
                                             maxIter, epsAbs, epsRel, 0);
    } else if (std::strcmp(module, "planarprox") == 0) {
        r = planarprox::denoise2d(out.data(), y.data(), extent[0], extent[1], lambda, rho, maxIter, epsAbs,
                                  epsRel, 0);
    } else {
        r = planarproxpar::denoise2dParallel(out.data(), y.data(), extent[0], extent[1], lambda, rho, maxIter,
                                             epsAbs, epsRel, 0);
    }
    if (!r.ok()) {
        std::fprintf(stderr, "reference_solve: the solver could not run (out of memory)\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        return 1;
    }
    const double iter = static_cast<double>(r.iterations);
    std::fwrite(&iter, sizeof iter, 1, f);
    std::fwrite(out.data(), sizeof(double), out.size(), f);
    std::fclose(f);
    return 0;
}
