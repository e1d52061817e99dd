// What the rho study shows of the rule it measures.
#include "rhoRule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tvdenoise/defaults.h"

namespace rhostudy {

double differenceScale(const std::vector<double>& y)
{
    // A single element has no neighbour, and size() - 1 would wrap around for an empty array.
    if (y.size() < 2) {
        return 0.0;
    }
    std::vector<double> d(y.size() - 1);
    for (size_t m = 0; m + 1 < y.size(); ++m) {
        d[m] = std::fabs(y[m + 1] - y[m]);
    }
    const size_t mid = d.size() / 2;
    // A partial sort is enough: afterwards d[mid] is in its sorted place and nothing before it is
    // larger.
    std::nth_element(d.begin(), d.begin() + mid, d.end());
    if (d.size() % 2 == 1) {
        return d[mid];
    }
    const double upper = d[mid];
    // For an even count the lower middle value is the largest of the front part. Differences 4, 1,
    // 3, 2 give mid = 2, upper 3, lower 2, and so 2.5.
    return 0.5 * (upper + *std::max_element(d.begin(), d.begin() + mid));
}

double ruleRho(const std::vector<double>& y, double lambda, int dims)
{
    return tvdenoise::defaultRho(y.data(), static_cast<int64_t>(y.size()), dims, &lambda, 1);
}

std::string ruleText()
{
    using R = tvdenoise::RhoRule;
    char buf[300];
    std::snprintf(buf, sizeof buf,
                  "r = lambda/delta; rho = %g r within [%g, %g] (2-D), min(%g r, max(%g, %g / r)) within [%g, %g] "
                  "(3-D)",
                  R::factor, R::lowest, R::highest, R::factor, R::volumeFloor, R::volumeFalloff, R::lowest,
                  R::highest);
    return buf;
}

} // namespace rhostudy
