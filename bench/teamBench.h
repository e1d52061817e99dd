// The default team on a quiet and a busy machine (teamBench.cpp).
#pragma once

namespace bench {

// The default team's table (markdown), for the cases that ran.
void printTeamTable();

} // namespace bench
