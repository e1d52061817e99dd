function varargout = planarprox(varargin)
%PLANARPROX  Anisotropic total-variation denoising of an image (single thread).
%
%   [X, ITER] = PLANARPROX(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE)
%
%   Approximates the image X that minimises
%
%       0.5*||X - Y||^2 + LAMBDA * (sum over columns and rows of |X(i+1) - X(i)|)
%
%   by ADMM, with one split variable for the columns and one for the rows;
%   each column and row problem is solved exactly.
%
%   Inputs
%     Y        M x N real double image (any range; an N-D array is taken as
%              M x (product of the trailing extents)).
%     LAMBDA   regularisation weight, in the units of Y. For an image in
%              [0, 1] with Gaussian noise of standard deviation SIGMA,
%              photographs do best near LAMBDA = 0.6*SIGMA (0.25*SIGMA on
%              fine texture) and piecewise-constant scenes near SIGMA;
%              TVDENOISE(Y) chooses it from the data. Larger gives flatter
%              results.
%     RHO      ADMM penalty, finite and > 0; it changes the speed of
%              convergence, not the result. TVDENOISE's default is a good
%              value: [~, info] = tvdenoise(Y, LAMBDA, 'maxIter', 0); info.rho
%     MAXITER  iteration limit (truncated toward zero; <= 0 runs no iteration
%              and returns the average of the two initial passes).
%              2^31 - 1 or more, Inf included, runs until the tolerances are met.
%     [EPSABS EPSREL]  absolute and relative stopping tolerances, e.g.
%              [1e-4 1e-4]; [0 0] runs all MAXITER iterations.
%     VERBOSE  >= 1 prints the stopping tests of every iteration (Inf too;
%              NaN does not).
%
%   Outputs
%     X        M x N denoised image (the average of the two split variables).
%     ITER     iteration count: the 0-based iteration in which both stopping
%              tests passed, so a value below MAXITER means converged;
%              MAXITER when they never passed; 0 when MAXITER <= 0.
%
%   Console lines (VERBOSE > 0), tolerance first, residual second:
%     DualError and Resideual is <tolerance> <residual>   every iteration
%     PriError and Resideual is <tolerance> <residual>    when the dual test passed
%
%   Errors
%     planarprox:nargin            fewer than six inputs
%     planarprox:nargout           more than two outputs
%     planarprox:invalidY          Y is not a real, full double array
%     planarprox:invalidLambda, planarprox:invalidRho, planarprox:invalidMaxIter,
%     planarprox:invalidVerbose    not a real, full numeric or logical value; also
%                                  LAMBDA < 0, and RHO not finite and > 0
%     planarprox:invalidTolerance  not a real, full double vector of two or more
%     planarprox:tooLarge          more than 2^31 - 1 elements
%     planarprox:outOfMemory       the work arrays could not be allocated
%     planarprox:interrupted       Ctrl-C: "interrupted by the user after N iterations"
%
%   Limits: NaN or Inf in Y gives a NaN result. The stopping tests square
%   the data: keep its magnitude between about 1e-150 and 1e150 (best near
%   1). EPSABS is in the units of Y. See the README, "Limits of the
%   arithmetic".
%
%   Example
%     y = 0.5 + 0.1 * randn(128);
%     [x, iter] = planarprox(y, 0.1, 4, 300, [1e-4 1e-4], 0);
%
%   See also PLANARPROXPAR, VOLUMEPROXPAR.

% This file holds the help text; the function itself is the compiled module
% beside it, which takes precedence when it is on the path.
error('planarprox:notCompiled', ...
      ['The compiled planarprox module is missing. Build it with build_modules ', ...
       'from the project folder (or "make" in a shell) and add its output folder to the path.']);
end

% Self-tests: "test planarprox" in GNU Octave (the full suites are in tests/).
%!test
%! % Two pixels: 0.5*||x - [0 1]||^2 + lambda*|x(2) - x(1)| is least at
%! % [lambda, 1 - lambda] for lambda < 1/2.
%! [x, iter] = planarprox([0 1], 0.1, 1, 1000, [1e-12 1e-12], 0);
%! assert(x, [0.1 0.9], 1e-9);
%! assert(iter > 0 && iter < 1000);
%!test
%! % A constant image is a fixed point, found in the first iteration.
%! y = 0.3 * ones(6, 5);
%! [x, iter] = planarprox(y, 0.1, 1, 50, [1e-6 1e-6], 0);
%! assert(x, y, 4 * eps);
%! assert(iter, 0);
%!test
%! % The mean is kept; with tolerances [0 0] every iteration runs and, with
%! % VERBOSE, prints its dual line.
%! y = 0.2 + 0.1 * magic(6);
%! printed = evalc('[x, iter] = planarprox(y, 0.3, 1, 3, [0 0], 1);');
%! assert(mean(x(:)), mean(y(:)), 1e-15);
%! assert(iter, 3);
%! assert(numel(strfind(printed, 'DualError and Resideual is')), 3);
%!error id=planarprox:nargin planarprox(1, 0.1)
%!error id=planarprox:invalidY planarprox(single(ones(3)), 0.1, 1, 10, [1e-4 1e-4], 0)
