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

% Damaged states, each refused with tvdenoise:invalidState and a message
% that is not about something else: fields of the wrong kind, values no run
% can leave (NaN, Inf, beyond 16 times the weights), weights that are none.
tampered = struct('what', {}, 'change', {});
tampered(end + 1) = struct('what', 'filled a cell', 'change', @(s) setfield(s, 'filled', {1}));
tampered(end + 1) = struct('what', 'an empty struct', 'change', @(s) struct());
tampered(end + 1) = struct('what', 'frames a cell', 'change', @(s) setfield(s, 'frames', {0}));
tampered(end + 1) = struct('what', 'size a string', 'change', @(s) setfield(s, 'size', 'ab'));
tampered(end + 1) = struct('what', 'class a number', 'change', @(s) setfield(s, 'class', 5));
tampered(end + 1) = struct('what', 'kind a number', 'change', @(s) setfield(s, 'kind', 5));
tampered(end + 1) = struct('what', 'filled 2', 'change', @(s) setfield(s, 'filled', 2));
tampered(end + 1) = struct('what', 'data single', 'change', @(s) setfield(s, 'data', single(s.data)));
tampered(end + 1) = struct('what', 'data complex', 'change', @(s) setfield(s, 'data', complex(s.data)));
tampered(end + 1) = struct('what', 'no lambda', 'change', @(s) rmfield(s, 'lambda'));
tampered(end + 1) = struct('what', 'lambda negative', 'change', @(s) setfield(s, 'lambda', -s.lambda));
tampered(end + 1) = struct('what', 'lambda NaN', 'change', @(s) setfield(s, 'lambda', NaN(size(s.lambda))));
tampered(end + 1) = struct('what', 'lambda of three axes', 'change', @(s) setfield(s, 'lambda', [0.1 0.1 0.1]));
for bad = {NaN, Inf, -Inf, 1e300, 2}
  tampered(end + 1) = struct('what', sprintf('data holding %g', bad{1}), ...
                             'change', @(s) setfield(s, 'data', [bad{1}; s.data(2:end)]));
end
for t = tampered
  damaged = t.change(st);
  err = [];
  try
    tvdenoise(y, 0.1, 'state', damaged);
  catch err
  end
  if isempty(err)
    tvtest(['a damaged state: ' t.what], false, '(no error)');
  else
    tvtest(['a damaged state: ' t.what], strcmp(err.identifier, 'tvdenoise:invalidState') ...
           && ~isempty(regexp(err.message, '^the (option|state)', 'once')), ...
           sprintf('(got "%s": %s)', err.identifier, err.message));
  end
end
% Values within the bound pass: the state of a call at a larger weight.
[~, ~, strong] = tvdenoise(y, 1);
tvtest('a state within the bound is taken', isequal(size(tvdenoise(y, 1, 'state', strong)), size(y)));

% The weights a state was made at, tau included; weights more than 5 %
% larger or 2 % smaller start cold (the cold call's bits and count), a smaller one from
% the multipliers scaled, in fewer iterations than cold.
y = phantom2d(64, 64, 0.1, 1);
nearby = y + reshape(0.001 * cos(1:numel(y)), size(y));
for change = {[0.5 1], [1e-3 1], [1 0.5], [1 2], [1 0.97], [1 1.06]}
  [~, ~, s0] = tvdenoise(nearby, 0.1, 'tau', change{1}(1), 'tol', 1e-6, 'threads', 1);
  tvtest(sprintf('tau %g: the state''s weights', change{1}(1)), isequal(s0.lambda, 0.1 * change{1}(1) * [1 1]) ...
         || all(~s0.filled), mat2str(s0.lambda));
  [xw, iw] = tvdenoise(y, 0.1, 'tau', change{1}(2), 'state', s0, 'tol', 1e-6, 'threads', 1);
  [xc, ic] = tvdenoise(y, 0.1, 'tau', change{1}(2), 'tol', 1e-6, 'threads', 1);
  tvtest(sprintf('tau %g then %g: the cold start', change{1}), same_bits(xw, xc) && iw.iterations == ic.iterations, ...
         sprintf('%d against %d', iw.iterations, ic.iterations));
end
[~, ~, s0] = tvdenoise(nearby, 0.1, 'tol', 1e-6, 'threads', 1);
for ratio = [0.985 1.02 1.05]
  [xw, iw] = tvdenoise(y, 0.1, 'tau', ratio, 'state', s0, 'tol', 1e-6, 'threads', 1);
  [xc, ic] = tvdenoise(y, 0.1, 'tau', ratio, 'tol', 1e-6, 'threads', 1);
  tvtest(sprintf('tau 1 then %g: warm, fewer iterations, the rule''s rho', ratio), ...
         iw.iterations < ic.iterations && iw.rho == ic.rho && max(abs(xw(:) - xc(:))) < 1e-3, ...
         sprintf('%d against %d, rho %g and %g', iw.iterations, ic.iterations, iw.rho, ic.rho));
end

% tau with the automatic weight: tau times the chosen weight, reported.
y = phantom2d(40, 36, 0.1, 32);
[~, plain] = tvdenoise(y, 'threads', 1);
for tau = [0.01 2.5]
  [x, info] = tvdenoise(y, 'auto', 'tau', tau, 'threads', 1);
  tvtest(sprintf('auto, tau %g: the weight used and tau', tau), same_bits(info.lambda, plain.lambda * tau) ...
         && info.tau == tau, mat2str(info.lambda));
  tvtest(sprintf('auto, tau %g: the weight''s own call', tau), same_bits(x, tvdenoise(y, info.lambda, 'threads', 1)));
end
[x, info] = tvdenoise(y, 'sigma', 0.1, 'tau', 100, 'threads', 1);
[~, given] = tvdenoise(y, 'sigma', 0.1, 'threads', 1);
tvtest('sigma and tau 100: tau times the chosen weight', same_bits(info.lambda, given.lambda * 100) ...
       && same_bits(x, tvdenoise(y, info.lambda, 'threads', 1)));
[~, info] = tvdenoise(y, 0.2, 'tau', 0.5);
tvtest('a given weight: info.lambda is tau times it', isequal(info.lambda, [0.1 0.1]) && info.tau == 0.5);

y = phantom2d(20, 18, 0.1, 5);
[~, ~, st] = tvdenoise(y, 0.1);
% A state survives a refused call unchanged (the caller's variable is only read).
before = st;
try
  tvdenoise(y, -1, 'state', st);
catch
end
tvtest('a refused call leaves the state', isequal(before, st));
tvtest_summary();
