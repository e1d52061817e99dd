function varargout = planarproxpar(varargin)
%PLANARPROXPAR  Anisotropic total-variation denoising of an image (all cores).
%
%   [X, ITER] = PLANARPROXPAR(Y, LAMBDA, RHO, MAXITER, [EPSABS EPSREL], VERBOSE)
%
%   The same computation as PLANARPROX, with every phase of each iteration
%   spread over the threads of an OpenMP team: the same inputs, outputs,
%   console lines and errors (identifiers planarproxpar:<reason>), and the
%   same image X, bit for bit, whenever both stop in the same iteration.
%   Only the sums of the stopping tests are formed per thread, so in rare
%   borderline runs ITER can differ by the number of threads.
%
%   Inputs
%     Y        M x N real double image (an N-D array is taken as
%              M x (product of the trailing extents)).
%     LAMBDA   regularisation weight, in the units of Y (see PLANARPROX).
%     RHO      ADMM penalty, > 0; 1 is a good start for images in [0, 1].
%     MAXITER  iteration limit (truncated toward zero; <= 0 runs no iteration).
%     [EPSABS EPSREL]  absolute and relative stopping tolerances, e.g.
%              [1e-4 1e-4]; [0 0] runs all MAXITER iterations.
%     VERBOSE  > 0 prints the stopping tests of every iteration.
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
%     little: each iteration synchronises the threads about ten times.
%
%   Errors
%     planarproxpar:nargin, :nargout, :invalidY, :invalidLambda, :invalidRho,
%     :invalidMaxIter, :invalidTolerance, :invalidVerbose, :tooLarge and
%     :outOfMemory, for the same causes as in PLANARPROX.
%
%   Example
%     y = 0.5 + 0.1 * randn(1024);
%     [x, iter] = planarproxpar(y, 0.1, 1, 300, [1e-4 1e-4], 0);
%
%   See also PLANARPROX, VOLUMEPROXPAR.

% This file holds the help text; the function itself is the compiled module
% beside it, which takes precedence when it is on the path.
error('planarproxpar:notCompiled', ...
      ['The compiled planarproxpar module is missing. Build it with build_modules ', ...
       'from the project folder (or "make" in a shell) and add its output folder to the path.']);
end
