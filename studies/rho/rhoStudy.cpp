// How many ADMM iterations each rho needs to reach given relative objective
// gaps, over a grid of lambda, noise, data scales, dimensions and scenes, and
// how the closed-form rule for rho compares with the best rho of the grid.
// Prints markdown tables (make rho-study).
#include <cstdio>

#include "rhoCases.h"
#include "rhoReport.h"
#include "rhoSearch.h"

int main(int argc, char** argv)
{
    const rhostudy::Options o = rhostudy::parse(argc, argv);
    // Each large volume's table on stderr as soon as it is done.
    const rhostudy::Study study = rhostudy::runStudy(o, [](const rhostudy::Case& c,
                                                           const std::vector<rhostudy::Counts>& counts) {
        rhostudy::printCaseTable(c, counts, stderr);
        std::fflush(stderr);
    });
    rhostudy::printReport(study);
    if (o.csv && !rhostudy::writeCsv(study, o.csv)) {
        std::fprintf(stderr, "tvprox_rho_study: cannot write %s\n", o.csv);
        return 1;
    }
    return 0;
}
