function varargout = planarproxpar(varargin)
%PLANARPROXPAR  Anisotropic total-variation denoising of an image (all cores).
%
%   [X, ITER] = PLANARPROXPAR(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE)
%
%   The same computation as PLANARPROX, with every phase of each iteration
%   spread over the threads of an OpenMP team: the same inputs, outputs,
%   console lines and errors (identifiers planarproxpar:<reason>), and the
%   same image X, bit for bit, whenever both stop in the same iteration.
%   Only the sums of the stopping tests are formed per thread, so in
%   borderline runs ITER can differ with the number of threads (even between
%   two runs on the same team); X is then the image of the iteration reached.
%
%   Inputs
%     Y        M x N real double image (an N-D array is taken as
%              M x (product of the trailing extents)).
%     LAMBDA   regularisation weight, in the units of Y (see PLANARPROX).
%     RHO      ADMM penalty, finite and > 0; it changes the speed of
%              convergence, not the result. TVDENOISE's default is a good
%              value: [~, info] = tvdenoise(Y, LAMBDA, 'maxIter', 0); info.rho
%     MAXITER  iteration limit (truncated toward zero; <= 0 runs no iteration;
%              2^31 - 1 or more, Inf included, runs until the tolerances are met).
%     [EPSABS EPSREL]  absolute and relative stopping tolerances, e.g.
%              [1e-4 1e-4]; [0 0] runs all MAXITER iterations.
%     VERBOSE  >= 1 prints the stopping tests of every iteration (Inf too;
%              NaN does not).
%
%   Outputs
%     X        M x N denoised image.
%     ITER     the 0-based iteration in which both stopping tests passed
%              (below MAXITER means converged); MAXITER when they never
%              passed; 0 when MAXITER <= 0.
%
%   Threads
%     The team has the OpenMP runtime's default size, normally one thread
%     per core. Set the environment variable OMP_NUM_THREADS before the host
%     starts to use fewer, e.g. OMP_NUM_THREADS=4 octave. Small images gain
%     little: each iteration synchronises the threads a few times.
%
%   Errors
%     planarproxpar:nargin, :nargout, :invalidY, :invalidLambda, :invalidRho,
%     :invalidMaxIter, :invalidTolerance, :invalidVerbose, :tooLarge,
%     :outOfMemory and :interrupted (Ctrl-C), for the same causes as in
%     PLANARPROX.
%
%   Example
%     y = 0.5 + 0.1 * randn(1024);
%     [x, iter] = planarproxpar(y, 0.1, 4, 300, [1e-4 1e-4], 0);
%
%   See also PLANARPROX, VOLUMEPROXPAR.

% This file holds the help text; the function itself is the compiled module
% beside it, which takes precedence when it is on the path.
error('planarproxpar:notCompiled', ...
      ['The compiled planarproxpar module is missing. Build it with build_modules ', ...
       'from the project folder (or "make" in a shell) and add its output folder to the path.']);
end

% Self-tests: "test planarproxpar" in GNU Octave (the full suites are in tests/).
%!test
%! % Two pixels: 0.5*||x - [0 1]||^2 + lambda*|x(2) - x(1)| is least at
%! % [lambda, 1 - lambda] for lambda < 1/2.
%! [x, iter] = planarproxpar([0 1], 0.1, 1, 1000, [1e-12 1e-12], 0);
%! assert(x, [0.1 0.9], 1e-9);
%! assert(iter > 0 && iter < 1000);
%!test
%! % The same image as planarprox, bit for bit, when both run the same
%! % number of iterations (tolerances [0 0] run them all).
%! y = 0.5 + 0.1 * sin((1:70)' * (1:45) / 7);
%! [x1, n1] = planarprox(y, 0.1, 1, 12, [0 0], 0);
%! [x2, n2] = planarproxpar(y, 0.1, 1, 12, [0 0], 0);
%! assert(n2, n1);
%! assert(typecast(x2(:), 'uint64'), typecast(x1(:), 'uint64'));
%!test
%! % A constant image is a fixed point, found in the first iteration.
%! y = 0.3 * ones(9, 4);
%! [x, iter] = planarproxpar(y, 0.1, 1, 50, [1e-6 1e-6], 0);
%! assert(x, y, 4 * eps);
%! assert(iter, 0);
%!error id=planarproxpar:nargout [a, b, c] = planarproxpar(1, 0.1, 1, 10, [1e-4 1e-4], 0)
%!error id=planarproxpar:invalidTolerance planarproxpar(ones(3), 0.1, 1, 10, 1e-4, 0)
