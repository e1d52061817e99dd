// The rule for rho that the study measures.
#include "rhoRule.h"

#include <algorithm>
#include <cmath>

namespace rhostudy {

double differenceScale(const std::vector<double>& y)
{
    if (y.size() < 2) {
        return 0.0;
    }
    std::vector<double> d(y.size() - 1);
    for (size_t m = 0; m + 1 < y.size(); ++m) {
        d[m] = std::fabs(y[m + 1] - y[m]);
    }
    const size_t mid = d.size() / 2;
    std::nth_element(d.begin(), d.begin() + mid, d.end());
    if (d.size() % 2 == 1) {
        return d[mid];
    }
    const double upper = d[mid];
    return 0.5 * (upper + *std::max_element(d.begin(), d.begin() + mid));
}

double ruleRho(double lambda, double delta, int dims)
{
    const double upper = 4.0;
    if (!(delta > 0.0)) {
        return dims == 2 ? upper : 2.0;
    }
    const double r = lambda / delta;
    if (dims == 2) {
        return std::clamp(5.0 * r, 0.5, upper);
    }
    // Volumes: rising as 5 r up to 4, falling as 4 / r beyond r = 1, never
    // below 2 there.
    return std::clamp(std::min(5.0 * r, std::max(2.0, 4.0 / r)), 0.5, upper);
}

std::string ruleText()
{
    return "rho = 5 lambda/delta within [0.5, 4] (2-D); in 3-D min(5 lambda/delta, max(2, 4 delta/lambda)) "
           "within [0.5, 4]";
}

} // namespace rhostudy
