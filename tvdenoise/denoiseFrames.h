// The computation behind tvdenoise: one image or volume, or a stack of them
// along one dimension of the array (frames), each denoised with a weight per
// axis by the solvers of the three modules. Host-free: the gateway hands in
// the arrays, the settings and a console.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/console.h"
#include "common/solveResult.h"
#include "tvdenoise/autoLambda.h"
#include "tvdenoise/progress.h"
#include "tvdenoise/solvers.h"

namespace tvdenoise {

// How a column-major array of up to four dimensions divides into frames.
// Frame k holds, in its own column-major order, the elements whose index
// along the frame dimension is k; its element i + o*inner (i < inner) lies
// at i + k*inner + o*inner*count in the array. Without a frame dimension the
// whole array is the one frame.
struct Frames {
    int32_t rank;         // axes of one frame: 2 (images) or 3 (volumes)
    int32_t extents[3];   // the frame's extents: the array's, the frame dimension left out
    int64_t count;        // number of frames
    int64_t inner;        // elements of one frame that precede the frame dimension
    bool stacked;         // a frame dimension was given (even if of extent 1)

    int64_t elements() const
    {
        int64_t n = 1;
        for (int a = 0; a < rank; ++a) {
            n *= extents[a];
        }
        return n;
    }
    // A frame is one contiguous block of the array when nothing follows the
    // frame dimension, or when there is one frame.
    bool contiguous() const { return count == 1 || inner == elements(); }
};

enum class FramesCheck {
    ok,
    wrongRank,  // a frame would have fewer than two or more than three axes
    tooLarge,   // a frame does not fit the solvers' signed 32-bit indexing
};

// Describes the array of `dims` extents (dims >= 1) with frames along the
// 0-based dimension frameDim, or none when frameDim < 0. Dimensions up to
// frameDim that the array does not have count as extents of 1, so an
// M x N matrix with frames along dimension 3 is one M x N frame. Without
// frames, a 2-D array is one image and a 3-D array one volume. The solvers'
// limits: an image of at most 2^31 - 1 pixels; a volume of at most 2^31 - 1
// elements whose planes (d1*d2, d2*d3, d1*d3) fit as well.
FramesCheck describeFrames(const int64_t* extents, int dims, int frameDim, Frames* frames);

// How the frames are shared out over the thread team.
enum class Schedule : int32_t {
    // Each frame in turn on the whole team: the parallel 2-D solver (the
    // serial one on a team of one), or the 3-D solver.
    oneAfterAnother = 0,
    // Each frame on one thread of the team, on its own: the serial 2-D
    // solver, or the 3-D solver whose regions get a team of one. The team
    // takes the frames one by one as its threads become free.
    framePerThread = 1,
};

// The schedule for these frames on a team of `threads`, from measured run
// times (denoiseFrames.cpp gives the figures): one frame per thread for two
// frames or more when a frame has fewer than 2^18 elements or there are at
// least a quarter as many frames as threads, and the work arrays of the
// frames solved at once take at most 2 GiB; otherwise one after another.
// The limit counts bytes: elementBytes is the size of one element of the
// frames' work arrays (8 for double, 4 for single precision, whose frames
// take half the bytes and so may run one per thread up to twice the size).
// The work arrays are the solver's (solvers.h; null: the default model's
// for the frames' rank) and the two buffers of a gathered frame.
Schedule chooseSchedule(const Frames& frames, int threads, size_t elementBytes = sizeof(double),
                        const SolverInfo* solver = nullptr);

// What one frame's solve ended with.
struct FrameReport {
    int32_t count;       // the solver's count: 0-based iteration of convergence, or maxIter
    int32_t iterations;  // iterations run: count + 1 when converged, else count
    bool converged;      // both stopping tests passed within maxIter iterations
    // The residuals and tolerances of the last stopping tests that ran. The
    // primal test runs only in an iteration whose dual test passed, so its
    // values are NaN when the last dual test failed; all are NaN when no
    // iteration ran.
    double dualResidual;
    double dualTolerance;
    double primalResidual;
    double primalTolerance;
    // Filled by the steps of the plan (denoise.h's calls): the rho the
    // frame was solved with; true when its mean was returned by certificate
    // (count and iterations 0, converged, residuals 0, tolerances NaN); the
    // power of two e by which the frame's data, weights and epsAbs were
    // multiplied for the solve (its result multiplied by 2^-e), 0 for none.
    double rho = 0;
    bool certified = false;
    int32_t scaleExponent = 0;
};

// Where each frame's rho comes from.
enum class RhoSource : int32_t {
    given = 0,     // settings.rho, every frame
    perFrame = 1,  // rhoPerFrame[k]
    // The rho rule's value from the frame's own data (defaultRho) for its
    // weights settings.lambda[0 .. lambdaCount - 1] (or the automatic
    // search's), or defaultWarmRho when it starts from a filled state.
    rule = 2,
};

// Everything the frames of a call are solved with, resolved once by
// tvdenoise::denoise (denoise.h) from the request; each frame's own values
// (its rho, weights, scale and state block) follow from it in
// denoiseFrames.cpp's planFrame.
template <class T>
struct PlanOf {
    // The solver of every frame (solvers.h), or null: the default model's
    // for the frames' rank.
    const SolverInfo* solver = nullptr;
    // The weights (tau applied), rho when given, maxIter, the tolerances,
    // verbose.
    tvprox::Settings settings{};
    RhoSource rho = RhoSource::given;
    const double* rhoPerFrame = nullptr;  // count values, with RhoSource::perFrame
    // The weights' count for the rho rule: 1 when they are alike on every
    // axis (the mean of equal weights is their value, whatever the rounding
    // of their sum), else the frames' rank.
    int lambdaCount = 1;
    // With autoLambda, each frame's weights (and with RhoSource::rule its
    // rho at each weight) are chosen from the frame alone by chooseLambda
    // before its solve, on the frame's own schedule (the search's solves on
    // the team or on the frame's one thread); settings.lambda then holds the
    // weights' proportions only. autoReports gets count entries (owned by
    // the caller).
    const AutoLambda* autoLambda = nullptr;
    AutoLambdaReport* autoReports = nullptr;
    // Reports while the frames run (progress.h), on the calling thread.
    ProgressSink progress{};
    // A frame of two elements or more whose weights certify a constant
    // minimiser (constantCertified, when the solver's problem allows it)
    // gets its mean without a solve. An empty frame is not solved either:
    // count and iterations 0, converged (a solver would say "not
    // converged" for 0 x 0, or with zero tolerances).
    bool certify = false;
    // A frame whose largest magnitude lies outside [2^-100, 2^100) (float:
    // [2^-50, 2^50)) is solved multiplied by the power of two 2^e that
    // brings it into [0.5, 1), with its weights and epsAbs multiplied alike,
    // and its result multiplied back by 2^-e: exact for every value that is
    // a normal number at both scales, and the iterates scale with it, so the
    // count and the bits do not depend on the data's magnitude.
    bool scale = false;
    // Each frame's tolerances from the stopping rule (ruleTolerances of
    // defaults.h) at its weights (given or chosen, in the frame's scale), in
    // place of s.epsAbs and s.epsRel, which stay where the rule finds no
    // scale (weights 0, NaN or infinite). A frame that starts from a filled
    // state (a prox step inside an outer loop, which needs the minimiser)
    // keeps s.epsAbs and s.epsRel.
    bool ruleTolerance = false;
    // A warm start: frame k's solver state (common/solverState.h) is the
    // block of a * elements values at state + k * a * elements, a the
    // solver's stateArrays: its multipliers in its layout.
    // filled[k] != 0: the frame starts from its block. A frame its solver
    // finishes (SolveStatus::done after an iteration) leaves its final state
    // there and sets filled[k]; a frame that is interrupted, runs out of
    // memory, is empty or certified constant leaves its block and flag as
    // they were. A scaled frame's block is scaled with its data and back.
    // Null: every frame starts cold and nothing is kept.
    T* state = nullptr;
    uint8_t* filled = nullptr;
    // With a state, the weights each block was made at (frame k's rank
    // values at weights + k * rank, in the data's units), or null: the
    // frame's own. A frame whose weights equal them starts warm as above
    // (rho defaultWarmRho under RhoSource::rule); one whose every axis'
    // ratio lies within [warmWeightLowest, warmWeightHighest] (defaults.h) has its block's
    // multipliers multiplied by the ratio (a solver whose state arrays are
    // one per axis), its weights recorded, and takes the rule's rho; beyond
    // that it starts cold. Every frame its solver finishes records its
    // weights here.
    double* weights = nullptr;
    // With autoLambda: the factor of the chosen weights (a prox step's tau);
    // the frame is solved with tau times them.
    double tau = 1.0;
    // The team (>= 1) and how the frames are shared out over it. The
    // calling thread's runtime team is the caller's to set (denoise() does).
    int team = 1;
    Schedule schedule = Schedule::oneAfterAnother;
};
using Plan = PlanOf<double>;

// Where an interrupt found the frames: the iterations completed by the
// frame(s) in progress (the largest), and the frames finished before it.
// choosingWeight: a frame was interrupted in the automatic weight's search
// (iterations then counts that search's iterations).
struct Interruption {
    int32_t iterations = 0;
    int64_t framesFinished = 0;
    bool choosingWeight = false;
};

// Denoises every frame of y into out by the plan, frame by frame as if each
// were denoised alone: settings.lambda[a] weighs the differences along axis
// a of a frame. y and out are arrays of the described shape; y is only read,
// out's content on entry is not read. Frames that are not contiguous in the
// array are gathered into a buffer, solved there and scattered back. For T
// double and float: single precision solves by the solvers' float entry
// points (float iterates, stopping sums in double; the state in float); the
// steps read float data and compute in double: the rho rule gives the rho
// of the same values in double, the certificate's sums and mean are in
// double (the mean rounded to float once).
//
// Frame k's result is the one its solver gives on the frame alone: on the
// whole team (oneAfterAnother) or on one thread (framePerThread); the images
// of the two schedules are the same bits whenever they stop in the same
// iteration (the parallel solvers form their stopping sums per thread).
//
// The console gets the solvers' lines, and with verbose > 0 one closing
// line per frame of a stack, all on the calling thread and in frame order;
// in framePerThread each frame's lines are kept until its batch of a few
// frames per thread is done. The console's interrupt poll is asked on the
// calling thread only, once per iteration of the frames it solves. In
// framePerThread that is from inside the frames' parallel region: the
// calling thread is thread 0 of the team, polls in every iteration of its
// own frames and every millisecond once it has none left, and stops the
// other threads' frames at their next iteration through a flag. So the poll
// must be safe to call on the calling thread while other threads run (the
// hosts' polls read a flag; the Python binding's takes the GIL, which no
// other thread of the team needs). The lines reach the console only after
// the region, and the stopping tests' values go into the frames' reports,
// never to the caller's console. reports gets frames.count entries;
// `stopped`, when not null, says where an interrupt found the frames.
// Returns done, outOfMemory (a work array or buffer could not be obtained)
// or interrupted; every buffer is released before the return.
template <class T>
tvprox::SolveStatus denoiseFrames(T* out, const T* y, const Frames& frames, const PlanOf<T>& plan,
                                  const tvprox::Console& console, FrameReport* reports,
                                  Interruption* stopped = nullptr);

} // namespace tvdenoise
