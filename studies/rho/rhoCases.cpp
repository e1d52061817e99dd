// The rho study's cases: scenes, noise, lambdas, data views and options.
#include "rhoCases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "rhoRule.h"
#include "tests/cpp/support/tvReference.h"

namespace rhostudy {

// Builds the study's inputs: makeCases returns a list of noisy arrays, each paired with a lambda
// and the rho values to try, and makeStopCases a separate list with one rho per entry. Data flows
// from a noise-free scene through seeded noise into makeCase, which applies the view's scaling and
// derives the rule's rho from the result. Seeds are fixed, so equal options give equal cases.
// Position in the case list matters, because a 255-scaled case refers to its [0, 1] twin by index.
const std::vector<double> targets = {1e-2, 1e-3, 1e-4, 1e-6};

namespace {

// ------------------------------------------------------------------ scenes

void stretchToUnit(std::vector<double>& v)
{
    // The extremes are copied out before the loop because lo and hi point into v, which the loop
    // overwrites. v must hold at least two different values, or the division is by zero.
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double a = *lo, b = *hi;
    for (double& x : v) {
        x = (x - a) / (b - a);
    }
}

// Rectangles in 2-D, two nested boxes and a ball in 3-D, stretched to [0, 1].
std::vector<double> piecewiseConstant(const std::vector<int>& ext)
{
    // Noise level 0 here: callers add the noise afterwards, so several levels can share one clean
    // scene.
    std::vector<double> v = ext.size() == 2 ? tvref::phantom(ext[0], ext[1], 0.0, 1)
                                            : tvref::phantom3d(ext[0], ext[1], ext[2], 0.0, 1);
    stretchToUnit(v);
    return v;
}

// A smooth sinusoidal pattern, a sum of 24 random Gaussian blobs, and fine
// stripes of period 3 along the second axis over the second half of the
// first axis, stretched to [0, 1].
std::vector<double> textured(const std::vector<int>& ext)
{
    // A 2-D scene is handled as a volume with a single slice, d3 = 1.
    const int d1 = ext[0], d2 = ext[1], d3 = ext.size() > 2 ? ext[2] : 1;
    const double twoPi = 6.283185307179586;
    tvref::Random rng(7);
    struct Blob {
        double c1, c2, c3, width, amplitude;
    };
    std::vector<Blob> blobs(24);
    for (Blob& b : blobs) {
        // Five draws per blob, in this order and in 2-D too, where c3 goes unused. Reordering or
        // skipping one changes every later blob and so the scene.
        b.c1 = rng.uniform() * d1;
        b.c2 = rng.uniform() * d2;
        b.c3 = rng.uniform() * d3;
        b.width = 0.03 + 0.09 * rng.uniform();  // a fraction of each extent
        b.amplitude = rng.uniform() < 0.5 ? -0.6 : 0.6;
    }
    std::vector<double> v(static_cast<size_t>(d1) * d2 * d3);
    // m follows the storage order with i fastest, so v[m] is element i + d1*(j + d2*k).
    size_t m = 0;
    for (int k = 0; k < d3; ++k) {
        for (int j = 0; j < d2; ++j) {
            for (int i = 0; i < d1; ++i, ++m) {
                double s = 0.5 * std::sin(twoPi * (i / 19.0 + j / 31.0)) * std::cos(twoPi * (j / 23.0 - k / 17.0));
                for (const Blob& b : blobs) {
                    const double e1 = (i - b.c1) / (b.width * d1), e2 = (j - b.c2) / (b.width * d2);
                    // In 2-D the third distance is dropped; otherwise a blob centred away from
                    // slice 0 would be dimmed.
                    const double e3 = d3 > 1 ? (k - b.c3) / (b.width * d3) : 0.0;
                    s += b.amplitude * std::exp(-0.5 * (e1 * e1 + e2 * e2 + e3 * e3));
                }
                // Integer test for the second half that also handles odd extents: with d1 = 5 the
                // stripes cover i = 3 and 4.
                if (2 * i >= d1) {
                    // One period adds 0.3, -0.15, -0.15, which sums to zero, so the stripes add
                    // contrast without shifting the local mean.
                    s += 0.3 * ((j % 3) == 0 ? 1.0 : -0.5);
                }
                v[m] = s;
            }
        }
    }
    stretchToUnit(v);
    return v;
}

std::vector<double> scene(const std::string& image, const std::vector<int>& ext)
{
    // Any name other than "textured" selects the piecewise-constant scene; an unknown name is not
    // reported.
    return image == "textured" ? textured(ext) : piecewiseConstant(ext);
}

void addNoise(std::vector<double>& v, double sigma, uint64_t seed)
{
    // The generator restarts on each call, so with one seed and size, different sigmas give the
    // same noise pattern at different strengths.
    tvref::Random rng(seed);
    for (double& x : v) {
        x += sigma * rng.normal();
    }
}

} // namespace

const char* viewName(View v)
{
    switch (v) {
    case View::unit: return "[0, 1]";
    case View::rawLambda255: return "[0, 255], lambda unscaled";
    case View::scaled255: return "[0, 255], lambda x 255";
    }
    return "?";
}

std::string extentName(const std::vector<int>& ext)
{
    std::string s;
    for (size_t a = 0; a < ext.size(); ++a) {
        s += (a ? "x" : "") + std::to_string(ext[a]);
    }
    return s;
}

std::string caseName(const Case& c)
{
    char buf[200];
    // snprintf cuts the name at 199 characters. A typical result is "2-D textured 128x128, sigma
    // 0.1, data [0, 1], lambda 0.05".
    std::snprintf(buf, sizeof buf, "%d-D %s %s, sigma %g, data %s, lambda %g", static_cast<int>(c.ext.size()),
                  c.image.c_str(), extentName(c.ext).c_str(), c.sigma, viewName(c.view), c.lambda);
    return buf;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--no-large") {
            o.large = false;
        } else if (arg == "--large-only") {
            o.small = false;
        } else if (arg == "--cap" && a + 1 < argc) {
            // The value is consumed by ++a. A trailing --cap without one fails the test above and
            // ends in the usage text; text that is not a number reads as 0 and becomes 1.
            o.cap = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--threads" && a + 1 < argc) {
            o.threads = std::max(1, std::atoi(argv[++a]));
        } else if (arg == "--csv" && a + 1 < argc) {
            o.csv = argv[++a];
        } else {
            std::fprintf(arg == "--help" ? stdout : stderr,
                         "usage: tvprox_rho_study [--quick] [--no-large | --large-only] [--cap K] [--threads T] [--csv FILE]\n"
                         "  --quick     a subset of the cases, smaller arrays (under a minute)\n"
                         "  --no-large  leave out the 64^3 and 128^3 volumes (the bulk of the time)\n"
                         "  --large-only only those volumes\n"
                         "  --cap K     most iterations tried per rho (default 5000)\n"
                         "  --threads T solver runs at once, each on one thread (default 8)\n"
                         "  --csv FILE  also write every count as comma-separated values\n");
            std::exit(arg == "--help" ? 0 : 2);
        }
    }
    return o;
}

std::vector<double> rhoGrid()
{
    std::vector<double> g;
    // Nine powers of two, all exact in double, so 64 is included and comparisons with 4.0 are
    // exact.
    for (double rho = 0.25; rho <= 64.0; rho *= 2.0) {
        g.push_back(rho);
    }
    return g;
}

namespace {

struct Noise {
    double sigma;
    std::vector<double> lambdas;
    std::vector<View> views;
};

Case makeCase(const std::vector<int>& ext, const std::string& image, double sigma, View view, double lambda,
              const std::vector<double>& noisy, const Options& o)
{
    Case c;
    c.ext = ext;
    c.image = image;
    c.sigma = sigma;
    c.view = view;
    // lambda arrives in [0, 1] units. For 0.1, scaled255 multiplies data and lambda by 255, giving
    // 25.5, while rawLambda255 scales only the data and keeps 0.1.
    const double s = view == View::unit ? 1.0 : 255.0;
    c.lambda = view == View::scaled255 ? 255.0 * lambda : lambda;
    c.y = noisy;
    for (double& v : c.y) {
        v *= s;
    }
    // Both derived values need the scaled data, and the rule also the view's lambda, so they come
    // after the scaling.
    c.delta = differenceScale(c.y);
    c.ruleRho = ruleRho(c.y, c.lambda, static_cast<int>(ext.size()));
    c.cap = o.cap;
    c.certify = o.certify;
    return c;
}

// Every scene and extent at noise 0.1 with five lambdas, in [0, 1] and with
// 8-bit data and an unscaled lambda, and each [0, 1] case again in 8-bit
// units as a check; at noise 0.03 and 0.2 three lambdas in [0, 1].
void addSmallCases(const Options& o, std::vector<Case>& cases)
{
    using Extents = std::vector<std::vector<int>>;
    const Extents extents = o.quick ? Extents{{96, 96}, {24, 24, 24}} : Extents{{128, 128}, {32, 32, 32}};
    // unit must stay ahead of scaled255, whose cases look up their unit twin.
    const std::vector<View> allViews = {View::unit, View::rawLambda255, View::scaled255};
    // Per scene and extent the full set has 15 + 3 + 3 = 21 cases, 84 in all; the quick set has 6,
    // or 24 in all.
    const std::vector<Noise> noises =
        o.quick ? std::vector<Noise>{{0.1, {0.05, 0.2}, allViews}}
                : std::vector<Noise>{{0.1, {0.02, 0.05, 0.1, 0.2, 0.5}, allViews},
                                     {0.03, {0.02, 0.1, 0.5}, {View::unit}},
                                     {0.2, {0.02, 0.1, 0.5}, {View::unit}}};
    std::vector<double> grid = rhoGrid();
    for (const auto& ext : extents) {
        for (const char* image : {"piecewise-constant", "textured"}) {
            const std::vector<double> clean = scene(image, ext);
            for (const Noise& noise : noises) {
                std::vector<double> noisy = clean;
                // Noise is added once per level, outside the view and lambda loops, so twins
                // differ only in scale.
                addNoise(noisy, noise.sigma, 11 + ext.size());
                // Fresh for each scene and noise level, so a lambda can only find a twin with the
                // same underlying data. Using a double as key works because both views read the
                // same stored lambdas.
                std::map<double, size_t> unitIndex;
                for (View view : noise.views) {
                    for (double lambda : noise.lambdas) {
                        Case c = makeCase(ext, image, noise.sigma, view, lambda, noisy, o);
                        if (view == View::scaled255) {
                            c.twinOf = static_cast<int>(unitIndex.at(lambda));
                            // A twin runs only rho 4 and the rule's value, listed once when they
                            // coincide.
                            c.rhos = c.ruleRho == 4.0 ? std::vector<double>{c.ruleRho}
                                                      : std::vector<double>{4.0, c.ruleRho};
                        } else {
                            c.rhos = grid;
                            c.rhos.push_back(c.ruleRho);
                        }
                        if (view == View::unit) {
                            // Taken before the push, the size is the index this case is about to
                            // get.
                            unitIndex[lambda] = cases.size();
                        }
                        cases.push_back(std::move(c));
                    }
                }
            }
        }
    }
}

// Volumes of the sizes users denoise, where the iteration counts of a small
// rho grow with the extent: the benchmark's phantom (tvref::phantom3d, seed 7,
// as `make bench` times it) and the textured scene, at lambda at and above
// the noise level. Searched to 1e-4 only, over rho 1 to 8, with the
// reference certified to 1e-6 relative (1 % of the tightest target), each
// run on all threads.
void addLargeVolumes(const Options& o, std::vector<Case>& cases)
{
    if (o.quick || !o.large) {
        return;
    }
    struct Large {
        std::vector<int> ext;
        const char* image;
        double sigma, lambda;
    };
    const std::vector<Large> large = {
        {{64, 64, 64}, "phantom", 0.1, 0.1},       {{64, 64, 64}, "phantom", 0.1, 0.2},
        {{64, 64, 64}, "textured", 0.1, 0.1},      {{64, 64, 64}, "phantom", 0.05, 0.1},
        {{64, 64, 64}, "phantom", 0.03, 0.5},      {{128, 128, 128}, "phantom", 0.1, 0.1},
        {{128, 128, 128}, "textured", 0.1, 0.1},
    };
    const std::vector<double> grid = {1.0, 2.0, 4.0, 8.0};
    for (const Large& l : large) {
        std::vector<double> y;
        // phantom3d receives sigma and returns noisy data, so only the other branch calls
        // addNoise.
        if (std::string(l.image) == "phantom") {
            y = tvref::phantom3d(l.ext[0], l.ext[1], l.ext[2], l.sigma, 7);
        } else {
            y = scene(l.image, l.ext);
            addNoise(y, l.sigma, 11 + l.ext.size());
        }
        Case c = makeCase(l.ext, l.image, l.sigma, View::unit, l.lambda, y, o);
        c.rhos = grid;
        c.rhos.push_back(c.ruleRho);
        // An index into targets: entry 2 is 1e-4. This and the settings below must follow
        // makeCase, which fills cap and certify from the options.
        c.lastTarget = 2;
        // A smaller --cap still wins: 200 stays 200, while the default 5000 becomes 1000.
        c.cap = std::min(o.cap, 1000);
        c.certify = 1e-6;
        c.large = true;
        cases.push_back(std::move(c));
    }
}

} // namespace

std::vector<Case> makeCases(const Options& o)
{
    std::vector<Case> cases;
    if (o.small) {
        // Small cases go first and later ones are appended; sorting or inserting ahead of them
        // would break the twin indices.
        addSmallCases(o, cases);
    }
    addLargeVolumes(o, cases);
    return cases;
}

std::vector<StopCase> makeStopCases(const Options& o)
{
    std::vector<StopCase> cases;
    if (o.quick || !o.small) {
        return cases;
    }
    // Two extents, two scenes and three lambdas give 12 cases, all in [0, 1] units; the three
    // lambdas share one noisy array.
    for (const std::vector<int>& ext : {std::vector<int>{1024, 1024}, std::vector<int>{96, 96, 96}}) {
        for (const char* image : {"piecewise-constant", "textured"}) {
            std::vector<double> y = scene(image, ext);
            addNoise(y, 0.1, 5);
            for (double lambda : {0.05, 0.1, 0.2}) {
                cases.push_back({ext, image, lambda, ruleRho(y, lambda, static_cast<int>(ext.size())), y});
            }
        }
    }
    return cases;
}

} // namespace rhostudy
