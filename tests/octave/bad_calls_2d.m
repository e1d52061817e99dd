function bad = bad_calls_2d(fn, y)
  % The malformed calls of a 2-D module fn on image y, one row each: what is
  % wrong, the reason part of the identifier, and the call.
  bad = {
    'too few inputs',    'nargin',           @() fn(y, 0.1, 1, 5, [0 0])
    'no inputs',         'nargin',           @() fn()
    'three outputs',     'nargout',          @() three_outputs(fn, y, 0.1, 1, 5, [0 0], 0)
    'single image',      'invalidY',         @() fn(single(y), 0.1, 1, 5, [0 0], 0)
    'complex image',     'invalidY',         @() fn(y + 1i, 0.1, 1, 5, [0 0], 0)
    'sparse image',      'invalidY',         @() fn(sparse(y), 0.1, 1, 5, [0 0], 0)
    'cell image',        'invalidY',         @() fn({y}, 0.1, 1, 5, [0 0], 0)
    'empty lambda',      'invalidLambda',    @() fn(y, [], 1, 5, [0 0], 0)
    'negative lambda',   'invalidLambda',    @() fn(y, -0.1, 1, 5, [0 0], 0)
    'char rho',          'invalidRho',       @() fn(y, 0.1, 'a', 5, [0 0], 0)
    'zero rho',          'invalidRho',       @() fn(y, 0.1, 0, 5, [0 0], 0)
    'negative rho',      'invalidRho',       @() fn(y, 0.1, -1, 5, [0 0], 0)
    'infinite rho',      'invalidRho',       @() fn(y, 0.1, Inf, 5, [0 0], 0)
    'complex maxIter',   'invalidMaxIter',   @() fn(y, 0.1, 1, 5i, [0 0], 0)
    'one tolerance',     'invalidTolerance', @() fn(y, 0.1, 1, 5, 1e-3, 0)
    'single tolerances', 'invalidTolerance', @() fn(y, 0.1, 1, 5, single([0 0]), 0)
    'struct verbose',    'invalidVerbose',   @() fn(y, 0.1, 1, 5, [0 0], struct())
  };
end
