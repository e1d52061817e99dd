// The team of a call: its bound, its clamp and the check that it can start.
#include "team.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace tvdenoise {

int maxTeam()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        count = CPU_COUNT(&set);
    }
    if (count < 1) {
        // No mask (another system, or more processors than the fixed-size
        // set holds): the runtime's count, which also reads the mask.
        count = omp_get_num_procs();
    }
    return count < 1 ? 1 : count;
}

int clampTeam(int64_t requested)
{
    const int bound = maxTeam();
    if (requested < 1) {
        return 1;
    }
    return requested > bound ? bound : static_cast<int>(requested);
}

int defaultTeam(int64_t elements, int64_t frames)
{
    (void)elements;
    (void)frames;
    return clampTeam(omp_get_max_threads());
}

namespace {

// The stack size the runtime gives its threads when the environment sets
// one, in bytes ("OMP_STACKSIZE=64M"; a number without a unit counts
// kilobytes), or 0 when it sets none or none that the runtime would read.
size_t runtimeStackSize()
{
    const char* names[] = {"OMP_STACKSIZE", "GOMP_STACKSIZE"};
    for (const char* name : names) {
        const char* text = std::getenv(name);
        if (text == nullptr) {
            continue;
        }
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (end == text) {
            continue;
        }
        while (std::isspace(static_cast<unsigned char>(*end))) {
            ++end;
        }
        unsigned long long unit = 1024;
        switch (std::tolower(static_cast<unsigned char>(*end))) {
        case 'b': unit = 1; break;
        case 'k': unit = 1024; break;
        case 'm': unit = 1024ull * 1024; break;
        case 'g': unit = 1024ull * 1024 * 1024; break;
        case '\0': break;
        default: continue;
        }
        return static_cast<size_t>(value * unit);
    }
    return 0;
}

// The threads of one check: each waits until all exist, so that their stacks
// are reserved at the same time, as a team's are.
struct Probe {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t released = PTHREAD_COND_INITIALIZER;
    bool done = false;

    static void* wait(void* self)
    {
        Probe* p = static_cast<Probe*>(self);
        pthread_mutex_lock(&p->lock);
        while (!p->done) {
            pthread_cond_wait(&p->released, &p->lock);
        }
        pthread_mutex_unlock(&p->lock);
        return nullptr;
    }
};

// The largest team this thread has started: the runtime keeps a pool of
// threads per calling thread, so a team this size or smaller creates none.
thread_local int largestStarted = 1;

} // namespace

bool teamCanStart(int team)
{
    if (team <= largestStarted) {
        return true;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const size_t stack = runtimeStackSize();
    if (stack > 0) {
        pthread_attr_setstacksize(&attributes, stack);
    }
    Probe probe;
    std::vector<pthread_t> threads;
    bool ok = true;
    try {
        threads.reserve(static_cast<size_t>(team - largestStarted));
    } catch (...) {
        ok = false;
    }
    for (int i = largestStarted; i < team && ok; ++i) {
        pthread_t t;
        if (pthread_create(&t, &attributes, Probe::wait, &probe) != 0) {
            ok = false;
        } else {
            threads.push_back(t);
        }
    }
    pthread_mutex_lock(&probe.lock);
    probe.done = true;
    pthread_cond_broadcast(&probe.released);
    pthread_mutex_unlock(&probe.lock);
    for (pthread_t t : threads) {
        pthread_join(t, nullptr);
    }
    pthread_attr_destroy(&attributes);
    if (ok) {
        largestStarted = team;
    }
    return ok;
}

} // namespace tvdenoise
