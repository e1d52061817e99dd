% The volumeproxpar module through Octave itself, on a team of whatever size
% OMP_NUM_THREADS gives: equal to the single-threaded C++ solver bit for bit,
% the dimension check and its lines, shapes, counts and the errors.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
fprintf('OMP_NUM_THREADS=%s\n', getenv('OMP_NUM_THREADS'));

% Bit-identical to the host-free solver (run on one thread), on odd, unequal
% and thin extents, converging and running to the limit.
cases = {phantom3d(7, 5, 9, 0.1, 1), phantom3d(1, 6, 4, 0.2, 2), phantom3d(6, 1, 5, 0.2, 3), ...
         phantom3d(4, 7, 2, 0.2, 4), phantom3d(9, 4, 3, 0.05, 5)};
for i = 1:numel(cases)
  y = cases{i};
  for tol = {[1e-4 1e-4], [0 0]}
    [~, v, n] = captured(@() volumeproxpar(y, 0.1, 1.5, 40, tol{1}, 0));
    [vr, nr] = reference_run('volumeproxpar', y, 0.1, 1.5, 40, tol{1});
    label = sprintf('case %d (%s), tol [%g %g]', i, mat2str(size(y)), tol{1});
    tvtest(['same volume as the C++ solver, ' label], same_bits(v, vr));
    tvtest(['same count as the C++ solver, ' label], n == nr, sprintf('%g vs %g', n, nr));
  end
end

% The caller's volume is not changed; the output has its shape.
y = phantom3d(5, 4, 3, 0.1, 6);
copy = y;
[out, v, n] = captured(@() volumeproxpar(y, 0.2, 1, 10, [0 0], 0));
tvtest('input unchanged', same_bits(y, copy));
tvtest('output shape is the input''s', isequal(size(v), [5 4 3]));
tvtest('count is a 1 x 1 double', isequal(size(n), [1 1]) && isa(n, 'double') && n == 10);
tvtest('dimension line, printed with verbose 0', strcmp(out, sprintf('The dimensions are 5 x 4 x 3\n')), out);

% Thin and empty volumes. Octave reports a d1 x d2 x 1 array as 2-D, so an
% extent of 1 is only accepted in the first two places.
shapes = {[1 6 4], [6 1 4], [0 3 4], [3 0 4], [3 4 0]};
for i = 1:numel(shapes)
  s = shapes{i};
  [out, v, n] = captured(@() volumeproxpar(zeros(s), 0.1, 1, 6, [1e-3 1e-3], 0));
  tvtest(sprintf('%s: output shape', mat2str(s)), isequal(size(v), s));
  tvtest(sprintf('%s: dimension line', mat2str(s)), ...
         strcmp(out, sprintf('The dimensions are %d x %d x %d\n', s)), out);
  if prod(s) == 0
    tvtest(sprintf('%s: both tests pass at once', mat2str(s)), n == 0, sprintf('count %g', n));
  end
end

% The count.
y = phantom3d(4, 5, 3, 0.1, 7);
counts = {0, 0; -2, 0; NaN, 0; -3.7, 0; 2.9, 2; -2^32 - 5, 0; int32(3), 3};
for i = 1:size(counts, 1)
  [~, ~, n] = captured(@() volumeproxpar(y, 0.1, 1, counts{i, 1}, [-1 -1], 0));
  tvtest(sprintf('maxIter %s gives count %d', num2str(counts{i, 1}), counts{i, 2}), n == counts{i, 2}, ...
         sprintf('got %g', n));
end
% Limits beyond 32 bits saturate: they run until the tests pass.
[~, ~, nConverged] = captured(@() volumeproxpar(y, 0.1, 1, 1e5, [1e-6 1e-6], 0));
for m = {2^31, 2^32 + 3, 1e10, Inf}
  [~, ~, n] = captured(@() volumeproxpar(y, 0.1, 1, m{1}, [1e-6 1e-6], 0));
  tvtest(sprintf('maxIter %g runs until converged', m{1}), n == nConverged && n < 1e5, sprintf('got %g', n));
end
[~, ~, n] = captured(@() volumeproxpar(y, 0.1, 1, 100, [10 10], 0));
tvtest('count 0 when both tests pass at once', n == 0);

% Console lines: the dimension line first, then one dual line per iteration
% while the dual test fails.
out = evalc('volumeproxpar(y, 0.1, 1, 3, [0 0], 1);');
lines = strsplit(strtrim(out), "\n");
tvtest('dimension line, then three dual lines', numel(lines) == 4 && ...
       strcmp(lines{1}, 'The dimensions are 4 x 5 x 3') && ...
       all(cellfun(@(l) ~isempty(regexp(l, '^DualError and Resideual is \d+\.\d{6} \d+\.\d{6}$', 'once')), ...
                   lines(2:end))), out);
out = evalc('volumeproxpar(y, 0.1, 1, 3, [10 10], 1);');
tvtest('dual then primal line when both pass', ~isempty(regexp(out, ['^The dimensions are 4 x 5 x 3\n' ...
       'DualError and Resideual is [\d.]+ [\d.]+\nPriError and Resideual is [\d.]+ [\d.]+\n$'], 'once')), out);
for verbose = {0, 0.9, -1, NaN}
  out = evalc(sprintf('volumeproxpar(y, 0.1, 1, 3, [-1 -1], %g);', verbose{1}));
  tvtest(sprintf('verbose %g prints the dimension line only', verbose{1}), ...
         strcmp(out, sprintf('The dimensions are 4 x 5 x 3\n')), out);
end

% Anything but three dimensions: a line, no error, no output.
% The dimension check comes before the class of the data is looked at.
rejected = {zeros(3, 4), 2; zeros(3, 4, 1), 2; 5, 2; zeros(2, 3, 4, 2), 4; zeros(2, 1, 2, 1, 3), 5; ...
            single(zeros(3, 4)), 2; {1, 2}, 2; 'text', 2};
for i = 1:size(rejected, 1)
  y = rejected{i, 1};
  out = evalc('volumeproxpar(y, 0.1, 1, 5, [0 0], 1);');
  label = sprintf('%s input', mat2str(size(y)));
  tvtest([label ' is rejected with a line'], ...
         strcmp(out, sprintf('The dimension should be 3...%d\n', rejected{i, 2})), out);
  clear v;
  try
    evalc('v = volumeproxpar(y, 0.1, 1, 5, [0 0], 0);');
    tvtest([label ' gives no output'], false, '(an output was returned)');
  catch
    tvtest([label ' gives no output'], ~exist('v', 'var'));
  end
end

% Malformed calls: identifier checked, nothing printed.
y = phantom3d(4, 4, 3, 0.1, 10);
bad = {
  'too few inputs',    'nargin',           @() volumeproxpar(y, 0.1, 1, 5, [0 0])
  'no inputs',         'nargin',           @() volumeproxpar()
  'three outputs',     'nargout',          @() three_outputs(@volumeproxpar, y, 0.1, 1, 5, [0 0], 0)
  'single volume',     'invalidY',         @() volumeproxpar(single(y), 0.1, 1, 5, [0 0], 0)
  'complex volume',    'invalidY',         @() volumeproxpar(y + 1i, 0.1, 1, 5, [0 0], 0)
  'int8 volume',       'invalidY',         @() volumeproxpar(int8(y), 0.1, 1, 5, [0 0], 0)
  'cell volume',       'invalidY',         @() volumeproxpar(cell(2, 2, 2), 0.1, 1, 5, [0 0], 0)
  'empty lambda',      'invalidLambda',    @() volumeproxpar(y, [], 1, 5, [0 0], 0)
  'negative lambda',   'invalidLambda',    @() volumeproxpar(y, -0.1, 1, 5, [0 0], 0)
  'char rho',          'invalidRho',       @() volumeproxpar(y, 0.1, 'a', 5, [0 0], 0)
  'zero rho',          'invalidRho',       @() volumeproxpar(y, 0.1, 0, 5, [0 0], 0)
  'NaN rho',           'invalidRho',       @() volumeproxpar(y, 0.1, NaN, 5, [0 0], 0)
  'complex maxIter',   'invalidMaxIter',   @() volumeproxpar(y, 0.1, 1, 5i, [0 0], 0)
  'one tolerance',     'invalidTolerance', @() volumeproxpar(y, 0.1, 1, 5, 1e-3, 0)
  'single tolerances', 'invalidTolerance', @() volumeproxpar(y, 0.1, 1, 5, single([0 0]), 0)
  'struct verbose',    'invalidVerbose',   @() volumeproxpar(y, 0.1, 1, 5, [0 0], struct())
};
for i = 1:size(bad, 1)
  err = [];
  printed = evalc('try, bad{i, 3}(); catch err, end');
  if isempty(err)
    tvtest(bad{i, 1}, false, '(no error)');
  else
    tvtest(bad{i, 1}, strcmp(err.identifier, ['volumeproxpar:' bad{i, 2}]), ...
           sprintf('(got "%s": %s)', err.identifier, err.message));
  end
  tvtest([bad{i, 1} ' prints nothing'], isempty(printed), printed);
end

tvtest_summary();
