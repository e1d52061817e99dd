// The rule for rho that the study measures. It stands here until the
// front-end's defaults (tvdenoise/defaults.h) are its one home; the study
// then calls that.
#pragma once

#include <string>
#include <vector>

namespace rhostudy {

// The data's scale as the rule sees it: the median of |y[m+1] - y[m]| over
// consecutive elements in storage order (median(abs(diff(y(:)))) in MATLAB).
// On noisy data it is close to the noise level (0.95 sigma for Gaussian
// noise), and edges, texture and the data's range hardly move it.
double differenceScale(const std::vector<double>& y);

// rho = 5 lambda / delta, clamped. The iterates depend on lambda and the data
// only through lambda / delta (scaling y and lambda together scales every
// iterate), so the rule needs nothing else. delta = 0 (noise-free
// piecewise-constant data) gives the upper bound.
double ruleRho(double lambda, double delta, int dims);

// The rule in words, for the report.
std::string ruleText();

} // namespace rhostudy
