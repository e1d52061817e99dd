// The front-ends' one computation: checks, defaults, team, schedule, frames.
#include "denoise.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <limits>
#include <new>

#include "common/solveResult.h"
#include "tvdenoise/team.h"

namespace tvdenoise {

namespace {

// Records a problem in the outcome and hands the same status back, so a check can set both fields
// and leave in one return statement. The status is stored as well as returned because denoise()
// reports outcome->status, not the value check() gave it.
Status refuse(Outcome* outcome, Status status, const char* message)
{
    outcome->status = status;
    outcome->message = message;
    return status;
}

// Expects a check that has already failed: whatever is not wrongRank gets the text about size,
// FramesCheck::ok included. The wording follows whether the caller named a frame dimension, since
// only then does the message speak of frames of a larger array.
const char* framesProblem(FramesCheck check, bool stacked)
{
    if (check == FramesCheck::wrongRank) {
        return stacked ? "frames must have two or three dimensions: frames of a 3-D or a 4-D array."
                       : "y must be an image or a volume (two or three dimensions); "
                         "denoise a stack of them with the option 'frames'.";
    }
    return stacked ? "a frame has more than 2^31 - 1 elements, or a plane that large."
                   : "y has more than 2^31 - 1 elements, or a plane that large.";
}

} // namespace

// Each enumerator maps to its own spelling. The switch has no default, so compilers that check
// enum switches can point out a Status added without a name here; a value outside the enumeration
// falls through to "unknown".
const char* reasonName(Status status)
{
    switch (status) {
    case Status::done: return "done";
    case Status::invalidDimensions: return "invalidDimensions";
    case Status::invalidFrames: return "invalidFrames";
    case Status::tooLarge: return "tooLarge";
    case Status::invalidLambda: return "invalidLambda";
    case Status::lambdaLength: return "lambdaLength";
    case Status::invalidRho: return "invalidRho";
    case Status::rhoLength: return "rhoLength";
    case Status::invalidSigma: return "invalidSigma";
    case Status::invalidTau: return "invalidTau";
    case Status::invalidState: return "invalidState";
    case Status::invalidTv: return "invalidTv";
    case Status::threadsUnavailable: return "threadsUnavailable";
    case Status::outOfMemory: return "outOfMemory";
    case Status::interrupted: return "interrupted";
    }
    return "unknown";
}


// The state's weights and the values of its filled blocks: finite, and
// within stateBound of the block's weights (the call's, without weights).
template <class T>
Status checkState(const RequestOf<T>& r, const Frames& f, Outcome* outcome)
{
    // The largest magnitude over all frames, not per frame, so one bright frame widens the bound
    // for every block. A NaN element fails the comparison and is passed over; an infinite one
    // makes the bound infinite.
    double data = 0;
    const int64_t total = f.count * f.elements();
    for (int64_t i = 0; i < total; ++i) {
        const double a = std::fabs(static_cast<double>(r.y[i]));
        data = a > data ? a : data;
    }
    const int64_t n = f.elements() * outcome->solver->stateArrays;
    for (int64_t k = 0; k < f.count; ++k) {
        // A block not marked as filled is never read, so it may hold anything, NaN included.
        if (r.stateFilled[k] == 0) {
            continue;
        }
        // The largest weight over the axes decides, so one bound serves all the blocks of a frame.
        // Stored weights come as f.rank consecutive values per frame: for volumes, frame 2 (k = 2)
        // has its weights at indices 6 to 8.
        double weight = 0;
        for (int a = 0; a < f.rank; ++a) {
            // Without the state's weights: the call's, or with the automatic
            // weight none known before the choice (only finiteness is checked).
            const double w = r.stateWeights != nullptr ? r.stateWeights[k * f.rank + a]
                             : r.lambdaAuto            ? std::numeric_limits<double>::infinity()
                                                       : r.lambda[a < r.lambdaCount ? a : 0] * r.tau;
            // Written as a negated comparison so that NaN is refused too. An infinite weight
            // passes and leaves only the finiteness test below.
            if (!(w >= 0)) {
                return refuse(outcome, Status::invalidState,
                              "the state's weights must be numbers >= 0 (the weights its frames were solved at).");
            }
            weight = w > weight ? w : weight;
        }
        // For example, a largest weight of 0.1 and data up to 1 give 1.6 + 2^-20, about 1.600001.
        const double bound = stateBound(weight, data);
        const T* block = r.state + k * n;
        for (int64_t i = 0; i < n; ++i) {
            const double v = std::fabs(static_cast<double>(block[i]));
            // The negated comparison catches NaN. The separate test for infinity is needed because
            // the bound itself can be infinite (automatic weight without stored weights, or
            // infinite data), and infinity <= infinity holds.
            if (!(v <= bound) || std::isinf(v)) {
                char message[256];
                std::snprintf(message, sizeof message,
                              "the state holds %s (frame %lld): a state's values are finite and at most 16 times "
                              "its largest weight plus 2^-20 times the data's largest magnitude (here %.3g).",
                              std::isnan(v) ? "NaN" : std::isinf(v) ? "an infinite value" : "a value too large",
                              static_cast<long long>(k + 1), bound);
                return refuse(outcome, Status::invalidState, message);
            }
        }
    }
    return Status::done;
}

// Stops at the first problem, and the order matters: the frames give the rank that selects the
// solver and the permitted weight counts, and the state is tested only after weights, tau and
// solver, because its size and its bound are computed from them. On success the outcome holds the
// frames, solver and team that planRequest() reads.
template <class T>
Status check(const RequestOf<T>& r, Outcome* outcome)
{
    // Clears what an earlier call may have left in the same outcome; a run that succeeds does not
    // set the status again.
    outcome->status = Status::done;
    outcome->message.clear();
    Frames f;
    const FramesCheck shape = describeFrames(r.extents, r.dims, r.frameDim, &f);
    if (shape != FramesCheck::ok) {
        // Size is tested first, so a frame that is too large is reported as such whether or not
        // the array is a stack; only a wrong rank is split into invalidFrames and
        // invalidDimensions.
        const Status status = shape == FramesCheck::tooLarge ? Status::tooLarge
                              : r.frameDim >= 0              ? Status::invalidFrames
                                                             : Status::invalidDimensions;
        return refuse(outcome, status, framesProblem(shape, r.frameDim >= 0));
    }
    outcome->frames = f;
    outcome->solver = findSolver(r.tv, f.rank);
    if (outcome->solver == nullptr) {
        char message[160];
        // The precision of 40 cuts a long tv name, so the rest of the sentence still fits the
        // buffer.
        std::snprintf(message, sizeof message, "tv '%.40s' has no solver for frames of %d axes.", r.tv, f.rank);
        return refuse(outcome, Status::invalidTv, message);
    }
    if (r.lambdaAuto) {
        // With the automatic weight a count of 0 is allowed and means equal proportions:
        // planRequest() then puts 1 on each axis.
        if (r.lambdaCount < 0 || (r.lambdaCount > 0 && r.lambda == nullptr)) {
            return refuse(outcome, Status::invalidLambda, "the weights' proportions are missing.");
        }
        if (r.lambdaCount > 1 && r.lambdaCount != f.rank) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "lambda's proportions must be one value, or one per axis of a frame (%d).", f.rank);
            return refuse(outcome, Status::lambdaLength, message);
        }
        for (int a = 0; a < r.lambdaCount; ++a) {
            if (!(r.lambda[a] > 0 && r.lambda[a] <= std::numeric_limits<double>::max())) {
                return refuse(outcome, Status::invalidLambda,
                              "the weights' proportions must be finite and greater than 0.");
            }
        }
        // A NaN sigma is the request to estimate it, so it has to be let through before the range
        // test, which would refuse it.
        if (!std::isnan(r.sigma) && !(r.sigma >= 0 && r.sigma <= std::numeric_limits<double>::max())) {
            return refuse(outcome, Status::invalidSigma, "sigma must be a finite number >= 0 (or estimated).");
        }
    } else {
        if (r.lambdaCount < 1 || r.lambda == nullptr) {
            return refuse(outcome, Status::invalidLambda, "lambda must hold at least one weight.");
        }
        if (r.lambdaCount != 1 && r.lambdaCount != f.rank) {
            char message[128];
            std::snprintf(message, sizeof message, "lambda must hold one weight, or one per axis of a frame (%d).",
                          f.rank);
            return refuse(outcome, Status::lambdaLength, message);
        }
        for (int a = 0; a < r.lambdaCount; ++a) {
            // A NaN weight is let through, as by the modules: it propagates into
            // the result like NaN data.
            if (r.lambda[a] < 0) {
                return refuse(outcome, Status::invalidLambda, "lambda must be 0 or greater (or NaN).");
            }
        }
    }
    // One value per frame counts only for a stack. A single value is left out here, because it is
    // the plain given rho even when the stack has one frame.
    const bool perFrame = r.rhoCount == f.count && f.stacked && r.rhoCount != 1;
    if (r.rhoCount != 0 && r.rhoCount != 1 && !perFrame) {
        char message[128];
        std::snprintf(message, sizeof message, "rho must be one value, or one per frame (%lld).",
                      static_cast<long long>(f.count));
        return refuse(outcome, Status::rhoLength, message);
    }
    for (int64_t k = 0; k < r.rhoCount; ++k) {
        // NaN fails the range test and is refused, and so is 0: the rho rule is asked for with
        // rhoCount 0, not with a rho of 0.
        if (!(r.rho[k] >= smallestRho && r.rho[k] <= largestRho)) {
            return refuse(outcome, Status::invalidRho,
                          "rho must be a number from 2^-20 to 2^20 (about 9.5e-7 to 1.05e6); outside it "
                          "the iteration cannot converge in double or single precision.");
        }
    }
    if (!(r.tau > 0 && r.tau <= std::numeric_limits<double>::max())) {
        return refuse(outcome, Status::invalidTau, "tau must be a finite number greater than 0.");
    }
    // The count must match exactly, since checkState() walks the state in blocks of this size. The
    // flags are required along with the values, because they tell which blocks may be read.
    if (r.state != nullptr && (r.stateFilled == nullptr || r.stateCount != stateValues(f, outcome->solver))) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "the state does not fit: this array's frames need %lld values (one multiplier per axis, per "
                      "frame), the state holds %lld.",
                      static_cast<long long>(stateValues(f, outcome->solver)), static_cast<long long>(r.stateCount));
        return refuse(outcome, Status::invalidState, message);
    }
    if (r.state != nullptr && f.count > 0) {
        const Status state = checkState(r, f, outcome);
        if (state != Status::done) {
            return state;
        }
    }
    // A thread count of 0 or less asks for the default, which depends on the size and the number
    // of frames.
    outcome->team = r.threads > 0 ? clampTeam(r.threads) : defaultTeam(f.elements(), f.count);
    // Tried before any solving, so that a team that cannot start comes back as a status with
    // advice.
    if (!teamCanStart(outcome->team)) {
        char message[192];
        std::snprintf(message, sizeof message,
                      "a team of %d threads cannot be started (each thread reserves its stack: "
                      "raise the address-space limit, lower OMP_STACKSIZE, or ask for fewer threads).",
                      outcome->team);
        return refuse(outcome, Status::threadsUnavailable, message);
    }
    return Status::done;
}

namespace {

// The step after check(): everything the frames are solved with, from the
// request, into one plan (denoiseFrames.h); the reports' storage. *automatic
// holds the automatic weight's request the plan points to.
template <class T>
Status planRequest(const RequestOf<T>& r, Outcome* outcome, PlanOf<T>* plan, AutoLambda* automatic)
{
    // check() must have succeeded: the frames, solver and team are taken from the outcome as it
    // left them.
    const Frames& f = outcome->frames;
    try {
        // Sized before the plan takes a pointer into `chosen` below; resizing that vector later
        // would leave the plan pointing at freed storage.
        outcome->reports.assign(static_cast<size_t>(f.count), FrameReport{});
        if (r.lambdaAuto) {
            outcome->chosen.assign(static_cast<size_t>(f.count), AutoLambdaReport{});
        }
    } catch (const std::bad_alloc&) {
        return refuse(outcome, Status::outOfMemory, "not enough memory for the reports of the frames.");
    }
    tvprox::Settings& s = plan->settings;
    bool equal = true;
    *automatic = AutoLambda{r.sigma, {1, 1, 1}};
    // All three slots are filled whatever the rank. A single weight is repeated on each axis, and
    // for an image the unused third slot gets the first weight.
    for (int a = 0; a < 3; ++a) {
        const double w = r.lambdaCount > 0 ? r.lambda[a < r.lambdaCount ? a : 0] : 1.0;
        // With the automatic weight, w is a proportion (tau multiplies the
        // chosen weights: PlanOf::tau).
        s.lambda[a] = r.lambdaAuto ? w : w * r.tau;
        automatic->axisRatio[a] = w;
        // Only the frame's own axes are compared. NaN never equals itself, so NaN weights count as
        // unequal and the full rank is passed on.
        equal = equal && (a >= f.rank || s.lambda[a] == s.lambda[0]);
    }
    if (r.lambdaAuto) {
        plan->autoLambda = automatic;
        plan->autoReports = outcome->chosen.data();
    }
    s.rho = r.rhoCount > 0 ? r.rho[0] : 0;
    // check() has ensured that a count above 1 is the number of frames, so rhoPerFrame can be
    // indexed by frame.
    plan->rho = r.rhoCount == 0 ? RhoSource::rule : r.rhoCount > 1 ? RhoSource::perFrame : RhoSource::given;
    plan->rhoPerFrame = r.rhoCount > 1 ? r.rho : nullptr;
    s.maxIter = r.maxIter;
    s.epsAbs = r.epsAbs;
    s.epsRel = r.epsRel;
    s.verbose = r.verbose;
    // The rule takes the mean of the weights; that of equal weights is
    // their value, whatever the rounding of their sum.
    plan->lambdaCount = equal ? 1 : f.rank;
    plan->solver = outcome->solver;
    plan->certify = true;
    plan->scale = true;
    plan->ruleTolerance = r.ruleTolerance && outcome->solver->scaledRule;
    plan->state = r.state;
    plan->filled = r.stateFilled;
    plan->weights = r.stateWeights;
    // Given weights already contain tau, so the plan gets 1 and tau is not applied twice: weight
    // 0.1 with tau 2 is stored as 0.2 with plan tau 1.
    plan->tau = r.lambdaAuto ? r.tau : 1.0;
    plan->team = outcome->team;
    plan->schedule = chooseSchedule(f, outcome->team, sizeof(T), outcome->solver);
    plan->progress = r.progress;
    // Kept in the outcome because interruptMessage() words its text by the schedule.
    outcome->schedule = plan->schedule;
    return Status::done;
}

} // namespace

// Checks, plans, solves, then translates the solver's status into the front-end's. The plan
// borrows pointers from the request, the outcome and the local `automatic`, so all three must
// outlive denoiseFrames(). A refused request returns before the solve and leaves outcome->seconds
// untouched.
template <class T>
Status denoise(T* out, const RequestOf<T>& r, const tvprox::Console& console, Outcome* outcome)
{
    const auto started = std::chrono::steady_clock::now();
    PlanOf<T> plan;
    AutoLambda automatic;
    if (check(r, outcome) != Status::done || planRequest(r, outcome, &plan, &automatic) != Status::done) {
        return outcome->status;
    }
    Interruption stopped;
    tvprox::SolveStatus status;
    {
        // The inner block ends the team's scope as soon as the frames are done, before the time is
        // taken.
        const TeamScope team(plan.team);
        status = denoiseFrames(out, r.y, outcome->frames, plan, console, outcome->reports.data(), &stopped);
    }
    outcome->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    switch (status) {
    case tvprox::SolveStatus::done:
        return Status::done;
    case tvprox::SolveStatus::outOfMemory:
        return refuse(outcome, Status::outOfMemory, "not enough memory for the work arrays of the solver.");
    case tvprox::SolveStatus::interrupted:
        // These fields must be set before the message is built, since interruptMessage() reads
        // them from the outcome.
        outcome->interruptedAfter = stopped.iterations;
        outcome->framesFinished = stopped.framesFinished;
        outcome->choosingWeight = stopped.choosingWeight;
        outcome->status = Status::interrupted;
        outcome->message = interruptMessage(*outcome);
        return Status::interrupted;
    }
    return outcome->status;
}


// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here; another element type needs its own lines.
template Status check(const Request&, Outcome*);
template Status check(const RequestFloat&, Outcome*);
template Status denoise(double*, const Request&, const tvprox::Console&, Outcome*);
template Status denoise(float*, const RequestFloat&, const tvprox::Console&, Outcome*);

// A null solver stands for the one findSolver() gives when no tv is named, and the rank must be
// one it has a solver for. With 2 state arrays, 10 frames of 64 x 48 need 10 * 2 * 3072 = 61440
// values.
int64_t stateValues(const Frames& frames, const SolverInfo* solver)
{
    if (solver == nullptr) {
        solver = findSolver(nullptr, frames.rank);
    }
    return frames.count * solver->stateArrays * frames.elements();
}

// The data term keeps the bound above 0 when the weight is 0: data up to 255 still allow about
// 0.00024. The refusal text in checkState() spells out both factors, so they must change together.
double stateBound(double weight, double data)
{
    return 16.0 * weight + std::ldexp(data, -20);
}

std::string interruptMessage(const Outcome& o)
{
    char message[256];
    const Frames& f = o.frames;
    // The automatic weight's search: its iterations, and what it was doing.
    const char* choosing = o.choosingWeight ? " while choosing the weight" : "";
    if (!f.stacked) {
        std::snprintf(message, sizeof message, "interrupted by the user after %d iterations%s", o.interruptedAfter,
                      choosing);
    } else if (o.schedule == Schedule::oneAfterAnother) {
        // Frames are solved in order here, so the number finished is also the zero-based index of
        // the frame in progress: 3 finished out of 10 reads "frame 4 of 10" and "frames 1 to 3
        // finished". With none finished that range would be empty, hence the separate text.
        const long long k = static_cast<long long>(o.framesFinished);
        if (k == 0) {
            std::snprintf(message, sizeof message,
                          "interrupted by the user after %d iterations of frame 1 of %lld%s; no frame finished",
                          o.interruptedAfter, static_cast<long long>(f.count), choosing);
        } else {
            std::snprintf(message, sizeof message,
                          "interrupted by the user after %d iterations of frame %lld of %lld%s; frames 1 to %lld "
                          "finished",
                          o.interruptedAfter, k + 1, static_cast<long long>(f.count), choosing, k);
        }
    } else {
        // With one frame per thread the finished frames need not be the first ones, so only their
        // number is given, not a range.
        std::snprintf(message, sizeof message,
                      "interrupted by the user after %d iterations%s (frames solved one per thread: %lld of %lld "
                      "finished)",
                      o.interruptedAfter, choosing, static_cast<long long>(o.framesFinished),
                      static_cast<long long>(f.count));
    }
    return message;
}

} // namespace tvdenoise
