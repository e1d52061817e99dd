// The one computation behind every front-end: tvdenoise (through its module
// tvdenoise_mex) and tvprox.denoise (through the Python binding) hand their
// array and options to tvdenoise::denoise, so that the two give the same bits
// by construction. It checks the values, fills in the defaults (defaults.h),
// clamps the team (team.h), chooses the frames' schedule, and per frame
// returns the mean where the weights certify it (certificate.h), brings
// tiny or huge data into the arithmetic's range by a power of two, and runs
// the solver (denoiseFrames.h). Host-free: errors come back as a Status with
// a message, never as an exception or a host error.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/console.h"
#include "tvdenoise/progress.h"
#include "tvdenoise/defaults.h"
#include "tvdenoise/denoiseFrames.h"

namespace tvdenoise {

// How a call ended. Every status but done and interrupted is found by check()
// before anything is computed; the front-ends turn it into the error
// "<front-end>:<reasonName>" (tvdenoise:invalidRho, ...) with the message.
enum class Status : int32_t {
    done = 0,
    invalidDimensions,   // no frames, and the array is neither an image nor a volume
    invalidFrames,       // the frame dimension leaves frames that are neither
    tooLarge,            // a frame beyond the solvers' 32-bit indexing
    invalidLambda,       // a weight < 0 (NaN is let through, as by the modules), or none
    lambdaLength,        // neither one weight nor one per axis of a frame
    invalidRho,          // rho outside [smallestRho, largestRho] (defaults.h), or NaN
    rhoLength,           // neither one rho nor one per frame
    invalidSigma,        // with lambdaAuto: a noise level < 0 or infinite
    invalidTau,          // tau not finite or not > 0
    invalidState,        // a warm-start state that does not fit the array and its frames
    invalidTv,           // no solver of the named model for frames of this rank (solvers.h)
    threadsUnavailable,  // the team cannot be started (address-space limits)
    outOfMemory,         // a work array could not be obtained
    interrupted,         // the console's interrupt poll stopped the run
};

// "invalidRho" and so on: the reason part of an error identifier.
const char* reasonName(Status status);

// One call. y is a column-major array of `dims` extents; it is only read.
// The element type T is double, or float for single precision (Request and
// RequestFloat below): the weights, rho, tau and the tolerances are double
// either way; a float call solves in float (denoiseFrames.h says what stays
// in double) and its state is float.
template <class T>
struct RequestOf {
    const T* y = nullptr;
    const int64_t* extents = nullptr;
    int dims = 0;
    // The model, a name of solvers.h's list ("anisotropic"), or null for
    // the default (the list's first).
    const char* tv = nullptr;
    // The 0-based dimension that holds the frames, or -1 for none (then the
    // array is one image or one volume). See describeFrames.
    int frameDim = -1;
    // One weight for every axis (lambdaCount 1), or one per axis of a frame.
    const double* lambda = nullptr;
    int lambdaCount = 0;
    // Each frame's weights chosen from its own data (autoLambda.h: the noise
    // estimate, then SURE over factors of it). lambda then gives the
    // weights' proportions per axis (one per axis, finite and > 0), or none
    // (lambdaCount 0): alike on every axis.
    bool lambdaAuto = false;
    // With lambdaAuto: the noise's standard deviation in the data's units for
    // every frame, or NaN to estimate each frame's.
    double sigma = std::numeric_limits<double>::quiet_NaN();
    // No rho (rhoCount 0): each frame takes the rule's (defaultRho) from its
    // own data. One: every frame. One per frame of a stack: each its own.
    const double* rho = nullptr;
    int64_t rhoCount = 0;
    int32_t maxIter = defaultMaxIter;  // <= 0: no iteration
    double epsAbs = defaultEpsAbs;
    double epsRel = defaultEpsRel;
    // The call gives no tolerances: each frame stops by the rule of
    // defaults.h (StopRule, in the frame's own scale), epsAbs and epsRel
    // applying only where the rule finds no scale (weights 0 or NaN). A
    // frame that starts from a filled state (a prox step inside an outer
    // loop, which needs the minimiser) keeps epsAbs and epsRel.
    bool ruleTolerance = false;
    int32_t verbose = 0;
    // The team: 0 for defaultTeam, else clamped by clampTeam.
    int64_t threads = 0;
    // Reports while the call runs (progress.h); none by default.
    ProgressSink progress{};
    // The prox of tau times the weighted total variation: every weight is
    // multiplied by tau (finite, > 0) before anything else, the product a
    // caller forming lambda * tau by hand would get, so the same bits. With
    // lambdaAuto, each frame's chosen weights are multiplied by tau (the
    // search chooses them for the data as they are), so the weights used are
    // tau * AutoLambdaReport::lambda.
    double tau = 1.0;
    // A warm start, as an outer algorithm calling this prox again and again
    // on nearby inputs wants: the solvers' state of every frame, stateCount
    // = stateValues(frames, solver) values (see PlanOf in denoiseFrames.h:
    // frame k's block holds the solver's multipliers), and one flag per
    // frame, nonzero when its block holds a state to start from. The call
    // refreshes the block and sets the flag of every frame it solves; an
    // interrupted or failed call leaves both usable. Null: cold starts.
    T* state = nullptr;
    int64_t stateCount = 0;
    uint8_t* stateFilled = nullptr;
    // With a state: the weights each frame's block was made at, frames *
    // rank values (frame k's at k * rank), in the data's units with tau
    // applied; the call writes those it used for every frame it solves. A
    // frame whose weights changed scales its multipliers by the ratio, or
    // starts cold beyond [warmWeightLowest, warmWeightHighest] (defaults.h). Null: the state is
    // taken to be of this call's weights. check() refuses a filled block
    // with a value that is not finite or larger than stateBound of its
    // weights, and weights that are not finite and >= 0.
    double* stateWeights = nullptr;
};
using Request = RequestOf<double>;
using RequestFloat = RequestOf<float>;

// The number of state values a warm start of these frames needs by the
// solver (null: the default model's for the frames' rank).
int64_t stateValues(const Frames& frames, const SolverInfo* solver = nullptr);

// The largest magnitude a state's multiplier may have, for a block made at
// weights whose largest is `weight`, on data whose largest magnitude is
// `data`: 16 * weight + 2^-20 * data. At a solution the multipliers of axis a
// are differences of values within +-lambda_a, so at most 2 lambda_a; after
// any number of iterations (rho 2^-20 to 2^20, weights 1e-3 to 1, images
// and volumes) they were measured within 3.3 lambda; the data's term
// allows for the rounding of a zero weight's multipliers.
double stateBound(double weight, double data);

// What a call did.
struct Outcome {
    Status status = Status::done;
    std::string message;  // for an error: what was expected
    Frames frames{};      // the array's division into frames (valid once checked)
    const SolverInfo* solver = nullptr;  // the frames' solver (valid once checked)
    // One per frame: the solver's report, the rho it used, whether the mean
    // was returned by certificate, and the power of two the data was scaled
    // by. Frames an interrupt left unsolved keep count 0, iterations 0,
    // converged false, NaN residuals.
    std::vector<FrameReport> reports;
    // With lambdaAuto, one per frame: sigma, the chosen weights and the
    // factors and SURE values tried, in the data's units.
    std::vector<AutoLambdaReport> chosen;
    int team = 0;                                // the clamped team of the call
    Schedule schedule = Schedule::oneAfterAnother;
    double seconds = 0;                          // time in denoise()
    // interrupted: the iterations the interrupted frame had completed (the
    // largest among the frames in progress), and how many frames had
    // finished, all of them frames 1 .. framesFinished when the frames ran
    // one after another.
    int32_t interruptedAfter = 0;
    int64_t framesFinished = 0;
    // interrupted while a frame's weight was being chosen (lambdaAuto):
    // interruptedAfter then counts the iterations of that frame's search.
    bool choosingWeight = false;
};

// Checks the request: the frames, the weights, rho, the team; fills
// outcome->frames and outcome->team. Returns the status (also in outcome).
// Does not run anything and allocates only the message (and, when the call
// asks for the default team of a large frame, what reading the machine's
// load takes: team.h, idleProcessors).
// For T double and float (Request, RequestFloat).
template <class T>
Status check(const RequestOf<T>& request, Outcome* outcome);

// Checks the request, then denoises y into out (an array of y's shape; its
// content on entry is not read) on a team of outcome->team threads: the
// calling thread's team size is set for the call and restored before the
// return. The console gets the solvers' lines (see denoiseFrames) and is
// polled for an interrupt. On any status but done, out holds no result.
// Single precision (T float): y and out are float arrays; the same checks,
// defaults and steps, the float solvers. A float frame's work arrays take
// half the bytes of a double one's.
template <class T>
Status denoise(T* out, const RequestOf<T>& request, const tvprox::Console& console, Outcome* outcome);

// The interrupt message of the front-ends, as the modules': "interrupted by
// the user after N iterations", " while choosing the weight" when the
// automatic weight's search was running (N its iterations), and for a stack
// which frames were finished.
std::string interruptMessage(const Outcome& outcome);

} // namespace tvdenoise
