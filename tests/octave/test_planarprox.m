% The planarprox module through Octave itself: equal to the C++ solver bit
% for bit, the documented shapes, counts and console lines, and the errors.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));

% Bit-identical to the host-free solver, on images of several shapes.
cases = {phantom2d(24, 17, 0.1, 1), phantom2d(1, 30, 0.2, 2), phantom2d(30, 1, 0.2, 3), ...
         phantom2d(9, 9, 0.05, 4)};
for i = 1:numel(cases)
  y = cases{i};
  for tol = {[1e-4 1e-4], [0 0]}
    [x, n] = planarprox(y, 0.1, 1.5, 60, tol{1}, 0);
    [xr, nr] = reference_run('planarprox', y, 0.1, 1.5, 60, tol{1});
    label = sprintf('case %d, tol [%g %g]', i, tol{1});
    tvtest(['same image as the C++ solver, ' label], same_bits(x, xr));
    tvtest(['same count as the C++ solver, ' label], n == nr, sprintf('%g vs %g', n, nr));
  end
end

% The caller's image is not changed.
y = phantom2d(8, 6, 0.1, 5);
copy = y;
planarprox(y, 0.2, 1, 10, [0 0], 0);
tvtest('input unchanged', same_bits(y, copy));

% Shapes and counts.
[x, n] = planarprox(phantom2d(5, 7, 0.1, 6), 0.1, 1, 4, [0 0], 0);
tvtest('output shape', isequal(size(x), [5 7]));
tvtest('count is 1 x 1 double', isequal(size(n), [1 1]) && isa(n, 'double') && n == 4);
x = planarprox(zeros(2, 3, 4), 0.1, 1, 4, [0 0], 0);
tvtest('N-D input is M x (trailing extents)', isequal(size(x), [2 12]));
[x, n] = planarprox(zeros(0, 0), 0.1, 1, 6, [1e-3 1e-3], 0);
tvtest('0 x 0: empty output, count maxIter', isequal(size(x), [0 0]) && n == 6);
[x, n] = planarprox(zeros(0, 4), 0.1, 1, 6, [1e-3 1e-3], 0);
tvtest('0 x N: empty output, count 0', isequal(size(x), [0 4]) && n == 0);
for m = {0, -2, NaN, -3.7}
  [~, n] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, m{1}, [0 0], 0);
  tvtest(sprintf('maxIter %g gives count 0', m{1}), n == 0);
end
[~, n] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, 2.9, [0 0], 0);
tvtest('maxIter 2.9 gives 2', n == 2);
[~, n] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, -2^32 - 5, [0 0], 0);
tvtest('maxIter -2^32 - 5 gives 0', n == 0);
% Limits beyond 32 bits saturate: they run until the tests pass.
[~, nConverged] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, 1e5, [1e-6 1e-6], 0);
for m = {2^31 - 1, 2^31, 2^32 + 3, 3e9, 1e10, Inf}
  [~, n] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, m{1}, [1e-6 1e-6], 0);
  tvtest(sprintf('maxIter %g runs until converged', m{1}), n == nConverged && n < 1e5, sprintf('got %g', n));
end
[~, n] = planarprox(phantom2d(4, 4, 0.1, 7), 0.1, 1, int32(3), [0 0], 0);
tvtest('maxIter may be int32', n == 3);
[~, n] = planarprox(phantom2d(6, 5, 0.1, 8), 0.1, 1, 100, [10 10], 0);
tvtest('count 0 when both tests pass at once', n == 0);

% Console lines.
out = evalc('planarprox(phantom2d(6, 5, 0.1, 9), 0.1, 1, 3, [0 0], 1);');
lines = strsplit(strtrim(out), "\n");
tvtest('three dual lines when the dual test never passes', numel(lines) == 3 && ...
       all(cellfun(@(l) ~isempty(regexp(l, '^DualError and Resideual is \d+\.\d{6} \d+\.\d{6}$', 'once')), lines)), out);
out = evalc('planarprox(phantom2d(6, 5, 0.1, 9), 0.1, 1, 3, [10 10], 1);');
tvtest('dual then primal line when both pass', ~isempty(regexp(out, ...
       '^DualError and Resideual is [\d.]+ [\d.]+\nPriError and Resideual is [\d.]+ [\d.]+\n$', 'once')), out);
for v = {0, 0.9, -1, NaN}
  out = evalc(sprintf('planarprox(phantom2d(6, 5, 0.1, 9), 0.1, 1, 3, [0 0], %g);', v{1}));
  tvtest(sprintf('verbose %g prints nothing', v{1}), isempty(out), out);
end

% Malformed calls.
bad = bad_calls_2d(@planarprox, phantom2d(4, 4, 0.1, 10));
for b = 1:rows(bad)
  tvtest_error(bad{b, 1}, ['planarprox:' bad{b, 2}], bad{b, 3});
end

tvtest_summary();
