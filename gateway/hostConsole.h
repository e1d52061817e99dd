// The console the MEX gateways give the solvers: lines through mexPrintf, and
// the host's pending Ctrl-C as the interrupt.
#pragma once

#include "common/console.h"

namespace gateway {

// Prints with mexPrintf; its interrupt poll is true when the user has asked
// the host to stop the running command (Ctrl-C), and then consumes that
// request, so that the module's own error is what the user sees. Use it on
// the host's calling thread only.
const tvprox::Console& hostConsole();

} // namespace gateway
