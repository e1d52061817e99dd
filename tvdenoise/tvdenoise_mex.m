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
%     RHO, MAXITER, [EPSABS EPSREL], VERBOSE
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
