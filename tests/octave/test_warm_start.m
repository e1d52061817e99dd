% tvdenoise as a prox step: 'tau' scales the weights bit for bit as a
% rescaled lambda would, a warm start from the third output reaches the cold
% answer in fewer iterations, the same input returns at once, and a state
% of another array is refused. Images, volumes and stacks.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));

cases = struct('name', {'image', 'volume', 'stack of images'}, ...
               'y', {phantom2d(40, 33, 0.1, 1), phantom3d(14, 12, 10, 0.1, 2), ...
                     cat(3, phantom2d(24, 20, 0.1, 3), phantom2d(24, 20, 0.1, 4))}, ...
               'frames', {0, 0, 3});
for c = cases
  opts = {'frames', c.frames, 'tol', 1e-6};
  if c.frames == 0
    opts = opts(3:end);
  end
  y = c.y;
  % tau: the same bits as lambda * tau, with the rule's rho and a given one.
  tvtest([c.name ': tau scales lambda'], same_bits(tvdenoise(y, 0.2, 'tau', 0.5, opts{:}), ...
                                                   tvdenoise(y, 0.1, opts{:})));
  tvtest([c.name ': tau with rho'], same_bits(tvdenoise(y, 0.3, 'tau', 1 / 3, 'rho', 2, opts{:}), ...
                                              tvdenoise(y, 0.3 * (1 / 3), 'rho', 2, opts{:})));

  % A warm start from a nearby input: fewer iterations, the cold answer.
  nearby = y + reshape(0.002 * sin(1:numel(y)), size(y));
  [~, ~, st] = tvdenoise(nearby, 0.1, opts{:});
  [xc, ic] = tvdenoise(y, 0.1, opts{:});
  [xw, iw, st2] = tvdenoise(y, 0.1, 'state', st, opts{:});
  tvtest([c.name ': warm start takes fewer iterations'], all(iw.iterations < ic.iterations), ...
         sprintf('%s against %s', mat2str(iw.iterations), mat2str(ic.iterations)));
  tvtest([c.name ': warm start reaches the cold answer'], max(abs(xw(:) - xc(:))) < 1e-3, ...
         sprintf('%g', max(abs(xw(:) - xc(:)))));
  tvtest([c.name ': the state says which frames it holds'], all(st2.filled) ...
         && isequal(st2.size, size(y)) && strcmp(st2.class, 'double'));
  % The same input again: converged at the first or second iteration.
  [~, again] = tvdenoise(y, 0.1, 'state', st2, opts{:});
  tvtest([c.name ': the same input returns at once'], all(again.iterations <= 2), mat2str(again.iterations));
  % No iteration: the state's x.
  [x0, i0] = tvdenoise(y, 0.1, 'state', st2, 'maxIter', 0, opts{:});
  tvtest([c.name ': no iteration gives the state''s x'], all(i0.iterations == 0) && all(isfinite(x0(:))));
end

% Refusals: a state of another size, frames or kind; a bad tau.
y = phantom2d(20, 18, 0.1, 5);
[~, ~, st] = tvdenoise(y, 0.1);
tvtest_error('a state of another size', 'tvdenoise:invalidState', @() tvdenoise(y(1:10, :), 0.1, 'state', st));
tvtest_error('a state of other frames', 'tvdenoise:invalidState', ...
             @() tvdenoise(y, 0.1, 'frames', 3, 'state', st));
tvtest_error('a state that is not one', 'tvdenoise:invalidState', @() tvdenoise(y, 0.1, 'state', struct('a', 1)));
bad = st;
bad.data = bad.data(1:end - 1);
tvtest_error('a state with values missing', 'tvdenoise:invalidState', @() tvdenoise(y, 0.1, 'state', bad));
taus = {0, -1, Inf, NaN, [1 2], 'a'};
for k = 1:numel(taus)
  tvtest_error(sprintf('bad tau %d', k), 'tvdenoise:invalidTau', @() tvdenoise(y, 0.1, 'tau', taus{k}));
end

% A state survives a refused call unchanged (the caller's variable is only read).
before = st;
try
  tvdenoise(y, -1, 'state', st);
catch
end
tvtest('a refused call leaves the state', isequal(before, st));
tvtest_summary();
