function varargout = tvdenoise_mex(varargin)
%TVDENOISE_MEX  The compiled half of TVDENOISE; call TVDENOISE instead.
%
%   [X, REPORT, RUN, STATE, FILLED, CHOSEN] = TVDENOISE_MEX(Y, LAMBDA, OPTIONS)
%
%   TVDENOISE checks its options and calls this module with them by name.
%   The module is a thin gateway over the front-end core that the Python
%   package calls too: it refuses every value the modules refuse (with the
%   identifiers of TVDENOISE), computes each frame's default RHO, clamps
%   the team, returns the mean where LAMBDA certifies it, and scales tiny
%   or huge data by a power of two (see TVDENOISE).
%
%   Inputs
%     Y        real double or single array: an image, a volume, or a stack
%              of them.
%     LAMBDA   double: one weight for every axis, or one per axis of a frame;
%              >= 0 or NaN. With the field sigma: the weights' proportions
%              per axis, or [] for alike.
%     OPTIONS  a struct (or left out); each field one option, a field left
%              out the core's default (tvdenoise/defaults.h):
%       rho      one value, or for a stack one per frame, each from 2^-20
%                to 2^20; [] for each frame's default.
%       maxIter, tol ([epsAbs epsRel]), verbose
%                as for PLANARPROX (maxIter truncated toward zero); tol
%                left out: the stopping rule of TVDENOISE (2^-5 of the
%                weight per element, then 2^-12 where the result is
%                piecewise constant or a given weight is small).
%       frames   the dimension of Y that holds the frames, 0 for none.
%       threads  the team size of this call, 0 for the OpenMP default; at
%                most 1024, and clamped to the processors this process may
%                run on.
%       tau      the step size the weights are multiplied by (default 1).
%       state, filled  a warm start: the fourth and fifth outputs of an
%                earlier call on an array of this size and class (filled:
%                a column per frame, the flag and the weights it was made at).
%       sigma    the weights chosen from the data, with this noise level
%                (NaN: each frame's estimated).
%       model    the model's number: 0 anisotropic (default), 1 isotropic,
%                2 colour (a 3-D Y whose last dimension holds the channels).
%
%   Outputs
%     X        the denoised array, the size and class of Y.
%     REPORT   a struct, each field a 1 x K row, one entry per frame:
%              iterations (run), converged (1 or 0), dualResidual,
%              dualTolerance, primalResidual, primalTolerance, rho,
%              certified (1: the mean was returned), scaleExponent (e: the
%              data was solved multiplied by 2^e), count (the modules' count).
%     RUN      a struct: team, schedule (0: frames one after another on the
%              whole team, 1: one frame per thread), seconds, and the
%              maxIter and tol the call took (tol [] for the rule).
%     STATE, FILLED  the warm-start state and its flags, one per frame.
%     CHOSEN   with sigma, a struct: sigma, factor, tried and risingNoise (1
%              when the estimated noise rises with the intensity; 1 x K), lambda
%              (3 x K), factors and sure (the factors and SURE values tried,
%              10 x K, NaN past those tried).
%
%   Errors (tvdenoise:<reason>): nargin, nargout, invalidOption,
%   unknownOption, invalidY, invalidFrames,
%   invalidDimensions, tooLarge, invalidLambda, lambdaLength, invalidRho,
%   rhoLength, invalidMaxIter, invalidTolerance, invalidVerbose,
%   invalidThreads, threadsUnavailable, outOfMemory, interrupted.
%
%   See also TVDENOISE.

% This file holds the help text; the function itself is the compiled module
% beside it, which takes precedence when it is on the path.
error('tvdenoise:notCompiled', ...
      ['The compiled tvdenoise_mex module is missing. Build it with build_modules ', ...
       'from the project folder (or "make" in a shell) and add its output folder to the path.']);
end

%!test
%! % One weight per axis, equal, on a team of one: planarprox's image and count.
%! y = reshape(mod((1:42) * 0.37, 1), 6, 7);
%! [x, report] = tvdenoise_mex(y, [0.1 0.1], struct('rho', 1, 'maxIter', 200, 'threads', 1));
%! [xs, n] = planarprox(y, 0.1, 1, 200, [2^-12 * 0.1 * sqrt(42) / 7, 0], 0);
%! assert(isequal(x, xs));
%! assert(report.count, n);
%!test
%! % An empty rho: the rule, 5 * lambda / median |diff y| within [0.5, 4];
%! % the defaults of what is left out.
%! y = reshape(mod((1:42) * 0.37, 1), 6, 7);
%! [~, report, run] = tvdenoise_mex(y, [0.1 0.1], struct('rho', [], 'maxIter', 0, 'threads', 1));
%! assert(report.rho, min(max(5 * 0.1 / median(abs(diff(y(:)))), 0.5), 4));
%! assert(isempty(run.tol));
%! [~, ~, run] = tvdenoise_mex(y, [0.1 0.1]);
%! assert(run.maxIter, 500);
%!test
%! % Frames along dimension 3: each frame as if alone.
%! y = reshape(mod((1:60) * 0.61, 1), 5, 4, 3);
%! x = tvdenoise_mex(y, [0.1 0.1], struct('rho', 1, 'maxIter', 200, 'frames', 3, 'threads', 1));
%! assert(isequal(x(:, :, 2), tvdenoise_mex(y(:, :, 2), [0.1 0.1], struct('rho', 1, 'maxIter', 200, 'threads', 1))));
%!test
%! % A constant image is a fixed point.
%! x = tvdenoise_mex(0.3 * ones(4, 5), [0.1 0.1], struct('rho', 1, 'maxIter', 50, 'tol', [1e-6 1e-6]));
%! assert(x, 0.3 * ones(4, 5), 1e-12);
%!error id=tvdenoise:lambdaLength tvdenoise_mex(ones(3), [0.1 0.1 0.1], struct('rho', 1))
%!error id=tvdenoise:nargin tvdenoise_mex(ones(3))
%!error id=tvdenoise:invalidOption tvdenoise_mex(ones(3), 0.1, 1)
%!error id=tvdenoise:unknownOption tvdenoise_mex(ones(3), 0.1, struct('maxiter', 5))
%!error id=tvdenoise:invalidRho tvdenoise_mex(ones(3), [0.1 0.1], struct('rho', -1))
%!error id=tvdenoise:invalidRho tvdenoise_mex(ones(3, 3, 2), 0.1, struct('rho', [1 5e-324], 'frames', 3))
%!error id=tvdenoise:invalidLambda tvdenoise_mex(ones(3), [0.1 -1], struct('rho', 1))
