function [x, info, state] = tvdenoise(y, lambda, varargin)
%TVDENOISE  Total-variation denoising of an image, a volume or a stack of them.
%
%   X = TVDENOISE(Y)
%   X = TVDENOISE(Y, LAMBDA)
%   X = TVDENOISE(Y, LAMBDA, NAME, VALUE, ...)
%   X = TVDENOISE(Y, NAME, VALUE, ...)
%   [X, INFO] = TVDENOISE(...)
%   [X, INFO, STATE] = TVDENOISE(V, LAMBDA, 'tau', TAU, 'state', STATE, ...)
%
%   Approximates the array X that minimises
%
%       0.5*||X - Y||^2 + sum over the axes a of LAMBDA(a) * (sum over the
%                         lines along axis a of |X(i+1) - X(i)|)
%
%   for an image (Y is M x N) or a volume (d1 x d2 x d3), or for every frame
%   of a stack of them on its own. The problem is solved by ADMM with one
%   split variable per axis; each line problem is solved exactly. The work
%   is spread over an OpenMP thread team, normally one thread per core.
%
%   Inputs
%     Y        real double, single or integer array with finite values: an M x N
%              image or a d1 x d2 x d3 volume, or with 'frames' a stack of
%              either. A single Y is solved in single precision and gives
%              a single X (and STATE) in half the memory of double; INFO
%              and the options stay double (see "Single precision" below).
%     LAMBDA   regularisation weight, >= 0, in the units of Y: a scalar for
%              every axis, or a vector of one weight per axis of the image
%              or volume (of one frame with 'frames'), in the order of Y's
%              dimensions; [0.1 0.1 0.03] suits a volume sampled three times
%              coarser along dimension 3. A weight of 0 leaves the lines
%              along its axis free; larger gives flatter results.
%              'auto' (or LAMBDA left out): chosen from the data, the same
%              on every axis and for each frame on its own: the noise
%              level SIGMA is estimated (or given by 'sigma'), and the
%              weight is the one that minimises Stein's unbiased risk
%              estimate SURE over factors of SIGMA (about five solves'
%              time). Measured on photographs and piecewise-constant
%              phantoms (studies/lambda_study.py), 'auto' lands within
%              0.05 dB of the best weight of a fine grid in the median and
%              0.7 dB at worst; the best LAMBDA/SIGMA is about 0.6 on
%              photographs (0.25 on fine texture, 1.2 on smooth scenes) and
%              about 1 on piecewise-constant ones, so no fixed ratio serves
%              both, and LAMBDA = SIGMA loses 0.6 dB in the median.
%              LAMBDA given as text ('0.1') is refused: give it as a number.
%
%   Integer images (uint8, uint16, int16, ... as MATLAB's image functions
%   take them): Y is computed in double on its own values, so LAMBDA and
%   SIGMA are in those units (for a uint8 image in 0 .. 255, 255 times the
%   weight of the same image in [0, 1]), and X is returned in Y's class
%   (rounded, saturated at the class's range). Python's tvprox.denoise
%   differs here: it converts integer images to floats in [0, 1] first, as
%   scikit-image does, unless preserve_range=True.
%
%   An M x N x 3 (or x 4) Y without 'frames' is denoised as a volume, its
%   colour channels smoothed across each other, and warns
%   (tvdenoise:colourAsVolume): pass 'frames', 3 to denoise each channel
%   on its own, or warning('off', 'tvdenoise:colourAsVolume') for a volume.
%
%   Options, as name-value pairs (names in any case)
%     'tv'       the model: 'anisotropic' (default; the modules' sum over
%                the axes of absolute differences), 'isotropic' (the norm
%                of the gradient at each pixel, LAMBDA per axis a spacing
%                inside the norm; keeps oblique edges and round shapes;
%                solved by an accelerated primal-dual method to the relative
%                duality gap tol(2), 'rho' and tol(1) unused, the same bits
%                at every team size) or 'colour' (the norm over the axes and
%                the channels together, so an edge is one edge in every
%                channel; an image with channels, named by 'channels').
%     'channels' with 'tv', 'colour': the dimension of Y that holds the
%                channels (default 3); one report for the whole image.
%     'noise'    'gaussian' (default) or 'poisson': Y holds counts; the
%                call denoises 2*sqrt(Y + 3/8) (Anscombe; noise close to
%                Gaussian of standard deviation 1, so the automatic weight
%                takes 'sigma' 1 unless given, and a given LAMBDA is in the
%                stabilised units) and returns the closed-form approximation
%                of the exact unbiased inverse (Makitalo and Foi, 2011), 0
%                below the transform of 0; always double, no state. An
%                automatic weight that estimates a noise rising with the
%                intensity warns (tvdenoise:risingNoise) and names it.
%     'sigma'    with LAMBDA 'auto': the standard deviation of the noise
%                in Y's units, finite and >= 0 (default: estimated for
%                each frame from its 7 x 7 patches, within 2 % of the true
%                value in the median on photographs; fine texture that looks
%                like noise reads high, by up to 16 % at SIGMA 0.04).
%     'rho'      ADMM penalty, from 2^-20 to 2^20 (about 9.5e-7 to
%                1.05e6): rho has no units, and outside that range no run
%                converges (far outside it, runs would report garbage as
%                converged; the modules take any rho with a finite
%                reciprocal). It changes the speed of
%                convergence, not the minimiser. Default, for each frame
%                from its own data:
%                r = mean(LAMBDA)/delta, where delta = median(abs(diff(F(:))))
%                over the frame F (of more than 2^20 differences, 2^20
%                evenly spaced) is close to the noise level; images take
%                5*r, volumes min(5*r, max(2, 4/r)), both kept within
%                [0.5, 4]: within 1.5 times the fewest iterations to objective gaps of 1e-3 and
%                1e-4 on every case measured (see the README); for
%                tolerances much tighter than 1e-4, two to four times that
%                is faster. INFO.rho tells the value; 'maxIter', 0 obtains
%                it without iterating.
%     'maxIter'  iteration limit, a whole number >= 0 or Inf (default 500).
%                0 runs no iteration and returns the average of the initial
%                line passes (or the mean, where LAMBDA certifies it).
%     'tol'      [epsAbs epsRel], absolute and relative stopping
%                tolerances, >= 0; a scalar sets both. [0 0] runs all
%                maxIter iterations. Default: stop when the picture is
%                done, in its own scale, in two passes: first at a
%                per-element change below 2^-5 times the weight (epsAbs =
%                2^-5 * mean(LAMBDA) * sqrt(M*N) / max(M, N), volumes
%                2^-5 * mean(LAMBDA); epsRel = 0), where photographs are
%                done; a result whose total variation lies in a few large
%                steps (a piecewise-constant scene: 80 % of it or more in
%                its largest 5 % of differences, or 71 % with 30 % in steps
%                above twice the median difference d of consecutive
%                elements of Y) is solved again from the start at 2^-12
%                times the weight, and so is a given LAMBDA below 0.8 d (a
%                weight that small needs it on every scene). Data and weight multiplied by any constant
%                take the same passes and count (an 8-bit image those of
%                the same image in [0, 1]). Measured on photographs,
%                phantoms and volumes at sigma 0.05 to 0.2
%                (docs/stopping-study.md): within 0.02 dB of the
%                minimiser's PSNR (or above), the automatic weight's
%                photographs in 5 to 11 iterations. LAMBDA 0 or NaN stops at
%                [1e-4 1e-4], and so does a frame warm-started from
%                'state' (a prox step needs the minimiser: give 'tol').
%     'verbose'  true prints the stopping tests of every iteration and a
%                summary line (default false). 'progress' prints instead one
%                line that rewrites itself, for calls longer than a second:
%                the iterations run (with 'frames', the frames done) and the
%                time, and "choosing lambda" while the automatic weight's
%                search runs.
%     'threads'  the team size for this call, a whole number from 1 to
%                1024 (default: one thread per 2^17 elements of work, and
%                from 512^2 elements on at least the processors that are
%                idle when the call starts; at most the OpenMP runtime's
%                default, which OMP_NUM_THREADS sets), at most the number of
%                processors this process may run on (its affinity mask):
%                a larger request gets that many, since more threads only
%                take turns. The previous
%                setting is restored after the call. A team that cannot be
%                started (each thread reserves its stack, which an
%                address-space limit may forbid) is refused with
%                tvdenoise:threadsUnavailable before anything runs.
%     'tau'      a step size > 0 (default 1): the call computes the prox of
%                TAU * LAMBDA * TV, every weight multiplied by TAU (the
%                same bits as passing LAMBDA * TAU); with LAMBDA 'auto',
%                TAU times the chosen weights. INFO.lambda reports the
%                weights used. An outer algorithm
%                (FISTA, ADMM, primal-dual) passes its step here and keeps
%                LAMBDA as it is.
%     'state'    the third output of the previous call on an array of the
%                same size, class and frames: the solve starts from the
%                solver's state of that call (its multipliers) instead
%                of from scratch, which on a nearby input takes a few
%                iterations where a cold start takes tens ("warm start"). A
%                call with the same input as the one that made the state
%                converges at its first or second iteration. [] starts cold.
%                A state of another array is refused (tvdenoise:invalidState),
%                and so is a damaged one: a field of the wrong kind, or
%                values that are not finite or larger than 16 times the
%                largest weight the state was made at plus 2^-20 times
%                Y's largest magnitude (at a solution the multipliers of
%                an axis lie within twice its weight; states of any run
%                were measured within 3.3 times).
%                Without 'rho', a warm-started frame takes rho = 1 (measured
%                best for warm starts; the default rule suits cold ones).
%                A state remembers the weights it was made at (TAU
%                included): at other weights a frame starts from the
%                multipliers scaled by the ratio of the weights, with the
%                default rule's rho, when each axis' weight grew by at
%                most 5 % or shrank by at most 2 % (measured: then at most
%                0.9 times the cold start's iterations, median 0.5), and
%                cold beyond (a state of other weights then costs more
%                iterations than a cold start: up to 7 times as many).
%                Inside an outer algorithm, use tolerances tighter than the
%                default, e.g. 'tol', 1e-6: a prox step needs more accuracy
%                than a picture.
%     'frames'   the dimension D along which Y is a stack of independent
%                frames: with D = 3 each Y(:,:,k) of an M x N x K array is
%                denoised on its own, with D = 4 each Y(:,:,:,k) of a 4-D
%                array; any dimension may hold the frames, whose extents are
%                then the others in order. Many small frames are spread over
%                the threads, one frame per thread at a time; a few large
%                ones are denoised one after another, each by the whole team.
%
%   Outputs
%     X        the denoised array, the size of Y (the average of the split
%              variables).
%     INFO     struct with the fields
%                iterations       iterations run (with 'frames' a row of one
%                                 per frame, as are the next five fields)
%                converged        true where both stopping tests passed
%                                 within maxIter iterations
%                dualResidual, dualTolerance
%                                 the last dual test
%                primalResidual, primalTolerance
%                                 the last primal test; NaN where the last
%                                 dual test failed (the primal test then
%                                 does not run), and where no iteration ran
%                lambda           the weights used, one per axis: TAU
%                                 times the given ones (with 'auto' TAU
%                                 times the chosen ones, a row per frame)
%                tau              the step size TAU
%                sigma            with 'auto': the noise level used, one
%                                 per frame
%                search           with 'auto': per frame, the weights tried
%                                 (lambda) and their SURE values (sure), a
%                                 struct array
%                rho              the penalty of each frame (given, or
%                                 the default's value)
%                maxIter, tol     the parameters used (tol [] for the
%                                 default stopping rule)
%                certified        true where the mean was returned because
%                                 LAMBDA certifies it to be the minimiser
%                                 (see below); iterations 0 there
%                scaleExponent    e where the frame's data was multiplied
%                                 by 2^e for the solve (0: not scaled)
%                threads          the team size of the call
%                schedule         'whole team' (one frame after another,
%                                 each on the whole team) or 'frame per
%                                 thread'
%                time             seconds taken by the call
%     STATE    the solver's state after the call, for 'state' of the next
%              call (a struct: the array's class, size and frames, the
%              values, which frames hold a state, and the weights each
%              frame's state was made at, a row per frame). Asking for it
%              costs one array of Y's size per axis.
%
%   Single precision. TVDENOISE(SINGLE(Y), ...) solves with single
%   iterates and work arrays (half the bytes of double) and returns single.
%   The stopping tests sum in double, rho's rule and the large-weight proof
%   read the single values in double (so the same values give the same rho
%   in both precisions), and the result is the same, bit for bit, for every
%   'threads'. Against double its objective lies within about 1e-5
%   (relative) at tight tolerances. Single data outside [2^-50, 2^50) in
%   magnitude is scaled by a power of two (double data: outside
%   [2^-100, 2^100)).
%
%   Two things the modules do not do, so that no weight or magnitude gives
%   garbage reported as converged:
%   - Large weights. Where LAMBDA is large enough to prove the minimiser
%     constant, the frame's mean is returned (INFO.certified). The proof: a
%     path through all elements along the grid (a snake along one axis,
%     then the next) whose partial sums of Y - mean stay within the weight
%     of each step's axis gives a dual certificate. On a line the condition
%     is exactly LAMBDA >= max_k |sum_{j<=k} (y_j - mean)|.
%   - Tiny and huge magnitudes. A frame whose largest magnitude lies outside
%     [2^-100, 2^100) is solved multiplied by a power of two that brings it
%     to [0.5, 1), with LAMBDA and the absolute tolerance alike, and the
%     result multiplied back (INFO.scaleExponent): exact for normal
%     numbers, so the result does not depend on the data's magnitude.
%     Subnormal results lose their low bits in the scaling back; values so
%     large that differences of them overflow remain out of reach.
%   An empty Y, or an empty frame, is returned as it is: converged, after
%   no iteration.
%
%   With a scalar LAMBDA and the same team, X is bit for bit the output of
%   PLANARPROXPAR (images) or VOLUMEPROXPAR (volumes) called with the same
%   RHO, MAXITER and TOL, and their count is INFO.iterations minus
%   INFO.converged, except where INFO.certified or INFO.scaleExponent says
%   otherwise, and for an empty Y. Each frame of a stack is denoised as it would be alone:
%   by the whole team or, with one frame per thread, on one thread; the two
%   give the same bits whenever they stop in the same iteration (the
%   stopping sums are formed per thread, so a borderline run can stop one
%   iteration apart).
%
%   Console lines ('verbose' true), tolerance first, residual second:
%     DualError and Resideual is <tolerance> <residual>   every iteration
%     PriError and Resideual is <tolerance> <residual>    when the dual test passed
%   With 'frames', after each frame's lines:
%     tvdenoise: frame <k> of <K> converged in <n> iterations
%   (or "did not converge in <maxIter> iterations", or "is constant, its
%   mean (certified by lambda)"); frames denoised one per thread print their
%   lines after each batch of frames, in frame order.
%   At the end one summary line, such as
%     tvdenoise: 256 x 256, converged in 28 iterations, rho 4, 8 threads, 0.05 s
%     tvdenoise: 100 frames of 64 x 64, 100 of 100 frames converged, 18 to 35
%                iterations, frame per thread, rho 4, 8 threads, 0.4 s
%
%   Errors
%     tvdenoise:nargin             no input
%     tvdenoise:invalidSigma       'sigma' is not a finite value >= 0
%     tvdenoise:invalidNoise       'noise' is neither 'gaussian' nor 'poisson'
%     tvdenoise:invalidTv          'tv' names no model, or 'colour' without an image with channels
%     tvdenoise:invalidY           Y is not a real, full double, single or integer array of finite values
%     tvdenoise:invalidDimensions  Y is neither an image nor a volume, and no 'frames'
%     tvdenoise:invalidLambda      LAMBDA is not a real vector of finite values >= 0 (or is text)
%     tvdenoise:lambdaLength       LAMBDA has neither one element nor one per axis
%     tvdenoise:invalidOption      an option name that is not a character string
%     tvdenoise:unknownOption      an option name that tvdenoise does not know
%     tvdenoise:missingValue       an option name without a value
%     tvdenoise:invalidRho, tvdenoise:invalidMaxIter, tvdenoise:invalidTolerance,
%     tvdenoise:invalidVerbose, tvdenoise:invalidThreads, tvdenoise:invalidFrames
%                                  an option value out of its range above
%     tvdenoise:rhoLength          a RHO vector of neither one nor one per frame
%     tvdenoise:invalidTau         TAU is not a finite number > 0
%     tvdenoise:invalidState       a STATE that is not one of an array of this size,
%                                  class and frames, or is damaged (see 'state')
%     tvdenoise:tooLarge           an image or frame of more than 2^31 - 1
%                                  elements (volumes: or a plane that large)
%     tvdenoise:threadsUnavailable the team cannot be started
%     tvdenoise:outOfMemory        the work arrays could not be allocated
%     tvdenoise:interrupted        stopped by Ctrl-C; the message says after how
%                                  many iterations, "while choosing the
%                                  weight" when the automatic weight's search
%                                  was running (the count is then the
%                                  search's), and for a stack which frames
%                                  were finished
%     tvdenoise:notCompiled        the module tvdenoise_mex has not been built
%
%   Examples
%     y = 0.5 + 0.1 * randn(256);
%     x = tvdenoise(y, 0.1);
%     [v, info] = tvdenoise(0.5 + 0.1 * randn(64, 64, 32), [0.1 0.1 0.03]);
%     x = tvdenoise(0.5 + 0.1 * randn(64, 64, 100), 0.1, 'frames', 3);
%     [x, info] = tvdenoise(y);                % lambda from the data: info.lambda, info.sigma
%     x = tvdenoise(y, 'auto', 'sigma', 0.1);  % the noise level known
%     % a prox step inside an outer loop, warm-started from the last call
%     st = [];
%     for k = 1:20
%       v = 0.5 + 0.1 * randn(64);   % the outer algorithm's point
%       [x, info, st] = tvdenoise(v, 0.1, 'tau', 0.5, 'state', st, 'tol', 1e-6);
%     end
%
%   Used as the proximal operator inside another iterative algorithm, the
%   step needs more accuracy than a picture: a tolerance near 1e-6 (or one
%   that tightens with the outer iterations), where [1e-4 1e-4] leaves the
%   PSNR of a denoised photograph within 0.01 dB of the minimiser's.
%
%   See also PLANARPROX, PLANARPROXPAR, VOLUMEPROXPAR.

if nargin < 1
  error('tvdenoise:nargin', 'tvdenoise needs the data, as in x = tvdenoise(y) or x = tvdenoise(y, lambda).');
end
% No weight, 'auto', or an option name in its place: chosen from the data.
automatic = nargin < 2 || (ischar(lambda) && strcmpi(lambda, 'auto'));
if nargin >= 2 && ischar(lambda) && ~automatic
  if ~any(strcmpi(lambda, optionNames())) && isrow(lambda) && ~isnan(str2double(lambda))
    % The message of Python's tvprox.denoise for a weight given as text.
    error('tvdenoise:invalidLambda', ...
          'the weight ''%s'' is text, not a number: give it as a number, such as 0.1, or ''auto'' to choose it from the data', ...
          lambda);
  end
  varargin = [{lambda}, varargin];
  automatic = true;
end
if ~(isa(y, 'double') || isa(y, 'single') || isinteger(y)) || ~isreal(y) || issparse(y) ...
    || (~isinteger(y) && ~all(isfinite(y(:))))
  error('tvdenoise:invalidY', 'y must be a real, full double, single or integer array of finite values.');
end
% Integer images: computed in double on their own values, returned in
% their class (MATLAB's image functions' convention).
yClass = class(y);
if isinteger(y)
  y = double(y);
end
opts = options(varargin);
if strcmp(opts.noise, 'poisson')
  % Counts: the weight and the solve on the variance-stabilised data, then
  % the closed-form approximation of the exact unbiased inverse (Makitalo
  % and Foi, 2011), 0 below the transform of 0; the same operations in the
  % same order as anscombe_inverse in python/tvprox/_api.py.
  args = varargin;
  named = find(strcmpi(args(1:2:end), 'noise'));
  args([2 * named - 1, 2 * named]) = [];
  if automatic && isnan(opts.sigma)
    args = [args, {'sigma', 1}];
  end
  z = 2 * sqrt(max(double(y), 0) + 0.375);
  if automatic
    [d, info] = tvdenoise(z, 'auto', args{:});
  else
    [d, info] = tvdenoise(z, lambda, args{:});
  end
  r = sqrt(1.5);
  inv = 1 ./ d;
  inv2 = inv .* inv;
  x = 0.25 * (d .* d) + (0.25 * r) * inv - 1.375 * inv2 + (0.625 * r) * (inv2 .* inv) - 0.125;
  x(d < 2 * sqrt(0.375)) = 0;
  state = [];
  return;
end
models = {'anisotropic', 'isotropic', 'colour'};  % in the order of tvdenoise::modelName
model = find(strcmp(opts.tv, models)) - 1;
colourOrder = [];
if strcmp(opts.tv, 'colour')
  % One frame whose last dimension holds the channels.
  if ndims(y) ~= 3 || opts.frames > 0 || opts.channels > 3
    error('tvdenoise:invalidTv', '''tv'', ''colour'' takes an image with channels (a 3-D array, no ''frames'').');
  end
  colourOrder = [setdiff(1:3, opts.channels), opts.channels];
  y = permute(y, colourOrder);
end

dims = size(y);
if opts.frames > 0
  dims(end + 1:opts.frames) = 1;
  frameDims = dims([1:opts.frames - 1, opts.frames + 1:end]);
  if numel(frameDims) < 2 || numel(frameDims) > 3
    error('tvdenoise:invalidFrames', ...
          'frames along dimension %d of a %d-D array would have %d dimensions; frames must be images or volumes.', ...
          opts.frames, ndims(y), numel(frameDims));
  end
else
  frameDims = dims;
  if numel(frameDims) > 3
    error('tvdenoise:invalidDimensions', ...
          'y has %d dimensions: denoise it as a stack of images or volumes with the option ''frames''.', ndims(y));
  end
end
nAxes = numel(frameDims);
if ~isempty(colourOrder)
  nAxes = 2;
end

if automatic
  lambda = [];
elseif ~(isnumeric(lambda) || islogical(lambda)) || ~isreal(lambda) || issparse(lambda) || isempty(lambda) ...
    || ~isvector(lambda) || ~all(isfinite(lambda(:))) || any(lambda(:) < 0)
  error('tvdenoise:invalidLambda', 'lambda must be a real scalar or vector of finite weights >= 0.');
end
lambda = double(lambda(:).');
if automatic
  % The module chooses each frame's weights.
elseif isscalar(lambda)
  lambda = repmat(lambda, 1, nAxes);
elseif numel(lambda) ~= nAxes
  error('tvdenoise:lambdaLength', 'lambda has %d weights; give one, or one per axis (%d).', numel(lambda), nAxes);
end
if ~isempty(colourOrder) && ~automatic
  lambda = [lambda, lambda(1)];  % the channels' weight is not read
end
% Without the compiled module, the help file tvdenoise_mex.m beside this
% one raises tvdenoise:notCompiled.
stateData = [];
stateFilled = [];
if ~isempty(opts.state)
  % Colour: one multiplier per image axis, a weight per frame axis.
  [stateData, stateFilled] = stateInputs(opts.state, y, opts.frames, nAxes, numel(frameDims));
end
% Warned once every argument has passed its checks.
if opts.frames == 0 && nAxes == 3 && any(frameDims(3) == [3 4])
  warning('tvdenoise:colourAsVolume', ...
          ['y of size %s is denoised as a volume, its third dimension smoothed across like the others; ' ...
           'for a colour image pass ''frames'', 3 (each channel denoised on its own), and ' ...
           'warning(''off'', ''tvdenoise:colourAsVolume'') to say that it is a volume'], ...
          strjoin(arrayfun(@(d) sprintf('%d', d), frameDims, 'UniformOutput', false), 'x'));
end
started = tic;
try
  % The options by name; an empty rho asks the module for each frame's
  % default, and maxIter and tol left out take the core's defaults
  % (tvdenoise/defaults.h), which the module's run output says.
  call = struct('rho', opts.rho, 'verbose', double(opts.verbose), 'frames', opts.frames, ...
                'threads', opts.threads, 'tau', opts.tau, 'state', stateData, 'filled', stateFilled);
  for name = {'maxIter', 'tol'}
    if isfield(opts, name{1}), call.(name{1}) = opts.(name{1}); end
  end
  if model > 0
    call.model = model;
  end
  if automatic
    call.sigma = opts.sigma;
    [x, report, run, stateData, stateFilled, chosen] = tvdenoise_mex(y, lambda, call);
  elseif nargout >= 3
    [x, report, run, stateData, stateFilled] = tvdenoise_mex(y, lambda, call);
  else
    [x, report, run] = tvdenoise_mex(y, lambda, call);
  end
catch err
  % The module's errors (tooLarge, outOfMemory, interrupted) as this
  % function's, without the module's name in front of the message.
  error(err.identifier, '%s', regexprep(err.message, '^tvdenoise_mex: ', ''));
end
if ~isempty(colourOrder)
  x = ipermute(x, colourOrder);
end
info = struct('iterations', report.iterations, 'converged', report.converged ~= 0, ...
              'dualResidual', report.dualResidual, 'dualTolerance', report.dualTolerance, ...
              'primalResidual', report.primalResidual, 'primalTolerance', report.primalTolerance, ...
              'certified', report.certified ~= 0, 'scaleExponent', report.scaleExponent, ...
              'lambda', lambda * opts.tau, 'tau', opts.tau, 'rho', report.rho, 'maxIter', run.maxIter, 'tol', run.tol, ...
              'threads', run.team, 'schedule', '', 'time', 0);
schedules = {'whole team', 'frame per thread'};
info.schedule = schedules{run.schedule + 1};
if automatic
  % Each frame's sigma, weights, and the factors and SURE values it tried.
  info.lambda = chosen.lambda(1:nAxes, :).' * opts.tau;
  info.sigma = chosen.sigma;
  search = struct('lambda', cell(1, numel(chosen.sigma)), 'sure', []);
  for k = 1:numel(chosen.sigma)
    n = chosen.tried(k);
    search(k).lambda = chosen.factors(1:n, k).' * chosen.sigma(k);
    search(k).sure = chosen.sure(1:n, k).';
  end
  info.search = search;
end
info.time = toc(started);
if automatic && any(chosen.risingNoise)
  warning('tvdenoise:risingNoise', ...
          'the noise grows with the intensity (as photon counts do) while the automatic weight assumes one level; for count data pass ''noise'', ''poisson''.');
end
if islogical(opts.verbose) && opts.verbose
  fprintf('%s\n', summary(info, frameDims, opts.frames > 0, numel(report.iterations)));
end
if nargout >= 3
  % Rows of the module's flags: the flag, then the weights of each frame.
  % An integer image's state is double, the class it is computed in.
  state = struct('kind', 'tvdenoise state', 'class', class(y), 'size', size(y), 'frames', opts.frames, ...
                 'data', stateData, 'filled', stateFilled(1, :) ~= 0, 'lambda', stateFilled(2:end, :).');
end
if ~strcmp(yClass, class(x))
  x = cast(x, yClass);
end
end

function names = optionNames()
  % The options tvdenoise takes, by name (options() checks their values).
  names = {'rho', 'maxIter', 'tol', 'verbose', 'threads', 'frames', 'tau', 'state', 'sigma', 'tv', 'channels', ...
           'noise'};
end

function [data, flags] = stateInputs(st, y, frames, nAxes, nWeights)
  % The option 'state' checked field by field, as the module's inputs: the
  % values and a column per frame of the flag and the weights. Every fault
  % is tvdenoise:invalidState with a message naming the field.
  id = 'tvdenoise:invalidState';
  fields = {'kind', 'class', 'size', 'frames', 'data', 'filled', 'lambda'};
  if ~isstruct(st) || ~isscalar(st) || ~all(isfield(st, fields)) || ~ischar(st.kind) ...
      || ~strcmp(st.kind, 'tvdenoise state')
    error(id, 'the option ''state'' must be the third output of an earlier tvdenoise call.');
  end
  wholeRow = @(v) isnumeric(v) && isreal(v) && ~issparse(v) && isrow(v) && all(isfinite(v)) ...
                  && all(v >= 0) && all(v == floor(v));
  if ~ischar(st.class) || ~any(strcmp(st.class, {'double', 'single'}))
    error(id, 'the state is damaged: its field ''class'' must be ''double'' or ''single''.');
  end
  if ~wholeRow(st.size) || numel(st.size) < 2
    error(id, 'the state is damaged: its field ''size'' must be a row of whole numbers, the size of its array.');
  end
  if ~wholeRow(st.frames) || ~isscalar(st.frames)
    error(id, 'the state is damaged: its field ''frames'' must be a whole number (0 for none).');
  end
  if ~strcmp(st.class, class(y)) || ~isequal(double(st.size), size(y)) || st.frames ~= frames
    error(id, ['the state comes from a %s array of size %s with frames %d; this call has a %s array of ' ...
               'size %s with frames %d.'], st.class, mat2str(double(st.size)), double(st.frames), class(y), ...
          mat2str(size(y)), frames);
  end
  count = 1;
  if frames > 0
    dims = size(y);
    dims(end + 1:frames) = 1;
    count = dims(frames);
  end
  if ~isa(st.data, class(y)) || ~isreal(st.data) || issparse(st.data) || numel(st.data) ~= nAxes * numel(y)
    error(id, 'the state is damaged: its field ''data'' must hold %d %s values (one multiplier per axis).', ...
          nAxes * numel(y), class(y));
  end
  if ~(islogical(st.filled) || isnumeric(st.filled)) || ~isreal(st.filled) || issparse(st.filled) ...
      || numel(st.filled) ~= count || ~all(st.filled(:) == 0 | st.filled(:) == 1)
    error(id, 'the state is damaged: its field ''filled'' must hold one true or false per frame (%d).', count);
  end
  if ~isa(st.lambda, 'double') || ~isreal(st.lambda) || issparse(st.lambda) ...
      || ~isequal(size(st.lambda), [count nWeights]) || ~all(st.lambda(:) >= 0 & isfinite(st.lambda(:)))
    error(id, 'the state is damaged: its field ''lambda'' must be a %d x %d matrix of weights >= 0.', ...
          count, nWeights);
  end
  data = st.data;
  flags = [double(st.filled(:).'); st.lambda.'];
end

function opts = options(args)
  % The name-value options, checked, with the defaults for those not given.
  % maxIter and tol are set only when given: the module takes the core's
  % defaults for them (tvdenoise/defaults.h, their one home).
  opts = struct('rho', [], 'verbose', false, 'threads', 0, 'frames', 0, 'tau', 1, 'state', [], 'sigma', NaN, ...
                'tv', 'anisotropic', 'channels', 3, 'noise', 'gaussian');
  names = optionNames();
  for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~(isrow(name) || isempty(name))
      error('tvdenoise:invalidOption', 'option %d: an option name must be a character string.', (i + 1) / 2);
    end
    known = find(strcmpi(name, names));
    if isempty(known)
      error('tvdenoise:unknownOption', 'unknown option ''%s''; the options are %s.', name, ...
            strjoin(strcat('''', names, ''''), ', '));
    end
    if i == numel(args)
      error('tvdenoise:missingValue', 'the option ''%s'' has no value.', names{known});
    end
    opts.(names{known}) = checked(names{known}, args{i + 1});
  end
end

function v = checked(name, v)
  % One option's value, converted to double (verbose to logical), or its error.
  realScalar = (isnumeric(v) || islogical(v)) && isreal(v) && ~issparse(v) && isscalar(v);
  if realScalar
    v = double(v);
  end
  switch name
    case 'rho'
      ok = realScalar && v >= 2^-20 && v <= 2^20;
      id = 'invalidRho'; what = 'a value from 2^-20 to 2^20 (about 9.5e-7 to 1.05e6)';
    case 'maxIter'
      ok = realScalar && v >= 0 && (v == floor(v) || v == Inf);
      if ok, v = min(v, double(intmax('int32'))); end
      id = 'invalidMaxIter'; what = 'a whole number >= 0, or Inf';
    case 'tol'
      ok = (isnumeric(v) || islogical(v)) && isreal(v) && ~issparse(v) && any(numel(v) == [1 2]) ...
           && all(isfinite(v(:))) && all(v(:) >= 0);
      if ok, v = double(v(:).'); v(end + 1:2) = v(1); end
      id = 'invalidTolerance'; what = 'one or two finite values >= 0, as in [epsAbs epsRel]';
    case 'verbose'
      if ischar(v) && strcmpi(v, 'progress')
        ok = true;
        v = 2;  % the module's one-line progress report
      else
        ok = realScalar && ~isnan(v);
        if ok, v = v ~= 0; end
      end
      id = 'invalidVerbose'; what = 'true, false or ''progress''';
    case 'threads'
      ok = realScalar && v >= 1 && v <= 1024 && v == floor(v);
      id = 'invalidThreads'; what = 'a whole number from 1 to 1024';
    case 'sigma'
      ok = realScalar && isfinite(v) && v >= 0;
      id = 'invalidSigma'; what = 'a finite value >= 0';
    case 'frames'
      ok = realScalar && v >= 1 && v <= 64 && v == floor(v);
      id = 'invalidFrames'; what = 'the dimension of y that holds the frames (1, 2, 3, ...)';
    case 'tau'
      ok = realScalar && isfinite(v) && v > 0;
      id = 'invalidTau'; what = 'a finite number > 0';
    case 'tv'
      ok = ischar(v) && any(strcmp(v, {'anisotropic', 'isotropic', 'colour'}));
      id = 'invalidTv'; what = '''anisotropic'', ''isotropic'' or ''colour''';
    case 'noise'
      ok = ischar(v) && any(strcmp(v, {'gaussian', 'poisson'}));
      id = 'invalidNoise'; what = '''gaussian'' or ''poisson''';
    case 'channels'
      ok = realScalar && v >= 1 && v <= 64 && v == floor(v);
      id = 'invalidTv'; what = 'the dimension of y that holds the channels (1, 2 or 3)';
    case 'state'
      ok = true;  % checked against the array once its size is known
      id = 'invalidState'; what = '';
  end
  if ~ok
    error(['tvdenoise:' id], 'the option ''%s'' must be %s.', name, what);
  end
end

function line = summary(info, frameDims, stacked, frames)
  % The closing line of a verbose call.
  extents = strjoin(arrayfun(@(d) sprintf('%d', d), frameDims, 'UniformOutput', false), ' x ');
  if stacked
    counts = sprintf('%d of %d frames converged', sum(info.converged), frames);
    if frames > 0
      counts = sprintf('%s, %d to %d iterations', counts, min(info.iterations), max(info.iterations));
    end
    what = sprintf('%d frames of %s, %s', frames, extents, counts);
  elseif info.certified
    what = sprintf('%s, constant, its mean (certified by lambda)', extents);
  elseif info.converged
    what = sprintf('%s, converged in %d iterations', extents, info.iterations);
  else
    what = sprintf('%s, did not converge in %d iterations', extents, info.iterations);
  end
  if stacked
    what = sprintf('%s, %s', what, info.schedule);
  end
  if isscalar(info.rho) || all(info.rho == info.rho(1))
    rhoText = sprintf('rho %g', info.rho(1));
  else
    rhoText = sprintf('rho %g to %g', min(info.rho), max(info.rho));
  end
  line = sprintf('tvdenoise: %s, %s, %d threads, %.3g s', what, rhoText, info.threads, info.time);
end

%!test
%! % The automatic weight: the reported weight's own call gives the same bits,
%! % a given sigma is used, and an option name may take lambda's place.
%! randn('state', 3);
%! y = 0.2 + 0.6 * kron(rand(5, 4) > 0.5, ones(8, 9)) + 0.1 * randn(40, 36);
%! [x, info] = tvdenoise(y, 'threads', 1);
%! assert(numel(info.lambda), 2);
%! assert(info.lambda(1), info.lambda(2));
%! assert(isequal(x, tvdenoise(y, info.lambda, 'threads', 1)));
%! assert(abs(info.sigma / 0.1 - 1) < 0.2);
%! assert(numel(info.search.lambda) >= 4 && numel(info.search.sure) == numel(info.search.lambda));
%! [~, given] = tvdenoise(y, 'auto', 'sigma', 0.1, 'threads', 1);
%! assert(given.sigma, 0.1);
%!error id=tvdenoise:invalidSigma tvdenoise(rand(8), 'auto', 'sigma', -1)
%!test
%! % The defaults on a two-pixel image: the exact minimiser [lambda, 1 - lambda].
%! [x, info] = tvdenoise([0 1], 0.1, 'tol', 1e-10, 'maxIter', 5000);
%! assert(x, [0.1 0.9], 1e-8);
%! assert(info.converged);
%!test
%! % A weight of 0 along the rows leaves each column's own 1-D problem.
%! y = [0 1; 1 0; 0 1];
%! x = tvdenoise(y, [0.1 0], 'tol', 1e-10, 'maxIter', 20000);
%! assert(x(:, 1), [0.1; 0.8; 0.1], 1e-6);
%!test
%! % Frames: every y(:, :, k) denoised as if alone.
%! y = reshape(mod((1:60) * 0.61, 1), 5, 4, 3);
%! x = tvdenoise(y, 0.1, 'frames', 3, 'threads', 1);
%! assert(isequal(x(:, :, 3), tvdenoise(y(:, :, 3), 0.1, 'threads', 1)));
%!test
%! % Single in, single out: the two-pixel minimiser to single accuracy.
%! x = tvdenoise(single([0 1]), 0.1, 'tol', 1e-8, 'maxIter', 5000);
%! assert(isa(x, 'single'));
%! assert(x, single([0.1 0.9]), 1e-6);
%!error id=tvdenoise:lambdaLength tvdenoise(ones(3), [0.1 0.1 0.1])
%!error id=tvdenoise:invalidRho tvdenoise(ones(3), 0.1, 'rho', 0)
