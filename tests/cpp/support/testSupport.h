// Small helpers shared by the C++ tests: bit comparisons, counting text,
// a scoped OpenMP team size, and a console that keeps what the solvers print.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <omp.h>

#include "common/console.h"

namespace tvtest {

inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Occurrences of `what` in `text`, overlapping ones included.
inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Sets the OpenMP team size for its lifetime, then restores the previous one.
struct Threads {
    explicit Threads(int n) : previous(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~Threads() { omp_set_num_threads(previous); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    int previous;
};

// A solver console that appends every line to `text`, and reports an
// interrupt at its interruptAt-th poll (0: never).
struct CapturedConsole {
    std::string text;
    int interruptAt = 0;
    int polls = 0;
    tvprox::Console console() { return tvprox::Console{append, poll, this}; }

    static void append(void* self, const char* line) { static_cast<CapturedConsole*>(self)->text += line; }
    static bool poll(void* self)
    {
        CapturedConsole* c = static_cast<CapturedConsole*>(self);
        return ++c->polls == c->interruptAt;
    }
};

// What the solvers' entry points without a console print goes to the
// returned text once this has been called (the tests call it before any solve).
std::string& captureDefaultConsole();

// Takes what the default console received since the last call.
inline std::string takeDefaultConsole()
{
    std::string s;
    s.swap(captureDefaultConsole());
    return s;
}

} // namespace tvtest
