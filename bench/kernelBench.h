// The kernel's room: tvProx1d alone on the line families of data.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data.h"

namespace bench {

struct KernelCase {
    Signal signal;
    double lambda;
    std::vector<int32_t> lengths;
    bool oneLine;  // one line solved over and over instead of a pool
};

const std::vector<KernelCase>& kernelCases();
std::string kernelName(const KernelCase& kc, int32_t n);
std::string kernelLabel(const KernelCase& kc);

} // namespace bench
