// The benchmark's inputs, all drawn from the tests' generator (tvReference.h):
// the kernel's line families and the solvers' noisy phantoms.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

enum class Signal { piecewiseConstant, noise, ramp, rescan, dithered, texture };

const char* signalName(Signal s);

// Test lines of the kernel, all with noise of standard deviation 0.1 where
// they have noise:
// - piecewise constant: levels in [0, 1) held for 1 to 200 samples, plus noise;
// - noise: noise alone around 0;
// - ramp: 0 to 1 over the line, no noise;
// - rescan: a falling ramp of slope 20*lambda/n^2. Every sample is its own
//   segment, but each jump is found only about 0.3*n samples after its
//   breakpoint, and the scan resumes right after the breakpoint, so the
//   number of scan steps grows with n^2 (the kernel settles a monotone
//   stretch without scanning it again only where the stretch ends before
//   the line does, which here it mostly does not);
// - dithered: a ramp 0 to 1 with every other sample lowered by two steps:
//   no longer monotone, so each segment is scanned again over about
//   2*sqrt(lambda*n) samples and the steps grow like n^1.5;
// - texture: an image row as a photograph gives it: smooth shading, edges
//   every 40 to 400 samples, a fine texture and noise of 0.02.
std::vector<double> makeSignal(Signal s, int32_t n, double lambda, uint64_t seed);

// The tests' phantom (tvref::phantom for two extents, tvref::phantom3d for
// three) with noise of standard deviation 0.1, column-major. The last one
// asked for is kept, since every solver row of one size asks for the same.
const std::vector<double>& solverInput(const std::vector<int32_t>& extents);

} // namespace bench
