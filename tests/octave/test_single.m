% tvdenoise on single data, on a team of whatever size OMP_NUM_THREADS gives:
% single in, single out; the bits of the C++ float solvers; the same bits
% for every team size and for a frame alone; the rho of the same values in
% double; against double, a small relative objective gap; the state's class.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
fprintf('OMP_NUM_THREADS=%s\n', getenv('OMP_NUM_THREADS'));

% The weighted objective 0.5*|x - y|^2 + lambda * TV(x), in double.
function f = objective(x, y, lambda)
  f = 0.5 * sum((x(:) - y(:)).^2);
  for a = 1:ndims(y)
    f = f + lambda * sum(abs(reshape(diff(x, 1, a), [], 1)));
  end
end

% Each case: data, weight, rho ([] for the rule), frames, and the module
% whose float solver the result must equal (empty: a stack).
cases = struct('name', {}, 'y', {}, 'lambda', {}, 'rho', {}, 'frames', {}, 'module', {});
cases(end + 1) = struct('name', 'image 40x33', 'y', phantom2d(40, 33, 0.1, 1), 'lambda', 0.1, 'rho', 1.5, ...
                        'frames', 0, 'module', 'planarprox-single');
cases(end + 1) = struct('name', 'image 1x20', 'y', phantom2d(1, 20, 0.2, 3), 'lambda', 0.12, 'rho', 2.3, ...
                        'frames', 0, 'module', 'planarprox-single');
cases(end + 1) = struct('name', 'volume 7x5x9', 'y', phantom3d(7, 5, 9, 0.1, 5), 'lambda', 0.12, 'rho', 1.1, ...
                        'frames', 0, 'module', 'volumeproxpar-single');
cases(end + 1) = struct('name', 'volume 16x12x10', 'y', phantom3d(16, 12, 10, 0.1, 8), 'lambda', 0.1, ...
                        'rho', 1.5, 'frames', 0, 'module', 'volumeproxpar-single');
cases(end + 1) = struct('name', 'stack of 5 images', 'y', reshape(phantom2d(12, 45, 0.1, 9), 12, 9, 5), ...
                        'lambda', 0.1, 'rho', [], 'frames', 3, 'module', '');
cases(end + 1) = struct('name', 'stack of 3 volumes', 'y', reshape(phantom3d(6, 5, 12, 0.1, 10), 6, 5, 4, 3), ...
                        'lambda', 0.1, 'rho', [], 'frames', 4, 'module', '');
for c = cases
  ys = single(c.y);
  opts = {'maxIter', 60, 'tol', [1e-4 1e-4]};
  if ~isempty(c.rho), opts = [opts, {'rho', c.rho}]; end
  if c.frames > 0, opts = [opts, {'frames', c.frames}]; end
  [x, info] = tvdenoise(ys, c.lambda, opts{:});
  tvtest([c.name ': single out'], isa(x, 'single') && isequal(size(x), size(ys)), class(x));
  tvtest([c.name ': info of double values'], isa(info.rho, 'double') && isa(info.dualResidual, 'double'));
  % The same bits on every team, whichever schedule the team takes.
  for t = 1:3
    tvtest(sprintf('%s: the same bits on %d threads', c.name, t), ...
           same_bits(tvdenoise(ys, c.lambda, opts{:}, 'threads', t), x));
  end
  if ~isempty(c.module)
    [xr, nr] = reference_run(c.module, ys, c.lambda, c.rho, 60, [1e-4 1e-4]);
    tvtest([c.name ': the C++ float solver''s bits'], same_bits(x, single(xr)));
    tvtest([c.name ': its count'], info.iterations - info.converged == nr, ...
           sprintf('%g vs %g', info.iterations, nr));
  else
    % Each frame as if alone; the rule's rho is that of the same values in double.
    [~, infoD] = tvdenoise(double(ys), c.lambda, opts{:}, 'maxIter', 0);
    tvtest([c.name ': the rule''s rho as in double'], isequal(info.rho, infoD.rho), ...
           sprintf('%s vs %s', mat2str(info.rho), mat2str(infoD.rho)));
    k = size(ys, c.frames);
    index = repmat({':'}, 1, ndims(ys));
    index{c.frames} = k;
    alone = tvdenoise(ys(index{:}), c.lambda, 'maxIter', 60, 'tol', [1e-4 1e-4]);
    tvtest([c.name ': the last frame as if alone'], same_bits(reshape(x(index{:}), size(alone)), alone));
  end
end

% Against double, at tol 1e-5 with the rule's rho: the relative gap of the
% objectives is at most 1e-5 (the objectives formed in double).
gaps = {phantom2d(64, 64, 0.1, 11), phantom2d(96, 80, 0.05, 12), phantom3d(20, 18, 16, 0.1, 13)};
for i = 1:numel(gaps)
  y = double(single(gaps{i}));
  opts = {'tol', [1e-5 1e-5], 'maxIter', 5000};
  [xs, is] = tvdenoise(single(y), 0.1, opts{:});
  [xd, id] = tvdenoise(y, 0.1, opts{:});
  fs = objective(double(xs), y, 0.1);
  fd = objective(xd, y, 0.1);
  label = mat2str(size(y));
  tvtest([label ': both converged'], is.converged && id.converged);
  tvtest([label ': the same rho'], is.rho == id.rho);
  tvtest([label ': objective within 1e-5 of double'], abs(fs - fd) <= 1e-5 * fd, ...
         sprintf('gap %g', (fs - fd) / fd));
end

% Large weights: the mean, certified, in single.
y = single(phantom2d(10, 8, 0.1, 14));
[x, info] = tvdenoise(y, 100);
tvtest('certified: single', isa(x, 'single') && info.certified);
tvtest('certified: the mean rounded once', all(x(:) == single(mean(double(y(:))))), ...
       sprintf('%.9g vs %.9g', x(1), mean(double(y(:)))));

% Data beyond single's unscaled window [2^-50, 2^50) is solved scaled: any
% 2^k-scaled data gives the same bits scaled, and data inside is not scaled.
y = single(phantom2d(16, 12, 0.1, 15));
[x1, i1] = tvdenoise(y * single(2^-51), 0.1 * 2^-51, 'rho', 1.5, 'tol', [0 1e-4]);
tvtest('scaled: 2^-51 is scaled', i1.scaleExponent ~= 0);
for e = [-90 -60 60 100]
  [xe, ie] = tvdenoise(y * single(2^e), 0.1 * 2^e, 'rho', 1.5, 'tol', [0 1e-4]);
  tvtest(sprintf('scaled by 2^%d: the same bits scaled', e), same_bits(xe, single(double(x1) * 2^(e + 51))) ...
         && ie.iterations == i1.iterations && ie.scaleExponent ~= 0);
end
for e = [-49 48]
  [~, ie] = tvdenoise(y * single(2^e), 0.1 * 2^e, 'rho', 1.5);
  tvtest(sprintf('within the window at 2^%d: not scaled', e), ie.scaleExponent == 0);
end

% The state of a single call is single, and starts only a single call.
y = single(phantom2d(20, 18, 0.1, 5));
[~, ~, st] = tvdenoise(y, 0.1);
tvtest('state: single', strcmp(st.class, 'single') && isa(st.data, 'single'));
[~, iw] = tvdenoise(y, 0.1, 'state', st);
tvtest('state: the same input returns at once', iw.iterations <= 2, mat2str(iw.iterations));
tvtest_error('a single state for double data', 'tvdenoise:invalidState', ...
             @() tvdenoise(double(y), 0.1, 'state', st));
tvtest_error('logical data', 'tvdenoise:invalidY', @() tvdenoise(true(4), 0.1));
tvtest_summary();

