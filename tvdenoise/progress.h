// What a long tvdenoise call reports while it runs, for a progress bar or a
// one-line report (Request::progress). Host-free: the front-ends turn the
// reports into their own display.
#pragma once

#include <cstdint>

namespace tvdenoise {

struct Progress {
    int64_t frame = 0;       // the frame in progress (0-based), or the last one finished
    int64_t frames = 1;      // the frames of the call (1 for one image or volume)
    int64_t framesDone = 0;  // frames finished
    // Iterations of the current phase: of all the automatic weight's trial
    // solves together while `search`, then of the frame's final solve.
    int32_t iteration = 0;
    // The automatic weight's search runs (before the frame's final solve).
    bool search = false;
};

// Receives the reports, always on the calling thread: with the frames one
// after another, after every iteration of the frame in progress (search and
// final solve) and when a frame is finished; with one frame per thread, when
// each batch of frames is finished. Null: nothing is reported. It must not
// throw; it may not stop the call (the console's interrupt poll does that).
struct ProgressSink {
    void (*report)(void* context, const Progress& progress) = nullptr;
    void* context = nullptr;
};

} // namespace tvdenoise
