// The one thing the solvers need of the host: a console print. It resolves to
// the host's mexPrintf inside MATLAB or Octave, and to the test stand-in
// elsewhere. The declaration matches the hosts' own.
#pragma once

extern "C" int mexPrintf(const char* fmt, ...);
