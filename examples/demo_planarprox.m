% Denoises a generated image with planarprox: a piecewise-constant phantom
% plus Gaussian noise. Prints the iteration count, the PSNR before and after
% and the time, and writes the noisy image, the denoised one and the noise
% removed, each under its title, to planarprox_demo.png.
%
% Runs in MATLAB and GNU Octave. Needs the modules on the path: the installed
% Octave package (pkg load tvprox), or a build in the project folder with
% "make" (Octave) or build_modules (MATLAB or Octave), whose folder
% use_modules adds. The picture goes to the folder demo_folder names
% (build/demo/ in the project).
here = fileparts(mfilename('fullpath'));
addpath(here);
use_modules('planarprox', 'tvdenoise_mex');

M = 256; N = 256;
clean = phantom_image(M, N);
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; maxIter = 500; tol = [1e-4 1e-4];
% rho: tvdenoise's default for this image and lambda (its info reports the
% value; no iteration runs with maxIter 0).
[~, info] = tvdenoise(noisy, lambda, 'maxIter', 0);
rho = info.rho;
tic;
[denoised, iter] = planarprox(noisy, lambda, rho, maxIter, tol, 0);
elapsed = toc;

psnr = @(x) 10 * log10(1 / mean((x(:) - clean(:)).^2));
fprintf('planarprox: %d x %d image, sigma %g, lambda %g, rho %g\n', M, N, sigma, lambda, rho);
fprintf('iterations: %d (limit %d)\n', iter, maxIter);
fprintf('PSNR noisy: %.2f dB, denoised: %.2f dB\n', psnr(noisy), psnr(denoised));
fprintf('time: %.3f s\n', elapsed);

% The noise removed is centred on grey.
file = fullfile(demo_folder(), 'planarprox_demo.png');
save_panels(file, {noisy, denoised, 0.5 + noisy - denoised}, ...
            {sprintf('noisy (sigma %g): PSNR %.1f dB', sigma, psnr(noisy)), ...
             sprintf('denoised (%d iterations): PSNR %.1f dB', iter, psnr(denoised)), ...
             'removed noise (noisy - denoised + 0.5)'}, 1, 1200);
fprintf('wrote %s\n', file);
