function varargout = tvdenoise_mex(varargin)
%TVDENOISE_MEX  The compiled half of TVDENOISE; call TVDENOISE instead.
%
%   [X, REPORT, RUN] = TVDENOISE_MEX(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE, FRAMES, THREADS)
%
%   TVDENOISE checks its inputs, fills in the defaults and calls this
%   module with all eight; only values that the module could not run with
%   safely are checked again here, with the identifiers of TVDENOISE.
%
%   Inputs
%     Y        real double array: an image, a volume, or a stack of them.
%     LAMBDA   double vector of one weight per axis of a frame.
%     RHO      the ADMM penalty: one value, or for a stack one per frame.
%     MAXITER, [EPSABS EPSREL], VERBOSE
%              as for PLANARPROX (MAXITER truncated toward zero).
%     FRAMES   the dimension of Y that holds the frames, 0 for none.
%     THREADS  the team size of this call, 0 for the OpenMP default.
%
%   Outputs
%     X        the denoised array, the size of Y.
%     REPORT   6 x K double, one column per frame: iterations run,
%              converged (1 or 0), dual residual, dual tolerance, primal
%              residual, primal tolerance.
%     RUN      1 x 2 double: the team size, and the schedule (0: frames one
%              after another on the whole team, 1: one frame per thread).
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
