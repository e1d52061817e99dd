% The parallel 2-D module against the serial one on a 1024 x 1024 image:
% runs planarprox, then planarproxpar on teams of 1, 2, 4, ... threads up to
% the cores this process may use (OMP_NUM_THREADS limits them), prints each
% time and the largest difference from planarprox's image (0: the same bits),
% and plots time against threads to planarproxpar_demo.png.
%
% Runs in GNU Octave (the team sizes are set through tvdenoise's 'threads'
% option, which gives planarproxpar's result for an image, planarprox's on
% one thread). Needs the modules on the path: the installed Octave package
% (pkg load tvprox), or a build in the project folder with "make" or
% build_modules, whose folder use_modules adds. The picture goes to the
% folder demo_folder names (build/demo/ in the project).
here = fileparts(mfilename('fullpath'));
addpath(here);
use_modules('planarprox', 'planarproxpar', 'tvdenoise_mex');

% Large enough for the threads to matter.
M = 1024; N = 1024;
clean = phantom_image(M, N);
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; maxIter = 500; tol = [1e-4 1e-4];
[~, info] = tvdenoise(noisy, lambda, 'maxIter', 0);
rho = info.rho;
tic;
[serial, iterSerial] = planarprox(noisy, lambda, rho, maxIter, tol, 0);
timeSerial = toc;
fprintf('%d x %d image, lambda %g, rho %g\n', M, N, lambda, rho);
fprintf('planarprox:                %d iterations, %.3f s\n', iterSerial, timeSerial);

cores = nproc('overridable');
teams = unique([2.^(0:floor(log2(cores))), cores]);
times = zeros(size(teams));
maxGap = 0;
for t = 1:numel(teams)
  tic;
  [par, parInfo] = tvdenoise(noisy, lambda, 'rho', rho, 'maxIter', maxIter, 'tol', tol, 'threads', teams(t));
  times(t) = toc;
  % The largest difference from the serial image; 0 means bit for bit the same.
  gap = max(abs(par(:) - serial(:)));
  maxGap = max(maxGap, gap);
  fprintf('planarproxpar, %2d threads: %d iterations, %.3f s, max |difference| = %g\n', ...
          teams(t), parInfo.iterations - parInfo.converged, times(t), gap);
end

if exist('OCTAVE_VERSION', 'builtin'), warning('off', 'Octave:gnuplot-graphics'); end
h = figure('visible', 'off');
plot(teams, times, '-o', [teams(1) teams(end)], [timeSerial timeSerial], '--');
set(gca, 'xtick', teams);
xlabel('threads');
ylabel('time (s)');
legend('planarproxpar', 'planarprox (one thread)');
title(sprintf('%d x %d image, %d iterations; max |planarproxpar - planarprox| = %g at every team', ...
              M, N, iterSerial, maxGap));
file = fullfile(demo_folder(), 'planarproxpar_demo.png');
set(h, 'paperunits', 'inches', 'paperposition', [0 0 8 4.5]);
print(h, '-dpng', '-r100', file);
close(h);
fprintf('wrote %s\n', file);
