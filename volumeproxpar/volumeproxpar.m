function varargout = volumeproxpar(varargin)
%VOLUMEPROXPAR  Anisotropic total-variation denoising of a volume (all cores).
%
%   [V, ITER] = VOLUMEPROXPAR(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE)
%
%   Approximates the volume V that minimises
%
%       0.5*||V - Y||^2 + LAMBDA * (sum over the lines along dimensions 1, 2
%                                   and 3 of |V(i+1) - V(i)|)
%
%   by ADMM, with one split variable per dimension; each line problem is
%   solved exactly. The work is spread over an OpenMP thread team of the
%   runtime's default size, normally one thread per core; set the
%   environment variable OMP_NUM_THREADS before starting MATLAB or Octave to
%   use fewer. Every iterate is the same for every number of threads; the
%   stopping sums are not, so in borderline runs ITER (and V, the volume of
%   the iteration reached) can depend on it.
%
%   Inputs
%     Y        d1 x d2 x d3 real double volume with exactly three dimensions.
%              Anything else (a matrix, a 4-D array, a d1 x d2 x 1 array,
%              which the host reports as 2-D) prints
%              "The dimension should be 3...<number of dimensions>" and
%              returns no output.
%     LAMBDA   regularisation weight, in the units of Y; for data in [0, 1]
%              with Gaussian noise of standard deviation SIGMA, textured
%              data do best near LAMBDA = 0.6*SIGMA and piecewise-constant
%              ones near SIGMA; TVDENOISE(Y) chooses it from the data.
%              Larger gives flatter results.
%     RHO      ADMM penalty, finite and > 0; it changes the speed of
%              convergence, not the result. TVDENOISE's default is a good
%              value: [~, info] = tvdenoise(Y, LAMBDA, 'maxIter', 0); info.rho
%     MAXITER  iteration limit (truncated toward zero; <= 0 runs no iteration
%              and returns the mean of the three initial passes).
%     [EPSABS EPSREL]  absolute and relative stopping tolerances, e.g.
%              [1e-4 1e-4].
%     VERBOSE  >= 1 prints the stopping tests of every iteration (Inf too;
%              NaN does not).
%
%   Outputs
%     V        denoised volume, the same size as Y (the mean of the three
%              split variables).
%     ITER     iteration count: the 0-based iteration in which both stopping
%              tests passed, so a value below MAXITER means converged;
%              MAXITER when they never passed; 0 when MAXITER <= 0.
%
%   Console lines. Every accepted call prints, whatever VERBOSE says,
%     The dimensions are <d1> x <d2> x <d3>
%   and with VERBOSE > 0, tolerance first, residual second:
%     DualError and Resideual is <tolerance> <residual>   every iteration
%     PriError and Resideual is <tolerance> <residual>    when the dual test passed
%
%   Errors
%     volumeproxpar:nargin            fewer than six inputs
%     volumeproxpar:nargout           more than two outputs
%     volumeproxpar:invalidY          Y is not a real, full double array
%     volumeproxpar:invalidLambda, volumeproxpar:invalidRho,
%     volumeproxpar:invalidMaxIter,
%     volumeproxpar:invalidVerbose    not a real, full numeric or logical value; also
%                                  LAMBDA < 0, and RHO not finite and > 0
%     volumeproxpar:invalidTolerance  not a real, full double vector of two or more
%     volumeproxpar:tooLarge          more than 2^31 - 1 elements, or a plane
%                                     (d1*d2, d2*d3 or d1*d3) that large
%     volumeproxpar:outOfMemory       the work arrays could not be allocated
%     volumeproxpar:interrupted       Ctrl-C: "interrupted by the user after N iterations"
%
%   Limits: NaN or Inf in Y gives a NaN result. The stopping tests square
%   the data: keep its magnitude between about 1e-150 and 1e150 (best near
%   1). EPSABS is in the units of Y. See the README, "Limits of the
%   arithmetic".
%
%   Example
%     y = 0.5 + 0.1 * randn(64, 48, 32);
%     [v, iter] = volumeproxpar(y, 0.1, 1, 300, [1e-4 1e-4], 0);
%
%   See also PLANARPROX, PLANARPROXPAR.

% This file holds the help text; the function itself is the compiled module
% beside it, which takes precedence when it is on the path.
error('volumeproxpar:notCompiled', ...
      ['The compiled volumeproxpar module is missing. Build it with build_modules ', ...
       'from the project folder (or "make" in a shell) and add its output folder to the path.']);
end

% Self-tests: "test volumeproxpar" in GNU Octave (the full suites are in tests/).
%!test
%! % A step along the third dimension only: each line along it is least at
%! % [lambda, 1 - lambda] for lambda < 1/2, the lines along the others are flat.
%! y = cat(3, zeros(2, 2), ones(2, 2));
%! printed = evalc('[v, iter] = volumeproxpar(y, 0.1, 1, 1000, [1e-12 1e-12], 0);');
%! assert(printed, sprintf('The dimensions are 2 x 2 x 2\n'));
%! assert(v, cat(3, 0.1 * ones(2, 2), 0.9 * ones(2, 2)), 1e-9);
%! assert(iter > 0 && iter < 1000);
%!test
%! % A constant volume is a fixed point, found in the first iteration.
%! y = 0.3 * ones(4, 3, 5);
%! evalc('[v, iter] = volumeproxpar(y, 0.1, 1, 50, [1e-6 1e-6], 0);');
%! assert(v, y, 4 * eps);
%! assert(iter, 0);
%!test
%! % Anything but three dimensions is turned away with a console line.
%! assert(evalc('volumeproxpar(ones(3), 0.1, 1, 10, [1e-4 1e-4], 0);'), ...
%!        sprintf('The dimension should be 3...2\n'));
%!error id=volumeproxpar:nargin volumeproxpar(ones(2, 2, 2))
%!error id=volumeproxpar:invalidLambda volumeproxpar(ones(2, 2, 2), 'a', 1, 10, [1e-4 1e-4], 0)
