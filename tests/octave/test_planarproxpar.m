% The planarproxpar module through Octave itself, at the team size that
% OMP_NUM_THREADS gives (registered once per size): bit-identical to
% planarprox, the same shapes, counts and console lines, and the errors.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
threads = getenv('OMP_NUM_THREADS');
if isempty(threads), threads = 'default'; end
fprintf('OMP_NUM_THREADS: %s\n', threads);

% Bit-identical to planarprox, image and count, on images of several shapes:
% no iteration, a fixed number of iterations (zero tolerances never pass) and
% runs that stop on the tests.
cases = {phantom2d(24, 17, 0.1, 1), phantom2d(17, 24, 0.1, 2), phantom2d(1, 30, 0.2, 3), ...
         phantom2d(30, 1, 0.2, 4), phantom2d(9, 9, 0.05, 5), phantom2d(1, 1, 0.1, 6), ...
         phantom2d(70, 53, 0.1, 7)};
runs = struct('maxIter', {0, 25, 3000}, 'tol', {[1e-3 1e-3], [0 0], [1e-4 1e-4]});
for i = 1:numel(cases)
  y = cases{i};
  for r = runs
    [x, n] = planarproxpar(y, 0.1, 1.5, r.maxIter, r.tol, 0);
    [xs, ns] = planarprox(y, 0.1, 1.5, r.maxIter, r.tol, 0);
    label = sprintf('%d x %d, maxIter %d, tol [%g %g]', size(y), r.maxIter, r.tol);
    tvtest(['same image as planarprox, ' label], same_bits(x, xs));
    tvtest(['same count as planarprox, ' label], n == ns, sprintf('%g vs %g', n, ns));
  end
end

% The same as the host-free build of the solver.
y = phantom2d(33, 20, 0.1, 8);
[x, n] = planarproxpar(y, 0.1, 1, 3000, [1e-4 1e-4], 0);
[xr, nr] = reference_run('planarproxpar', y, 0.1, 1, 3000, [1e-4 1e-4]);
tvtest('same image and count as the C++ solver', same_bits(x, xr) && n == nr, sprintf('%g vs %g', n, nr));

% The caller's image is not changed.
y = phantom2d(8, 6, 0.1, 9);
copy = y;
planarproxpar(y, 0.2, 1, 10, [0 0], 0);
tvtest('input unchanged', same_bits(y, copy));

% Shapes and counts.
[x, n] = planarproxpar(phantom2d(5, 7, 0.1, 10), 0.1, 1, 4, [0 0], 0);
tvtest('output shape', isequal(size(x), [5 7]));
tvtest('count is 1 x 1 double', isequal(size(n), [1 1]) && isa(n, 'double') && n == 4);
x = planarproxpar(zeros(2, 3, 4), 0.1, 1, 4, [0 0], 0);
tvtest('N-D input is M x (trailing extents)', isequal(size(x), [2 12]));
empties = struct('size', {[0 0], [0 4], [4 0]}, 'count', {6, 0, 0});
for e = empties
  [x, n] = planarproxpar(zeros(e.size), 0.1, 1, 6, [1e-3 1e-3], 0);
  tvtest(sprintf('%d x %d: empty output, count %d', e.size, e.count), ...
         isequal(size(x), e.size) && n == e.count, sprintf('count %g', n));
end
limits = struct('maxIter', {0, -2, NaN, -3.7, 2.9, -2^32 - 5, int32(3)}, 'count', {0, 0, 0, 0, 2, 0, 3});
for l = limits
  [~, n] = planarproxpar(phantom2d(4, 4, 0.1, 11), 0.1, 1, l.maxIter, [0 0], 0);
  tvtest(sprintf('maxIter %g gives count %d', l.maxIter, l.count), n == l.count, sprintf('got %g', n));
end
% Limits beyond 32 bits saturate: they run until the tests pass.
[~, nConverged] = planarproxpar(phantom2d(4, 4, 0.1, 11), 0.1, 1, 1e5, [1e-6 1e-6], 0);
for m = {2^31, 2^32 + 3, 1e10, Inf}
  [~, n] = planarproxpar(phantom2d(4, 4, 0.1, 11), 0.1, 1, m{1}, [1e-6 1e-6], 0);
  tvtest(sprintf('maxIter %g runs until converged', m{1}), n == nConverged && n < 1e5, sprintf('got %g', n));
end
[~, n] = planarproxpar(phantom2d(6, 5, 0.1, 12), 0.1, 1, 100, [10 10], 0);
tvtest('count 0 when both tests pass at once', n == 0);

% Console lines: one dual line per iteration, a primal line after each dual
% pass; with one thread the sums, and so the lines, are planarprox's own.
y = phantom2d(6, 5, 0.1, 13);
out = evalc('planarproxpar(y, 0.1, 1, 3, [0 0], 1);');
lines = strsplit(strtrim(out), "\n");
tvtest('three dual lines when the dual test never passes', numel(lines) == 3 && ...
       all(cellfun(@(l) ~isempty(regexp(l, '^DualError and Resideual is \d+\.\d{6} \d+\.\d{6}$', 'once')), lines)), out);
out = evalc('planarproxpar(y, 0.1, 1, 3, [10 10], 1);');
tvtest('dual then primal line when both pass', ~isempty(regexp(out, ...
       '^DualError and Resideual is [\d.]+ [\d.]+\nPriError and Resideual is [\d.]+ [\d.]+\n$', 'once')), out);
if strcmp(threads, '1')
  y = phantom2d(20, 14, 0.1, 14);
  out = evalc('planarproxpar(y, 0.1, 1, 500, [1e-4 1e-4], 1);');
  outSerial = evalc('planarprox(y, 0.1, 1, 500, [1e-4 1e-4], 1);');
  tvtest('one thread prints the lines of planarprox', strcmp(out, outSerial) && ~isempty(out));
end
for v = {0, 0.5, 0.9, -1, NaN}
  out = evalc(sprintf('planarproxpar(phantom2d(6, 5, 0.1, 15), 0.1, 1, 3, [0 0], %g);', v{1}));
  tvtest(sprintf('verbose %g prints nothing', v{1}), isempty(out), out);
end

% Malformed calls: the checks of planarprox under this module's identifiers.
bad = bad_calls_2d(@planarproxpar, phantom2d(4, 4, 0.1, 16));
for b = 1:rows(bad)
  tvtest_error(bad{b, 1}, ['planarproxpar:' bad{b, 2}], bad{b, 3});
end

tvtest_summary();
