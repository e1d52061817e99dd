% Denoises a generated image with planarprox: a piecewise-constant phantom
% plus Gaussian noise. Prints the iteration count, the PSNR before and after
% and the time, and writes noisy | denoised | difference to build/demo/.
%
% Runs in MATLAB and GNU Octave. Needs the planarprox module on the path: the
% installed Octave package (pkg load tvprox), or a build in the project folder
% with "make" (Octave) or build_modules (MATLAB or Octave), whose folder
% use_modules adds. Writes its picture to build/demo/ under the project
% folder.
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(here);
use_modules('planarprox');
outDir = fullfile(root, 'build', 'demo');
if ~exist(outDir, 'dir'), mkdir(outDir); end

M = 256; N = 256;
clean = phantom_image(M, N);
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; maxIter = 500; tol = [1e-4 1e-4];
% rho: min(4, max(0.5, 5*lambda/delta)) with delta = median(abs(diff(noisy(:)))),
% the README's rule (4 here, where lambda is above the noise level).
rho = min(4, max(0.5, 5 * lambda / median(abs(diff(noisy(:))))));
tic;
[denoised, iter] = planarprox(noisy, lambda, rho, maxIter, tol, 0);
elapsed = toc;

psnr = @(x) 10 * log10(1 / mean((x(:) - clean(:)).^2));
fprintf('planarprox: %d x %d image, sigma %g, lambda %g, rho %g\n', M, N, sigma, lambda, rho);
fprintf('iterations: %d (limit %d)\n', iter, maxIter);
fprintf('PSNR noisy: %.2f dB, denoised: %.2f dB\n', psnr(noisy), psnr(denoised));
fprintf('time: %.3f s\n', elapsed);

% The difference is centred on grey: what the denoiser removed.
clip = @(x) min(max(x, 0), 1);
gap = ones(M, 8);
picture = [clip(noisy), gap, clip(denoised), gap, clip(0.5 + noisy - denoised)];
file = fullfile(outDir, 'planarprox_demo.png');
imwrite(picture, file);
fprintf('wrote %s\n', file);
