% The in-host build script: builds working modules from a clean folder, with
% the same results as the modules built by make, and installs their help.
1;  % a script, with a function of its own
function [x, n] = front_end(y)
  % tvdenoise from the path's first folder, its count as the modules give it.
  [x, info] = tvdenoise(y, 0.1, 'rho', 1.2, 'maxIter', 40);
  n = info.iterations - info.converged;
end

addpath(getenv('TVPROX_TEST_DIR'));
root = fileparts(fileparts(getenv('TVPROX_TEST_DIR')));
addpath(root);
outdir = tempname();
build_modules(outdir);
built = dir(fullfile(outdir, '*.mex'));
% The modules of sources.txt, as CMake read them, and no other.
expected = sort(strsplit(getenv('TVPROX_MODULES'), ','));
names = sort(regexprep({built.name}, '\.mex$', ''));
tvtest('build_modules built the modules of sources.txt', isequal(names, expected), ...
       sprintf('(built %s, listed %s)', strjoin(names, ' '), strjoin(expected, ' ')));

% Each module it built gives the same result as the one make built.
y = phantom2d(13, 8, 0.1, 21);
for i = 1:numel(built)
  [~, name] = fileparts(built(i).name);
  if strcmp(name, 'volumeproxpar'), data = reshape(phantom2d(12, 8, 0.1, 22), 4, 3, 8); else, data = y; end
  % tvdenoise_mex is reached through tvdenoise.m, installed beside it.
  if strcmp(name, 'tvdenoise_mex'), run = @(d) front_end(d); else, run = @(d) call_quietly(name, d); end
  addpath(outdir);
  [x1, n1] = run(data);
  rmpath(outdir);
  addpath(getenv('TVPROX_MODULE_DIR'));
  [x2, n2] = run(data);
  rmpath(getenv('TVPROX_MODULE_DIR'));
  tvtest([name ' from build_modules equals the make build'], same_bits(x1, x2) && n1 == n2);
  tvtest([name ' help is installed'], exist(fullfile(outdir, [name '.m']), 'file') == 2);
end
tvtest('tvdenoise_mex is built', any(strcmp({built.name}, 'tvdenoise_mex.mex')));
tvtest('tvdenoise.m is installed', exist(fullfile(outdir, 'tvdenoise.m'), 'file') == 2);
tvtest('Contents.m is installed', exist(fullfile(outdir, 'Contents.m'), 'file') == 2);
addpath(outdir);
text = evalc('help planarprox');
tvtest('help planarprox prints the usage line', ~isempty(strfind(text, 'PLANARPROX(Y, LAMBDA, RHO, MAXITER')));
tvtest('help names the other modules', ~isempty(strfind(text, 'See also PLANARPROXPAR, VOLUMEPROXPAR')));
rmpath(outdir);
confirm_recursive_rmdir(false);
rmdir(outdir, 's');
tvtest_summary();
