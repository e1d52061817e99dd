// The profile of one iteration by phase (profileBench.cpp).
#pragma once

namespace bench {

// The profile table (markdown), for the configurations that ran.
void printProfile();

} // namespace bench
