function varargout = tvdenoise_mex(varargin)
%TVDENOISE_MEX  The compiled half of TVDENOISE; call TVDENOISE instead.
%
%   [X, REPORT, RUN] = TVDENOISE_MEX(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE, FRAMES, THREADS)
%
%   TVDENOISE checks its options and calls this module with all eight. The
%   module is a thin gateway over the front-end core that the Python
%   package calls too: it refuses every value the modules refuse (with the
%   identifiers of TVDENOISE), computes each frame's default RHO, clamps
%   the team, returns the mean where LAMBDA certifies it, and scales tiny
%   or huge data by a power of two (see TVDENOISE).
%
%   Inputs
%     Y        real double array: an image, a volume, or a stack of them.
%     LAMBDA   double: one weight for every axis, or one per axis of a frame;
%              >= 0 or NaN.
%     RHO      the ADMM penalty: one value, or for a stack one per frame,
%              each from 2^-20 to 2^20; [] for each frame's default.
%     MAXITER, [EPSABS EPSREL], VERBOSE
%              as for PLANARPROX (MAXITER truncated toward zero).
%     FRAMES   the dimension of Y that holds the frames, 0 for none.
%     THREADS  the team size of this call, 0 for the OpenMP default; at most
%              1024, and clamped to the processors this process may run on.
%
%   Outputs
%     X        the denoised array, the size of Y.
%     REPORT   9 x K double, one column per frame: iterations run,
%              converged (1 or 0), dual residual, dual tolerance, primal
%              residual, primal tolerance, rho, certified (1: the mean was
%              returned), e (the data was solved multiplied by 2^e).
%     RUN      1 x 3 double: the team size, the schedule (0: frames one
%              after another on the whole team, 1: one frame per thread),
%              and the seconds the computation took.
%
%   Errors (tvdenoise:<reason>): nargin, nargout, invalidY, invalidFrames,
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
%! [x, report] = tvdenoise_mex(y, [0.1 0.1], 1, 200, [1e-4 1e-4], 0, 0, 1);
%! [xs, n] = planarprox(y, 0.1, 1, 200, [1e-4 1e-4], 0);
%! assert(isequal(x, xs));
%! assert(report(1) - report(2), n);
%!test
%! % An empty rho: the rule, 5 * lambda / median |diff y| within [0.5, 4].
%! y = reshape(mod((1:42) * 0.37, 1), 6, 7);
%! [~, report] = tvdenoise_mex(y, [0.1 0.1], [], 0, [1e-4 1e-4], 0, 0, 1);
%! assert(report(7), min(max(5 * 0.1 / median(abs(diff(y(:)))), 0.5), 4));
%!test
%! % Frames along dimension 3: each frame as if alone.
%! y = reshape(mod((1:60) * 0.61, 1), 5, 4, 3);
%! x = tvdenoise_mex(y, [0.1 0.1], 1, 200, [1e-4 1e-4], 0, 3, 1);
%! assert(isequal(x(:, :, 2), tvdenoise_mex(y(:, :, 2), [0.1 0.1], 1, 200, [1e-4 1e-4], 0, 0, 1)));
%!test
%! % A constant image is a fixed point.
%! x = tvdenoise_mex(0.3 * ones(4, 5), [0.1 0.1], 1, 50, [1e-6 1e-6], 0, 0, 1);
%! assert(x, 0.3 * ones(4, 5), 1e-12);
%!error id=tvdenoise:lambdaLength tvdenoise_mex(ones(3), [0.1 0.1 0.1], 1, 5, [0 0], 0, 0, 0)
%!error id=tvdenoise:nargin tvdenoise_mex(ones(3), 0.1)
%!error id=tvdenoise:invalidRho tvdenoise_mex(ones(3), [0.1 0.1], -1, 50, [1e-4 1e-4], 0, 0, 0)
%!error id=tvdenoise:invalidRho tvdenoise_mex(ones(3, 3, 2), 0.1, [1 5e-324], 50, [1e-4 1e-4], 0, 3, 0)
%!error id=tvdenoise:invalidLambda tvdenoise_mex(ones(3), [0.1 -1], 1, 50, [1e-4 1e-4], 0, 0, 0)
