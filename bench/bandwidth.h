// This machine's own limits, measured in the same run as what is compared
// with them: a memory copy of the kernel's lines, and STREAM-style copy and
// triad loops over arrays of a solver's size at the solver's thread count.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

std::string copyName(int64_t elements, int threads);
std::string triadName(int64_t elements, int threads);
std::string lineCopyName(int32_t n);

// Bytes per element the references move: copy reads one array and writes
// one, triad reads two and writes one, the line copy reads and writes a line.
constexpr double copyBytesPerElement = 16.0;
constexpr double triadBytesPerElement = 24.0;
constexpr double lineCopyBytesPerElement = 16.0;

// Registers the copy and the triad over `elements` doubles at `threads`
// threads, with their rows, the first time a room asks for them; so each
// reference runs just before the first benchmark compared with it.
void requireBandwidth(int64_t elements, int threads);

// Registers the memcpy of a pool of lines of n samples (as the kernel rows
// use them), the first time it is asked for.
void requireLineCopy(int32_t n);

} // namespace bench
