// The team of a call: its bound, its clamp and the check that it can start.
#include "team.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One thread per 2^17 elements of work, at least one, at most the runtime's
// default for the calling thread (OMP_NUM_THREADS) and the processors. Every
// barrier of an iteration waits for the slowest thread, and on a machine
// where other work runs, a thread that lost its core holds up the rest:
// through tvprox.denoise on 15 cores under a load average of 25 to 40, a
// 64^2 image took 90 ms per iteration on 15 threads against 0.36 ms on one,
// 256^2 167 against 8.0, 512^2 159 against 30 (and 19 on two), 1024^2 240
// against 131 (74 on two); make bench-busy found 64^2 254 times slower on 4
// threads with 2 of the 4 cores busy. Small inputs gain little from a team
// even on an idle machine (a 256^2 iteration takes a few milliseconds on one
// thread); from 2^18 elements the team grows with the work: n threads from
// n * 2^17 elements (1024^2: 8), the whole machine for the largest inputs.
// On a quiet machine that rule leaves cores idle that a call from 2^18
// elements on gains from (512^2 on 6 free cores: 2 threads), so from there
// the team also takes every processor that nothing else runs on at the
// time of the call; below 2^18 the machine is not even looked at.
namespace {

constexpr int64_t workPerThread = int64_t(1) << 17;
constexpr int64_t idleCoresFrom = int64_t(1) << 18;

int64_t workOf(int64_t elements, int64_t frames)
{
    return frames > 0 && elements > INT64_MAX / frames ? INT64_MAX : elements * frames;
}

} // namespace

int defaultTeam(int64_t elements, int64_t frames, int idle)
{
    const int64_t work = workOf(elements, frames);
    const int most = clampTeam(omp_get_max_threads());
    int64_t team = work / workPerThread;
    if (work >= idleCoresFrom && idle > team) {
        team = idle;
    }
    return team < 1 ? 1 : team > most ? most : static_cast<int>(team);
}

int defaultTeam(int64_t elements, int64_t frames)
{
    const bool measured = workOf(elements, frames) >= idleCoresFrom;
    return defaultTeam(elements, frames, measured ? idleProcessors() : 0);
}

namespace {

// The state letter of a /proc stat line ("tid (name) S ..."): the first
// character after the last ')', since the name may hold spaces and parentheses.
char stateLetter(const char* line)
{
    const char* close = std::strrchr(line, ')');
    if (close == nullptr) {
        return '?';
    }
    ++close;
    while (*close == ' ') {
        ++close;
    }
    return *close;
}

// This process's threads that are runnable now (the calling one among them).
int ownRunnable()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 1;
    }
    int count = 0;
    char path[64];
    char line[512];
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
        std::FILE* f = std::fopen(path, "r");
        if (f == nullptr) {
            continue;
        }
        if (std::fgets(line, sizeof line, f) != nullptr && stateLetter(line) == 'R') {
            ++count;
        }
        std::fclose(f);
    }
    closedir(tasks);
    return count < 1 ? 1 : count;
}

} // namespace

int idleProcessors()
{
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return 0;
    }
    double one = 0.0, five = 0.0, fifteen = 0.0;
    long runnable = 0, total = 0;
    const int read = std::fscanf(f, "%lf %lf %lf %ld/%ld", &one, &five, &fifteen, &runnable, &total);
    std::fclose(f);
    if (read != 5) {
        return 0;
    }
    const long others = runnable - ownRunnable();
    const long idle = maxTeam() - (others > 0 ? others : 0);
    return idle > 0 ? static_cast<int>(idle) : 0;
}

int currentTeam()
{
    return omp_get_max_threads();
}

TeamScope::TeamScope(int team) : previous_(omp_get_max_threads()), set_(team > 0)
{
    if (set_) {
        omp_set_num_threads(team);
    }
}

TeamScope::~TeamScope()
{
    if (set_) {
        omp_set_num_threads(previous_);
    }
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
