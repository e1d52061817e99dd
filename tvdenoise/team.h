// The thread team of a tvdenoise or tvprox call: the largest team worth
// asking for, the clamp every requested team goes through, the team of a
// call that asks for none, and a check that a team can be started at all.
#pragma once

#include <cstdint>

namespace tvdenoise {

// The number of processors this process may run on (its CPU affinity mask,
// which taskset, cgroups' cpusets and batch schedulers restrict); the OpenMP
// runtime's processor count where the mask cannot be read. At least 1. More
// threads than this never speed this work up: they only take turns.
int maxTeam();

// A requested team size within [1, maxTeam()]: requests above the bound get
// the bound, requests below 1 get 1. Every team that a front-end asks for
// (the 'threads' option in Octave, threads= in Python and Dask) goes
// through it, so that no call asks the runtime for thousands of threads.
int clampTeam(int64_t requested);

// The processors of this process's set that nothing else runs on now: its
// processors (maxTeam) less the threads of other processes that are runnable
// at this moment (Linux: /proc/loadavg's count of runnable threads, less this
// process's own runnable ones in /proc/self/task), at least 0. 0 where it
// cannot be read. A few tens of microseconds.
int idleProcessors();

// The team of a call that sets none, for a stack of `frames` frames of
// `elements` elements each, on a machine with `idle` idle processors: one
// thread per 2^17 elements of work, at least one; from 2^18 elements of work
// (512^2) at least `idle` threads as well; at most the OpenMP runtime's
// default for the calling thread (OMP_NUM_THREADS, or one per processor) and
// the processors (clampTeam).
int defaultTeam(int64_t elements, int64_t frames, int idle);

// The same with the machine measured: idleProcessors() when the work is
// large enough for it to count (it is not read for smaller calls).
int defaultTeam(int64_t elements, int64_t frames);

// True when the runtime can start a team of `team` threads: threads that
// this process has not yet started are created first, with the stack size
// the runtime gives its own (OMP_STACKSIZE or GOMP_STACKSIZE when set, the
// system's default otherwise), and ended at once. The OpenMP runtime ends
// the whole process when it cannot start a thread; this check lets a front-
// end refuse the call instead. Teams that succeeded once are not checked
// again (the runtime keeps their threads).
bool teamCanStart(int team);

// The calling thread's team for the parallel regions it starts: the OpenMP
// runtime's default for it (omp_get_max_threads).
int currentTeam();

// Sets the calling thread's team for one scope (a call, or one thread's
// task in the frames' region) and puts the previous size back on every way
// out; team <= 0 leaves it as it is. The one place the front-ends set the
// runtime's team (tvdenoise::denoise, the frames, the Python binding).
class TeamScope {
public:
    explicit TeamScope(int team);
    ~TeamScope();
    TeamScope(const TeamScope&) = delete;
    TeamScope& operator=(const TeamScope&) = delete;

private:
    int previous_;
    bool set_;
};

} // namespace tvdenoise
