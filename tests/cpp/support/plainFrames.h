// The frames of tvdenoise with nothing around their solves, as the tests and
// benchmarks call them: the settings s for every frame (rho given), no rule,
// certificate, scaling or state, the schedule on the calling thread's team.
#pragma once

#include "tvdenoise/denoiseFrames.h"
#include "tvdenoise/team.h"

namespace tvtest {

template <class T>
tvprox::SolveStatus plainFrames(T* out, const T* y, const tvdenoise::Frames& frames, const tvprox::Settings& s,
                                tvdenoise::Schedule schedule, const tvprox::Console& console,
                                tvdenoise::FrameReport* reports)
{
    tvdenoise::PlanOf<T> plan;
    plan.settings = s;
    plan.team = tvdenoise::currentTeam();
    plan.schedule = schedule;
    return tvdenoise::denoiseFrames(out, y, frames, plan, console, reports);
}

} // namespace tvtest
