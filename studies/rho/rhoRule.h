// What the rho study shows of the rule it measures: the rule itself is
// tvdenoise::defaultRho (tvdenoise/defaults.h), its one home.
#pragma once

#include <string>
#include <vector>

namespace rhostudy {

// The data's scale as the report shows it: the median of |y[m+1] - y[m]|
// over all consecutive elements in storage order (the rule samples evenly
// beyond 2^20 differences; the study's arrays have fewer, but the 128^3
// volumes).
double differenceScale(const std::vector<double>& y);

// The rule's rho for y (tvdenoise::defaultRho) with one weight for every axis.
double ruleRho(const std::vector<double>& y, double lambda, int dims);

// The rule in words, from its constants, for the report.
std::string ruleText();

} // namespace rhostudy
