// The default team on a quiet and on a busy machine: a call that sets no team
// (tvdenoise::defaultTeam: the work, and from 2^18 elements the processors
// nothing else runs on) against the same call on one thread, at 64^2 and
// 512^2, first on the machine as it is, then with a busy process on every
// processor this process may use (forked children that spin until they are
// ended). The default must use idle cores at 512^2 and keep a small image on
// a busy machine near its one-thread time. printTeamTable() writes the table.
#include "teamBench.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data.h"
#include "registry.h"
#include "tvdenoise/denoise.h"
#include "tvdenoise/team.h"

namespace bench {

namespace {

struct TeamRow {
    std::string size;
    bool busy;
    int idle;
    int team;
    int quietTeam;  // the team with every processor idle
    double defaultMs;
    double oneThreadMs;
};

std::vector<TeamRow>& teamRows()
{
    static std::vector<TeamRow> rows;
    return rows;
}

// Busy processes, one per processor of this process's set, ended with the
// object.
class BusyMachine {
public:
    explicit BusyMachine(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) {
                    spin = spin + 1;
                }
            }
            if (pid > 0) {
                children.push_back(pid);
            }
        }
        usleep(100000);  // until they run
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    ~BusyMachine()
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : children) {
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> children;
};

// One call of 20 iterations (tolerances 0: every iteration runs) on `threads`
// (0: the default team), in seconds; the team it ran on in *team.
double callSeconds(const std::vector<double>& y, const int64_t* extents, int64_t threads, int* team)
{
    std::vector<double> out(y.size());
    const double lambda = 0.1;
    tvdenoise::Request r;
    r.y = y.data();
    r.extents = extents;
    r.dims = 2;
    r.lambda = &lambda;
    r.lambdaCount = 1;
    r.maxIter = 20;
    r.epsAbs = 0.0;
    r.epsRel = 0.0;
    r.threads = threads;
    tvdenoise::Outcome outcome;
    const Clock::time_point t0 = Clock::now();
    tvdenoise::denoise(out.data(), r, tvprox::Console{}, &outcome);
    const double seconds = secondsSince(t0);
    *team = outcome.team;
    return seconds;
}

void runTeam(benchmark::State& state, int32_t side, bool busy)
{
    const std::vector<int32_t> ext = {side, side};
    const std::vector<double>& y = solverInput(ext);
    const int64_t extents[2] = {side, side};
    BusyMachine load(busy ? tvdenoise::maxTeam() : 0);
    TeamRow row{std::to_string(side) + "x" + std::to_string(side),
                busy,
                tvdenoise::idleProcessors(),
                0,
                tvdenoise::defaultTeam(int64_t(side) * side, 1, tvdenoise::maxTeam()),
                1e30,
                1e30};
    for (auto _ : state) {
        int team = 0, one = 0;
        // Interleaved, the fastest of the runs counts.
        const double d = callSeconds(y, extents, 0, &team);
        const double s = callSeconds(y, extents, 1, &one);
        row.team = team;
        row.defaultMs = std::min(row.defaultMs, d * 1e3);
        row.oneThreadMs = std::min(row.oneThreadMs, s * 1e3);
        state.SetIterationTime(d);
    }
    teamRows().push_back(row);
}

void registerTeam()
{
    for (int32_t side : {64, 512}) {
        for (bool busy : {false, true}) {
            const std::string name = std::string("defaultTeam/") + (busy ? "busy" : "asIs") + "/size:"
                                     + std::to_string(side) + "x" + std::to_string(side);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { runTeam(st, side, busy); })
                ->UseManualTime()
                ->Iterations(side > 256 ? 3 : 10)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

const Room teamRoom(45, registerTeam);

} // namespace

void printTeamTable()
{
    if (teamRows().empty()) {
        return;
    }
    std::printf("\n## The default team, on the machine as it is and with every processor busy\n\n"
                "A call of 20 iterations without a team against the same call on one thread (fastest of the "
                "interleaved runs); idle = tvdenoise::idleProcessors() before the calls; quiet team = the default "
                "team with all %d processors idle.\n\n", tvdenoise::maxTeam());
    std::printf("| size | machine | idle | default team | quiet team | default, ms | one thread, ms | default / one "
                "thread |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const TeamRow& r : teamRows()) {
        std::printf("| %s | %s | %d | %d | %d | %.2f | %.2f | %.2f |\n", r.size.c_str(), r.busy ? "busy" : "as it is",
                    r.idle, r.team, r.quietTeam, r.defaultMs, r.oneThreadMs, r.defaultMs / r.oneThreadMs);
    }
}

} // namespace bench
