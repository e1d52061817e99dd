// The rho study's report.
#pragma once

#include "rhoSearch.h"

namespace rhostudy {

// Markdown on stdout: the summary of the rule against the best rho, the
// 8-bit check, the stopping test's counts, the run, and every case's table.
void printReport(const Study& s);

// Every count as comma-separated values; false when the file cannot be written.
bool writeCsv(const Study& s, const char* path);

} // namespace rhostudy
