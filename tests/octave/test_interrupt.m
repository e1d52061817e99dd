% Ctrl-C during a long run: the process sends itself SIGINT while each module
% runs without end (zero tolerances, a limit of 1e9 iterations). The module
% must stop within about an iteration with <module>:interrupted, and Octave
% must go on working: the next call of the module gives its usual result.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));
pid = getpid();
modules = struct('name', {'planarprox', 'planarproxpar', 'volumeproxpar'}, ...
                 'y', {phantom2d(256, 256, 0.1, 1), phantom2d(256, 256, 0.1, 2), phantom3d(40, 40, 40, 0.1, 3)});
delay = 0.5;
for m = modules
  fn = str2func(m.name);
  y = m.y;
  system(sprintf('(sleep %g; kill -INT %d) &', delay, pid));
  t0 = tic();
  id = '';
  message = '';
  try
    evalc('fn(y, 0.1, 1, 1e9, [0 0], 0);');
  catch err
    id = err.identifier;
    message = err.message;
  end
  elapsed = toc(t0);
  tvtest(sprintf('%s: Ctrl-C raises %s:interrupted', m.name, m.name), strcmp(id, [m.name ':interrupted']), ...
         sprintf('(got "%s": %s)', id, message));
  tvtest(sprintf('%s: the message says how far it got', m.name), ...
         ~isempty(regexp(message, 'interrupted by the user after \d+ iterations', 'once')), message);
  tvtest(sprintf('%s: stopped within a second of the signal', m.name), elapsed < delay + 1, ...
         sprintf('(%.2f s after the call began)', elapsed));
  % Still usable: a short run gives the host-free solver's result.
  small = y(1:8, 1:7, 1);
  if strcmp(m.name, 'volumeproxpar'), small = y(1:5, 1:4, 1:3); end
  [~, x, n] = captured(@() fn(small, 0.1, 1, 30, [1e-4 1e-4], 0));
  [xr, nr] = reference_run(m.name, small, 0.1, 1, 30, [1e-4 1e-4]);
  tvtest(sprintf('%s: works as before after the interrupt', m.name), same_bits(x, xr) && n == nr);
end

% tvdenoise: the message says after how many iterations, and for a stack
% which frames were finished. The first frame of the stack run one after
% another is constant (its mean is certified at once), so it is finished
% when the second one is interrupted.
noisy = phantom2d(256, 256, 0.1, 4);
% The automatic weight's search (an image whose search outlasts the delay:
% a rho far from the rule's slows its solves on the image's sample): the
% message says so, and counts the search's iterations.
runs = struct('what', {'an image', 'a stack, one after another', 'a stack, one frame per thread', ...
                       'the automatic weight''s search'}, ...
              'y', {noisy, cat(3, zeros(256), noisy), reshape(phantom2d(64, 256, 0.1, 5), 64, 64, 4), ...
                    phantom2d(1024, 1024, 0.1, 6)}, ...
              'lambda', {0.1, 0.1, 0.1, 'auto'}, ...
              'options', {{'maxIter', 1e9, 'tol', [0 0]}, {'maxIter', 1e9, 'tol', [0 0], 'frames', 3, 'threads', 1}, ...
                          {'maxIter', 1e9, 'tol', [0 0], 'frames', 3, 'threads', 2}, {'threads', 1, 'rho', 0.01}}, ...
              'pattern', {'^interrupted by the user after \d+ iterations$', ...
                          '^interrupted by the user after \d+ iterations of frame 2 of 2; frames 1 to 1 finished$', ...
                          '^interrupted by the user after \d+ iterations \(frames solved one per thread: 0 of 4 finished\)$', ...
                          '^interrupted by the user after [1-9]\d* iterations while choosing the weight$'});
% A process that may use one processor gets a team of one, which takes the
% frames in turn.
if nproc('current') < 2
  runs(3).pattern = '^interrupted by the user after \d+ iterations of frame 1 of 4; no frame finished$';
end
for r = runs
  y = r.y;
  lambda = r.lambda;
  options = r.options;
  system(sprintf('(sleep %g; kill -INT %d) &', delay, pid));
  t0 = tic();
  id = '';
  message = '';
  try
    evalc('tvdenoise(y, lambda, ''rho'', 1, options{:});');
  catch err
    id = err.identifier;
    message = err.message;
  end
  elapsed = toc(t0);
  tvtest(sprintf('tvdenoise, %s: Ctrl-C raises tvdenoise:interrupted', r.what), strcmp(id, 'tvdenoise:interrupted'), ...
         sprintf('(got "%s": %s)', id, message));
  tvtest(sprintf('tvdenoise, %s: the message says how far it got', r.what), ...
         ~isempty(regexp(message, r.pattern, 'once')), message);
  tvtest(sprintf('tvdenoise, %s: stopped within a second of the signal', r.what), elapsed < delay + 1, ...
         sprintf('(%.2f s after the call began)', elapsed));
end
% Inside one long line: a ramp of 2e6 samples with every other sample
% lowered by two steps, whose exact scan takes tens of seconds (each segment
% is scanned again over a stretch that grows with the square root of the
% length). Ctrl-C must stop the call inside the line's first pass, on one
% thread and on two; the bound leaves room for a loaded machine.
n = 2e6;
line = (0:n-1) / n;
line(2:2:end) -= 2 / n;
for threads = unique([1 min(2, nproc('current'))])
  system(sprintf('(sleep %g; kill -INT %d) &', delay, pid));
  t0 = tic();
  id = '';
  message = '';
  try
    evalc('tvdenoise(line, 1, ''threads'', threads);');
  catch err
    id = err.identifier;
    message = err.message;
  end
  elapsed = toc(t0);
  what = sprintf('tvdenoise, one long line, %d thread(s)', threads);
  tvtest(sprintf('%s: Ctrl-C raises tvdenoise:interrupted', what), strcmp(id, 'tvdenoise:interrupted'), ...
         sprintf('(got "%s": %s)', id, message));
  tvtest(sprintf('%s: the message says how far it got', what), ...
         ~isempty(regexp(message, '^interrupted by the user after 0 iterations$', 'once')), message);
  tvtest(sprintf('%s: stopped inside the line', what), elapsed < delay + 5, ...
         sprintf('(%.2f s after the call began)', elapsed));
end
[x, info] = tvdenoise(noisy(1:8, 1:7), 0.1, 'rho', 1, 'maxIter', 30, 'tol', [1e-4 1e-4]);
tvtest('tvdenoise works as before after the interrupts', ...
       same_bits(x, planarproxpar(noisy(1:8, 1:7), 0.1, 1, 30, [1e-4 1e-4], 0)));

tvtest_summary();
