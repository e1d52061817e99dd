% Denoises a generated volume with volumeproxpar: nested boxes and a ball
% plus Gaussian noise. Prints the iteration count, the PSNR before and after,
% the time and the thread setting, and writes four slices, noisy above and
% denoised below, each under its title, to volumeproxpar_demo.png.
%
% Runs in MATLAB and GNU Octave. Needs the volumeproxpar module on the path:
% the installed Octave package (pkg load tvprox), or a build in the project
% folder with "make" (Octave) or build_modules (MATLAB or Octave), whose
% folder use_modules adds. The picture goes to the folder demo_folder names
% (build/demo/ in the project).
here = fileparts(mfilename('fullpath'));
addpath(here);
use_modules('volumeproxpar', 'tvdenoise_mex');

% Phantom in [0, 1]: background, a box holding a brighter box, a grey ball
% cutting through the box's corner.
d = 96;
[i, j, k] = ndgrid(1:d, 1:d, 1:d);
clean = 0.15 * ones(d, d, d);
clean(i > 18 & i < 66 & j > 15 & j < 75 & k > 21 & k < 69) = 0.55;
clean(i > 33 & i < 51 & j > 33 & j < 57 & k > 36 & k < 60) = 0.9;
clean((i - 66).^2 + (j - 66).^2 + (k - 60).^2 < 21^2) = 0.35;
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(d, d, d);

lambda = 0.12; maxIter = 300; tol = [1e-4 1e-4];
% rho: tvdenoise's default for this volume and lambda (its info reports the
% value; no iteration runs with maxIter 0).
[~, info] = tvdenoise(noisy, lambda, 'maxIter', 0);
rho = info.rho;
tic;
[denoised, iter] = volumeproxpar(noisy, lambda, rho, maxIter, tol, 0);
elapsed = toc;

threads = getenv('OMP_NUM_THREADS');
if isempty(threads) && exist('OCTAVE_VERSION', 'builtin')
  threads = sprintf('unset, %d cores', nproc());
elseif isempty(threads)
  threads = 'unset';
end
psnr = @(x) 10 * log10(1 / mean((x(:) - clean(:)).^2));
fprintf('volumeproxpar: %d x %d x %d volume, lambda %g, rho %g, OMP_NUM_THREADS %s\n', d, d, d, lambda, rho, threads);
fprintf('iterations: %d (limit %d)\n', iter, maxIter);
fprintf('PSNR noisy: %.2f dB, denoised: %.2f dB\n', psnr(noisy), psnr(denoised));
fprintf('time: %.3f s\n', elapsed);

% Three slices across dimension 3 and one across dimension 2, at their
% size times about 3.5.
planes = {@(v) v(:, :, 24), @(v) v(:, :, 48), @(v) v(:, :, 72), @(v) squeeze(v(:, 48, :))};
% The slices by the index they fix: v(:, :, k) across dimension 3.
names = {'v(:,:,24), dim 3', 'v(:,:,48), dim 3', 'v(:,:,72), dim 3', 'v(:,48,:), dim 2'};
images = [cellfun(@(p) p(noisy), planes, 'UniformOutput', false), ...
          cellfun(@(p) p(denoised), planes, 'UniformOutput', false)];
titles = [cellfun(@(n) ['noisy, ' n], names, 'UniformOutput', false), ...
          cellfun(@(n) ['denoised, ' n], names, 'UniformOutput', false)];
titles{1} = sprintf('noisy v(:,:,24), dim 3: %.1f dB', psnr(noisy));
titles{5} = sprintf('denoised: %.1f dB, %d iterations', psnr(denoised), iter);
file = fullfile(demo_folder(), 'volumeproxpar_demo.png');
save_panels(file, images, titles, 2, 1400);
fprintf('wrote %s\n', file);
