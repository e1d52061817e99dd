% tvdenoise through Octave, on a team of whatever size OMP_NUM_THREADS gives:
% the defaults, every option, the errors, equal weights against the modules
% bit for bit, per-axis weights against a weighted dual bound and on the
% axes they belong to, frames against per-frame calls at several team sizes,
% the team size of a call and its restoration, and the input unchanged.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
fprintf('OMP_NUM_THREADS=%s\n', getenv('OMP_NUM_THREADS'));
runtimeTeam = str2double(getenv('OMP_NUM_THREADS'));
if isnan(runtimeTeam), runtimeTeam = nproc('current'); end
runtimeTeam = min(runtimeTeam, nproc('current'));
% Without 'threads' a call takes one thread per 2^17 elements of work,
% within the runtime's team: the images below, all under 2^18 elements, one.
defaultTeam = 1;
% TVPROX_QUICK (set under valgrind) leaves out the checks of tight
% tolerances, which run thousands of iterations and add no new code path.
quick = ~isempty(getenv('TVPROX_QUICK'));

% Defaults: rho 4, maxIter 500, a team from the work, quiet; with tol
% [1e-4 1e-4] the result is planarproxpar's with those parameters, and
% without tol planarproxpar's at the stopping rule's tolerances
% [2^-12 * lambda * sqrt(M * N) / max(M, N), 0], written out here.
y = phantom2d(40, 33, 0.1, 1);
copy = y;
printed = evalc('[x, info] = tvdenoise(y, 0.1, ''tol'', [1e-4 1e-4]);');
[xm, nm] = call_module('planarproxpar', y, 0.1, 4, 500, [1e-4 1e-4]);
tvtest('defaults: planarproxpar''s image', same_bits(x, xm));
tvtest('defaults: its count', info.iterations - info.converged == nm, sprintf('%g vs %g', info.iterations, nm));
tvtest('defaults: converged', isequal(info.converged, true));
tvtest('defaults: parameters', info.rho == 4 && info.maxIter == 500 && isequal(info.tol, [1e-4 1e-4]) ...
       && isequal(info.lambda, [0.1 0.1]));
[xr, infor] = tvdenoise(y, 0.1);
[xm, nm] = call_module('planarproxpar', y, 0.1, 4, 500, [2^-12 * 0.1 * sqrt(40 * 33) / 40, 0]);
tvtest('defaults: the stopping rule is planarproxpar''s at its tolerances', same_bits(xr, xm) ...
       && infor.iterations - infor.converged == nm, sprintf('%g vs %g', infor.iterations, nm));
tvtest('defaults: the stopping rule reported as tol []', isempty(infor.tol) && infor.converged);
% A texture stops at the picture pass, 2^-5 of the weight per element: its
% result's total variation is spread over many small steps.
[r, c] = ndgrid(0:47, 0:39);
yt = 0.5 + 0.15 * sin(2 * pi * (0.31 * r + 0.17 * c)) + 0.1 * sin(2 * pi * (0.23 * r - 0.29 * c)) ...
     + 0.1 * phantom2d(48, 40, 1, 2) - 0.1 * phantom2d(48, 40, 0, 2);
[xt, infot] = tvdenoise(yt, 0.15);
[xm, nm] = call_module('planarproxpar', yt, 0.15, infot.rho, 500, [2^-5 * 0.15 * sqrt(48 * 40) / 48, 0]);
tvtest('defaults: a texture stops at the picture pass', same_bits(xt, xm) ...
       && infot.iterations - infot.converged == nm, sprintf('%g vs %g', infot.iterations, nm));
tvtest('defaults: the team of a small image', info.threads == defaultTeam, sprintf('%g', info.threads));
% From 2^18 elements of work the default also takes the processors that
% nothing else runs on at the call: at least the rule's team, at most the
% runtime's (the machine's load decides where in between).
for c = {{zeros(512), 2, {}}, {zeros(1024), 8, {}}, {zeros(64, 64, 100), 3, {'frames', 3}}}
  [~, sized] = tvdenoise(c{1}{1}, 0.1, 'maxIter', 0, c{1}{3}{:});
  tvtest(sprintf('defaults: the team of %s', mat2str(size(c{1}{1}))), ...
         sized.threads >= min(c{1}{2}, runtimeTeam) && sized.threads <= runtimeTeam, sprintf('%g', sized.threads));
end
tvtest('defaults: print nothing', isempty(printed), printed);
tvtest('defaults: a whole image on the whole team', strcmp(info.schedule, 'whole team'));
tvtest('defaults: a time', isscalar(info.time) && info.time >= 0);
tvtest('the last tests are in info', info.dualResidual < info.dualTolerance ...
       && info.primalResidual <= info.primalTolerance);
tvtest('one output', same_bits(tvdenoise(y, 0.1), xr));
tvtest('input unchanged', same_bits(y, copy));

% With equal weights every call is a module call, bit for bit: images
% against planarproxpar (and planarprox on one thread), volumes against
% volumeproxpar, a scalar or the same weight repeated.
% (An empty image, which has nothing to solve, is in the table of the
% reliability sweep below.)
cases = {phantom2d(13, 8, 0.1, 2), phantom2d(1, 20, 0.2, 3), phantom2d(17, 1, 0.2, 4), ...
         phantom3d(7, 5, 9, 0.1, 5), phantom3d(1, 6, 4, 0.2, 6), phantom3d(4, 7, 2, 0.2, 7)};
for i = 1:numel(cases)
  y = cases{i};
  volume = ndims(y) == 3;
  for tol = {[1e-4 1e-4], [0 0]}
    label = sprintf('%s, tol [%g %g]', mat2str(size(y)), tol{1});
    if volume
      [xm, nm] = call_module('volumeproxpar', y, 0.12, 1.5, 40, tol{1});
      lambda = [0.12 0.12 0.12];
    else
      [xm, nm] = call_module('planarproxpar', y, 0.12, 1.5, 40, tol{1});
      lambda = [0.12 0.12];
    end
    for weights = {0.12, lambda}
      [x, info] = tvdenoise(y, weights{1}, 'rho', 1.5, 'maxIter', 40, 'tol', tol{1});
      tvtest(['same bits as the module, ' label], same_bits(x, xm));
      tvtest(['same count as the module, ' label], info.iterations - info.converged == nm);
    end
    if ~volume
      [xs, ns] = call_module('planarprox', y, 0.12, 1.5, 40, tol{1});
      [x, info] = tvdenoise(y, 0.12, 'rho', 1.5, 'maxIter', 40, 'tol', tol{1}, 'threads', 1);
      tvtest(['one thread: planarprox''s bits, ' label], same_bits(x, xs) && info.iterations - info.converged == ns);
    end
  end
end

% The automatic weight: the host-free core's bits (reference_solve auto on
% one thread) for images and a volume, sigma estimated or given; the
% reported weight's own call gives the same result; each frame of a stack
% as if alone.
autoCases = {phantom2d(40, 33, 0.1, 3), NaN; phantom2d(40, 33, 0.1, 3), 0.1; phantom3d(14, 12, 10, 0.1, 4), NaN;
             phantom2d(256, 260, 0.1, 8), NaN};  % the last searched on its sample
% sqrt(n) / the stopping tests' size term (max(M, N), a volume's sqrt(n)).
rule_geometry = @(e) (numel(e) == 3) + (numel(e) == 2) * sqrt(prod(e)) / max(e);
for i = 1:size(autoCases, 1)
  [y, sigma] = autoCases{i, :};
  label = sprintf('auto %s, sigma %g', mat2str(size(y)), sigma);
  if isnan(sigma)
    [x, info] = tvdenoise(y, 'threads', 1);
  else
    [x, info] = tvdenoise(y, 'auto', 'sigma', sigma, 'threads', 1);
  end
  [xr, nr, sr, lr] = reference_auto(y, sigma);
  tvtest([label ': the core''s bits'], same_bits(x, xr) && info.iterations - info.converged == nr);
  tvtest([label ': the core''s sigma and weight'], same_bits(info.sigma, sr) && same_bits(info.lambda(1), lr));
  tvtest([label ': one weight on every axis'], numel(info.lambda) == ndims(y) && all(info.lambda == info.lambda(1)));
  % The weight's own call: the automatic call's bits from 0.8 delta (the
  % rho rule's median difference) on; a given weight below it stops at the
  % tight tolerance (2^-12 of the weight per element), written out.
  d = abs(diff(y(:)));
  if info.lambda(1) >= 0.8 * median(d)
    own = x;
  else
    own = tvdenoise(y, info.lambda, 'threads', 1, 'tol', [2^-12 * info.lambda(1) * rule_geometry(size(y)) 0]);
  end
  tvtest([label ': the weight''s own call'], same_bits(tvdenoise(y, info.lambda, 'threads', 1), own));
  tvtest([label ': the search reported'], numel(info.search.lambda) >= 4 ...
         && numel(info.search.sure) == numel(info.search.lambda));
  % y times a power of two c: c times the weight, the same count, c times
  % the result (the search and the stopping rule in the data's own scale).
  for k = [-120 -7 5 120]
    if isnan(sigma)
      [xk, infok] = tvdenoise(pow2(y, k), 'threads', 1);
    else
      [xk, infok] = tvdenoise(pow2(y, k), 'auto', 'sigma', pow2(sigma, k), 'threads', 1);
    end
    tvtest(sprintf('%s: 2^%d * y, 2^%d times the weight, the bits scaled', label, k, k), ...
           isequal(infok.lambda, pow2(info.lambda, k)) && infok.iterations == info.iterations ...
           && same_bits(pow2(xk, -k), x), sprintf('%.17g vs %.17g', infok.lambda(1), pow2(info.lambda(1), k)));
  end
end
% Two small frames on two threads: one frame per thread, so each frame's
% twin is its call alone on one thread. A process that may use one
% processor gets a team of one, which takes the frames in turn.
stack = cat(3, phantom2d(30, 28, 0.05, 5), phantom2d(30, 28, 0.2, 6));
[xs, infos] = tvdenoise(stack, 'frames', 3, 'threads', 2);
if nproc('current') >= 2, expected = 'frame per thread'; else, expected = 'whole team'; end
tvtest('auto stack: frame per thread', strcmp(infos.schedule, expected), ...
       sprintf('%s on %d processors', infos.schedule, nproc('current')));
for k = 1:2
  [xk, infok] = tvdenoise(stack(:, :, k), 'threads', 1);
  tvtest(sprintf('auto stack: frame %d as alone', k), same_bits(xs(:, :, k), xk) ...
         && same_bits(infos.lambda(k, :), infok.lambda) && same_bits(infos.sigma(k), infok.sigma));
end
tvtest('auto stack: a weight per frame', infos.lambda(2, 1) > 2 * infos.lambda(1, 1), mat2str(infos.lambda));

if ~quick
  % Per-axis weights: the result minimises the objective with those weights
  % (small gap to a weighted dual bound), and not the one with the weights
  % reversed.
  weighted = {phantom2d(10, 9, 0.15, 8), [0.15 0.03]; phantom2d(7, 12, 0.15, 9), [0.02 0.2]; ...
              phantom3d(6, 5, 4, 0.15, 10), [0.1 0.04 0.2]};
  for i = 1:size(weighted, 1)
    [y, lambda] = weighted{i, :};
    x = tvdenoise(y, lambda, 'rho', 1, 'tol', 1e-9, 'maxIter', 1e5);
    [gap, scale] = tv_dual_gap(x, y, lambda, 10000);
    label = sprintf('%s, weights %s', mat2str(size(y)), mat2str(lambda));
    tvtest(['weighted minimiser, ' label], gap > -1e-9 && gap < 1e-6 * scale, sprintf('gap %g of %g', gap, scale));
    otherGap = tv_dual_gap(x, y, fliplr(lambda), 10000);
    tvtest(['not the reversed weights'' minimiser, ' label], otherGap > 100 * max(gap, 1e-9 * scale), ...
           sprintf('gap %g', otherGap));
  end

  % A zero weight frees its axis: [0.1 0] denoises every column alone, [0 0.1]
  % every row, and a volume with [0.1 0.1 0] every plane y(:, :, k) alone.
  tight = {'rho', 1, 'tol', 1e-10, 'maxIter', 1e5};
  y = phantom2d(14, 9, 0.2, 11);
  x = tvdenoise(y, [0.1 0], tight{:});
  columns = zeros(size(y));
  for j = 1:size(y, 2)
    columns(:, j) = tvdenoise(y(:, j), 0.1, tight{:});
  end
  tvtest('[0.1 0] denoises the columns alone', max(abs(x(:) - columns(:))) < 1e-7, num2str(max(abs(x(:) - columns(:)))));
  x = tvdenoise(y, [0 0.1], tight{:});
  rows = zeros(size(y));
  for i = 1:size(y, 1)
    rows(i, :) = tvdenoise(y(i, :), 0.1, tight{:});
  end
  tvtest('[0 0.1] denoises the rows alone', max(abs(x(:) - rows(:))) < 1e-7, num2str(max(abs(x(:) - rows(:)))));
  v = phantom3d(7, 6, 4, 0.2, 12);
  x = tvdenoise(v, [0.1 0.05 0], tight{:});
  planes = zeros(size(v));
  for k = 1:size(v, 3)
    planes(:, :, k) = tvdenoise(v(:, :, k), [0.1 0.05], tight{:});
  end
  tvtest('[0.1 0.05 0] denoises the planes alone', max(abs(x(:) - planes(:))) < 1e-7, ...
         num2str(max(abs(x(:) - planes(:)))));
end

% Options, each changing what it should.
y = phantom2d(24, 19, 0.1, 13);
[x1, i1] = tvdenoise(y, 0.1, 'rho', 1, 'tol', 1e-9, 'maxIter', 1e5);
[x4, i4] = tvdenoise(y, 0.1, 'rho', 4, 'tol', 1e-9, 'maxIter', 1e5);
tvtest('rho changes the run, not the minimiser', i1.iterations ~= i4.iterations && max(abs(x1(:) - x4(:))) < 1e-6);
[~, info] = tvdenoise(y, 0.1, 'maxIter', 3, 'tol', [0 0]);
tvtest('maxIter 3: three iterations, not converged', info.iterations == 3 && ~info.converged ...
       && isnan(info.primalResidual) && info.dualTolerance == 0);
[x, info] = tvdenoise(y, 0.1, 'maxIter', 0);
[xm, nm] = call_module('planarproxpar', y, 0.1, 4, 0, [1e-4 1e-4]);
tvtest('maxIter 0: the initial passes', same_bits(x, xm) && info.iterations == 0 && ~info.converged ...
       && isnan(info.dualResidual));
[~, info] = tvdenoise(y, 0.1, 'maxIter', Inf);
tvtest('maxIter Inf', info.converged && info.maxIter == double(intmax('int32')));
tvtest('a scalar tol is both', same_bits(tvdenoise(y, 0.1, 'tol', 1e-3), tvdenoise(y, 0.1, 'tol', [1e-3 1e-3])));
[x, info] = tvdenoise(y, 0.1, 'RHO', 2, 'MaxIter', 7, 'Tol', [0 0]);
tvtest('option names in any case', info.rho == 2 && info.iterations == 7 && isequal(info.tol, [0 0]));
tvtest('integer and logical option values', same_bits(tvdenoise(y, 0.1, 'maxIter', int32(7), 'tol', [0 0], ...
                                                                'verbose', false, 'threads', uint8(2)), ...
                                                      tvdenoise(y, 0.1, 'maxIter', 7, 'tol', [0 0], 'threads', 2)));

% verbose: the modules' lines, then the summary; nothing without it.
out = evalc('[~, info] = tvdenoise(y, 0.1, ''maxIter'', 3, ''tol'', [0 0], ''verbose'', true);');
lines = strsplit(strtrim(out), "\n");
tvtest('verbose: three dual lines and the summary', numel(lines) == 4 && ...
       all(cellfun(@(l) ~isempty(regexp(l, '^DualError and Resideual is \d+\.\d{6} \d+\.\d{6}$', 'once')), lines(1:3))) ...
       && ~isempty(regexp(lines{4}, '^tvdenoise: 24 x 19, did not converge in 3 iterations, rho 4, \d+ threads, ', 'once')), out);
out = evalc('tvdenoise(y, 0.1, ''verbose'', 1);');
tvtest('verbose: converged summary', ~isempty(regexp(out, ['PriError and Resideual is [\d.]+ [\d.]+\n' ...
       'tvdenoise: 24 x 19, converged in \d+ iterations, rho 4, \d+ threads, [\d.e-]+ s\n$'], 'once')), out);
out = evalc('tvdenoise(cat(3, y, y), 0.1, ''frames'', 3, ''maxIter'', 2, ''tol'', [0 0], ''verbose'', true);');
tvtest('verbose frames: each frame''s lines, its line, the summary', ~isempty(regexp(out, ...
       ['^(DualError[^\n]*\n){2}tvdenoise: frame 1 of 2 did not converge in 2 iterations\n' ...
        '(DualError[^\n]*\n){2}tvdenoise: frame 2 of 2 did not converge in 2 iterations\n' ...
        'tvdenoise: 2 frames of 24 x 19, 0 of 2 frames converged, 2 to 2 iterations, [a-z ]+, rho 4, '], 'once')), out);
tvtest('verbose false prints nothing', isempty(evalc('tvdenoise(y, 0.1, ''verbose'', false);')));

% threads: the call's team, and the runtime's default again afterwards.
for n = [1 2 5]
  [x, info] = tvdenoise(y, 0.1, 'threads', n);
  % Teams are clamped to the processors this process may use.
  tvtest(sprintf('threads %d is the call''s team, clamped to %d processors', n, nproc('current')), ...
         info.threads == min(n, nproc('current')), sprintf('got %g', info.threads));
  [~, after] = tvdenoise(y, 0.1);
  tvtest(sprintf('threads %d: the default team afterwards', n), after.threads == defaultTeam, ...
         sprintf('%g', after.threads));
  [xm, nm] = call_module('planarproxpar', y, 0.1, 4, 500, [2^-12 * 0.1 * sqrt(40 * 33) / 40, 0]);
  tvtest(sprintf('threads %d: the same image', n), same_bits(x, xm) && info.iterations - info.converged == nm);
end

% Frames: each frame is the call on that frame alone, on one thread (one
% frame per thread) or on the call's team (one after another); the output
% has the input's shape and info one entry per frame.
stacks = {
  phantom3d(9, 7, 6, 0.1, 14), 3, [0.1 0.05]
  phantom3d(6, 9, 7, 0.1, 15), 1, [0.08 0.15]
  phantom3d(9, 5, 7, 0.1, 16), 2, 0.1
  reshape(phantom3d(5, 4, 18, 0.1, 17), 5, 4, 3, 6), 4, [0.1 0.05 0.2]
  reshape(phantom3d(3, 5, 24, 0.1, 18), 3, 5, 4, 6), 1, [0.07 0.12 0.1]
  phantom2d(9, 7, 0.1, 19), 3, 0.1
  phantom3d(6, 5, 4, 0.1, 20), 4, 0.1
  phantom3d(40, 36, 2, 0.1, 21), 3, 0.1
};
for i = 1:size(stacks, 1)
  [y, d, lambda] = stacks{i, :};
  copy = y;
  dims = size(y);
  dims(end + 1:d) = 1;
  for n = [1 2 3]
    [x, info] = tvdenoise(y, lambda, 'frames', d, 'threads', n, 'maxIter', 60);
    label = sprintf('%s along %d, %d threads (%s)', mat2str(size(y)), d, n, info.schedule);
    tvtest(['frames: output shape, ' label], isequal(size(x), size(y)));
    tvtest(['frames: one entry per frame, ' label], isequal(size(info.iterations), [1 dims(d)]) ...
           && isequal(size(info.converged), [1 dims(d)]) && isequal(size(info.dualResidual), [1 dims(d)]));
    alone = n;
    if strcmp(info.schedule, 'frame per thread'), alone = 1; end
    ok = true;
    for k = 1:dims(d)
      index = repmat({':'}, 1, numel(dims));
      index{d} = k;
      frame = reshape(y(index{:}), dims([1:d - 1, d + 1:end]));
      [xk, ik] = tvdenoise(frame, lambda, 'threads', alone, 'maxIter', 60);
      ok = ok && same_bits(reshape(x(index{:}), size(xk)), xk) && info.iterations(k) == ik.iterations ...
           && info.converged(k) == ik.converged;
    end
    tvtest(['frames: each frame as alone, ' label], ok);
  end
  tvtest(sprintf('frames: input unchanged, %s along %d', mat2str(size(y)), d), same_bits(y, copy));
end

% The reliability sweep's reproducers: weights that dwarf the data give the
% mean exactly (certified), tiny and huge data the result of ordinary data
% scaled; empty inputs return converged after no iteration, one-element
% inputs as the modules return them. Each case returns [x, info] and the
% expectation judges them.
sweep = reshape(mod((1:192) * 0.618, 1), 16, 12);
[xs, is] = tvdenoise(sweep, 0.1, 'tol', [1e-4 1e-4]);
[xd, id] = tvdenoise(sweep, 0.1);
meanOf = @(y) mean(y(:));
isMean = @(x, y) all(x(:) == x(1)) && abs(x(1) - meanOf(y)) <= 4 * eps(meanOf(y));
reproducers = struct('what', {}, 'run', {}, 'check', {});
for lam = {1e19, 1e25, double(intmax('uint64'))}
  reproducers(end + 1) = struct('what', sprintf('lambda %g: the mean', lam{1}), ...
      'run', @() tvdenoise(sweep, lam{1}), ...
      'check', @(x, info) isMean(x, sweep) && info.certified && info.converged && info.iterations == 0);
end
reproducers(end + 1) = struct('what', '1e-310 * y, lambda 0.1: the mean', ...
    'run', @() tvdenoise(1e-310 * sweep, 0.1), ...
    'check', @(x, info) all(abs(x(:) - 1e-310 * meanOf(sweep)) <= 1e-12 * 1e-310 * meanOf(sweep)) ...
                        && info.certified && info.scaleExponent ~= 0);
for k = [-1000 -600 600 1000]
  reproducers(end + 1) = struct('what', sprintf('2^%d * (y, lambda, epsAbs): the bits of y scaled', k), ...
      'run', @() tvdenoise(pow2(sweep, k), pow2(0.1, k), 'tol', [pow2(1e-4, k) 1e-4]), ...
      'check', @(x, info) same_bits(pow2(x, -k), xs) && info.iterations == is.iterations ...
                          && info.scaleExponent == -k);
end
% Without tol the stopping rule scales with the data by itself.
for k = [-1000 -600 -7 5 600 1000]
  reproducers(end + 1) = struct('what', sprintf('2^%d * (y, lambda), no tol: the bits of y scaled', k), ...
      'run', @() tvdenoise(pow2(sweep, k), pow2(0.1, k)), ...
      'check', @(x, info) same_bits(pow2(x, -k), xd) && info.iterations == id.iterations);
end
for s = [1e-150 1e150]
  reproducers(end + 1) = struct('what', sprintf('%g * (y, lambda, epsAbs): y''s result scaled', s), ...
      'run', @() tvdenoise(s * sweep, s * 0.1, 'tol', [s * 1e-4 1e-4]), ...
      'check', @(x, info) max(abs(x(:) / s - xs(:))) < 1e-12 && info.iterations == is.iterations);
end
empties = {[], zeros(0, 5), zeros(3, 0, 4), zeros(5, 0)};
for e = 1:numel(empties)
  y0 = empties{e};
  reproducers(end + 1) = struct('what', sprintf('%s input: returned, converged, no iteration', mat2str(size(y0))), ...
      'run', @() tvdenoise(y0, 0.1), ...
      'check', @(x, info) isequal(size(x), size(y0)) && info.converged && info.iterations == 0);
  reproducers(end + 1) = struct('what', sprintf('%s input, tol [0 0]: the same', mat2str(size(y0))), ...
      'run', @() tvdenoise(y0, 0.1, 'tol', [0 0]), ...
      'check', @(x, info) isequal(size(x), size(y0)) && info.converged && info.iterations == 0);
end
reproducers(end + 1) = struct('what', 'one element: the module''s result and count', ...
    'run', @() tvdenoise(0.7, 0.1), ...
    'check', @(x, info) same_bits(x, call_module('planarproxpar', 0.7, 0.1, 4, 500, [1e-4 1e-4])) ...
                        && info.converged && info.iterations == 1);
reproducers(end + 1) = struct('what', 'empty stack 8 x 7 x 0: returned, no frame', ...
    'run', @() tvdenoise(zeros(8, 7, 0), 0.1, 'frames', 3), ...
    'check', @(x, info) isequal(size(x), [8 7 0]) && isempty(info.converged) && isempty(info.iterations));
reproducers(end + 1) = struct('what', 'threads 1000: the processors of the process', ...
    'run', @() tvdenoise(sweep, 0.1, 'threads', 1000), ...
    'check', @(x, info) info.threads == nproc('current') ...
                        && same_bits(x, tvdenoise(sweep, 0.1, 'threads', nproc('current'))));
for r = reproducers
  try
    [x, info] = r.run();
    tvtest(['sweep: ' r.what], r.check(x, info));
  catch err
    tvtest(['sweep: ' r.what], false, sprintf('(raised "%s": %s)', err.identifier, err.message));
  end
end

% A team that cannot start (each thread reserves its stack, here 4 GiB under
% a 3 GB address-space limit) is refused with an identifier, and the host
% lives on: a child Octave runs the call, then a call on one thread.
if ~quick && nproc('current') >= 2
  child = sprintf(['(ulimit -v 3000000; OMP_STACKSIZE=4G "%s" -q --eval "addpath(''%s''); ', ...
                   'try, tvdenoise(rand(32), 0.1, ''threads'', 2); disp(''ran''); catch e, disp(e.identifier); end; ', ...
                   'x = tvdenoise(rand(32), 0.1, ''threads'', 1); disp(''alive'')") 2>&1'], ...
                  fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), getenv('TVPROX_MODULE_DIR'));
  [~, out] = system(child);
  tvtest('a team that cannot start: tvdenoise:threadsUnavailable, and Octave lives on', ...
         ~isempty(strfind(out, 'tvdenoise:threadsUnavailable')) && ~isempty(strfind(out, 'alive')), out);
end

% A stack's default rho is each frame's own: the value the frame alone
% gets, as 'maxIter', 0 reports it.
stack = reshape(mod((1:4 * 5 * 30) * 0.377, 1), 4, 5, 30) .* reshape(1:30, 1, 1, 30);
[~, info] = tvdenoise(stack, 0.1, 'frames', 3, 'maxIter', 5);
alone = arrayfun(@(k) getfield(nthargout(2, @tvdenoise, stack(:, :, k), 0.1, 'maxIter', 0), 'rho'), 1:30);
tvtest('a stack''s default rho: each frame''s own', isequal(info.rho, alone) && numel(unique(alone)) > 1, ...
       mat2str(info.rho));

% The isotropic models: within the relative duality gap asked for, whatever
% the team; colour's channel dimension named anywhere gives the same image;
% the default stays anisotropic.
y = phantom2d(21, 17, 0.1, 30);
[xi, info] = tvdenoise(y, 0.1, 'tv', 'isotropic', 'tol', [0 1e-6], 'threads', 1);
[xt, infot] = tvdenoise(y, 0.1, 'tv', 'isotropic', 'tol', [0 1e-6], 'threads', 3);
tvtest('isotropic: converged within the gap', info.converged && info.dualResidual <= info.dualTolerance, ...
       sprintf('%g > %g', info.dualResidual, info.dualTolerance));
tvtest('isotropic: the same bits on three threads', isequal(xi, xt) && infot.iterations == info.iterations);
tvtest('the default stays anisotropic', isequal(tvdenoise(y, 0.1), tvdenoise(y, 0.1, 'tv', 'anisotropic')) ...
       && ~isequal(tvdenoise(y, 0.1), xi));
rgb = cat(3, y, 0.5 * y, 1 - y);
xc = tvdenoise(rgb, 0.1, 'tv', 'colour');
xc1 = tvdenoise(permute(rgb, [3 1 2]), 0.1, 'tv', 'colour', 'channels', 1);
tvtest('colour: the channels'' dimension named anywhere', isequal(permute(xc, [3 1 2]), xc1));
[~, cold, st] = tvdenoise(y, 0.1, 'tv', 'isotropic', 'tol', [0 1e-6]);
[~, warm] = tvdenoise(y + 1e-3, 0.1, 'tv', 'isotropic', 'tol', [0 1e-6], 'state', st);
[~, ~, stc] = tvdenoise(rgb, 0.1, 'tv', 'colour');
[~, warmc] = tvdenoise(rgb + 1e-3, 0.1, 'tv', 'colour', 'state', stc);
tvtest('isotropic and colour: warm starts', warm.iterations < cold.iterations && warmc.converged, ...
       sprintf('%d against %d', warm.iterations, cold.iterations));

% Counts: a warning naming the option when the automatic weight estimates
% a noise that rises with the intensity; none with 'noise', 'poisson'.
rand('seed', 31);
clean = 0.1 + 0.8 * (phantom2d(64, 60, 0, 3) > 0.5);
counts = zeros(size(clean));
for k = 1:numel(clean)  % Poisson draws by inversion, no toolbox needed
  p = exp(-30 * clean(k)); c = 0; f = p; u = rand();
  while u > f, c = c + 1; p = p * 30 * clean(k) / c; f = f + p; end
  counts(k) = c;
end
lastwarn('');
evalc('tvdenoise(counts, ''auto'', ''threads'', 1, ''maxIter'', 5);');
[~, id] = lastwarn();
tvtest('counts: the rising noise warns', strcmp(id, 'tvdenoise:risingNoise'), id);
lastwarn('');
tvdenoise(counts, 'auto', 'threads', 1, 'maxIter', 5, 'noise', 'poisson');
[~, id] = lastwarn();
tvtest('counts with noise poisson: no warning', isempty(id), id);

% Malformed calls: identifier checked, nothing printed.
y = phantom2d(6, 5, 0.1, 22);
v = phantom3d(4, 4, 3, 0.1, 23);
bad = {
  'no inputs',              'nargin',            @() tvdenoise()
  'negative sigma',         'invalidSigma',      @() tvdenoise(y, 'auto', 'sigma', -0.1)
  'infinite sigma',         'invalidSigma',      @() tvdenoise(y, 'sigma', Inf)
  'logical image',          'invalidY',          @() tvdenoise(y > 0.5, 0.1)
  'lambda as text',         'invalidLambda',     @() tvdenoise(y, '0.1')
  'lambda as text, options', 'invalidLambda',    @() tvdenoise(y, '1e-2', 'threads', 1)
  'complex single image',   'invalidY',          @() tvdenoise(single(y) + 1i, 0.1)
  'NaN in a single image',  'invalidY',          @() tvdenoise(single([y; NaN(1, 5)]), 0.1)
  'complex image',          'invalidY',          @() tvdenoise(y + 1i, 0.1)
  'sparse image',           'invalidY',          @() tvdenoise(sparse(y), 0.1)
  'NaN in the image',       'invalidY',          @() tvdenoise([y; NaN(1, 5)], 0.1)
  'Inf in the image',       'invalidY',          @() tvdenoise([y; Inf(1, 5)], 0.1)
  'cell image',             'invalidY',          @() tvdenoise({y}, 0.1)
  '4-D without frames',     'invalidDimensions', @() tvdenoise(zeros(2, 3, 4, 2), 0.1)
  'negative lambda',        'invalidLambda',     @() tvdenoise(y, -0.1)
  'NaN lambda',             'invalidLambda',     @() tvdenoise(y, NaN)
  'empty lambda',           'invalidLambda',     @() tvdenoise(y, [])
  'char lambda: an option', 'unknownOption',     @() tvdenoise(y, 'a')
  'matrix lambda',          'invalidLambda',     @() tvdenoise(v, [0.1 0.1; 0.1 0.1])
  'three weights, image',   'lambdaLength',      @() tvdenoise(y, [0.1 0.1 0.1])
  'two weights, volume',    'lambdaLength',      @() tvdenoise(v, [0.1 0.1])
  'three weights, 2-D frames', 'lambdaLength',   @() tvdenoise(v, [0.1 0.1 0.1], 'frames', 3)
  'numeric option name',    'invalidOption',     @() tvdenoise(y, 0.1, 3, 4)
  'unknown option',         'unknownOption',     @() tvdenoise(y, 0.1, 'lambda', 4)
  'option without value',   'missingValue',      @() tvdenoise(y, 0.1, 'rho')
  'second option without value', 'missingValue', @() tvdenoise(y, 0.1, 'rho', 2, 'tol')
  'rho 0',                  'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 0)
  'rho Inf',                'invalidRho',        @() tvdenoise(y, 0.1, 'rho', Inf)
  'rho pair',               'invalidRho',        @() tvdenoise(y, 0.1, 'rho', [1 2])
  'rho 5e-324',             'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 5e-324)
  'rho 1e-300: garbage',    'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 1e-300)
  'rho below 2^-20',        'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 2^-20 * (1 - eps))
  'rho above 2^20',         'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 2^20 * (1 + eps))
  'rho 1e300: garbage',     'invalidRho',        @() tvdenoise(y, 0.1, 'rho', 1e300)
  'tau with sigma, negative', 'invalidTau',      @() tvdenoise(y, 'sigma', 0.1, 'tau', -1)
  'maxIter 2.5',            'invalidMaxIter',    @() tvdenoise(y, 0.1, 'maxIter', 2.5)
  'maxIter -1',             'invalidMaxIter',    @() tvdenoise(y, 0.1, 'maxIter', -1)
  'maxIter NaN',            'invalidMaxIter',    @() tvdenoise(y, 0.1, 'maxIter', NaN)
  'three tolerances',       'invalidTolerance',  @() tvdenoise(y, 0.1, 'tol', [1 2 3] * 1e-4)
  'negative tolerance',     'invalidTolerance',  @() tvdenoise(y, 0.1, 'tol', [-1 1] * 1e-4)
  'empty tolerance',        'invalidTolerance',  @() tvdenoise(y, 0.1, 'tol', [])
  'verbose text',           'invalidVerbose',    @() tvdenoise(y, 0.1, 'verbose', 'yes')
  'verbose progress pair',  'invalidVerbose',    @() tvdenoise(y, 0.1, 'verbose', {'progress'})
  'verbose NaN',            'invalidVerbose',    @() tvdenoise(y, 0.1, 'verbose', NaN)
  'threads 0',              'invalidThreads',    @() tvdenoise(y, 0.1, 'threads', 0)
  'threads 1.5',            'invalidThreads',    @() tvdenoise(y, 0.1, 'threads', 1.5)
  'threads 2000',           'invalidThreads',    @() tvdenoise(y, 0.1, 'threads', 2000)
  'frames 0',               'invalidFrames',     @() tvdenoise(v, 0.1, 'frames', 0)
  'frames 1 of an image',   'invalidFrames',     @() tvdenoise(y, 0.1, 'frames', 1)
  'frames 6 of a volume',   'invalidFrames',     @() tvdenoise(v, 0.1, 'frames', 6)
  'frames of 4-D frames',   'invalidFrames',     @() tvdenoise(zeros(2, 2, 2, 2, 2), 0.1, 'frames', 5)
  'tv of no model',         'invalidTv',         @() tvdenoise(y, 0.1, 'tv', 'round')
  'tv not a string',        'invalidTv',         @() tvdenoise(y, 0.1, 'tv', 2)
  'colour of an image',     'invalidTv',         @() tvdenoise(y, 0.1, 'tv', 'colour')
  'colour with frames',     'invalidTv',         @() tvdenoise(v, 0.1, 'tv', 'colour', 'frames', 3)
  'channels 0',             'invalidTv',         @() tvdenoise(v, 0.1, 'tv', 'colour', 'channels', 0)
  'noise of no kind',       'invalidNoise',      @() tvdenoise(y, 0.1, 'noise', 'gamma')
};
for i = 1:size(bad, 1)
  err = [];
  printed = evalc('try, bad{i, 3}(); catch err, end');
  if isempty(err)
    tvtest(bad{i, 1}, false, '(no error)');
  else
    tvtest(bad{i, 1}, strcmp(err.identifier, ['tvdenoise:' bad{i, 2}]), ...
           sprintf('(got "%s": %s)', err.identifier, err.message));
  end
  tvtest([bad{i, 1} ' prints nothing'], isempty(printed), printed);
end
[~, after] = tvdenoise(y, 0.1);
tvtest('the default team after the refused calls', after.threads == defaultTeam);

% The message for a weight given as text: the words of Python's tvprox.denoise.
try
  tvdenoise(y, '0.1');
  err = struct('message', '(no error)');
catch err
end
tvtest('lambda as text: the message Python gives', strcmp(err.message, ...
       'the weight ''0.1'' is text, not a number: give it as a number, such as 0.1, or ''auto'' to choose it from the data'), ...
       err.message);

% Integer images: computed in double on their own values, returned in their
% class (rounded and saturated as MATLAB's conversions do), the weight in the
% data's units.
w = phantom2d(24, 19, 0.1, 41);
integerCases = {
  'uint8',  uint8(255 * w),   20
  'uint16', uint16(65535 * w), 5000
  'int16',  int16(30000 * (w - 0.5)), 2000
  'int8',   int8(200 * (w - 0.5)), 10
};
for i = 1:size(integerCases, 1)
  [name, data, lam] = integerCases{i, :};
  [xi, infoi] = tvdenoise(data, lam, 'threads', 1);
  [xd, infod] = tvdenoise(double(data), lam, 'threads', 1);
  tvtest([name ' image: returned in its class'], isa(xi, name) && isequal(size(xi), size(data)), class(xi));
  tvtest([name ' image: the double result in that class'], isequal(xi, cast(xd, name)) ...
         && isequal(infoi.iterations, infod.iterations) && isequal(infoi.rho, infod.rho));
end
[xa, infoa] = tvdenoise(uint8(255 * w), 'threads', 1);
[xad, infoad] = tvdenoise(double(uint8(255 * w)), 'threads', 1);
tvtest('uint8 image, automatic weight: in the data''s units', isa(xa, 'uint8') ...
       && isequal(xa, uint8(xad)) && isequal(infoa.lambda, infoad.lambda) && infoa.lambda(1) > 1, ...
       mat2str(infoa.lambda));
[~, ~, st] = tvdenoise(uint8(255 * w), 20, 'threads', 1);
[xw, ~, ~] = tvdenoise(uint8(255 * w), 20, 'threads', 1, 'state', st);
tvtest('uint8 image: its state is double, the class it is computed in, and starts the next call', ...
       strcmp(st.class, 'double') && isa(xw, 'uint8'));

% A colour-sized volume warns, once every check has passed; 'frames' does not.
rgb = cat(3, w, 1 - w, w .^ 2);
warningState = warning('query', 'tvdenoise:colourAsVolume');
warning('on', 'tvdenoise:colourAsVolume');
lastwarn('');
printed = evalc('tvdenoise(rgb, 0.1, ''maxIter'', 2);');
[message, id] = lastwarn();
tvtest('an M x N x 3 volume warns', strcmp(id, 'tvdenoise:colourAsVolume') ...
       && ~isempty(strfind(message, 'y of size 24x19x3 is denoised as a volume')), message);
lastwarn('');
tvdenoise(rgb, 0.1, 'maxIter', 2, 'frames', 3);
tvdenoise(cat(3, rgb, w, w), 0.1, 'maxIter', 2);
[~, id] = lastwarn();
tvtest('with frames, or 5 deep, no warning', isempty(id), id);
warning(warningState.state, 'tvdenoise:colourAsVolume');


% 'verbose', 'progress': one line that rewrites itself once a call has run a
% second (TVPROX_PROGRESS_DELAY sets another delay: 0 here, so that no test
% depends on a call's time), saying the search phase of the automatic
% weight; nothing for a short call; the same result.
big = phantom2d(64, 60, 0.1, 43);
[plain, plainInfo] = tvdenoise(big, 0.1, 'threads', 1);
setenv('TVPROX_PROGRESS_DELAY', '0');
printed = evalc('[shown, shownInfo] = tvdenoise(big, 0.1, ''threads'', 1, ''verbose'', ''progress'');');
tvtest('progress: the same result', same_bits(plain, shown) && shownInfo.iterations == plainInfo.iterations);
tvtest('progress: a line rewritten in place, then a newline', ~isempty(regexp(printed, ...
       ['\rtvdenoise: denoising, ' sprintf('%d', plainInfo.iterations) ' iterations, \d+\.\d s'], 'once')) ...
       && printed(end) == sprintf('\n') && isempty(strfind(printed, 'DualError')), printed);
printed = evalc('tvdenoise(big, ''threads'', 1, ''verbose'', ''progress'');');
tvtest('progress: the search phase is named', ~isempty(strfind(printed, 'tvdenoise: choosing lambda')) ...
       && ~isempty(strfind(printed, 'tvdenoise: denoising')), printed);
printed = evalc('tvdenoise(repmat(big, [1 1 6]), 0.1, ''frames'', 3, ''verbose'', ''progress'');');
tvtest('progress: frames counted', ~isempty(strfind(printed, 'tvdenoise: 6 of 6 frames done')), printed);
unsetenv('TVPROX_PROGRESS_DELAY');
printed = evalc('tvdenoise(big, 0.1, ''verbose'', ''progress'');');
tvtest('progress: nothing for a call under a second', isempty(printed), printed);

listing = evalc('help tvprox');
tvtest('help tvprox lists the functions', ~isempty(strfind(listing, 'tvdenoise')) ...
       && ~isempty(strfind(listing, 'planarproxpar')), listing);
text = evalc('help tvdenoise');
tvtest('help tvdenoise prints the usage', ~isempty(strfind(text, 'X = TVDENOISE(Y, LAMBDA, NAME, VALUE, ...)')));
% The whole help text, not its first paragraph: every option the parser
% accepts (its own list, from the unknownOption message), the outputs, the
% errors and the examples.
try
  tvdenoise(y, 0.1, 'noSuchOption', 1);
  err = struct('message', '');
catch err
end
listed = regexp(err.message, '''(\w+)''', 'tokens');
listed = cellfun(@(c) c{1}, listed(2:end), 'UniformOutput', false);
tvtest('the parser lists its options', numel(listed) >= 9, strjoin(listed, ' '));
for i = 1:numel(listed)
  err = struct('identifier', '');
  try
    tvdenoise(y, 0.1, listed{i});
  catch err
  end
  tvtest(['the parser accepts ' listed{i}], strcmp(err.identifier, 'tvdenoise:missingValue'), err.identifier);
  tvtest(['help tvdenoise names the option ' listed{i}], ~isempty(strfind(text, ['''' listed{i} ''''])));
end
tvtest('help tvdenoise shows the outputs, errors and examples', ~isempty(strfind(text, 'Outputs')) ...
       && ~isempty(strfind(text, 'tvdenoise:notCompiled')) && ~isempty(strfind(text, 'Examples')) ...
       && ~isempty(strfind(text, 'See also')));

tvtest_summary();
