// The rho study's report.
#pragma once

#include <cstdio>

#include "rhoSearch.h"

namespace rhostudy {

// Markdown on stdout: the summary of the rule against the best rho, the
// 8-bit check, the stopping test's counts, the run, and every case's table.
void printReport(const Study& s);

// One case's table (rho by target, the best rho, the rule over the best) on f.
void printCaseTable(const Case& c, const std::vector<Counts>& counts, FILE* f);

// Every count as comma-separated values; false when the file cannot be written.
bool writeCsv(const Study& s, const char* path);

} // namespace rhostudy
