% Denoises a generated volume with volumeproxpar: nested boxes and a ball
% plus Gaussian noise. Prints the iteration count, the PSNR before and after,
% the time and the thread setting, and writes the three middle slices, noisy
% above and denoised below, to build/demo/.
%
% Runs in MATLAB and GNU Octave. Needs the volumeproxpar module on the path:
% the installed Octave package (pkg load tvprox), or a build in the project
% folder with "make" (Octave) or build_modules (MATLAB or Octave), whose
% folder use_modules adds. Writes its picture to build/demo/ under the project
% folder.
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(here);
use_modules('volumeproxpar');
outDir = fullfile(root, 'build', 'demo');
if ~exist(outDir, 'dir'), mkdir(outDir); end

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
% rho: min(2, max(0.5, 5*lambda/delta)) for volumes, delta = median(abs(diff(noisy(:)))).
rho = min(2, max(0.5, 5 * lambda / median(abs(diff(noisy(:))))));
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

% The middle slice across each dimension: (i, j), (i, k) and (j, k) planes.
m = d / 2;
slices = @(v) [v(:, :, m), ones(d, 4), squeeze(v(:, m, :)), ones(d, 4), squeeze(v(m, :, :))];
picture = min(max([slices(noisy); ones(4, 3 * d + 8); slices(denoised)], 0), 1);
file = fullfile(outDir, 'volumeproxpar_demo.png');
imwrite(picture, file);
fprintf('wrote %s\n', file);
