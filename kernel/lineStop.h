// How a caller stops the 1-D kernel inside a long line: a flag that the
// threads of one solve share, and the poll that raises it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tvprox::kernel {

// A scan asks shouldStop() once every `cadence` steps of one line (in the
// lanes: every `cadence` steps of a lane group in which no line ended), so a
// line shorter than that never asks, and a longer one costs a counter per
// step. Once the flag is up every scan that sees it gives up its line at
// once, leaving the line's outputs partly written; the caller then discards
// the pass (a solver reports SolveStatus::interrupted).
class LineStop {
public:
    using Poll = bool (*)(void* context);

    static constexpr int32_t cadence = 4096;

    // Never polls: only raise() stops.
    LineStop() = default;
    // Polls `poll(context)` from shouldStop on the thread that constructs it
    // (the caller's, whose host poll may only be asked there); the scans on
    // other threads see the flag. A null poll never polls.
    LineStop(Poll poll, void* context) : poll_(poll), context_(context), poller_(std::this_thread::get_id()) {}

    LineStop(const LineStop&) = delete;
    LineStop& operator=(const LineStop&) = delete;

    bool raised() const { return raised_.load(std::memory_order_relaxed); }
    void raise() { raised_.store(true, std::memory_order_relaxed); }

    // True when the flag is up, or when this is the polling thread and its
    // poll says so (which raises the flag).
    bool shouldStop()
    {
        if (raised()) {
            return true;
        }
        if (poll_ != nullptr && std::this_thread::get_id() == poller_ && poll_(context_)) {
            raise();
            return true;
        }
        return false;
    }

private:
    std::atomic<bool> raised_{false};
    Poll poll_ = nullptr;
    void* context_ = nullptr;
    std::thread::id poller_;
};

} // namespace tvprox::kernel
